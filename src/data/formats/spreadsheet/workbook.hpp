// The workbook decoder: a workbook held in memory, told by its content
// (XLSX/XLSM, XLSB, ODS, XLS), its sheet names in
// workbook order, and each sheet's stored cells. Every count and index taken
// from the file is bounded before it is used.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "data/formats/spreadsheet/cells.hpp"

namespace tolvane::data::spreadsheet {

struct StoredCell {
  uint32_t row = 0, column = 0;
  Cell value;
};

// The rectangle from the first to the last used row and column, with its
// non-empty cells in row-major order (the rest are empty).
struct UsedRange {
  uint32_t first_row = 0, first_column = 0;
  uint64_t rows = 0, columns = 0;
  std::vector<StoredCell> cells;
};

// Called for each stored cell while a sheet is scanned; false stops the scan.
using CellVisitor = std::function<bool(uint32_t row, uint32_t column)>;

class Workbook {
 public:
  virtual ~Workbook() = default;
  virtual std::vector<std::string> sheet_names() const = 0;
  // True when cells can be visited before the range is built (XLSX).
  virtual bool can_scan() const { return false; }
  virtual std::expected<void, std::string> scan(std::string_view sheet, const CellVisitor& visit) const;
  // `cell_limit` bounds the cells the decoder keeps for the range (repeated
  // cells of an ODS sheet count one by one).
  virtual std::expected<UsedRange, std::string> used_range(std::string_view sheet, uint64_t cell_limit) const = 0;
};

std::expected<std::unique_ptr<Workbook>, std::string> open_workbook(std::string_view bytes);

// The decoders behind open_workbook.
std::expected<std::unique_ptr<Workbook>, std::string> open_xlsx(std::string_view bytes);
std::expected<std::unique_ptr<Workbook>, std::string> open_ods(std::string_view bytes);
std::expected<std::unique_ptr<Workbook>, std::string> open_xls(std::string_view bytes);
std::expected<std::unique_ptr<Workbook>, std::string> open_xlsb(std::string_view bytes);

// Sorted cells into a range; none gives an empty range.
UsedRange range_of(std::vector<StoredCell> cells);

// Keeps the non-empty cells a sheet walk decodes, refusing the one past
// `limit` ("more than N cells"); an error in decoding a value stops the walk.
struct CellKeeper {
  uint64_t limit = 0;
  std::vector<StoredCell> cells;
  std::expected<bool, std::string> keep(uint32_t row, uint32_t column, std::expected<Cell, std::string> value);
};

}  // namespace tolvane::data::spreadsheet
