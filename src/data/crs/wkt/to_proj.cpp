#include "data/crs/wkt/to_proj.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fmt/format.h>

#include "data/crs/epsg.hpp"
#include "data/crs/registry.hpp"
#include "data/crs/wkt/datum.hpp"
#include "data/crs/wkt/node.hpp"
#include "data/crs/wkt/wkt2.hpp"
#include "data/text.hpp"

namespace tolvane::data::crs::wkt {
namespace {

constexpr double kDegree = 0.017453292519943295;

using Params = std::vector<std::pair<std::string, double>>;

std::optional<double> param(const Params& ps, std::initializer_list<std::string_view> names) {
  for (auto n : names) {
    for (const auto& [k, v] : ps) {
      if (k == n) return v;
    }
  }
  return std::nullopt;
}

std::string num(double v) { return shortest_decimal(v); }

std::string upper(std::string_view s) {
  std::string u(s);
  for (char& c : u) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return u;
}

std::string trimmed_or(const std::string& name, std::string_view fallback) {
  std::string_view t = text::trim(name);
  return t.empty() ? std::string(fallback) : std::string(t);
}

bool any_nonzero(const std::optional<std::vector<double>>& v) {
  if (!v) return false;
  for (double x : *v) {
    if (x != 0) return true;
  }
  return false;
}

std::expected<WktCrs, std::string> geographic(const WktNode& g) {
  if (const WktNode* unit = child(g, "UNIT")) {
    auto f = first_number(*unit);
    if (f && std::isfinite(*f) && std::fabs(*f - kDegree) > 1e-9) {
      return std::unexpected(fmt::format("angles in {} aren't supported", name_of(*unit)));
    }
  }
  bool custom = false;
  if (const WktNode* pm = child(g, "PRIMEM")) {
    auto v = first_number(*pm);
    custom = v && std::isfinite(*v) && *v != 0;
  }
  const WktNode* datum = child(g, "DATUM");
  if (datum && !wgs84_equivalent_datum(datum)) custom = true;
  if (datum && any_nonzero(towgs84_values(datum))) custom = true;
  WktCrs out{Crs::wgs84(), datum_shift_note(g)};
  if (custom) {
    std::string proj = fmt::format("+proj=longlat {} +no_defs", datum_proj_text(&g));
    auto c = register_definition({proj, trimmed_or(name_of(g), "Custom coordinate system"), {}, {}, {}}, false);
    if (!c) return std::unexpected(c.error());
    out.crs = *c;
  }
  return out;
}

std::optional<uint32_t> utm_code(const std::string& n) {
  size_t at = n.find("_UTM_ZONE_");
  if (at == std::string::npos) return std::nullopt;
  std::string prefix = n.substr(0, at);
  std::string_view rest = std::string_view(n).substr(at + 10);
  size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  if (digits == 0 || rest.size() != digits + 1) return std::nullopt;
  uint64_t parsed = 0;
  auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + digits, parsed);
  if (ec != std::errc{} || parsed > 60) return std::nullopt;
  int zone = static_cast<int>(parsed);
  char hemi = rest[digits];
  if (zone < 1 || zone > 60 || (hemi != 'N' && hemi != 'S')) return std::nullopt;
  bool north = hemi == 'N';
  if (prefix == "WGS_84" || prefix == "WGS_1984") return (north ? 32600 : 32700) + zone;
  if (prefix == "NAD83" || prefix == "NAD_1983") {
    if (north && zone <= 23) return 26900 + zone;
    return std::nullopt;
  }
  if (prefix == "ETRS89" || prefix == "ETRS_1989") {
    if (north) return 25800 + zone;
    return std::nullopt;
  }
  if (prefix == "SIRGAS2000" || prefix == "SIRGAS_2000") {
    if (north) {
      if (zone >= 11 && zone <= 22) return 31954 + zone;
      if (zone == 23) return 6210;
      if (zone == 24) return 6211;
    } else {
      if (zone >= 17 && zone <= 25) return 31960 + zone;
      if (zone == 26) return 5396;
    }
  }
  return std::nullopt;
}

std::optional<std::string> epsg_text_for(uint16_t code, bool include_own_table) {
  auto t = include_own_table ? proj_text_for_epsg(code) : general_epsg_text(code);
  if (t && t->find("+proj=aeqd") != std::string_view::npos && !azimuthal_equidistant_supported()) return std::nullopt;
  if (!t) return std::nullopt;
  return std::string(*t);
}

struct Inputs {
  double lat_0, lon_0, x_0, y_0, k;
  std::optional<double> sp1, sp2;
  std::string tail;
};

std::expected<std::string, std::string> hotine(const Params& ps, const Inputs& in, const std::string& written_name,
                                               bool no_uoff) {
  auto alpha = param(ps, {"AZIMUTH"});
  if (!alpha) return std::unexpected(fmt::format("the {} projection has no azimuth", written_name));
  double a = std::fmod(*alpha, 180.0);
  if (a < 0) a += 180;
  if (std::fabs(a - 90) < 1e-10) {
    return std::unexpected(std::string("a Hotine projection with its azimuth at 90° (or 270°) isn't supported"));
  }
  double gamma = param(ps, {"RECTIFIED_GRID_ANGLE"}).value_or(*alpha);
  return fmt::format("+proj=omerc +lat_0={} +lonc={} +alpha={} +gamma={} +k_0={} {} {}", num(in.lat_0),
                     num(in.lon_0), num(*alpha), num(gamma), num(in.k), no_uoff ? "+no_uoff" : "", in.tail);
}

std::expected<std::string, std::string> projection_part(const std::string& p, const std::string& written_name,
                                                        const Params& ps, const Inputs& in, const WktNode* geogcs) {
  auto is = [&](std::initializer_list<std::string_view> names) {
    for (auto n : names) {
      if (p == n) return true;
    }
    return false;
  };
  double lat_1 = in.sp1.value_or(in.lat_0);
  double lat_2 = in.sp2.value_or(lat_1);
  const WktNode* datum = geogcs ? child(*geogcs, "DATUM") : nullptr;
  if (is({"TRANSVERSE_MERCATOR", "GAUSS_KRUGER"})) {
    return fmt::format("+proj=tmerc +lat_0={} +k_0={} {}", num(in.lat_0), num(in.k), in.tail);
  }
  if (is({"MERCATOR", "MERCATOR_1SP", "MERCATOR_2SP"})) {
    if (in.sp1) return fmt::format("+proj=merc +lat_ts={} {}", num(*in.sp1), in.tail);
    return fmt::format("+proj=merc +k_0={} {}", num(in.k), in.tail);
  }
  if (is({"LAMBERT_CONFORMAL_CONIC", "LAMBERT_CONFORMAL_CONIC_1SP", "LAMBERT_CONFORMAL_CONIC_2SP"})) {
    return fmt::format("+proj=lcc +lat_1={} +lat_2={} +lat_0={} +k_0={} {}", num(lat_1), num(lat_2), num(in.lat_0),
                       num(in.k), in.tail);
  }
  if (is({"ALBERS", "ALBERS_CONIC_EQUAL_AREA"})) {
    return fmt::format("+proj=aea +lat_1={} +lat_2={} +lat_0={} {}", num(lat_1), num(lat_2), num(in.lat_0), in.tail);
  }
  if (is({"LAMBERT_AZIMUTHAL_EQUAL_AREA"})) return fmt::format("+proj=laea +lat_0={} {}", num(in.lat_0), in.tail);
  if (is({"AZIMUTHAL_EQUIDISTANT"})) return fmt::format("+proj=aeqd +lat_0={} {}", num(in.lat_0), in.tail);
  if (is({"STEREOGRAPHIC"})) {
    return fmt::format("+proj=stere +lat_0={} +k_0={} {}", num(in.lat_0), num(in.k), in.tail);
  }
  if (is({"OBLIQUE_STEREOGRAPHIC", "DOUBLE_STEREOGRAPHIC"})) {
    return fmt::format("+proj=sterea +lat_0={} +k_0={} {}", num(in.lat_0), num(in.k), in.tail);
  }
  if (is({"POLAR_STEREOGRAPHIC", "STEREOGRAPHIC_NORTH_POLE", "STEREOGRAPHIC_SOUTH_POLE"})) {
    double lat_ts = in.sp1.value_or(in.lat_0);
    double pole = (lat_ts < 0 || p.ends_with("SOUTH_POLE")) ? -90 : 90;
    if (lat_ts == 0 || std::fabs(lat_ts) >= 90) {
      return fmt::format("+proj=stere +lat_0={} +k_0={} {}", num(pole), num(in.k), in.tail);
    }
    return fmt::format("+proj=stere +lat_0={} +lat_ts={} {}", num(pole), num(lat_ts), in.tail);
  }
  if (is({"EQUIDISTANT_CYLINDRICAL", "EQUIRECTANGULAR", "PLATE_CARREE"})) {
    return fmt::format("+proj=eqc +lat_ts={} {}", num(in.sp1.value_or(0)), in.tail);
  }
  if (is({"CYLINDRICAL_EQUAL_AREA", "LAMBERT_CYLINDRICAL_EQUAL_AREA"})) {
    return fmt::format("+proj=cea +lat_ts={} {}", num(in.sp1.value_or(0)), in.tail);
  }
  if (is({"BEHRMANN"})) return fmt::format("+proj=cea +lat_ts={} {}", num(in.sp1.value_or(30)), in.tail);
  if (is({"MILLER_CYLINDRICAL"})) return fmt::format("+proj=mill {}", in.tail);
  if (is({"MOLLWEIDE"})) return fmt::format("+proj=moll {}", in.tail);
  if (is({"EQUAL_EARTH"})) return fmt::format("+proj=eqearth {}", in.tail);
  if (is({"POLYCONIC"})) return fmt::format("+proj=poly +lat_0={} {}", num(in.lat_0), in.tail);
  if (is({"CASSINI_SOLDNER"})) return fmt::format("+proj=cass +lat_0={} {}", num(in.lat_0), in.tail);
  if (is({"KROVAK"})) {
    auto datum_text = datum_epsg_definition(datum);
    auto reference = epsg_text_for(4156, true);
    bool same_datum = datum_text == reference;
    auto az = param(ps, {"AZIMUTH"});
    auto pseudo = param(ps, {"PSEUDO_STANDARD_PARALLEL_1"});
    auto xs = param(ps, {"X_SCALE"});
    auto ys = param(ps, {"Y_SCALE"});
    auto rot = param(ps, {"XY_PLANE_ROTATION"});
    if (same_datum && az && std::fabs(*az - 30.28813975277778) < 1e-6 && pseudo && std::fabs(*pseudo - 78.5) < 1e-10 &&
        (!xs || *xs == -1) && (!ys || *ys == 1) && (!rot || *rot == 90)) {
      return fmt::format("+proj=krovak +lat_0={} +k_0={} {}", num(in.lat_0), num(in.k), in.tail);
    }
    return std::unexpected(fmt::format("the {} projection isn't supported", written_name));
  }
  if (is({"HOTINE_OBLIQUE_MERCATOR", "HOTINE_OBLIQUE_MERCATOR_AZIMUTH_NATURAL_ORIGIN"})) {
    if (param(ps, {"AZIMUTH"})) return hotine(ps, in, written_name, true);
    return std::unexpected(fmt::format("the {} projection isn't supported", written_name));
  }
  if (is({"HOTINE_OBLIQUE_MERCATOR_AZIMUTH_CENTER"})) {
    auto datum_text = datum_epsg_definition(datum);
    bool swiss = false;
    if (datum_text) {
      for (uint16_t code : {uint16_t{4149}, uint16_t{4150}}) {
        auto t = epsg_text_for(code, false);
        swiss = swiss || (t && *t == *datum_text);
      }
    }
    auto az = param(ps, {"AZIMUTH"});
    auto gamma = param(ps, {"RECTIFIED_GRID_ANGLE"});
    if (swiss && az && std::fabs(*az - 90) < 1e-10 && (!gamma || std::fabs(*gamma - 90) < 1e-10)) {
      return fmt::format("+proj=somerc +lat_0={} +k_0={} {}", num(in.lat_0), num(in.k), in.tail);
    }
    return hotine(ps, in, written_name, false);
  }
  if (p.empty()) return std::unexpected(std::string("the projection isn't named"));
  return std::unexpected(fmt::format("the {} projection isn't supported", written_name));
}

// Projection angles are written in the angular unit of the geographic system
// (grads for the French NTF Lambert zones); PROJ text wants degrees.
void angles_to_degrees(Params& ps, const WktNode* geogcs) {
  const WktNode* unit = geogcs ? child(*geogcs, "UNIT") : nullptr;
  auto f = unit ? first_number(*unit) : std::nullopt;
  if (!f || !std::isfinite(*f) || *f <= 0 || std::fabs(*f - kDegree) <= 1e-9) return;
  static constexpr std::string_view kAngles[] = {
      "LATITUDE_OF_ORIGIN",  "LATITUDE_OF_CENTER",  "CENTRAL_MERIDIAN", "LONGITUDE_OF_CENTER",
      "LONGITUDE_OF_ORIGIN", "STANDARD_PARALLEL_1", "STANDARD_PARALLEL_2", "AZIMUTH",
      "RECTIFIED_GRID_ANGLE", "PSEUDO_STANDARD_PARALLEL_1"};
  for (auto& [name, value] : ps) {
    if (std::find(std::begin(kAngles), std::end(kAngles), name) != std::end(kAngles)) value = value * *f / kDegree;
  }
}

std::expected<WktCrs, std::string> projected(const WktNode& node) {
  std::string n = normalize_name(name_of(node));
  const WktNode* projection = child(node, "PROJECTION");
  std::string written_projection = projection ? name_of(*projection) : std::string();
  std::string p = normalize_name(written_projection);
  if (n.find("WEB_MERCATOR") != std::string::npos || n.find("PSEUDO_MERCATOR") != std::string::npos ||
      p == "POPULAR_VISUALISATION_PSEUDO_MERCATOR" || p == "MERCATOR_AUXILIARY_SPHERE") {
    return WktCrs{Crs::web_mercator(), std::nullopt};
  }
  const WktNode* geogcs = child(node, "GEOGCS");
  const WktNode* datum = geogcs ? child(*geogcs, "DATUM") : nullptr;
  if (!any_nonzero(towgs84_values(datum))) {
    if (auto code = utm_code(n)) {
      if (auto c = from_epsg_code(*code)) return WktCrs{*c, std::nullopt};
    }
  }
  if (p == "KROVAK" && has_west_or_south_axis(node.children)) {
    return std::unexpected(std::string("axes pointing west or south aren't supported"));
  }
  Params ps = parameter_pairs(node.children);
  angles_to_degrees(ps, geogcs);
  double L = 1;
  if (const WktNode* unit = child(node, "UNIT")) {
    if (auto f = first_number(*unit); f && std::isfinite(*f) && *f > 0) L = *f;
  }
  Inputs in;
  in.lat_0 = param(ps, {"LATITUDE_OF_ORIGIN", "LATITUDE_OF_CENTER"}).value_or(0);
  in.lon_0 = param(ps, {"CENTRAL_MERIDIAN", "LONGITUDE_OF_CENTER", "LONGITUDE_OF_ORIGIN"}).value_or(0);
  in.x_0 = param(ps, {"FALSE_EASTING"}).value_or(0) * L;
  in.y_0 = param(ps, {"FALSE_NORTHING"}).value_or(0) * L;
  in.k = param(ps, {"SCALE_FACTOR"}).value_or(1);
  in.sp1 = param(ps, {"STANDARD_PARALLEL_1"});
  in.sp2 = param(ps, {"STANDARD_PARALLEL_2"});
  in.tail = fmt::format("+lon_0={} +x_0={} +y_0={}", num(in.lon_0), num(in.x_0), num(in.y_0));
  auto part = projection_part(p, written_projection, ps, in, geogcs);
  if (!part) return std::unexpected(part.error());
  std::string unit_part = std::fabs(L - 1) > 1e-12 ? fmt::format("+to_meter={}", num(L)) : std::string("+units=m");
  std::string proj = fmt::format("{} {} {} +no_defs", *part, datum_proj_text(geogcs), unit_part);
  auto c = register_definition({proj, trimmed_or(name_of(node), "Custom projection"), {}, {}, {}}, false);
  if (!c) return std::unexpected(c.error());
  WktCrs out{*c, std::nullopt};
  if (c->kind == Crs::Kind::Custom && geogcs) out.note = datum_shift_note(*geogcs);
  return out;
}

}  // namespace

std::expected<WktCrs, std::string> to_proj(std::string_view text) {
  while (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  while (!text.empty() && is_white(text.front())) text.remove_prefix(1);
  WktCursor cursor{text, 0};
  auto parsed = parse_node(cursor, 0);
  if (!parsed) return std::unexpected(parsed.error());
  for (size_t i = cursor.pos; i < text.size(); ++i) {
    if (!is_white(text[i])) return std::unexpected(std::string("text follows the coordinate system"));
  }
  auto node = normalize_wkt2(*parsed, 0);
  if (!node) return std::unexpected(node.error());

  if (const WktNode* authority = child(*node, "AUTHORITY")) {
    if (!authority->children.empty() && authority->children[0].kind == WktValue::Kind::Text &&
        text::iequals_ascii(authority->children[0].text, "EPSG")) {
      if (auto code = authority_code(*authority)) {
        if (auto c = from_epsg_code(*code)) return WktCrs{*c, std::nullopt};
      }
    }
  }
  std::string keyword = upper(node->keyword);
  if (keyword == "GEOGCS") return geographic(*node);
  if (keyword == "PROJCS") return projected(*node);
  return std::unexpected(fmt::format("{} coordinate systems aren't supported", keyword));
}

}  // namespace tolvane::data::crs::wkt
