#include "data/formats/gml/read.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>

#include <fmt/format.h>

#include "data/crs/epsg.hpp"
#include "data/crs/projection.hpp"
#include "data/formats/csv/records.hpp"
#include "data/formats/gml/geometry.hpp"
#include "data/formats/xml/document.hpp"
#include "data/geometry/each_point.hpp"
#include "data/io/import.hpp"
#include "data/reader_notes.hpp"
#include "data/text.hpp"

namespace tolvane::data::gml {
namespace {

using xml::local_name;

constexpr size_t kMaxTypes = 64;
constexpr size_t kMaxFields = 500;

struct Srs {
  std::optional<Crs> crs;
  bool latitude_first = false;
  std::optional<std::string> unknown;
};

struct Feature {
  std::optional<Geometry> geometry;
  std::map<std::string, std::string, std::less<>> attributes;
  bool has_z = false;
  bool unreadable = false;
};

struct Layer {
  std::vector<std::string> field_names;
  std::vector<Feature> features;
  uint64_t z_count = 0;
};

bool is_container(std::string_view n) {
  return n == "member" || n == "members" || n == "featureMember" || n == "featureMembers";
}

template <typename F>
void each_node(const pugi::xml_node& top, F&& visit) {
  pugi::xml_node n = top;
  while (n) {
    bool descend = visit(n);
    if (descend && n.first_child()) {
      n = n.first_child();
      continue;
    }
    while (n != top && !n.next_sibling()) n = n.parent();
    if (n == top) break;
    n = n.next_sibling();
  }
}

std::vector<pugi::xml_node> feature_elements(const pugi::xml_node& root) {
  std::vector<pugi::xml_node> out;
  each_node(root, [&](const pugi::xml_node& n) {
    if (n.type() != pugi::node_element) return true;
    if (!is_container(local_name(n))) return true;
    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
      if (c.type() != pugi::node_element) continue;
      if (is_gml(c) && is_geometry_name(local_name(c))) continue;
      out.push_back(c);
    }
    return false;  // containers inside a container are not containers of their own
  });
  return out;
}

std::string all_text(const pugi::xml_node& e) {
  std::string out;
  each_node(e, [&](const pugi::xml_node& n) {
    if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) out += n.value();
    return true;
  });
  return out;
}

void read_srs_name(const pugi::xml_node& geometry, Srs& srs) {
  std::optional<std::string_view> value;
  each_node(geometry, [&](const pugi::xml_node& n) {
    if (value) return false;
    if (n.type() == pugi::node_element) value = xml::attribute(n, "srsName");
    return !value;
  });
  if (!value) return;
  std::string_view trimmed = text::trim(*value);
  std::string up = text::ascii_upper(trimmed);
  std::optional<Crs> crs;
  bool latitude_first = false;
  if (up.ends_with("CRS84")) {
    crs = Crs::wgs84();
  } else {
    size_t cut = trimmed.find_last_of(":/#");
    std::string_view tail = text::trim(cut == std::string_view::npos ? trimmed : trimmed.substr(cut + 1));
    if (tail.starts_with('+')) tail.remove_prefix(1);
    uint32_t code = 0;
    auto [p, ec] = std::from_chars(tail.data(), tail.data() + tail.size(), code);
    bool digits = !tail.empty() && ec == std::errc() && p == tail.data() + tail.size() && tail[0] != '-';
    if (digits) crs = crs::from_epsg_code(code);
    if (crs)
      latitude_first = (up.starts_with("URN:") || up.find("WWW.OPENGIS.NET/DEF/CRS") != std::string::npos) &&
                       crs->is_geographic();
  }
  if (!crs) {
    srs.unknown = std::string(*value);
    return;
  }
  if (!srs.crs) {
    srs.crs = crs;
    srs.latitude_first = latitude_first;
  }
}

void read_feature(const pugi::xml_node& fe, Layer& layer, Srs& srs, uint64_t& unreadable_count) {
  Feature f;
  for (pugi::xml_node prop = fe.first_child(); prop; prop = prop.next_sibling()) {
    if (prop.type() != pugi::node_element) continue;
    if (local_name(prop) == "boundedBy" && is_gml(prop)) continue;
    pugi::xml_node geometry;
    bool has_child = false, gml_child = false;
    for (pugi::xml_node c = prop.first_child(); c; c = c.next_sibling()) {
      if (c.type() != pugi::node_element) continue;
      has_child = true;
      bool g = is_gml(c);
      gml_child = gml_child || g;
      if (!geometry && g && is_geometry_name(local_name(c))) geometry = c;
    }
    if (geometry) {
      if (f.geometry) continue;
      read_srs_name(geometry, srs);
      bool z = false;
      if (auto g = read_geometry(geometry, z)) {
        f.geometry = std::move(*g);
        f.has_z = z;
      } else {
        f.unreadable = true;
      }
      continue;
    }
    if (gml_child) {
      if (!f.geometry) f.unreadable = true;
      continue;
    }
    if (has_child) continue;
    std::string name(local_name(prop));
    if (std::find(layer.field_names.begin(), layer.field_names.end(), name) == layer.field_names.end() &&
        layer.field_names.size() < kMaxFields)
      layer.field_names.push_back(name);
    f.attributes[name] = std::string(xml::trim_unicode_space(all_text(prop)));
  }
  for (pugi::xml_attribute a = fe.first_attribute(); a; a = a.next_attribute()) {
    std::string_view n = xml::local_name(a.name());
    if (std::string_view(a.name()).starts_with("xmlns")) continue;
    if (n == "fid" || n == "id") {
      if (std::find(layer.field_names.begin(), layer.field_names.end(), "gml_id") == layer.field_names.end())
        layer.field_names.insert(layer.field_names.begin(), "gml_id");
      f.attributes["gml_id"] = a.value();
      break;
    }
  }
  if (f.unreadable && !f.geometry) ++unreadable_count;
  if (f.geometry && f.has_z) ++layer.z_count;
  layer.features.push_back(std::move(f));
}

using geometry::each_point;

bool parse_int(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return !s.empty() && ec == std::errc() && p == s.data() + s.size();
}

}  // namespace

FieldType infer_field_type(const std::vector<std::string_view>& values) {
  std::optional<FieldType> type;
  for (std::string_view raw : values) {
    std::string_view v = text::trim(raw);
    if (v.empty()) continue;
    std::string_view digits = v;
    if (digits.starts_with('+') || digits.starts_with('-')) digits.remove_prefix(1);
    if (digits.size() >= 2 && digits[0] == '0' && digits[1] >= '0' && digits[1] <= '9') return FieldType::Text;
    FieldType kind;
    if (parse_int(v)) {
      kind = FieldType::Integer;
    } else if (auto d = text::parse_number(v); d && std::isfinite(*d)) {
      kind = FieldType::Double;
    } else {
      return FieldType::Text;
    }
    if (!type || (*type == FieldType::Integer && kind == FieldType::Double)) type = kind;
  }
  return type.value_or(FieldType::Text);
}

std::expected<std::vector<io::ImportedLayer>, std::string> read_gml(std::string_view name, std::string_view bytes) {
  std::string base = io::layer_name_of(name);
  if (base == "layer") {
    size_t cut = name.find_last_of("/\\");
    if ((cut == std::string_view::npos ? name : name.substr(cut + 1)).empty()) base = "gml";
  }
  if (!csv::is_valid_utf8(bytes)) return std::unexpected(fmt::format("{} is not UTF-8 text", name));
  auto doc = xml::parse_document(bytes, {.allow_doctype = false, .node_limit = xml::kReaderNodeLimit});
  if (!doc) return std::unexpected(fmt::format("{}: {}", name, doc.error()));
  auto features = feature_elements(doc->root());
  if (features.empty()) return std::unexpected(fmt::format("{}: no features (featureMember elements) in the GML", name));

  Srs srs;
  std::map<std::string, Layer, std::less<>> layers;
  std::vector<std::string> order;
  uint64_t left_out = 0, unreadable = 0;
  for (const auto& fe : features) {
    std::string type(local_name(fe));
    auto it = layers.find(type);
    if (it == layers.end()) {
      if (layers.size() >= kMaxTypes) {
        ++left_out;
        continue;
      }
      it = layers.emplace(type, Layer{}).first;
      order.push_back(type);
    }
    read_feature(fe, it->second, srs, unreadable);
  }

  std::vector<std::string> doc_notes;
  if (unreadable > 0) doc_notes.push_back(fmt::format("{} features had geometry that couldn't be read", unreadable));
  if (left_out > 0)
    doc_notes.push_back(fmt::format("{} features of more than {} feature types were left out", left_out, kMaxTypes));
  if (srs.unknown)
    doc_notes.push_back(fmt::format("unknown coordinate system '{}': coordinates are read as they are", *srs.unknown));

  std::optional<crs::Projection> projection;
  if (srs.crs && srs.crs->kind != Crs::Kind::Wgs84) {
    auto p = srs.crs->projection();
    if (!p) return std::unexpected(p.error());
    projection = std::move(*p);
  }

  std::vector<io::ImportedLayer> out;
  for (const auto& type : order) {
    Layer& layer = layers.find(type)->second;
    io::ImportedLayer il;
    std::vector<Field> fields;
    for (const auto& fname : layer.field_names) {
      std::vector<std::string_view> values;
      for (const auto& f : layer.features)
        if (auto a = f.attributes.find(fname); a != f.attributes.end()) values.push_back(a->second);
      fields.push_back(Field{fname, infer_field_type(values), {}});
    }
    Dataset& ds = il.dataset;
    ds = Dataset(order.size() == 1 ? base : fmt::format("{} {}", base, type), GeometryKind::Table, fields);
    bool outside = false;
    uint64_t points = 0, lines = 0, polygons = 0;
    for (auto& f : layer.features) {
      if (f.geometry) {
        if (srs.latitude_first || projection) {
          each_point(*f.geometry, [&](Point& p) {
            if (srs.latitude_first) std::swap(p.x, p.y);
            if (projection) {
              auto ll = projection->inverse(p.x, p.y);
              p = ll ? Point{ll->first, ll->second} : Point{NAN, NAN};
            }
          });
        }
        if (!srs.crs) {
          auto b = geometry::bbox(*f.geometry);
          if (b.min_x < -180 || b.min_y < -90 || b.max_x > 180 || b.max_y > 90) outside = true;
        }
        std::visit(
            [&](const auto& v) {
              using T = std::decay_t<decltype(v)>;
              if constexpr (std::is_same_v<T, Point> || std::is_same_v<T, MultiPoint>) ++points;
              else if constexpr (std::is_same_v<T, MultiLineString>) ++lines;
              else ++polygons;
            },
            *f.geometry);
      }
      std::vector<Value> values;
      for (const auto& field : ds.fields) {
        auto a = f.attributes.find(field.name);
        values.push_back(a == f.attributes.end() ? Value(Null{}) : Value::parse_as(a->second, field.ty));
      }
      ds.push_feature(std::move(f.geometry), std::move(values));
    }
    if (points + lines + polygons > 0)
      ds.geometry_type = polygons >= std::max(lines, points) ? GeometryKind::Polygon
                         : lines >= points                   ? GeometryKind::Polyline
                                                             : GeometryKind::Point;
    if (out.empty()) il.notes = doc_notes;
    if (!srs.crs && outside)
      il.notes.push_back("the GML doesn't say its coordinate system (srsName) and its coordinates aren't longitude/latitude");
    if (layer.z_count > 0) {
      ds.zm_dropped = true;
      il.notes.push_back(fmt::format("{}: {}", ds.name, io::zm_dropped_note(layer.z_count)));
    }
    out.push_back(std::move(il));
  }
  return out;
}

}  // namespace tolvane::data::gml
