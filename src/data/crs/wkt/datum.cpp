#include "data/crs/wkt/datum.hpp"

#include <cmath>
#include <fmt/format.h>

#include "data/crs/epsg.hpp"
#include "data/crs/proj_adapter.hpp"
#include "data/crs/registry.hpp"

namespace tolvane::data::crs::wkt {
namespace {

constexpr std::string_view kWgs84Names[] = {"WGS84", "WGS_1984", "WORLD_GEODETIC_SYSTEM_1984"};

constexpr std::string_view kGrs80Names[] = {"2000",
                                            "NAD83",
                                            "GDA94",
                                            "ETRS89",
                                            "GDA2020",
                                            "NAD_1983",
                                            "GDA_1994",
                                            "GDA_2020",
                                            "CGCS2000",
                                            "ETRS_1989",
                                            "CGCS_2000",
                                            "SIRGAS2000",
                                            "CHINA_2000",
                                            "SIRGAS_2000",
                                            "NORTH_AMERICAN_1983",
                                            "NORTH_AMERICAN_DATUM_1983",
                                            "GEOCENTRIC_DATUM_OF_AUSTRALIA_1994",
                                            "GEOCENTRIC_DATUM_OF_AUSTRALIA_2020",
                                            "CHINA_GEODETIC_COORDINATE_SYSTEM_2000",
                                            "EUROPEAN_TERRESTRIAL_REFERENCE_SYSTEM_1989",
                                            "SISTEMA_DE_REFERENCIA_GEOCENTRICO_PARA_LAS_AMERICAS_2000"};

constexpr std::string_view kGrs80IfSpheroidNames[] = {"IGM95",
                                                      "IGM_1995",
                                                      "ISTITUTO_GEOGRAFICO_MILITARE_1995",
                                                      "ISTITUTO_GEOGRAFICO_MILITAIRE_1995",
                                                      "RDN2008",
                                                      "RETE_DINAMICA_NAZIONALE_2008"};

struct EpsgDatumName {
  std::string_view name;
  uint16_t code;
};
constexpr EpsgDatumName kEpsgDatumNames[] = {
    {"ED50", 4230},
    {"EUROPEAN_1950", 4230},
    {"EUROPEAN_DATUM_1950", 4230},
    {"DHDN", 4314},
    {"DEUTSCHES_HAUPTDREIECKSNETZ", 4314},
    {"OSGB36", 4277},
    {"OSGB_1936", 4277},
    {"ORDNANCE_SURVEY_OF_GREAT_BRITAIN_1936", 4277},
    {"GGRS87", 4121},
    {"GGRS_1987", 4121},
    {"GREEK_GEODETIC_REFERENCE_SYSTEM_1987", 4121},
    {"S_JTSK", 4156},
    {"SYSTEM_JEDNOTNE_TRIGONOMETRICKE_SITE_KATASTRALNI", 4156},
    {"SYSTEM_OF_THE_UNIFIED_TRIGONOMETRICAL_CADASTRAL_NETWORK", 4156},
    {"AMERSFOORT", 4289},
    {"MONTE_MARIO", 4265},
    {"MONTE_MARIO_ROME", 4265},
};

bool in(std::string_view s, std::span<const std::string_view> names) {
  for (auto n : names) {
    if (n == s) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> wgs84_equivalent_datum(const WktNode* d) {
  std::string n = normalize_name(d ? name_of(*d) : std::string());
  while (n.starts_with("D_")) n.erase(0, 2);
  while (n.ends_with("_ENSEMBLE")) n.erase(n.size() - 9);
  if (in(n, kWgs84Names)) return std::string("+datum=WGS84");
  if (in(n, kGrs80Names)) return std::string("+ellps=GRS80 +towgs84=0,0,0");
  if (in(n, kGrs80IfSpheroidNames)) {
    static const std::vector<WktValue> none;
    if (spheroid_matches(d ? d->children : none, "+proj=longlat +ellps=GRS80")) {
      return std::string("+ellps=GRS80 +towgs84=0,0,0");
    }
  }
  return std::nullopt;
}

std::optional<std::string> datum_epsg_definition(const WktNode* d) {
  if (!d) return std::nullopt;
  std::string written = name_of(*d);
  std::string n = normalize_name(written);
  if (n.starts_with("D_")) n.erase(0, 2);
  std::optional<uint16_t> code;
  if (n == "CH1903") {
    code = written.find('+') != std::string::npos ? 4150 : 4149;
  } else {
    for (const auto& row : kEpsgDatumNames) {
      if (row.name == n) code = row.code;
    }
  }
  if (!code) return std::nullopt;
  auto text = general_epsg_text(*code);
  if (!text) return std::nullopt;
  if (text->find("+proj=aeqd") != std::string_view::npos && !azimuthal_equidistant_supported()) return std::nullopt;
  if (!spheroid_matches(d->children, *text)) return std::nullopt;
  return std::string(*text);
}

bool spheroid_matches(const std::vector<WktValue>& children, std::string_view proj_text) {
  auto facts = proj::inspect(proj_text);
  if (!facts) return false;
  const WktNode* s = nullptr;
  for (const auto& v : children) {
    if (v.kind == WktValue::Kind::Node && (keyword_is(v.node, "SPHEROID") || keyword_is(v.node, "ELLIPSOID"))) {
      s = &v.node;
      break;
    }
  }
  if (!s) return false;
  auto a = first_number(*s);
  auto rf = second_number(*s);
  if (!a || !rf || !std::isfinite(*a) || !std::isfinite(*rf)) return false;
  double b = *rf > 0 ? *a * (1 - 1 / *rf) : *a;
  return std::fabs(*a - facts->semi_major) < 0.01 && std::fabs(b - facts->semi_minor) < 0.01;
}

std::optional<std::vector<double>> towgs84_values(const WktNode* node) {
  if (!node) return std::nullopt;
  const WktNode* t = child(*node, "TOWGS84");
  if (!t) return std::nullopt;
  std::vector<double> values;
  for (const auto& v : t->children) {
    if (v.kind == WktValue::Kind::Number) values.push_back(v.number);
  }
  if (values.size() != 3 && values.size() != 7) return std::nullopt;
  for (double v : values) {
    if (!std::isfinite(v)) return std::nullopt;
  }
  return values;
}

std::string datum_proj_text(const WktNode* g) {
  const WktNode* d = g ? child(*g, "DATUM") : nullptr;
  std::optional<std::string> t;
  auto equivalent = wgs84_equivalent_datum(d);
  if (equivalent) {
    t = equivalent;
  } else if (auto e = datum_epsg_definition(d)) {
    std::string joined;
    for (const auto& token : datum_tokens(*e)) {
      if (!joined.empty()) joined.push_back(' ');
      joined += token;
    }
    t = joined;
  }
  auto shift = towgs84_values(d);
  if (t && shift) {
    bool any_nonzero = false;
    for (double v : *shift) any_nonzero = any_nonzero || v != 0;
    if (!equivalent || any_nonzero) t.reset();
  }
  if (!t) {
    const WktNode* s = d ? child(*d, "SPHEROID") : nullptr;
    if (d && !s) s = child(*d, "ELLIPSOID");
    auto a = s ? first_number(*s) : std::nullopt;
    auto rf = s ? second_number(*s) : std::nullopt;
    if (!a || !std::isfinite(*a)) {
      t = "+datum=WGS84";
    } else if (rf && std::isfinite(*rf) && *rf > 0 && *a > 0) {
      t = fmt::format("+a={} +rf={}", shortest_decimal(*a), shortest_decimal(*rf));
    } else if (*a > 0) {
      t = fmt::format("+a={} +b={}", shortest_decimal(*a), shortest_decimal(*a));
    } else {
      t = "+datum=WGS84";
    }
    if (shift) {
      std::string values;
      for (double v : *shift) {
        if (!values.empty()) values.push_back(',');
        values += shortest_decimal(v);
      }
      *t += " +towgs84=" + values;
    }
  }
  if (const WktNode* pm = g ? child(*g, "PRIMEM") : nullptr) {
    auto v = first_number(*pm);
    if (v && std::isfinite(*v) && *v != 0) *t += " +pm=" + shortest_decimal(*v);
  }
  return *t;
}

std::optional<std::string> datum_shift_note(const WktNode& g) {
  const WktNode* d = child(g, "DATUM");
  if (!d) return std::nullopt;
  if (wgs84_equivalent_datum(d) || towgs84_values(d) || datum_epsg_definition(d)) return std::nullopt;
  return fmt::format(
      "the datum {} has no conversion to WGS 84 in the file, so positions may be off by up to a few hundred metres",
      name_of(*d));
}

}  // namespace tolvane::data::crs::wkt
