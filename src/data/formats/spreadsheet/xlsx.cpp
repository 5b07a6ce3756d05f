// XLSX and XLSM: the workbook part found through the package relationships,
// shared strings, the cell styles that make a number a date, and sheets
// walked cell by cell. Every index read from the file is checked.
#include <charconv>
#include <map>
#include <optional>
#include <unordered_map>

#include <fmt/format.h>

#include "data/formats/spreadsheet/ooxml.hpp"
#include "data/formats/spreadsheet/workbook.hpp"
#include "data/formats/xml/document.hpp"
#include "data/formats/zip/read.hpp"

namespace tolvane::data::spreadsheet {
namespace {

using namespace ooxml;

// Excel writes characters XML can't hold as _xHHHH_.
std::string unescape_ooxml(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '_' && i + 6 < s.size() && s[i + 1] == 'x' && s[i + 6] == '_') {
      unsigned v = 0;
      auto r = std::from_chars(s.data() + i + 2, s.data() + i + 6, v, 16);
      if (r.ec == std::errc() && r.ptr == s.data() + i + 6) {
        if (v < 0x80) {
          out.push_back(static_cast<char>(v));
        } else if (v < 0x800) {
          out.push_back(static_cast<char>(0xC0 | (v >> 6)));
          out.push_back(static_cast<char>(0x80 | (v & 0x3F)));
        } else if (v < 0xD800 || v > 0xDFFF) {
          out.push_back(static_cast<char>(0xE0 | (v >> 12)));
          out.push_back(static_cast<char>(0x80 | ((v >> 6) & 0x3F)));
          out.push_back(static_cast<char>(0x80 | (v & 0x3F)));
        } else {
          out += "\xEF\xBF\xBD";
        }
        i += 6;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

// The text of a shared or inline string: its own <t>, or its runs' <t>s;
// phonetic readings are left out.
std::string string_item_text(const pugi::xml_node& si) {
  std::string out;
  for (auto c : si.children()) {
    auto name = xml::local_name(c);
    if (name == "t") {
      out += c.child_value();
    } else if (name == "r") {
      for (auto t : c.children())
        if (xml::local_name(t) == "t") out += t.child_value();
    }
  }
  return unescape_ooxml(out);
}

// "BXX20000" into a 0-based row and column; none when malformed or beyond
// 32 bits.
bool parse_reference(std::string_view ref, uint32_t& row, uint32_t& column) {
  size_t i = 0;
  uint64_t col = 0;
  while (i < ref.size() && ((ref[i] >= 'A' && ref[i] <= 'Z') || (ref[i] >= 'a' && ref[i] <= 'z'))) {
    col = col * 26 + static_cast<uint64_t>((ref[i] | 0x20) - 'a' + 1);
    if (col > 0xFFFFFFFFull) return false;
    ++i;
  }
  if (i == 0 || i == ref.size()) return false;
  auto r = to_u64(ref.substr(i));
  if (!r || *r == 0 || *r > 0xFFFFFFFFull) return false;
  row = static_cast<uint32_t>(*r - 1);
  column = static_cast<uint32_t>(col - 1);
  return true;
}


constexpr uint32_t kMaxSharedStrings = 50'000'000;

class XlsxWorkbook final : public Workbook {
 public:
  std::unordered_map<std::string, std::string> parts;
  std::vector<SheetRef> sheets;
  std::vector<std::string> shared;
  std::vector<NumberKind> styles;
  bool from_1904 = false;

  std::vector<std::string> sheet_names() const override {
    std::vector<std::string> out;
    for (const auto& s : sheets) out.push_back(s.name);
    return out;
  }
  bool can_scan() const override { return true; }

  std::expected<void, std::string> scan(std::string_view sheet, const CellVisitor& visit) const override {
    return walk(sheet, [&](uint32_t row, uint32_t col, const pugi::xml_node&) -> std::expected<bool, std::string> {
      return visit(row, col);
    });
  }

  std::expected<UsedRange, std::string> used_range(std::string_view sheet, uint64_t cell_limit) const override {
    CellKeeper kept{cell_limit, {}};
    auto walked = walk(sheet, [&](uint32_t row, uint32_t col, const pugi::xml_node& c) {
      return kept.keep(row, col, cell_value(c, row, col));
    });
    if (!walked) return std::unexpected(walked.error());
    return range_of(std::move(kept.cells));
  }

 private:
  template <class F>
  std::expected<void, std::string> walk(std::string_view sheet, F&& each) const {
    auto bytes = sheet_part(sheets, parts, sheet);
    if (!bytes) return std::unexpected(bytes.error());
    auto doc = xml::parse_document(*bytes);
    if (!doc) return std::unexpected(doc.error());
    auto data = xml::child(doc->root(), "sheetData");
    uint64_t next_row = 0;
    for (auto row : data.children()) {
      if (xml::local_name(row) != "row") continue;
      uint64_t r = next_row;
      if (auto rr = xml::attribute(row, "r")) {
        auto v = to_u64(*rr);
        if (!v || *v == 0 || *v > 0xFFFFFFFFull) return std::unexpected(fmt::format("a row numbered '{}'", *rr));
        r = *v - 1;
      }
      if (r > 0xFFFFFFFEull) return std::unexpected(std::string("more rows than a sheet can hold"));
      next_row = r + 1;
      uint64_t next_col = 0;
      for (auto c : row.children()) {
        if (xml::local_name(c) != "c") continue;
        uint32_t cr = static_cast<uint32_t>(r), cc = 0;
        if (auto ref_text = xml::attribute(c, "r")) {
          if (!parse_reference(*ref_text, cr, cc))
            return std::unexpected(fmt::format("a cell named '{}'", *ref_text));
        } else {
          if (next_col > 0xFFFFFFFFull) return std::unexpected(std::string("more columns than a sheet can hold"));
          cc = static_cast<uint32_t>(next_col);
        }
        next_col = uint64_t{cc} + 1;
        auto go = each(cr, cc, c);
        if (!go) return std::unexpected(go.error());
        if (!*go) return {};
      }
    }
    return {};
  }

  std::expected<Cell, std::string> cell_value(const pugi::xml_node& c, uint32_t row, uint32_t col) const {
    std::string_view type = xml::attribute(c, "t").value_or("n");
    auto v = xml::child(c, "v");
    std::string_view text = v ? std::string_view(v.child_value()) : std::string_view();
    Cell out;
    auto where = [&] { return fmt::format("{}{}", column_letters(col), uint64_t{row} + 1); };
    if (type == "inlineStr") {
      out.kind = Cell::Kind::Text;
      out.text = string_item_text(xml::child(c, "is"));
      return out;
    }
    if (!v) return out;
    if (type == "s") {
      auto i = to_u64(text);
      if (!i || *i >= shared.size())
        return std::unexpected(fmt::format("cell {} names shared string '{}', which isn't there", where(), text));
      out.kind = Cell::Kind::Text;
      out.text = shared[*i];
    } else if (type == "str") {
      out.kind = Cell::Kind::Text;
      out.text = unescape_ooxml(text);
    } else if (type == "b") {
      out.kind = Cell::Kind::Boolean;
      out.boolean = text == "1" || text == "true";
    } else if (type == "e") {
      out.kind = Cell::Kind::Error;
    } else if (type == "d") {
      out.kind = Cell::Kind::IsoDateTime;
      out.text = std::string(text);
    } else {
      std::string_view t = text;
      while (!t.empty() && (t.front() == ' ' || t.front() == '+')) t.remove_prefix(1);
      while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
      double x = 0;
      auto r = std::from_chars(t.data(), t.data() + t.size(), x);
      if (t.empty() || r.ec == std::errc::invalid_argument || r.ptr != t.data() + t.size())
        return std::unexpected(fmt::format("cell {} holds '{}', which isn't a number", where(), text));
      out.kind = Cell::Kind::Number;
      out.number = x;
      if (auto s = xml::attribute(c, "s")) {
        auto i = to_u64(*s);
        NumberKind k = i && *i < styles.size() ? styles[*i] : NumberKind::Plain;
        if (k != NumberKind::Plain) {
          out.kind = Cell::Kind::Serial;
          out.duration = k == NumberKind::Duration;
          out.from_1904 = from_1904;
        }
      }
    }
    return out;
  }
};

}  // namespace

std::expected<std::unique_ptr<Workbook>, std::string> open_xlsx(std::string_view bytes) {
  auto wb = std::make_unique<XlsxWorkbook>();
  auto pkg = open_package(bytes, ".xml", "xl/workbook.xml");
  if (!pkg) return std::unexpected(pkg.error());
  const std::string workbook_part = pkg->workbook_part;
  const auto* rels = &pkg->workbook_rels;
  const std::string workbook_text(pkg->workbook());
  wb->parts = std::move(pkg->parts);
  auto doc = xml::parse_document(workbook_text);
  if (!doc) return std::unexpected(fmt::format("{}: {}", workbook_part, doc.error()));
  if (auto pr = xml::child(doc->root(), "workbookPr")) {
    auto d = xml::attribute(pr, "date1904").value_or("");
    wb->from_1904 = d == "1" || d == "true";
  }
  for (auto s : xml::child(doc->root(), "sheets").children()) {
    if (xml::local_name(s) != "sheet") continue;
    auto name = xml::attribute(s, "name");
    auto id = xml::attribute(s, "id");  // r:id
    if (!name || !id) continue;
    auto rel = rels->find(std::string(*id));
    // Chart sheets and dialog sheets have no cells to read.
    if (rel == rels->end() || !type_is(rel->second.type, "worksheet")) continue;
    wb->sheets.push_back(SheetRef{std::string(*name), rel->second.target});
  }

  std::string shared_part = folder_of(workbook_part) + "sharedStrings.xml";
  std::string styles_part = folder_of(workbook_part) + "styles.xml";
  for (const auto& [id, rel] : *rels) {
    if (type_is(rel.type, "sharedStrings")) shared_part = rel.target;
    if (type_is(rel.type, "styles")) styles_part = rel.target;
  }
  if (auto it = wb->parts.find(shared_part); it != wb->parts.end()) {
    auto ss = xml::parse_document(it->second);
    if (!ss) return std::unexpected(fmt::format("{}: {}", shared_part, ss.error()));
    for (auto si : ss->root().children()) {
      if (xml::local_name(si) != "si") continue;
      if (wb->shared.size() >= kMaxSharedStrings) return std::unexpected(std::string("too many shared strings"));
      wb->shared.push_back(string_item_text(si));
    }
    it->second.clear();
    it->second.shrink_to_fit();
  }
  if (auto it = wb->parts.find(styles_part); it != wb->parts.end()) {
    auto st = xml::parse_document(it->second);
    if (!st) return std::unexpected(fmt::format("{}: {}", styles_part, st.error()));
    std::unordered_map<uint64_t, NumberKind> custom;
    for (auto f : xml::child(st->root(), "numFmts").children()) {
      auto id = to_u64(xml::attribute(f, "numFmtId").value_or(""));
      if (id) custom[*id] = kind_of_format(xml::attribute(f, "formatCode").value_or(""));
    }
    for (auto xf : xml::child(st->root(), "cellXfs").children()) {
      if (xml::local_name(xf) != "xf") continue;
      auto id = to_u64(xml::attribute(xf, "numFmtId").value_or("0")).value_or(0);
      auto c = custom.find(id);
      wb->styles.push_back(c != custom.end() ? c->second : kind_of_builtin(static_cast<uint32_t>(std::min<uint64_t>(id, 1000))));
    }
  }
  return std::unique_ptr<Workbook>(std::move(wb));
}

}  // namespace tolvane::data::spreadsheet
