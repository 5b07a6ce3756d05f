// The dBase table of a Shapefile read in place: its layout read once from
// the file's header, then single rows decoded as they are read. Row decoding
// never fails: an unreadable field is Null.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "data/error.hpp"
#include "data/formats/shapefile/encoding.hpp"
#include "data/value.hpp"

namespace tolvane::data::shapefile {

struct DbfFieldSpec {
  size_t offset = 0;  // after the row's deletion flag
  uint8_t length = 0;
  char type = 'C';  // upper case
  FieldType kind = FieldType::Text;
  std::string name;  // decoded and trimmed
};

struct DbfLayout {
  std::vector<DbfFieldSpec> fields;
  uint32_t header_length = 0;
  uint32_t row_length = 0;
  uint32_t row_count = 0;
  uint8_t ldid = 0;
};

// Errors are "Shapefile: ..." messages; failing to open is an i/o error.
std::expected<DbfLayout, DataError> read_dbf_layout(const std::filesystem::path& dbf);
// Field names decoded with the table's encoding.
void name_dbf_fields(DbfLayout& layout, std::string_view header_bytes, const TextDecoder& decoder);

std::vector<Value> decode_dbf_row(const DbfLayout& layout, std::string_view row, const TextDecoder& decoder);
Value decode_dbf_value(const DbfFieldSpec& spec, std::string_view bytes, const TextDecoder& decoder);

}  // namespace tolvane::data::shapefile
