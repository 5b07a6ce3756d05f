#include "data/crs/wkt/wkt2.hpp"

#include <cmath>
#include <fmt/format.h>

#include "data/crs/epsg.hpp"
#include "data/text.hpp"

namespace tolvane::data::crs::wkt {
namespace {

constexpr double kDegree = 0.017453292519943295;
constexpr int kMaxWrapperDepth = 4;

struct Method {
  std::string_view wkt2;
  uint32_t code;
  std::string_view wkt1;
};
constexpr Method kMethods[] = {
    {"TRANSVERSE_MERCATOR", 9807, "Transverse_Mercator"},
    {"MERCATOR_VARIANT_A", 9804, "Mercator_1SP"},
    {"MERCATOR_VARIANT_B", 9805, "Mercator_2SP"},
    {"POPULAR_VISUALISATION_PSEUDO_MERCATOR", 1024, "Popular_Visualisation_Pseudo_Mercator"},
    {"LAMBERT_CONIC_CONFORMAL_1SP", 9801, "Lambert_Conformal_Conic_1SP"},
    {"LAMBERT_CONIC_CONFORMAL_2SP", 9802, "Lambert_Conformal_Conic_2SP"},
    {"ALBERS_EQUAL_AREA", 9822, "Albers_Conic_Equal_Area"},
    {"LAMBERT_AZIMUTHAL_EQUAL_AREA", 9820, "Lambert_Azimuthal_Equal_Area"},
    {"LAMBERT_AZIMUTHAL_EQUAL_AREA_SPHERICAL", 1027, "Lambert_Azimuthal_Equal_Area"},
    {"POLAR_STEREOGRAPHIC_VARIANT_A", 9810, "Polar_Stereographic"},
    {"POLAR_STEREOGRAPHIC_VARIANT_B", 9829, "Polar_Stereographic"},
    {"OBLIQUE_STEREOGRAPHIC", 9809, "Oblique_Stereographic"},
    {"HOTINE_OBLIQUE_MERCATOR_VARIANT_A", 9812, "Hotine_Oblique_Mercator"},
    {"HOTINE_OBLIQUE_MERCATOR_VARIANT_B", 9815, "Hotine_Oblique_Mercator_Azimuth_Center"},
    {"EQUIDISTANT_CYLINDRICAL", 1028, "Equirectangular"},
    {"EQUIDISTANT_CYLINDRICAL_SPHERICAL", 1029, "Equirectangular"},
    {"EQUIDISTANT_CYLINDRICAL_SPHERICAL", 9823, "Equirectangular"},
    {"LAMBERT_CYLINDRICAL_EQUAL_AREA", 9835, "Cylindrical_Equal_Area"},
    {"LAMBERT_CYLINDRICAL_EQUAL_AREA_SPHERICAL", 9834, "Cylindrical_Equal_Area"},
};

enum class Kind { Angle, Length, Scale };
struct Parameter {
  std::string_view wkt2;
  std::string_view wkt1;
  uint32_t code;
  Kind kind;
};
constexpr Parameter kParameters[] = {
    {"LATITUDE_OF_NATURAL_ORIGIN", "Latitude_Of_Origin", 8801, Kind::Angle},
    {"LONGITUDE_OF_NATURAL_ORIGIN", "Central_Meridian", 8802, Kind::Angle},
    {"SCALE_FACTOR_AT_NATURAL_ORIGIN", "Scale_Factor", 8805, Kind::Scale},
    {"FALSE_EASTING", "False_Easting", 8806, Kind::Length},
    {"FALSE_NORTHING", "False_Northing", 8807, Kind::Length},
    {"LATITUDE_OF_FALSE_ORIGIN", "Latitude_Of_Origin", 8821, Kind::Angle},
    {"LONGITUDE_OF_FALSE_ORIGIN", "Central_Meridian", 8822, Kind::Angle},
    {"LATITUDE_OF_1ST_STANDARD_PARALLEL", "Standard_Parallel_1", 8823, Kind::Angle},
    {"LATITUDE_OF_2ND_STANDARD_PARALLEL", "Standard_Parallel_2", 8824, Kind::Angle},
    {"EASTING_AT_FALSE_ORIGIN", "False_Easting", 8826, Kind::Length},
    {"NORTHING_AT_FALSE_ORIGIN", "False_Northing", 8827, Kind::Length},
    {"LATITUDE_OF_STANDARD_PARALLEL", "Standard_Parallel_1", 8832, Kind::Angle},
    {"LONGITUDE_OF_ORIGIN", "Central_Meridian", 8833, Kind::Angle},
    {"LATITUDE_OF_PROJECTION_CENTRE", "Latitude_Of_Center", 8811, Kind::Angle},
    {"LONGITUDE_OF_PROJECTION_CENTRE", "Longitude_Of_Center", 8812, Kind::Angle},
    {"SCALE_FACTOR_ON_INITIAL_LINE", "Scale_Factor", 8815, Kind::Scale},
    {"EASTING_AT_PROJECTION_CENTRE", "False_Easting", 8816, Kind::Length},
    {"NORTHING_AT_PROJECTION_CENTRE", "False_Northing", 8817, Kind::Length},
    {"AZIMUTH_OF_INITIAL_LINE", "Azimuth", 8813, Kind::Angle},
    {"ANGLE_FROM_RECTIFIED_TO_SKEW_GRID", "Rectified_Grid_Angle", 8814, Kind::Angle},
};

template <typename Row>
const Row* find_row(std::span<const Row> rows, const WktNode& item) {
  if (auto code = epsg_id_code(item.children)) {
    for (const auto& r : rows) {
      if (r.code == *code) return &r;
    }
  }
  std::string n = normalize_name(name_of(item));
  for (const auto& r : rows) {
    if (r.wkt2 == n) return &r;
  }
  return nullptr;
}

std::optional<double> unit_factor(const WktNode* unit) {
  if (!unit) return std::nullopt;
  auto f = first_number(*unit);
  if (!f || !std::isfinite(*f) || !(*f > 0)) return std::nullopt;
  return f;
}

bool relatively_differs(double f, double reference) { return std::fabs(f - reference) / reference > 1e-12; }

std::optional<double> first_finite_number(const WktNode& n) {
  for (const auto& v : n.children) {
    if (v.kind == WktValue::Kind::Number && std::isfinite(v.number)) return v.number;
  }
  return std::nullopt;
}

WktNode node_with(std::string keyword, std::vector<WktValue> children) {
  return WktNode{std::move(keyword), std::move(children)};
}

std::expected<WktNode, std::string> projected(const WktNode& node) {
  if (has_west_or_south_axis(node.children)) {
    auto code = epsg_id_code(node.children);
    if (!code || !from_epsg_code(*code)) {
      return std::unexpected(std::string("axes pointing west or south aren't supported"));
    }
  }
  const WktNode* base = child(node, "BASEGEOGCRS");
  if (!base) base = child(node, "BASEGEODCRS");
  if (!base) return std::unexpected(std::string("the projected system has no base geographic system"));
  auto geogcs = geographic_from_wkt2(*base, false);
  if (!geogcs) return std::unexpected(geogcs.error());
  // The parameters below are turned into degrees, so the base says degrees:
  // the WKT1 reader reads projection angles in the unit of its GEOGCS.
  for (auto& v : geogcs->children) {
    if (v.kind == WktValue::Kind::Node && keyword_is(v.node, "UNIT")) {
      v.node = node_with("UNIT", {WktValue::make_text("degree"), WktValue::make_number(kDegree)});
    }
  }

  const WktNode* unit = find_unit(node.children, "LENGTHUNIT", "UNIT");
  double L = unit_factor(unit).value_or(1.0);
  std::string unit_name = unit ? name_of(*unit) : std::string("metre");

  WktNode out{"PROJCS", {WktValue::make_text(name_of(node)), WktValue::make_node(std::move(*geogcs))}};
  if (const WktNode* conversion = child(node, "CONVERSION")) {
    const WktNode* method = child(*conversion, "METHOD");
    if (!method) method = child(*conversion, "PROJECTION");
    std::string projection_name;
    if (method) {
      const Method* row = find_row<Method>(kMethods, *method);
      projection_name = row ? std::string(row->wkt1) : name_of(*method);
    }
    out.children.push_back(WktValue::make_node(node_with("PROJECTION", {WktValue::make_text(projection_name)})));
    for (const auto& v : conversion->children) {
      if (v.kind != WktValue::Kind::Node || !keyword_is(v.node, "PARAMETER")) continue;
      const WktNode& p = v.node;
      bool has_finite = false;
      for (const auto& c : p.children) has_finite = has_finite || (c.kind == WktValue::Kind::Number && std::isfinite(c.number));
      if (!has_finite) continue;
      double value = *first_number(p);
      if (!std::isfinite(value)) continue;
      const WktNode* angle_unit = child(p, "ANGLEUNIT");
      const WktNode* length_unit = child(p, "LENGTHUNIT");
      const WktNode* general = nullptr;
      for (const auto& c : p.children) {
        if (c.kind == WktValue::Kind::Node &&
            (keyword_is(c.node, "UNIT") || keyword_is(c.node, "LENGTHUNIT") || keyword_is(c.node, "SCALEUNIT") ||
             keyword_is(c.node, "ANGLEUNIT"))) {
          general = &c.node;
          break;
        }
      }
      const Parameter* row = find_row<Parameter>(kParameters, p);
      auto as_angle = [&](const WktNode* u) {
        if (auto f = unit_factor(u); f && relatively_differs(*f, kDegree)) value = value * *f / kDegree;
      };
      auto as_length = [&](const WktNode* u) {
        if (auto f = unit_factor(u); f && relatively_differs(*f, L)) value = value * *f / L;
      };
      if (row) {
        switch (row->kind) {
          case Kind::Angle:
            as_angle(angle_unit ? angle_unit : general);
            break;
          case Kind::Length:
            as_length(length_unit ? length_unit : general);
            break;
          case Kind::Scale:
            if (auto f = unit_factor(general); f && std::fabs(*f - 1) > 1e-12) value *= *f;
            break;
        }
      } else if (angle_unit) {
        as_angle(angle_unit);
      } else if (length_unit) {
        as_length(length_unit);
      }
      std::string name = row ? std::string(row->wkt1) : name_of(p);
      out.children.push_back(WktValue::make_node(
          node_with("PARAMETER", {WktValue::make_text(std::move(name)), WktValue::make_number(value)})));
    }
  }
  out.children.push_back(
      WktValue::make_node(node_with("UNIT", {WktValue::make_text(unit_name), WktValue::make_number(L)})));
  if (auto a = authority_node(node.children)) out.children.push_back(WktValue::make_node(std::move(*a)));
  return out;
}

std::expected<WktNode, std::string> compound(const WktNode& node, int depth) {
  auto h = horizontal_part(node.children);
  if (!h) return std::unexpected(std::string("the compound coordinate system has no horizontal part"));
  return normalize_wkt2(*h, depth + 1);
}

std::expected<WktNode, std::string> bound(const WktNode& node, int depth) {
  const WktNode* source = nullptr;
  const WktNode* transformation = nullptr;
  for (const auto& v : node.children) {
    if (v.kind != WktValue::Kind::Node) continue;
    if (keyword_is(v.node, "SOURCECRS")) {
      source = nullptr;
      for (const auto& c : v.node.children) {
        if (c.kind == WktValue::Kind::Node) {
          source = &c.node;
          break;
        }
      }
    } else if (keyword_is(v.node, "ABRIDGEDTRANSFORMATION")) {
      transformation = &v.node;
    }
  }
  if (!source) return std::unexpected(std::string("the bound coordinate system has no source"));
  auto rewritten = normalize_wkt2(*source, depth + 1);
  if (!rewritten || !transformation) return rewritten;

  bool coordinate_frame = false;
  if (const WktNode* method = child(*transformation, "METHOD")) {
    auto code = epsg_id_code(method->children);
    constexpr uint32_t kFrameCodes[] = {1032, 1056, 1057, 1066, 1133, 1140, 1149, 9607};
    bool by_code = false;
    if (code) {
      for (uint32_t c : kFrameCodes) by_code = by_code || c == *code;
    }
    coordinate_frame = by_code || normalize_name(name_of(*method)).find("COORDINATE_FRAME") != std::string::npos;
  }
  const auto& tc = transformation->children;
  auto dx = abridged_parameter(tc, 8605, "X_AXIS_TRANSLATION", ParameterUnit::Translation);
  auto dy = abridged_parameter(tc, 8606, "Y_AXIS_TRANSLATION", ParameterUnit::Translation);
  auto dz = abridged_parameter(tc, 8607, "Z_AXIS_TRANSLATION", ParameterUnit::Translation);
  if (!dx || !dy || !dz) return rewritten;
  auto rx = abridged_parameter(tc, 8608, "X_AXIS_ROTATION", ParameterUnit::Rotation);
  auto ry = abridged_parameter(tc, 8609, "Y_AXIS_ROTATION", ParameterUnit::Rotation);
  auto rz = abridged_parameter(tc, 8610, "Z_AXIS_ROTATION", ParameterUnit::Rotation);
  auto ds = abridged_parameter(tc, 8611, "SCALE_DIFFERENCE", ParameterUnit::Scale);
  std::vector<double> shift{*dx, *dy, *dz};
  if (rx || ry || rz || ds) {
    double sign = coordinate_frame ? -1 : 1;
    auto rot = [&](const std::optional<double>& r) { return r ? sign * *r : 0.0; };
    shift.insert(shift.end(), {rot(rx), rot(ry), rot(rz), ds.value_or(0.0)});
  }
  WktNode* datum = nullptr;
  WktNode& src = *rewritten;
  auto find_child = [](WktNode& n, std::string_view k) -> WktNode* {
    for (auto& v : n.children) {
      if (v.kind == WktValue::Kind::Node && keyword_is(v.node, k)) return &v.node;
    }
    return nullptr;
  };
  if (keyword_is(src, "GEOGCS")) {
    datum = find_child(src, "DATUM");
  } else if (WktNode* g = find_child(src, "GEOGCS")) {
    datum = find_child(*g, "DATUM");
  }
  if (!datum) return rewritten;
  WktNode towgs{"TOWGS84", {}};
  for (double v : shift) towgs.children.push_back(WktValue::make_number(v));
  datum->children.push_back(WktValue::make_node(std::move(towgs)));
  return rewritten;
}

}  // namespace

std::expected<WktNode, std::string> normalize_wkt2(const WktNode& node, int depth) {
  if (depth > kMaxWrapperDepth) return std::unexpected(std::string("the coordinate system is nested too deeply"));
  std::string k = node.keyword;
  for (char& c : k) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  if (k == "PROJCRS" || k == "PROJECTEDCRS") return projected(node);
  if (k == "GEOGCRS" || k == "GEODCRS" || k == "GEODETICCRS" || k == "GEOGRAPHICCRS") {
    return geographic_from_wkt2(node, true);
  }
  if (k == "COMPD_CS" || k == "COMPOUNDCRS") return compound(node, depth);
  if (k == "BOUNDCRS") return bound(node, depth);
  return node;
}

std::expected<WktNode, std::string> geographic_from_wkt2(const WktNode& node, bool with_authority) {
  if (const WktNode* cs = child(node, "CS")) {
    if (!cs->children.empty() && cs->children[0].kind == WktValue::Kind::Word &&
        !text::iequals_ascii(cs->children[0].text, "ellipsoidal")) {
      return std::unexpected(fmt::format("{} coordinate systems aren't supported", cs->children[0].text));
    }
  }
  const WktNode* angle_unit = find_unit(node.children, "ANGLEUNIT", "UNIT");
  WktNode out{"GEOGCS", {WktValue::make_text(name_of(node))}};

  const WktNode* datum = nullptr;
  for (const auto& v : node.children) {
    if (v.kind == WktValue::Kind::Node &&
        (keyword_is(v.node, "DATUM") || keyword_is(v.node, "TRF") || keyword_is(v.node, "ENSEMBLE") ||
         keyword_is(v.node, "GEODETICDATUM"))) {
      datum = &v.node;
      break;
    }
  }
  if (datum) {
    WktNode d{"DATUM", {WktValue::make_text(name_of(*datum))}};
    const WktNode* ell = nullptr;
    for (const auto& v : datum->children) {
      if (v.kind == WktValue::Kind::Node && (keyword_is(v.node, "ELLIPSOID") || keyword_is(v.node, "SPHEROID"))) {
        ell = &v.node;
        break;
      }
    }
    if (ell) {
      auto a = first_number(*ell);
      if (!a || !std::isfinite(*a)) {
        return std::unexpected(fmt::format("the ellipsoid {} has no semi-major axis", name_of(*ell)));
      }
      const WktNode* lu = child(*ell, "LENGTHUNIT");
      if (!lu) lu = child(*ell, "UNIT");
      double axis = *a;
      if (auto f = unit_factor(lu)) axis *= *f;
      WktNode s{"SPHEROID", {WktValue::make_text(name_of(*ell)), WktValue::make_number(axis)}};
      if (auto rf = second_number(*ell); rf && std::isfinite(*rf)) s.children.push_back(WktValue::make_number(*rf));
      d.children.push_back(WktValue::make_node(std::move(s)));
    }
    out.children.push_back(WktValue::make_node(std::move(d)));
  }

  const WktNode* pm = nullptr;
  for (const auto& v : node.children) {
    if (v.kind == WktValue::Kind::Node && (keyword_is(v.node, "PRIMEM") || keyword_is(v.node, "PRIMEMERIDIAN"))) {
      pm = &v.node;
      break;
    }
  }
  if (!pm) {
    const WktNode* holder = nullptr;
    for (const auto& v : node.children) {
      if (v.kind == WktValue::Kind::Node &&
          (keyword_is(v.node, "DATUM") || keyword_is(v.node, "TRF") || keyword_is(v.node, "GEODETICDATUM"))) {
        holder = &v.node;
        break;
      }
    }
    if (holder) {
      for (const auto& v : holder->children) {
        if (v.kind == WktValue::Kind::Node &&
            (keyword_is(v.node, "PRIMEM") || keyword_is(v.node, "PRIMEMERIDIAN"))) {
          pm = &v.node;
          break;
        }
      }
    }
  }
  if (pm) {
    WktNode p{"PRIMEM", {WktValue::make_text(name_of(*pm))}};
    if (auto v = first_finite_number(*pm)) {
      const WktNode* own_unit = find_unit(pm->children, "ANGLEUNIT", "UNIT");
      auto f = unit_factor(own_unit);
      if (!f) f = unit_factor(angle_unit);
      double value = *v;
      if (f && relatively_differs(*f, kDegree)) value = value * *f / kDegree;
      p.children.push_back(WktValue::make_number(value));
    }
    out.children.push_back(WktValue::make_node(std::move(p)));
  }
  if (auto f = unit_factor(angle_unit)) {
    out.children.push_back(
        WktValue::make_node(node_with("UNIT", {WktValue::make_text(name_of(*angle_unit)), WktValue::make_number(*f)})));
  }
  if (with_authority) {
    if (auto a = authority_node(node.children)) out.children.push_back(WktValue::make_node(std::move(*a)));
  }
  return out;
}

std::optional<double> abridged_parameter(const std::vector<WktValue>& children, uint32_t epsg_code,
                                         std::string_view normalised_name, ParameterUnit unit) {
  const WktNode* p = nullptr;
  for (const auto& v : children) {
    if (v.kind != WktValue::Kind::Node || !keyword_is(v.node, "PARAMETER")) continue;
    auto code = epsg_id_code(v.node.children);
    if ((code && *code == epsg_code) || normalize_name(name_of(v.node)) == normalised_name) {
      p = &v.node;
      break;
    }
  }
  if (!p) return std::nullopt;
  auto v = first_number(*p);
  if (!v || !std::isfinite(*v)) return std::nullopt;
  const WktNode* u = nullptr;
  for (const auto& c : p->children) {
    if (c.kind == WktValue::Kind::Node &&
        (keyword_is(c.node, "UNIT") || keyword_is(c.node, "SCALEUNIT") || keyword_is(c.node, "ANGLEUNIT") ||
         keyword_is(c.node, "LENGTHUNIT"))) {
      u = &c.node;
      break;
    }
  }
  auto f = unit_factor(u);
  switch (unit) {
    case ParameterUnit::Translation:
      return f ? *v * *f : *v;
    case ParameterUnit::Rotation:
      return f ? *v * *f / 4.84813681109536e-06 : *v;
    case ParameterUnit::Scale: {
      double s = f ? *v * *f : (std::fabs(*v - 1) < 0.01 ? *v : *v * 1e-6);
      double d = std::fabs(s - 1) < 0.01 ? s - 1 : s;
      return std::round(d * 1e12) / 1e6;
    }
  }
  return std::nullopt;
}

}  // namespace tolvane::data::crs::wkt
