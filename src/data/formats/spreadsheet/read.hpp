// One sheet of a workbook (XLSX, XLSM, ODS or XLS) read as a table of text
// and handed to the delimited-text import, so a sheet becomes a layer just as
// a CSV file would. Size guards run before the decoder builds anything large.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/formats/csv/read.hpp"
#include "data/io/imported_layer.hpp"

namespace tolvane::data::spreadsheet {

inline constexpr uint64_t kMaxSheetCells = 20'000'000;

struct SheetTable {
  std::vector<std::string> sheet_names;
  std::string sheet;
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
};

// The rectangle covered by the cells seen so far while a sheet is scanned.
struct CellSpan {
  bool any = false;
  uint32_t first_row = 0, last_row = 0, first_column = 0, last_column = 0;
  void add(uint32_t row, uint32_t column);
  uint64_t cells() const;
};

// A zip container's .xml and .bin parts decompressed and checked (at most
// 1 GiB in all) before a decoder sees them; other bytes pass.
std::expected<void, std::string> check_container(std::string_view bytes);

std::expected<std::vector<std::string>, std::string> sheet_names(std::string_view bytes);

std::expected<SheetTable, std::string> read_sheet(std::string_view bytes, const std::optional<std::string>& sheet);

// The sheet as a layer named `base`, or `base` and the sheet's name when the
// workbook has more than one; a notice names the other sheets.
std::expected<io::ImportedLayer, std::string> read_layer(std::string_view bytes, std::string_view base,
                                                         const std::optional<std::string>& sheet,
                                                         const csv::DelimitedOptions& options);

}  // namespace tolvane::data::spreadsheet
