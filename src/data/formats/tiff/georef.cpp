#include "data/formats/tiff/georef.hpp"

#include <cmath>

#include <fmt/format.h>

#include "data/crs/epsg.hpp"
#include "data/crs/proj_adapter.hpp"
#include "data/crs/registry.hpp"
#include "data/crs/wkt/to_proj.hpp"
#include "data/text.hpp"

namespace tolvane::data::tiff {

namespace {
DataError fail(std::string reason) { return DataError::message("GeoTIFF: " + std::move(reason)); }

std::optional<double> dbl(const std::vector<uint16_t>& d, const std::vector<double>& dv, const std::string& a,
                          uint16_t key) {
  auto v = geokey_value(d, dv, a, key);
  if (!v || !std::holds_alternative<double>(*v) || !std::isfinite(std::get<double>(*v))) return std::nullopt;
  return std::get<double>(*v);
}
std::optional<uint16_t> shrt(const std::vector<uint16_t>& d, const std::vector<double>& dv, const std::string& a,
                             uint16_t key) {
  auto v = geokey_value(d, dv, a, key);
  if (!v || !std::holds_alternative<uint16_t>(*v)) return std::nullopt;
  return std::get<uint16_t>(*v);
}
}  // namespace

std::string plain_number(double v) {
  if (!std::isfinite(v)) return fmt::format("{}", v);
  std::string s = fmt::format("{}", v);
  auto e = s.find_first_of("eE");
  if (e == std::string::npos) return s;
  // Move the decimal point of the shortest digits instead of writing an exponent.
  bool neg = s[0] == '-';
  std::string mant = s.substr(neg ? 1 : 0, e - (neg ? 1 : 0));
  int exp = std::stoi(s.substr(e + 1));
  std::string digits;
  int point = 0;
  auto dot = mant.find('.');
  if (dot == std::string::npos) {
    digits = mant;
    point = static_cast<int>(mant.size());
  } else {
    digits = mant.substr(0, dot) + mant.substr(dot + 1);
    point = static_cast<int>(dot);
  }
  point += exp;
  std::string out;
  if (point <= 0) {
    out = "0." + std::string(static_cast<size_t>(-point), '0') + digits;
  } else if (point >= static_cast<int>(digits.size())) {
    out = digits + std::string(static_cast<size_t>(point) - digits.size(), '0');
  } else {
    out = digits.substr(0, static_cast<size_t>(point)) + "." + digits.substr(static_cast<size_t>(point));
  }
  return neg ? "-" + out : out;
}

std::optional<GeoKeyValue> geokey_value(const std::vector<uint16_t>& dir, const std::vector<double>& doubles,
                                        const std::string& ascii, uint16_t key) {
  if (dir.size() < 4) return std::nullopt;
  for (size_t i = 4; i + 4 <= dir.size(); i += 4) {
    if (dir[i] != key) continue;
    uint16_t loc = dir[i + 1], count = dir[i + 2], value = dir[i + 3];
    if (loc == 0) return GeoKeyValue{value};
    if (loc == 34736) {
      if (value >= doubles.size()) return std::nullopt;
      return GeoKeyValue{doubles[value]};
    }
    if (loc == 34737) {
      if (size_t{value} + count > ascii.size()) return std::nullopt;
      std::string t = ascii.substr(value, count);
      while (!t.empty() && (t.back() == '|' || t.back() == '\0')) t.pop_back();
      return GeoKeyValue{t};
    }
    return std::nullopt;
  }
  return std::nullopt;
}

std::expected<ProjFromKeys, DataError> proj_from_geokeys(const std::vector<uint16_t>& d,
                                                         const std::vector<double>& dv, const std::string& a) {
  std::vector<std::string> notes;
  std::string units = "+units=m";
  double f = 1;
  auto lu = shrt(d, dv, a, 3076);
  const std::optional<double> size = [&]() -> std::optional<double> {
    auto x = dbl(d, dv, a, 3077);
    if (x && *x > 0 && std::abs(*x - 1) > 1e-12) return x;
    return std::nullopt;
  }();
  auto metres_per_unit = [&](double x) {
    units = "+to_meter=" + plain_number(x);
    f = x;
  };
  if (lu == 9002) {
    units = "+units=ft";
    f = 0.3048;
  } else if (lu == 9003) {
    units = "+units=us-ft";
    f = 0.3048006096012192;
  } else if (lu && *lu != 0 && *lu != 9001 && *lu != 32767) {
    // Every EPSG length unit GeoTIFF allows (9036 is the kilometre).
    if (auto u = crs::proj::linear_unit("EPSG", *lu)) {
      if (std::abs(u->metres - 1) > 1e-12) metres_per_unit(u->metres);
    } else if (size) {
      metres_per_unit(*size);
    } else {
      notes.push_back(fmt::format("its linear unit (code {}) isn't known: its coordinates are read as metres", *lu));
    }
  } else if (size) {
    metres_per_unit(*size);
  } else if (lu == 32767) {
    notes.push_back("its linear unit is user-defined without a size: its coordinates are read as metres");
  }
  auto first = [&](std::initializer_list<uint16_t> keys, double fallback) {
    for (uint16_t k : keys)
      if (auto v = dbl(d, dv, a, k)) return *v;
    return fallback;
  };
  double lat0 = first({3081, 3085, 3089}, 0), lon0 = first({3080, 3084, 3088, 3095}, 0);
  double x0 = first({3082, 3086, 3090}, 0) * f, y0 = first({3083, 3087, 3091}, 0) * f;
  double k = first({3092, 3093}, 1);
  double lat1 = dbl(d, dv, a, 3078).value_or(lat0), lat2 = dbl(d, dv, a, 3079).value_or(lat0);
  auto n = [](double v) { return plain_number(v); };
  auto ct = shrt(d, dv, a, 3075);
  std::string p;
  std::string tail = fmt::format("+x_0={} +y_0={}", n(x0), n(y0));
  if (!ct) {
    // The projection named by its EPSG conversion code (ProjectionGeoKey),
    // as GDAL writes UTM zones on datums without a projected code.
    auto code = shrt(d, dv, a, 3074);
    if (!code || *code == 0 || *code == 32767)
      return std::unexpected(fail("the file's own projection isn't described in its keys"));
    auto conversion = crs::proj::conversion_definition("EPSG", *code);
    if (!conversion)
      return std::unexpected(fail(fmt::format("the file's projection (code {}) isn't known", *code)));
    p = std::move(*conversion);
  } else {
    switch (*ct) {
      case 1: p = fmt::format("+proj=tmerc +lat_0={} +lon_0={} +k_0={} {}", n(lat0), n(lon0), n(k), tail); break;
      case 7: p = fmt::format("+proj=merc +lon_0={} +k_0={} {}", n(lon0), n(k), tail); break;
      case 8: p = fmt::format("+proj=lcc +lat_1={} +lat_2={} +lat_0={} +lon_0={} {}", n(lat1), n(lat2), n(lat0), n(lon0), tail); break;
      case 9: p = fmt::format("+proj=lcc +lat_1={} +lat_0={} +lon_0={} +k_0={} {}", n(lat0), n(lat0), n(lon0), n(k), tail); break;
      case 10: p = fmt::format("+proj=laea +lat_0={} +lon_0={} {}", n(lat0), n(lon0), tail); break;
      case 11: p = fmt::format("+proj=aea +lat_1={} +lat_2={} +lat_0={} +lon_0={} {}", n(lat1), n(lat2), n(lat0), n(lon0), tail); break;
      case 12: p = fmt::format("+proj=aeqd +lat_0={} +lon_0={} {}", n(lat0), n(lon0), tail); break;
      case 14: p = fmt::format("+proj=stere +lat_0={} +lon_0={} +k_0={} {}", n(lat0), n(lon0), n(k), tail); break;
      case 15: p = fmt::format("+proj=stere +lat_0={} +lat_ts={} +lon_0={} +k_0={} {}", lat0 < 0 ? -90 : 90, n(lat0), n(lon0), n(k), tail); break;
      case 16: p = fmt::format("+proj=sterea +lat_0={} +lon_0={} +k_0={} {}", n(lat0), n(lon0), n(k), tail); break;
      case 17: p = fmt::format("+proj=eqc +lat_ts={} +lon_0={} {}", n(lat1), n(lon0), tail); break;
      case 24: p = fmt::format("+proj=sinu +lon_0={} {}", n(lon0), tail); break;
      case 28: p = fmt::format("+proj=cea +lat_ts={} +lon_0={} {}", n(lat1), n(lon0), tail); break;
      default:
        return std::unexpected(fail(fmt::format("the file's own projection (coordinate transformation {}) isn't supported", *ct)));
    }
  }
  auto g = shrt(d, dv, a, 2048), dat = shrt(d, dv, a, 2050), ell = shrt(d, dv, a, 2056);
  auto sa = dbl(d, dv, a, 2057), sb = dbl(d, dv, a, 2058), rf = dbl(d, dv, a, 2059);
  std::string datum;
  if (g == 4326 || dat == 6326 || ell == 7030) {
    datum = "+datum=WGS84";
  } else if (g == 4269 || dat == 6269 || ell == 7019) {
    datum = "+ellps=GRS80 +towgs84=0,0,0";
  } else if (g == 4267 || dat == 6267 || ell == 7008) {
    datum = "+ellps=clrk66";
  } else if (sa && *sa > 0 && rf && *rf > 0) {
    datum = fmt::format("+a={} +rf={}", n(*sa), n(*rf));
  } else if (sa && *sa > 0 && sb && *sb > 0) {
    datum = fmt::format("+a={} +b={}", n(*sa), n(*sb));
  } else {
    datum = "+datum=WGS84";
  }
  auto name_of = [&](uint16_t key) -> std::optional<std::string> {
    auto v = geokey_value(d, dv, a, key);
    if (!v || !std::holds_alternative<std::string>(*v)) return std::nullopt;
    const auto& t = std::get<std::string>(*v);
    return text::trim(t).empty() ? std::string("Custom projection") : t;
  };
  std::string name = name_of(3073).value_or(name_of(1026).value_or("Custom projection"));
  return ProjFromKeys{fmt::format("{} {} {} +no_defs", p, datum, units), name, std::move(notes)};
}

namespace {

// The Esri WKT GDAL keeps in a citation key for a system GeoTIFF can't describe.
std::optional<std::string> esri_citation(const std::vector<uint16_t>& d, const std::vector<double>& dv,
                                         const std::string& a) {
  static constexpr std::string_view kPrefix = "ESRI PE String = ";
  for (uint16_t key : {uint16_t{3073}, uint16_t{1026}}) {
    auto v = geokey_value(d, dv, a, key);
    if (!v || !std::holds_alternative<std::string>(*v)) continue;
    std::string_view t = text::trim(std::get<std::string>(*v));
    if (t.starts_with(kPrefix)) return std::string(text::trim(t.substr(kPrefix.size())));
  }
  return std::nullopt;
}

// A system of the file's own: from its projection keys, else from the Esri
// WKT of its citation (by the WKT reader, then by PROJ for projections that
// reader doesn't know, such as Eckert IV or Winkel Tripel). The file's keys
// stay with the registered definition, so writing it again keeps them.
void user_defined_system(GeoReferencing& g, const std::vector<uint16_t>& keys, const std::vector<double>& doubles,
                         const std::string& ascii) {
  auto p = proj_from_geokeys(keys, doubles, ascii);
  if (p) {
    g.notes = std::move(p->notes);
    auto c = crs::register_definition(crs::CrsDefinition{p->proj, p->name, keys, doubles, ascii}, false);
    if (c) {
      g.crs = *c;
    } else {
      g.crs_note = "GeoTIFF: " + c.error();
    }
    return;
  }
  auto wkt = esri_citation(keys, doubles, ascii);
  if (!wkt) {
    g.crs_note = p.error().fmt();
    return;
  }
  std::string why;
  if (auto w = crs::wkt::to_proj(*wkt)) {
    g.crs = w->crs;
    if (w->note) g.notes.push_back(*w->note);
    if (auto def = crs::registered_definition(w->crs)) {
      (void)crs::register_definition(crs::CrsDefinition{def->proj, def->label, keys, doubles, ascii}, false);
    }
    return;
  } else {
    why = w.error();
  }
  if (auto t = crs::proj::text_definition(*wkt)) {
    std::string name = t->name.empty() ? std::string("Custom projection") : t->name;
    auto c = crs::register_definition(crs::CrsDefinition{t->proj, name, keys, doubles, ascii}, false);
    if (c) {
      g.crs = *c;
      return;
    }
    why = c.error();
  }
  g.crs_note = fail(fmt::format("the file's own coordinate system can't be read ({})", why)).fmt();
}

}  // namespace

std::expected<GeoReferencing, DataError> read_georeferencing(const TiffFile& file, const Directory& dir) {
  GeoReferencing g;
  std::vector<uint16_t> keys;
  if (auto k = file.get_uints(dir, 34735)) {
    keys.reserve(k->size());
    for (uint64_t v : *k) keys.push_back(static_cast<uint16_t>(v));
  }
  auto key = [&](uint16_t id) -> std::optional<uint16_t> {
    if (keys.size() < 4) return std::nullopt;
    for (size_t i = 4; i + 4 <= keys.size(); i += 4)
      if (keys[i] == id && keys[i + 1] == 0) return keys[i + 3];
    return std::nullopt;
  };
  bool pixel_is_point = key(1025) == 2;
  g.geographic_model = key(1024) == 2;
  auto doubles = file.get_doubles(dir, 34736).value_or(std::vector<double>{});
  auto ascii = file.get_ascii(dir, 34737).value_or(std::string{});
  auto pcs = key(3072);
  auto usable = [](std::optional<uint16_t> v) { return v && *v != 0 && *v != 32767; };
  // Model type 32767 is a system GeoTIFF has no keys for: GDAL then writes
  // the projection in its keys or an Esri WKT in the citation.
  const auto model = key(1024);
  if ((model == 1 || model == 32767) && !usable(pcs)) {
    user_defined_system(g, keys, doubles, ascii);
  } else {
    std::optional<uint16_t> code;
    if (usable(pcs)) {
      code = pcs;
    } else if (auto gc = key(2048); usable(gc)) {
      code = gc;
    }
    if (code) {
      auto c = crs::from_epsg_code(*code);
      if (c) g.crs = *c; else g.unrecognised_code = *code;
    }
  }
  auto transform = file.get_doubles(dir, 34264);
  auto scale = file.get_doubles(dir, 33550);
  auto tie = file.get_doubles(dir, 33922);
  bool claims = !keys.empty() || (scale && !scale->empty()) || (tie && !tie->empty()) ||
                (transform && !transform->empty());
  if (transform && transform->size() >= 8) {
    const auto& m = *transform;
    g.origin_x = m[3];
    g.origin_y = m[7];
    g.cell_width = m[0];
    g.cell_height = m[5];
    if (m[1] != 0 || m[4] != 0 || std::isnan(m[1]) || std::isnan(m[4])) g.affine = std::array{m[3], m[0], m[1], m[7], m[4], m[5]};
  } else if (scale && scale->size() >= 2 && tie && tie->size() >= 6) {
    const auto& t = *tie;
    g.origin_x = t[3] - t[0] * (*scale)[0];
    g.origin_y = t[4] + t[1] * (*scale)[1];
    g.cell_width = (*scale)[0];
    g.cell_height = -(*scale)[1];
  } else if (!claims) {
    g.georeferenced = false;
  } else {
    return std::unexpected(fail("the file isn't georeferenced"));
  }
  if (pixel_is_point) {
    g.origin_x -= g.cell_width / 2;
    g.origin_y -= g.cell_height / 2;
    if (g.affine) {
      auto& af = *g.affine;
      af[0] -= (af[1] + af[2]) / 2;
      af[3] -= (af[4] + af[5]) / 2;
    }
  }
  if (auto nd = file.get_ascii(dir, 42113)) {
    g.nodata_exact = NodataExact::from_text(*nd);
    if (g.nodata_exact.present) g.nodata = g.nodata_exact.real;
  }
  return g;
}

}  // namespace tolvane::data::tiff
