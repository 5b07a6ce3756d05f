#include "data/formats/spreadsheet/workbook.hpp"

#include <algorithm>

#include "data/formats/zip/read.hpp"

#include <fmt/format.h>

namespace tolvane::data::spreadsheet {

std::expected<void, std::string> Workbook::scan(std::string_view, const CellVisitor&) const { return {}; }

UsedRange range_of(std::vector<StoredCell> cells) {
  UsedRange r;
  if (cells.empty()) return r;
  std::stable_sort(cells.begin(), cells.end(), [](const StoredCell& a, const StoredCell& b) {
    return a.row != b.row ? a.row < b.row : a.column < b.column;
  });
  // A cell stored twice keeps its last value.
  std::vector<StoredCell> unique;
  unique.reserve(cells.size());
  for (auto& c : cells) {
    if (!unique.empty() && unique.back().row == c.row && unique.back().column == c.column)
      unique.back() = std::move(c);
    else
      unique.push_back(std::move(c));
  }
  uint32_t first_col = unique.front().column, last_col = first_col;
  for (const auto& c : unique) {
    first_col = std::min(first_col, c.column);
    last_col = std::max(last_col, c.column);
  }
  r.first_row = unique.front().row;
  r.first_column = first_col;
  r.rows = uint64_t{unique.back().row} - r.first_row + 1;
  r.columns = uint64_t{last_col} - first_col + 1;
  r.cells = std::move(unique);
  return r;
}

std::expected<std::unique_ptr<Workbook>, std::string> open_workbook(std::string_view bytes) {
  static constexpr std::string_view kOle2("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  if (bytes.substr(0, 8) == kOle2) return open_xls(bytes);
  if (!zip::has_zip_signature(bytes)) return std::unexpected(std::string("not a workbook (XLSX, XLSM, ODS or XLS)"));
  auto names = zip::read_members(
      bytes, [](std::string_view n) { return n == "mimetype" || n == "xl/workbook.bin" || n == "[Content_Types].xml"; },
      zip::kMaxBudget);
  if (!names) return std::unexpected(names.error());
  bool ods = false, xlsb = false, xlsx = false;
  for (const auto& m : *names) {
    if (m.name == "mimetype") ods = m.bytes.starts_with("application/vnd.oasis.opendocument.spreadsheet");
    if (m.name == "xl/workbook.bin") xlsb = true;
    if (m.name == "[Content_Types].xml") xlsx = true;
  }
  if (ods) return open_ods(bytes);
  if (xlsb) return open_xlsb(bytes);
  if (xlsx) return open_xlsx(bytes);
  return std::unexpected(std::string("not a workbook (XLSX, XLSM, ODS or XLS)"));
}

std::expected<bool, std::string> CellKeeper::keep(uint32_t row, uint32_t column, std::expected<Cell, std::string> value) {
  if (!value) return std::unexpected(value.error());
  if (value->kind == Cell::Kind::Empty) return true;
  if (cells.size() >= limit) return std::unexpected(fmt::format("more than {} cells", limit));
  cells.push_back(StoredCell{row, column, std::move(*value)});
  return true;
}

}  // namespace tolvane::data::spreadsheet
