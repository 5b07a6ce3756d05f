// What XLSX and XLSB workbooks share: package relationships between parts,
// and the number formats that make a cell's number a date or a duration.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tolvane::data::spreadsheet::ooxml {

using Parts = std::unordered_map<std::string, std::string>;

enum class NumberKind : uint8_t { Plain, Date, Duration };

// A sheet of the workbook by name, and the part that holds its cells.
struct SheetRef {
  std::string name, part;
};

// The bytes of the named sheet's part, or why there are none.
std::expected<std::string_view, std::string> sheet_part(const std::vector<SheetRef>& sheets, const Parts& parts,
                                                        std::string_view sheet);

struct Relationship {
  std::string type, target;
};

// The parts of a workbook package that matter to a reader, and its workbook
// part with that part's relationships.
struct Package {
  Parts parts;
  std::string workbook_part;
  std::map<std::string, Relationship> workbook_rels;
  std::string_view workbook() const { return parts.at(workbook_part); }
};

// Reads the `.rels` parts and the parts ending in `part_suffix` (".xml" or
// ".bin") of a zip package, and finds its workbook part (`fallback` when the
// root relationships name none).
std::expected<Package, std::string> open_package(std::string_view bytes, std::string_view part_suffix,
                                                 std::string fallback);

std::string folder_of(std::string_view part);
// A relationship target against the folder of the part that names it; "/"
// starts at the package root; ".." steps up but never above the root.
std::string resolve(std::string_view base_folder, std::string_view target);
// "xl/workbook.xml" → "xl/_rels/workbook.xml.rels".
std::string rels_of(std::string_view part);
// True when the relationship type's last path segment is `last`.
bool type_is(std::string_view type, std::string_view last);
// A custom number format code's kind; the first section decides.
NumberKind kind_of_format(std::string_view code);
NumberKind kind_of_builtin(uint32_t id);
std::optional<uint64_t> to_u64(std::string_view s);
// Id → relationship of a part (internal targets only); none listed when the
// part has no relationships part.
std::expected<std::map<std::string, Relationship>, std::string> relationships(const Parts& parts, std::string_view part);

}  // namespace tolvane::data::spreadsheet::ooxml
