#include "data/formats/spreadsheet/ooxml.hpp"

#include <charconv>
#include <vector>

#include <fmt/format.h>

#include "data/formats/xml/document.hpp"
#include "data/formats/zip/read.hpp"

namespace tolvane::data::spreadsheet::ooxml {
std::string folder_of(std::string_view part) {
  size_t slash = part.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(part.substr(0, slash + 1));
}

std::string resolve(std::string_view base_folder, std::string_view target) {
  std::string joined = target.starts_with('/') ? std::string(target.substr(1)) : std::string(base_folder) + std::string(target);
  std::vector<std::string> parts;
  size_t at = 0;
  while (at <= joined.size()) {
    size_t slash = joined.find('/', at);
    if (slash == std::string::npos) slash = joined.size();
    std::string p = joined.substr(at, slash - at);
    if (p == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!p.empty() && p != ".") {
      parts.push_back(std::move(p));
    }
    at = slash + 1;
  }
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? "/" : "") + parts[i];
  return out;
}

std::string rels_of(std::string_view part) {
  size_t slash = part.rfind('/');
  std::string folder = slash == std::string_view::npos ? "" : std::string(part.substr(0, slash + 1));
  std::string file(slash == std::string_view::npos ? part : part.substr(slash + 1));
  return folder + "_rels/" + file + ".rels";
}

bool type_is(std::string_view type, std::string_view last) {
  return type.size() > last.size() && type.ends_with(last) && type[type.size() - last.size() - 1] == '/';
}



// A custom number format that shows a date or time; [h], [m] and [s] make a
// duration. Quoted text, escaped characters and other bracketed parts
// (colours, locales, conditions) don't count.
NumberKind kind_of_format(std::string_view code) {
  bool date = false, duration = false;
  for (size_t i = 0; i < code.size(); ++i) {
    char c = code[i];
    if (c == '"') {
      size_t end = code.find('"', i + 1);
      if (end == std::string_view::npos) break;
      i = end;
    } else if (c == '\\' || c == '_' || c == '*') {
      ++i;
    } else if (c == '[') {
      size_t end = code.find(']', i + 1);
      if (end == std::string_view::npos) break;
      std::string_view inside = code.substr(i + 1, end - i - 1);
      if (!inside.empty() && inside.find_first_not_of("hHmMsS") == std::string_view::npos) duration = true;
      i = end;
    } else if (c == ';') {
      break;  // the first section decides
    } else {
      char l = static_cast<char>(c | 0x20);
      if (l == 'd' || l == 'm' || l == 'y' || l == 'h' || l == 's') date = true;
    }
  }
  if (duration) return NumberKind::Duration;
  return date ? NumberKind::Date : NumberKind::Plain;
}

NumberKind kind_of_builtin(uint32_t id) {
  if (id == 46) return NumberKind::Duration;
  if ((id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) || (id >= 50 && id <= 58) ||
      (id >= 71 && id <= 81))
    return NumberKind::Date;
  return NumberKind::Plain;
}

std::optional<uint64_t> to_u64(std::string_view s) {
  uint64_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// name → target of each relationship of a part, with its type.

std::expected<std::map<std::string, Relationship>, std::string> relationships(const Parts& parts, std::string_view part) {
  std::map<std::string, Relationship> out;
  auto it = parts.find(rels_of(part));
  if (it == parts.end()) return out;
  auto doc = xml::parse_document(it->second);
  if (!doc) return std::unexpected(fmt::format("{}: {}", rels_of(part), doc.error()));
  for (auto r : doc->root().children()) {
    if (xml::local_name(r) != "Relationship") continue;
    auto id = xml::attribute(r, "Id");
    auto target = xml::attribute(r, "Target");
    if (!id || !target) continue;
    if (xml::attribute(r, "TargetMode").value_or("") == "External") continue;
    out[std::string(*id)] = Relationship{std::string(xml::attribute(r, "Type").value_or("")),
                                         resolve(folder_of(part), *target)};
  }
  return out;
}

std::expected<std::string_view, std::string> sheet_part(const std::vector<SheetRef>& sheets, const Parts& parts,
                                                        std::string_view sheet) {
  const SheetRef* ref = nullptr;
  for (const auto& s : sheets)
    if (s.name == sheet) ref = &s;
  if (!ref) return std::unexpected(fmt::format("no sheet named '{}'", sheet));
  auto it = parts.find(ref->part);
  if (it == parts.end()) return std::unexpected(fmt::format("its part {} is missing", ref->part));
  return std::string_view(it->second);
}

std::expected<Package, std::string> open_package(std::string_view bytes, std::string_view part_suffix,
                                                 std::string fallback) {
  Package pkg;
  auto members = zip::read_members(
      bytes, [&](std::string_view n) { return n.ends_with(part_suffix) || n.ends_with(".rels"); }, zip::kMaxBudget);
  if (!members) return std::unexpected(members.error());
  for (auto& m : *members) pkg.parts[m.name] = std::move(m.bytes);
  pkg.workbook_part = std::move(fallback);
  auto root = relationships(pkg.parts, "");
  if (!root) return std::unexpected(root.error());
  for (const auto& [id, rel] : *root)
    if (type_is(rel.type, "officeDocument")) pkg.workbook_part = rel.target;
  if (!pkg.parts.contains(pkg.workbook_part))
    return std::unexpected(fmt::format("the workbook part {} is missing", pkg.workbook_part));
  auto rels = relationships(pkg.parts, pkg.workbook_part);
  if (!rels) return std::unexpected(rels.error());
  pkg.workbook_rels = std::move(*rels);
  return pkg;
}

}  // namespace tolvane::data::spreadsheet::ooxml
