#include "data/formats/csv/write.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "data/formats/csv/records.hpp"
#include "data/geometry/helpers.hpp"
#include "data/text.hpp"

namespace tolvane::data::csv {
namespace {

bool guard_char(char c) { return c == '+' || c == '-' || c == '=' || c == '@' || c == '\t' || c == '\r'; }

}  // namespace

std::string shortest_decimal(double x) { return shortest_positional(x); }

std::string cell_text(const Value& value) {
  if (value.is_null()) return {};
  if (const auto* f = value.as_float()) return shortest_decimal(*f);
  if (const auto* t = value.as_text()) {
    if (!t->empty() && guard_char((*t)[0])) return "'" + *t;
    return *t;
  }
  return value.fmt();
}

std::string unguard_cell(std::string_view cell) {
  if (cell.size() >= 2 && cell[0] == '\'' && guard_char(cell[1])) return std::string(cell.substr(1));
  return std::string(cell);
}

std::vector<std::string> header_for(const Dataset& dataset) {
  std::vector<std::string> header;
  for (const Field& f : dataset.fields) header.push_back(f.name);
  if (dataset.geometry_type == GeometryKind::Point) {
    for (std::string_view base : {"longitude", "latitude"}) {
      std::string candidate(base);
      for (uint64_t n = 1;; ++n) {
        bool taken = std::any_of(header.begin(), header.end(),
                                 [&](const std::string& h) { return text::iequals_ascii(h, candidate); });
        if (!taken) break;
        candidate = std::string(base) + "_" + std::to_string(n);
      }
      header.push_back(candidate);
    }
  }
  return header;
}

void write_feature_rows(std::string& out, std::span<const Feature> features, bool coordinates) {
  for (const Feature& f : features) {
    bool first = true;
    for (const Value& v : f.attrs) {
      if (!first) out.push_back(',');
      first = false;
      append_field(out, cell_text(v));
    }
    if (coordinates) {
      std::optional<Point> p;
      if (f.geometry) p = geometry::representative_point(*f.geometry);
      if (!first) out.push_back(',');
      if (p) {
        out += shortest_decimal(p->x);
        out.push_back(',');
        out += shortest_decimal(p->y);
      } else {
        out.push_back(',');
      }
    }
    out.push_back('\n');
  }
}

std::expected<std::string, std::string> write_dataset(const Dataset& dataset) {
  std::vector<std::string> header = header_for(dataset);
  std::string out;
  for (size_t i = 0; i < header.size(); ++i) {
    if (i) out.push_back(',');
    append_field(out, header[i]);
  }
  out.push_back('\n');
  for (const Feature& f : dataset.features()) {
    if (f.attrs.size() != dataset.fields.size())
      return std::unexpected(std::string("found record with ") + std::to_string(f.attrs.size()) +
                             " fields, but the previous record has " + std::to_string(dataset.fields.size()) +
                             " fields");
  }
  write_feature_rows(out, dataset.features(), dataset.geometry_type == GeometryKind::Point);
  return out;
}

}  // namespace tolvane::data::csv
