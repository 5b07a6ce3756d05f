#include "data/formats/mif/coordsys.hpp"

#include <fmt/format.h>

#include "data/crs/registry.hpp"
#include "data/formats/csv/write.hpp"
#include "data/text.hpp"
#include "geom/saturate.hpp"

namespace tolvane::data::mif {
namespace {

std::string trim_quotes(std::string_view s) {
  s = text::trim(s);
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return std::string(s);
}

struct Params {
  std::vector<std::string> pieces;

  std::optional<double> number(size_t i) const {
    if (i >= pieces.size()) return std::nullopt;
    std::string_view p = text::trim(pieces[i]);
    size_t end = 0;
    while (end < p.size() && p[end] != ' ' && p[end] != '\t') ++end;
    auto v = text::parse_number(p.substr(0, end));
    return v;
  }
};

}  // namespace

CoordSysResult coordsys_to_crs(const std::vector<std::string>& tokens) {
  if (tokens.empty()) return std::monostate{};
  if (tokens[0] == "NONEARTH") return std::string("a non-earth coordinate system (a drawing): coordinates are kept as they are");
  size_t at = 0;
  while (at < tokens.size() && tokens[at] != "PROJECTION") ++at;
  if (at == tokens.size()) return std::monostate{};
  std::string joined;
  for (size_t i = at + 1; i < tokens.size(); ++i) {
    if (i > at + 1) joined.push_back(' ');
    joined += tokens[i];
  }
  Params params;
  size_t start = 0;
  for (;;) {
    size_t comma = joined.find(',', start);
    params.pieces.push_back(trim_quotes(std::string_view(joined).substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }

  auto type_num = params.number(0);
  if (!type_num) return std::string("a CoordSys without a projection type");
  int64_t type = geom::saturate_cast<int64_t>(*type_num);
  if (type == 1) return Crs::wgs84();

  int64_t datum = 104;
  if (auto d = params.number(1)) datum = geom::saturate_cast<int64_t>(*d);
  std::string datum_text;
  switch (datum) {
    case 0:
    case 104: datum_text = "+datum=WGS84"; break;
    case 33: datum_text = "+ellps=GRS80"; break;
    case 62: datum_text = "+datum=NAD27"; break;
    case 74: datum_text = "+datum=NAD83"; break;
    default: return fmt::format("MapInfo datum {} isn't read: coordinates are kept as they are", datum);
  }

  std::string units_text = "+units=m";
  double factor = 1;
  if (params.pieces.size() >= 3) {
    std::string unit = params.pieces[2];
    for (char& c : unit)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (unit == "m") {
    } else if (unit == "km") {
      units_text = "+units=km";
      factor = 1000;
    } else if (unit == "ft") {
      units_text = "+units=ft";
      factor = 0.3048;
    } else if (unit == "survey ft") {
      units_text = "+units=us-ft";
      factor = 1200.0 / 3937.0;
    } else {
      return fmt::format("a CoordSys in '{}' units isn't read: coordinates are kept as they are", unit);
    }
  }

  // (template, parameter positions, which positions are distances)
  struct Shape {
    std::vector<std::string_view> keys;
    std::vector<size_t> positions;
    size_t distances_from;  // positions at or after this index in `positions` are scaled
  };
  Shape shape;
  std::string proj;
  switch (type) {
    case 3: shape = {{"+proj=lcc +lon_0=", " +lat_0=", " +lat_1=", " +lat_2=", " +x_0=", " +y_0="}, {3, 4, 5, 6, 7, 8}, 4}; break;
    case 8: shape = {{"+proj=tmerc +lon_0=", " +lat_0=", " +k=", " +x_0=", " +y_0="}, {3, 4, 5, 6, 7}, 3}; break;
    case 9: shape = {{"+proj=aea +lon_0=", " +lat_0=", " +lat_1=", " +lat_2=", " +x_0=", " +y_0="}, {3, 4, 5, 6, 7, 8}, 4}; break;
    case 10: shape = {{"+proj=merc +lon_0="}, {3}, 1}; break;
    default: return fmt::format("MapInfo projection {} isn't read: coordinates are kept as they are", type);
  }
  for (size_t k = 0; k < shape.positions.size(); ++k) {
    auto v = params.number(shape.positions[k]);
    if (!v) return fmt::format("projection {} lacks its parameters", type);
    double value = k >= shape.distances_from ? *v * factor : *v;
    proj += shape.keys[k];
    proj += csv::shortest_decimal(value);
  }
  std::string definition = fmt::format("{} {} {} +no_defs", proj, datum_text, units_text);
  auto registered = crs::register_definition(
      crs::CrsDefinition{definition, fmt::format("MapInfo projection {}", type), {}, {}, {}}, false);
  if (!registered) return registered.error();
  return *registered;
}

}  // namespace tolvane::data::mif
