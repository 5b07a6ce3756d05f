#include "data/formats/spreadsheet/read.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "data/formats/spreadsheet/workbook.hpp"
#include "data/formats/xml/document.hpp"
#include "data/formats/zip/read.hpp"
#include "data/text.hpp"

namespace tolvane::data::spreadsheet {
namespace {

std::string joined(const std::vector<std::string>& names, size_t limit = SIZE_MAX) {
  std::string out;
  for (size_t i = 0; i < names.size() && i < limit; ++i) out += (i ? ", " : "") + names[i];
  return out;
}

std::expected<std::unique_ptr<Workbook>, std::string> open_checked(std::string_view bytes) {
  if (auto c = check_container(bytes); !c) return std::unexpected(c.error());
  auto wb = open_workbook(bytes);
  if (!wb) return std::unexpected("spreadsheet: " + wb.error());
  return wb;
}

bool blank(std::string_view s) { return xml::trim_unicode_space(s).empty(); }

}  // namespace

void CellSpan::add(uint32_t row, uint32_t column) {
  if (!any) {
    any = true;
    first_row = last_row = row;
    first_column = last_column = column;
    return;
  }
  first_row = std::min(first_row, row);
  last_row = std::max(last_row, row);
  first_column = std::min(first_column, column);
  last_column = std::max(last_column, column);
}

uint64_t CellSpan::cells() const {
  if (!any) return 0;
  // Both factors are at most 2^32, so the product fits in 64 bits.
  return (uint64_t{last_row} - first_row + 1) * (uint64_t{last_column} - first_column + 1);
}

std::expected<void, std::string> check_container(std::string_view bytes) {
  if (!zip::has_zip_signature(bytes)) return {};
  auto members = zip::read_members(
      bytes, [](std::string_view n) { return n.ends_with(".xml") || n.ends_with(".bin"); }, zip::kMaxBudget);
  if (!members) return std::unexpected("spreadsheet: " + members.error());
  return {};
}

std::expected<std::vector<std::string>, std::string> sheet_names(std::string_view bytes) {
  auto wb = open_checked(bytes);
  if (!wb) return std::unexpected(wb.error());
  return (*wb)->sheet_names();
}

std::expected<SheetTable, std::string> read_sheet(std::string_view bytes, const std::optional<std::string>& request) {
  auto opened = open_checked(bytes);
  if (!opened) return std::unexpected(opened.error());
  const Workbook& wb = **opened;
  SheetTable out;
  out.sheet_names = wb.sheet_names();

  std::string_view wanted = request ? xml::trim_unicode_space(*request) : std::string_view();
  if (!wanted.empty()) {
    auto it = std::find_if(out.sheet_names.begin(), out.sheet_names.end(),
                           [&](const std::string& n) { return text::iequals_ascii(n, wanted); });
    if (it == out.sheet_names.end())
      return std::unexpected(fmt::format("no sheet '{}' (sheets: {})", wanted, joined(out.sheet_names)));
    out.sheet = *it;
  } else {
    if (out.sheet_names.empty()) return std::unexpected(std::string("the workbook has no sheets"));
    out.sheet = out.sheet_names.front();
  }

  if (wb.can_scan()) {
    CellSpan span;
    bool over = false;
    auto scanned = wb.scan(out.sheet, [&](uint32_t row, uint32_t column) {
      span.add(row, column);
      over = span.cells() > kMaxSheetCells;
      return !over;
    });
    if (!scanned) return std::unexpected(fmt::format("sheet '{}': {}", out.sheet, scanned.error()));
    if (over)
      return std::unexpected(fmt::format("sheet '{}' is too large (cells from row {} to {}, column {} to {})",
                                         out.sheet, uint64_t{span.first_row} + 1, uint64_t{span.last_row} + 1,
                                         column_letters(span.first_column), column_letters(span.last_column)));
  }

  auto range = wb.used_range(out.sheet, kMaxSheetCells);
  if (!range) return std::unexpected(fmt::format("sheet '{}': {}", out.sheet, range.error()));
  // Both are at most 2^32, so the product fits.
  if (range->rows * range->columns > kMaxSheetCells)
    return std::unexpected(
        fmt::format("sheet '{}' is too large ({} \u00D7 {} cells)", out.sheet, range->rows, range->columns));

  // One row of text at a time; rows without a non-blank text are dropped.
  size_t at = 0;
  const auto& cells = range->cells;
  bool have_header = false;
  std::vector<std::string> row(range->columns);
  for (uint64_t r = 0; r < range->rows && at < cells.size(); ++r) {
    const uint64_t sheet_row = range->first_row + r;
    if (cells[at].row != sheet_row) {
      r = cells[at].row - range->first_row - 1;  // skip rows with no stored cell
      continue;
    }
    std::fill(row.begin(), row.end(), std::string());
    bool counts = false;
    for (; at < cells.size() && cells[at].row == sheet_row; ++at) {
      std::string t = cell_text(cells[at].value);
      if (!blank(t)) counts = true;
      row[cells[at].column - range->first_column] = std::move(t);
    }
    if (!counts) continue;
    if (!have_header) {
      have_header = true;
      for (size_t c = 0; c < row.size(); ++c) {
        std::string_view name = xml::trim_unicode_space(row[c]);
        out.header.push_back(name.empty() ? column_letters(static_cast<uint32_t>(range->first_column + c))
                                          : std::string(name));
      }
      continue;
    }
    out.rows.push_back(row);
  }
  if (!have_header) return std::unexpected(fmt::format("sheet '{}' is empty", out.sheet));
  return out;
}

std::expected<io::ImportedLayer, std::string> read_layer(std::string_view bytes, std::string_view base,
                                                         const std::optional<std::string>& sheet,
                                                         const csv::DelimitedOptions& options) {
  auto table = read_sheet(bytes, sheet);
  if (!table) return std::unexpected(table.error());
  std::string name = table->sheet_names.size() < 2 ? std::string(base) : fmt::format("{} {}", base, table->sheet);
  auto layer = csv::build_dataset(table->header, std::move(table->rows), 0, name, options);
  if (!layer) return std::unexpected(layer.error().fmt());
  std::vector<std::string> others;
  for (const auto& n : table->sheet_names)
    if (n != table->sheet && others.size() < 20) others.push_back(n);
  if (!others.empty())
    layer->notes.push_back(fmt::format("the workbook has more sheets ({}): add one with \"layer\"", joined(others)));
  return std::move(*layer);
}

}  // namespace tolvane::data::spreadsheet
