// OpenDocument spreadsheets: the tables of content.xml, with repeated rows
// and cells expanded only where they hold values, so a sheet padded with a
// million empty rows costs nothing.
#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "data/formats/spreadsheet/workbook.hpp"
#include "data/formats/xml/document.hpp"
#include "data/formats/zip/read.hpp"

namespace tolvane::data::spreadsheet {
namespace {

uint64_t repeat_count(const pugi::xml_node& n, std::string_view attribute) {
  auto a = xml::attribute(n, attribute);
  if (!a) return 1;
  uint64_t v = 0;
  auto r = std::from_chars(a->data(), a->data() + a->size(), v);
  if (r.ec != std::errc() || r.ptr != a->data() + a->size() || v == 0) return 1;
  return v;
}

uint64_t saturating_add(uint64_t a, uint64_t b) {
  return b > std::numeric_limits<uint64_t>::max() - a ? std::numeric_limits<uint64_t>::max() : a + b;
}

// The text of a paragraph: spans and links read through, <text:s c="n"/> as
// n spaces, tabs and line breaks as themselves.
void paragraph_text(const pugi::xml_node& n, std::string& out) {
  for (auto c : n.children()) {
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) {
      out += c.value();
      continue;
    }
    if (c.type() != pugi::node_element) continue;
    auto name = xml::local_name(c);
    if (name == "s") {
      out.append(std::min<uint64_t>(repeat_count(c, "c"), 1000), ' ');
    } else if (name == "tab") {
      out += '\t';
    } else if (name == "line-break") {
      out += '\n';
    } else if (name != "annotation") {
      paragraph_text(c, out);
    }
  }
}

Cell ods_cell(const pugi::xml_node& c) {
  Cell out;
  auto type = xml::attribute(c, "value-type");
  if (!type) return out;
  if (*type == "float" || *type == "percentage" || *type == "currency") {
    std::string_view v = xml::attribute(c, "value").value_or("");
    double x = 0;
    auto r = std::from_chars(v.data(), v.data() + v.size(), x);
    if (v.empty() || r.ec == std::errc::invalid_argument || r.ptr != v.data() + v.size()) {
      out.kind = Cell::Kind::Error;
      return out;
    }
    out.kind = Cell::Kind::Number;
    out.number = x;
  } else if (*type == "date") {
    out.kind = Cell::Kind::IsoDateTime;
    out.text = std::string(xml::attribute(c, "date-value").value_or(""));
  } else if (*type == "time") {
    out.kind = Cell::Kind::IsoDuration;
    out.text = std::string(xml::attribute(c, "time-value").value_or(""));
  } else if (*type == "boolean") {
    out.kind = Cell::Kind::Boolean;
    out.boolean = xml::attribute(c, "boolean-value").value_or("") == "true";
  } else {
    out.kind = Cell::Kind::Text;
    if (auto s = xml::attribute(c, "string-value")) {
      out.text = std::string(*s);
      return out;
    }
    bool first = true;
    for (auto p : c.children()) {
      if (p.type() != pugi::node_element || xml::local_name(p) != "p") continue;
      if (!first) out.text += '\n';
      first = false;
      paragraph_text(p, out.text);
    }
  }
  return out;
}

class OdsWorkbook final : public Workbook {
 public:
  xml::Document content;
  std::vector<std::pair<std::string, pugi::xml_node>> tables;

  std::vector<std::string> sheet_names() const override {
    std::vector<std::string> out;
    for (const auto& t : tables) out.push_back(t.first);
    return out;
  }

  std::expected<UsedRange, std::string> used_range(std::string_view sheet, uint64_t cell_limit) const override {
    const pugi::xml_node* table = nullptr;
    for (const auto& t : tables)
      if (t.first == sheet) table = &t.second;
    if (!table) return std::unexpected(fmt::format("no sheet named '{}'", sheet));
    std::vector<StoredCell> cells;
    uint64_t row = 0;
    std::string error;
    auto too_many = [&] { error = fmt::format("more than {} cells", cell_limit); };
    // Rows may sit in header-row, row-group and rows wrappers.
    auto walk = [&](auto&& self, const pugi::xml_node& parent) -> bool {
      for (auto r : parent.children()) {
        auto name = xml::local_name(r);
        if (name == "table-header-rows" || name == "table-row-group" || name == "table-rows") {
          if (!self(self, r)) return false;
          continue;
        }
        if (name != "table-row") continue;
        uint64_t rows = repeat_count(r, "number-rows-repeated");
        uint64_t col = 0;
        for (auto c : r.children()) {
          auto cname = xml::local_name(c);
          if (cname != "table-cell" && cname != "covered-table-cell") continue;
          uint64_t cols = repeat_count(c, "number-columns-repeated");
          Cell value = ods_cell(c);
          if (value.kind != Cell::Kind::Empty) {
            if (rows > cell_limit / cols || cells.size() + rows * cols > cell_limit ||
                row > 0xFFFFFFFFull || col > 0xFFFFFFFFull || row + rows - 1 > 0xFFFFFFFFull ||
                col + cols - 1 > 0xFFFFFFFFull) {
              too_many();
              return false;
            }
            for (uint64_t i = 0; i < rows; ++i)
              for (uint64_t j = 0; j < cols; ++j)
                cells.push_back(StoredCell{static_cast<uint32_t>(row + i), static_cast<uint32_t>(col + j), value});
          }
          col = saturating_add(col, cols);
        }
        row = saturating_add(row, rows);
        if (row > 0xFFFFFFFFull) break;  // only padding lies that far down
      }
      return true;
    };
    if (!walk(walk, *table)) return std::unexpected(error);
    return range_of(std::move(cells));
  }
};

}  // namespace

std::expected<std::unique_ptr<Workbook>, std::string> open_ods(std::string_view bytes) {
  auto members = zip::read_members(bytes, [](std::string_view n) { return n == "content.xml"; }, zip::kMaxBudget);
  if (!members) return std::unexpected(members.error());
  if (members->empty()) return std::unexpected(std::string("content.xml is missing"));
  auto doc = xml::parse_document((*members)[0].bytes);
  if (!doc) return std::unexpected(fmt::format("content.xml: {}", doc.error()));
  auto wb = std::make_unique<OdsWorkbook>();
  wb->content = std::move(*doc);
  auto sheet = xml::child(xml::child(wb->content.root(), "body"), "spreadsheet");
  if (!sheet) return std::unexpected(std::string("content.xml holds no spreadsheet"));
  for (auto t : sheet.children()) {
    if (xml::local_name(t) != "table") continue;
    wb->tables.emplace_back(std::string(xml::attribute(t, "name").value_or("")), t);
  }
  return std::unique_ptr<Workbook>(std::move(wb));
}

}  // namespace tolvane::data::spreadsheet
