// The dBase table of a Shapefile read from a byte span: the header and field
// descriptors, then one record at a time. Header counts and lengths are
// checked against the bytes present; a header that lies gives an error, a
// record that doesn't read gives "unreadable".
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "data/formats/shapefile/encoding.hpp"
#include "data/value.hpp"

namespace tolvane::data::shapefile {

struct DbfField {
  std::string name;  // decoded
  char type = 'C';   // upper case
  uint8_t length = 0;
  uint8_t decimals = 0;
  size_t offset = 0;  // within a record, after the deletion flag
};

struct DbfTable {
  std::vector<DbfField> fields;
  uint32_t header_length = 0;
  uint32_t record_length = 0;
  uint32_t record_count = 0;  // as the header says
  uint8_t ldid = 0;
};

// The language-driver byte (0 for a table shorter than 30 bytes).
uint8_t dbf_ldid(std::string_view bytes);

// Type letters B, C, D, F, I, L, M, N, T and Y; anything else is an error.
std::expected<DbfTable, std::string> read_dbf_header(std::string_view bytes, const TextDecoder& decoder);

// The records present: those the header counts that lie wholly in the bytes.
uint64_t dbf_records_present(const DbfTable& table, uint64_t file_size);
// The records the header counts that the file is too short to hold whole (a
// .dbf cut short in copying or writing).
uint64_t dbf_records_cut_off(const DbfTable& table, uint64_t file_size);

enum class RowStatus : uint8_t { Ok, Deleted, Unreadable };

// Record `index` into one value per field, in field order.
RowStatus read_dbf_row(std::string_view bytes, const DbfTable& table, uint64_t index, const TextDecoder& decoder,
                       std::vector<Value>& out);

// The field type a whole read gives each dBase type letter.
FieldType dbf_field_type(char type);

}  // namespace tolvane::data::shapefile
