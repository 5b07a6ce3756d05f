#include "data/crs/wkt/writer.hpp"

#include <cmath>
#include <fmt/format.h>

#include "data/crs/epsg.hpp"
#include "data/crs/proj_adapter.hpp"
#include "data/crs/registry.hpp"
#include "data/crs/wkt/node.hpp"
#include "data/text.hpp"
#include "geom/proj_tokens.hpp"

namespace tolvane::data::crs {
namespace {

constexpr double kRadToDeg = 57.29577951308232;

struct ProjDatum {
  std::string_view proj;
  std::string_view wkt;
  std::string_view ellipsoid;
  std::optional<std::string_view> shift;
};
constexpr ProjDatum kProjDatums[] = {
    {"WGS84", "WGS_1984", "WGS84", std::nullopt},
    {"NAD83", "North_American_Datum_1983", "GRS80", "0,0,0"},
    {"NAD27", "North_American_Datum_1927", "clrk66", std::nullopt},
    {"GGRS87", "Greek_Geodetic_Reference_System_1987", "GRS80", "-199.87,74.79,246.62"},
    {"potsdam", "Deutsches_Hauptdreiecksnetz", "bessel", "598.1,73.7,418.2,0.202,0.045,-2.455,6.7"},
    {"carthage", "Carthage", "clrk80ign", "-263.0,6.0,431.0"},
    {"hermannskogel", "Militar_Geographische_Institut", "bessel", "577.326,90.129,463.919,5.137,1.474,5.297,2.4232"},
    {"ire65", "TM65", "mod_airy", "482.530,-130.596,564.557,-1.042,-0.214,-0.631,8.15"},
    {"nzgd49", "New_Zealand_Geodetic_Datum_1949", "intl", "59.47,-5.04,187.44,0.47,-0.1,1.024,-4.5993"},
    {"OSGB36", "OSGB_1936", "airy", "446.448,-125.157,542.06,0.15,0.247,0.842,-20.489"},
};

struct ProjEllipsoid {
  std::string_view proj;
  std::string_view wkt;
  double rf;
};
constexpr ProjEllipsoid kProjEllipsoids[] = {
    {"WGS84", "WGS 84", 298.257223563},
    {"GRS80", "GRS 1980", 298.257222101},
    {"WGS72", "WGS 72", 298.26},
    {"intl", "International 1924", 297},
    {"bessel", "Bessel 1841", 299.1528128},
    {"bess_nam", "Bessel Namibia (GLM)", 299.1528128},
    {"clrk66", "Clarke 1866", 294.978698213898},
    {"clrk80", "Clarke 1880 (RGS)", 293.465},
    {"clrk80ign", "Clarke 1880 (IGN)", 293.466021293627},
    {"krass", "Krassowsky 1940", 298.3},
    {"airy", "Airy 1830", 299.3249646},
    {"mod_airy", "Airy Modified 1849", 299.3249646},
    {"aust_SA", "Australian National Spheroid", 298.25},
    {"helmert", "Helmert 1906", 298.3},
    {"evrst30", "Everest 1830", 300.8017},
    {"evrstSS", "Everest 1830 (1967 Definition)", 300.8017},
    {"GRS67", "GRS 1967", 298.247167427},
    {"sphere", "Sphere", 0},
};

struct EpsgDatum {
  uint16_t code;
  std::string_view name;
};
constexpr EpsgDatum kEpsgDatums[] = {
    {4149, "CH1903"},
    {4156, "System_Jednotne_Trigonometricke_Site_Katastralni"},
    {4265, "Monte_Mario"},
    {4230, "European_Datum_1950"},
    {4277, "OSGB_1936"},
    {4314, "Deutsches_Hauptdreiecksnetz"},
    {4289, "Amersfoort"},
    {4121, "Greek_Geodetic_Reference_System_1987"},
};

std::optional<std::string_view> value_of(const ProjParameterList& l, std::string_view key) {
  const ProjParameter* p = first_parameter(l, key);
  if (!p || !p->value) return std::nullopt;
  return std::string_view(*p->value);
}

std::string_view trim_white(std::string_view s) { return text::trim(s); }

}  // namespace

namespace wkt {

const std::string_view WGS84_GEOGCS =
    R"(GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563,AUTHORITY["EPSG","7030"]],AUTHORITY["EPSG","6326"]],PRIMEM["Greenwich",0,AUTHORITY["EPSG","8901"]],UNIT["degree",0.0174532925199433,AUTHORITY["EPSG","9122"]],AXIS["Longitude",EAST],AXIS["Latitude",NORTH],AUTHORITY["EPSG","4326"]])";

const std::string_view PSEUDO_MERCATOR_PROJCS =
    R"(PROJCS["WGS 84 / Pseudo-Mercator",GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563,AUTHORITY["EPSG","7030"]],AUTHORITY["EPSG","6326"]],PRIMEM["Greenwich",0,AUTHORITY["EPSG","8901"]],UNIT["degree",0.0174532925199433,AUTHORITY["EPSG","9122"]],AUTHORITY["EPSG","4326"]],PROJECTION["Mercator_1SP"],PARAMETER["central_meridian",0],PARAMETER["scale_factor",1],PARAMETER["false_easting",0],PARAMETER["false_northing",0],UNIT["metre",1,AUTHORITY["EPSG","9001"]],AXIS["Easting",EAST],AXIS["Northing",NORTH],EXTENSION["PROJ4","+proj=merc +a=6378137 +b=6378137 +lat_ts=0 +lon_0=0 +x_0=0 +y_0=0 +k=1 +units=m +nadgrids=@null +wktext +no_defs"],AUTHORITY["EPSG","3857"]])";

std::string number_text(double v) {
  if (v == 0) return "0";
  return shortest_decimal(v);
}

std::string quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string geogcs_text(const GeogcsParts& g, std::string_view trailing) {
  return fmt::format(R"(GEOGCS[{},DATUM[{},SPHEROID[{},{},{}]{}],PRIMEM[{},{}],UNIT["degree",0.0174532925199433]{}])",
                     quote(g.name), quote(g.datum_name), quote(g.spheroid_name), number_text(g.a), number_text(g.rf),
                     g.towgs84, quote(g.prime_meridian_name), number_text(g.prime_meridian), trailing);
}

std::optional<std::pair<std::string, std::vector<ProjectionParameter>>> projection_parameters(
    const ProjParameterList& l, double f, const Crs& c) {
  auto kind = value_of(l, "proj");
  if (!kind) return std::nullopt;
  auto given = [&](std::string_view k) { return finite_parameter(l, k); };
  auto has = [&](std::string_view k) { return first_parameter(l, k) != nullptr; };
  double lat_0 = given("lat_0").value_or(0);
  double lon_0 = given("lon_0").value_or(0);
  auto k_given = given("k_0");
  if (!k_given) k_given = given("k");
  double k0 = k_given.value_or(1);
  auto lat_1 = given("lat_1"), lat_2 = given("lat_2"), lat_ts = given("lat_ts");
  double sp1 = lat_1.value_or(lat_0);

  std::string name;
  std::vector<ProjectionParameter> ps;
  auto add = [&](std::string_view n, double v) { ps.push_back({std::string(n), v}); };
  std::string_view k = *kind;
  if (k == "tmerc") {
    name = "Transverse_Mercator";
    add("latitude_of_origin", lat_0);
    add("central_meridian", lon_0);
    add("scale_factor", k0);
  } else if (k == "utm") {
    auto zone = given("zone");
    if (!zone || *zone < 1 || *zone > 60) return std::nullopt;
    name = "Transverse_Mercator";
    add("latitude_of_origin", 0);
    add("central_meridian", *zone * 6 - 183);
    add("scale_factor", 0.9996);
    add("false_easting", 500000);
    add("false_northing", has("south") ? 10000000 : 0);
    return std::pair{name, ps};
  } else if (k == "merc") {
    if (lat_ts) {
      name = "Mercator_2SP";
      add("standard_parallel_1", *lat_ts);
      add("central_meridian", lon_0);
    } else {
      name = "Mercator_1SP";
      add("central_meridian", lon_0);
      add("scale_factor", k0);
    }
  } else if (k == "lcc") {
    if (lat_2 && std::fabs(*lat_2 - sp1) > 1e-12) {
      name = "Lambert_Conformal_Conic_2SP";
      add("standard_parallel_1", sp1);
      add("standard_parallel_2", *lat_2);
      add("latitude_of_origin", lat_0);
      add("central_meridian", lon_0);
    } else {
      name = "Lambert_Conformal_Conic_1SP";
      add("latitude_of_origin", sp1);
      add("central_meridian", lon_0);
      add("scale_factor", k0);
    }
  } else if (k == "aea") {
    name = "Albers_Conic_Equal_Area";
    add("standard_parallel_1", sp1);
    add("standard_parallel_2", lat_2.value_or(sp1));
    add("latitude_of_center", lat_0);
    add("longitude_of_center", lon_0);
  } else if (k == "laea" || k == "aeqd") {
    name = k == "laea" ? "Lambert_Azimuthal_Equal_Area" : "Azimuthal_Equidistant";
    add("latitude_of_center", lat_0);
    add("longitude_of_center", lon_0);
  } else if (k == "stere") {
    if (lat_0 == 90 || lat_0 == -90) {
      name = "Polar_Stereographic";
      if (lat_ts) {
        add("latitude_of_origin", *lat_ts);
        add("central_meridian", lon_0);
      } else {
        add("latitude_of_origin", lat_0);
        add("central_meridian", lon_0);
        add("scale_factor", k0);
      }
    } else {
      name = "Stereographic";
      add("latitude_of_origin", lat_0);
      add("central_meridian", lon_0);
      add("scale_factor", k0);
    }
  } else if (k == "sterea") {
    name = "Oblique_Stereographic";
    add("latitude_of_origin", lat_0);
    add("central_meridian", lon_0);
    add("scale_factor", k0);
  } else if (k == "omerc") {
    auto alpha = given("alpha");
    if (!alpha) return std::nullopt;
    name = (has("no_uoff") || has("no_off")) ? "Hotine_Oblique_Mercator" : "Hotine_Oblique_Mercator_Azimuth_Center";
    add("latitude_of_center", lat_0);
    add("longitude_of_center", given("lonc").value_or(lon_0));
    add("azimuth", *alpha);
    add("rectified_grid_angle", given("gamma").value_or(*alpha));
    add("scale_factor", k0);
  } else if (k == "somerc") {
    name = "Hotine_Oblique_Mercator_Azimuth_Center";
    add("latitude_of_center", lat_0);
    add("longitude_of_center", lon_0);
    add("azimuth", 90);
    add("rectified_grid_angle", 90);
    add("scale_factor", k0);
  } else if (k == "krovak") {
    if (has("czech") || c == Crs::epsg(2065) || c == Crs::epsg(5513)) return std::nullopt;
    name = "Krovak";
    add("latitude_of_center", given("lat_0").value_or(49.5));
    add("longitude_of_center", given("lon_0").value_or(24.83333333333333));
    add("azimuth", 30.28813975277778);
    add("pseudo_standard_parallel_1", 78.5);
    add("scale_factor", k_given.value_or(0.9999));
  } else if (k == "eqc" || k == "cea") {
    name = k == "eqc" ? "Equirectangular" : "Cylindrical_Equal_Area";
    add("standard_parallel_1", lat_ts.value_or(0));
    add("central_meridian", lon_0);
  } else if (k == "cass" || k == "poly") {
    name = k == "cass" ? "Cassini_Soldner" : "Polyconic";
    add("latitude_of_origin", lat_0);
    add("central_meridian", lon_0);
  } else if (k == "moll" || k == "mill" || k == "eqearth") {
    name = k == "moll" ? "Mollweide" : k == "mill" ? "Miller_Cylindrical" : "Equal_Earth";
    add("central_meridian", lon_0);
  } else {
    return std::nullopt;
  }
  add("false_easting", given("x_0").value_or(0) / f);
  add("false_northing", given("y_0").value_or(0) / f);
  return std::pair{name, ps};
}

}  // namespace wkt

std::optional<EllipsoidAndShift> ellipsoid_and_shift(std::string_view p) {
  auto facts = proj::inspect(p);
  if (!facts) return std::nullopt;
  std::optional<std::string_view> v;
  auto tokens = geom::proj_tokens::split(p);
  for (auto t : tokens) {
    if (t.starts_with("+towgs84=")) {
      v = t.substr(9);
      break;
    }
  }
  if (!v) {
    for (auto t : tokens) {
      if (!t.starts_with("+datum=")) continue;
      std::string_view name = t.substr(7);
      for (const auto& d : kProjDatums) {
        if (text::iequals_ascii(d.proj, name)) {
          if (!d.shift) return std::nullopt;
          v = *d.shift;
        }
      }
      break;
    }
  }
  if (!v) return std::nullopt;
  std::vector<double> values;
  std::string_view rest = *v;
  while (true) {
    size_t comma = rest.find(',');
    auto n = text::parse_number(trim_white(rest.substr(0, comma)));
    if (!n) return std::nullopt;
    values.push_back(*n);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (values.size() != 3 && values.size() != 7) return std::nullopt;
  EllipsoidAndShift out{facts->semi_major, facts->semi_minor, {}};
  for (size_t i = 0; i < values.size(); ++i) out.shift[i] = values[i];
  return out;
}

}  // namespace tolvane::data::crs

namespace tolvane::data {

std::optional<std::string> Crs::to_wkt() const {
  using namespace crs;
  std::string p, n, authority;
  switch (kind) {
    case Kind::Wgs84:
      return std::string(wkt::WGS84_GEOGCS);
    case Kind::WebMercator:
      return std::string(wkt::PSEUDO_MERCATOR_PROJCS);
    case Kind::Epsg: {
      auto t = proj_text_for_epsg(static_cast<uint16_t>(code));
      if (!t) return std::nullopt;
      p = std::string(*t);
      n = fmt::format("EPSG:{}", code);
      authority = fmt::format(R"(,AUTHORITY["EPSG","{}"])", code);
      break;
    }
    case Kind::Custom: {
      auto entry = registered_definition(*this);
      if (!entry) return std::nullopt;
      p = entry->proj;
      n = entry->label;
      break;
    }
  }
  auto facts = proj::inspect(p);
  if (!facts) return std::nullopt;
  const double a = facts->semi_major, b = facts->semi_minor, f = facts->unit_factor;
  ProjParameterList l = parameter_list(p);

  const ProjDatum* r = nullptr;
  if (auto d = value_of(l, "datum"); d && d->size() <= 15) {
    for (const auto& row : kProjDatums) {
      if (text::iequals_ascii(row.proj, *d)) r = &row;
    }
  }
  std::optional<std::string_view> e = value_of(l, "ellps");
  if (!e && r) e = r->ellipsoid;
  auto computed_rf = [&] {
    if (std::fabs(a - b) < 1e-9) return 0.0;
    return std::round(a / (a - b) * 1e9) / 1e9;
  };
  std::string spheroid = "unnamed";
  double rf = 0;
  const ProjEllipsoid* ell = nullptr;
  if (e && e->size() <= 15) {
    for (const auto& row : kProjEllipsoids) {
      if (text::iequals_ascii(row.proj, *e)) {
        ell = &row;
        break;
      }
    }
  }
  if (ell) {
    spheroid = std::string(ell->wkt);
    rf = (value_of(l, "rf") || value_of(l, "b")) ? computed_rf() : ell->rf;
  } else {
    rf = computed_rf();
  }

  std::string datum;
  if (r) {
    datum = std::string(r->wkt);
  } else if (auto s = ellipsoid_and_shift(p)) {
    for (const auto& row : kEpsgDatums) {
      auto t = proj_text_for_epsg(row.code);
      if (!t) continue;
      auto s2 = ellipsoid_and_shift(*t);
      if (!s2) continue;
      bool same = std::fabs(s->a - s2->a) < 0.01 && std::fabs(s->b - s2->b) < 0.01;
      for (size_t i = 0; i < 7 && same; ++i) same = std::fabs(s->shift[i] - s2->shift[i]) < 1e-6;
      if (!same) continue;
      datum = std::string(row.name);
      if (row.name == "CH1903" && (*this == Crs::epsg(4150) || *this == Crs::epsg(2056))) datum = "CH1903+";
      break;
    }
  }
  if (datum.empty()) datum = fmt::format("Unknown based on {} ellipsoid", spheroid);

  std::optional<std::string_view> w = value_of(l, "towgs84");
  if (!w && r && r->shift) w = r->shift;
  std::string towgs84;
  if (w) {
    bool nonzero = false;
    std::string_view rest = *w;
    while (true) {
      size_t comma = rest.find(',');
      auto v = text::parse_number(trim_white(rest.substr(0, comma)));
      if (v && !(*v == 0)) nonzero = true;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    if (nonzero) towgs84 = fmt::format(",TOWGS84[{}]", *w);
  }

  if (first_parameter(l, "nadgrids")) return std::nullopt;
  if (const ProjParameter* axis = first_parameter(l, "axis"); axis && axis->value && *axis->value != "enu") {
    return std::nullopt;
  }

  const ProjParameter* pm = first_parameter(l, "pm");
  std::optional<double> pm_number;
  if (pm && pm->value) {
    auto v = text::parse_number(*pm->value);
    if (v && std::isfinite(*v)) pm_number = v;
  }
  double m = pm_number ? *pm_number : facts->prime_meridian * kRadToDeg;
  if (!std::isfinite(m)) return std::nullopt;
  std::string pm_name;
  if (pm && pm->value && !pm_number) {
    pm_name = *pm->value;
    if (!pm_name.empty()) {
      unsigned char c0 = static_cast<unsigned char>(pm_name[0]);
      if (c0 >= 'a' && c0 <= 'z') pm_name[0] = static_cast<char>(c0 - 32);
      else if (c0 >= 0x80) pm_name.clear();
    }
  } else {
    pm_name = m == 0 ? "Greenwich" : "unnamed";
  }

  std::string geog_name;
  if (r && r->proj == "WGS84") {
    geog_name = "WGS 84";
  } else {
    geog_name = datum;
    while (geog_name.starts_with("Unknown based on ")) geog_name.erase(0, 17);
  }
  GeogcsParts parts{geog_name, datum, spheroid, a, rf, towgs84, pm_name, m};

  auto kind_value = value_of(l, "proj");
  if (!kind_value) return std::nullopt;
  if (*kind_value == "longlat" || *kind_value == "latlong") return wkt::geogcs_text(parts, authority);

  auto projection = wkt::projection_parameters(l, f, *this);
  if (!projection) return std::nullopt;
  std::string unit_name;
  if (auto u = units_parameter(l)) {
    if (*u == "m") unit_name = std::fabs(f - 1) < 1e-12 ? "metre" : "unknown";
    else if (*u == "ft") unit_name = "foot";
    else if (*u == "km") unit_name = "kilometre";
    else if (*u == "us-ft") unit_name = "US survey foot";
    else unit_name = "unknown";
  } else {
    unit_name = std::fabs(f - 1) < 1e-12 ? "metre" : "unknown";
  }
  std::string params;
  for (const auto& pp : projection->second) {
    params += fmt::format(",PARAMETER[{},{}]", wkt::quote(pp.name), wkt::number_text(pp.value));
  }
  return fmt::format(R"(PROJCS[{},{},PROJECTION[{}]{},UNIT[{},{}],AXIS["Easting",EAST],AXIS["Northing",NORTH]{}])",
                     wkt::quote(n), wkt::geogcs_text(parts, ""), wkt::quote(projection->first), params,
                     wkt::quote(unit_name), wkt::number_text(f), authority);
}

}  // namespace tolvane::data
