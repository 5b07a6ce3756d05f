#include "engine/cmd/project/summary.hpp"

#include <cmath>

#include "data/dataset.hpp"
#include "data/query/expression.hpp"
#include "data/text.hpp"
#include "data/utf8.hpp"
#include "engine/cmd/params.hpp"
#include "engine/project.hpp"
#include "engine/cmd/web/specs.hpp"
#include "engine/session.hpp"
#include "engine/sources/addresses.hpp"
#include "map/map.hpp"
#include "map/map_view_bounds.hpp"

namespace tolvane::engine::cmd::project {
namespace {

using nlohmann::json;

// Rounded half away from zero at the sixth decimal.
double round6(double v) { return std::round(v * 1e6) / 1e6; }

json number_or_null(double v) { return std::isfinite(v) ? json(v) : json(); }
json optional_number(const std::optional<double>& v) {
  return v && std::isfinite(*v) ? json(*v) : json();
}

bool passes(std::string_view name, const std::optional<std::string>& filter) {
  if (!filter) return true;
  return data::utf8::to_lower(name).find(*filter) != std::string::npos;
}

std::string_view renderer_word(const map::Renderer& r) {
  switch (r.v.index()) {
    case 1: return "Unique Values";
    case 2: return "Graduated Colors";
    case 3: return "Proportional Symbols";
    default: return "Single Symbol";
  }
}

std::string_view basemap_word(map::Basemap b) {
  switch (b) {
    case map::Basemap::Midnight: return "midnight";
    case map::Basemap::Ocean: return "ocean";
    case map::Basemap::Atlas: return "atlas";
    case map::Basemap::Blank: return "blank";
    default: return "paper";
  }
}

std::string_view raster_renderer_word(const map::RasterRenderer& r) {
  static constexpr std::string_view kWords[] = {"Stretch",       "RGB",      "Classify",
                                                "Unique Values", "Colormap", "Shaded Relief"};
  return kWords[r.v.index()];
}

json label_class_summary(const map::LabelClass& c) {
  return {{"name", c.name},
          {"where", c.where ? json(*c.where) : json()},
          {"field", c.field},
          {"text", c.by.text ? json(*c.by.text) : json()},
          {"visible", c.visible}};
}

json labels_value(const map::Layer& layer) {
  const auto& l = layer.labels;
  if (!l.enabled) return nullptr;
  if (l.base.by.text && data::query::parse_expression(*l.base.by.text, layer.dataset)) return *l.base.by.text;
  if (!l.base.field.empty()) return l.base.field;
  return nullptr;
}

json label_classes_value(const map::Labeling& l) {
  const bool plain_where = !l.base.where || data::text::trim(*l.base.where).empty();
  if (l.classes.empty() && l.base.visible && l.base.name == "Default" && plain_where) return nullptr;
  json out = json::array();
  for (size_t i = 0; i < l.classes.size() && i < 64; ++i) out.push_back(label_class_summary(l.classes[i]));
  out.push_back(label_class_summary(l.base));
  return out;
}

json source_value(const map::Layer& layer) {
  std::optional<std::string> address;
  if (layer.raster) {
    address = layer.raster->path;
  } else if (layer.source && layer.source->path) {
    address = layer.source->path;
  } else if (layer.dataset.source) {
    address = layer.dataset.source;
  }
  if (!address || address->empty()) return nullptr;
  return sources::redact_address(*address);
}

std::optional<std::string> name_filter(const json& params) {
  auto text = params::get_str(params, "nameFilter");
  if (!text) return std::nullopt;
  std::string lower = data::utf8::to_lower(data::text::trim(*text));
  if (lower.empty()) return std::nullopt;
  return lower;
}

}  // namespace

json field_list(const data::Dataset& ds) {
  json out = json::array();
  for (const auto& f : ds.fields) out.push_back(f.name + " (" + std::string(data::field_type_word(f.ty)) + ")");
  return out;
}

json extent_json(const geom::Extent& b) {
  if (!(b.min_x <= b.max_x && b.min_y <= b.max_y)) return nullptr;
  return json::array({round6(b.min_x), round6(b.min_y), round6(b.max_x), round6(b.max_y)});
}

json group_json(const map::LayerGroup& g) {
  return {{"id", g.id},
          {"layers", g.children},
          {"maxScale", optional_number(g.max_scale)},
          {"minScale", optional_number(g.min_scale)},
          {"name", g.name},
          {"parent", g.parent ? json(*g.parent) : json()},
          {"transparency", number_or_null(g.transparency)},
          {"visible", g.visible}};
}

std::optional<json> layer_summary(const map::Layer& layer, const map::Map& m,
                                  const std::optional<std::string>& filter, bool include_fields) {
  if (!passes(layer.name, filter)) return std::nullopt;
  json o = json::object();
  o["id"] = layer.id;
  o["name"] = layer.name;
  o["visible"] = layer.visible;
  if (layer.raster) {
    o["type"] = "Raster";
    o["renderer"] = raster_renderer_word(layer.raster->style.renderer);
    const auto& data = layer.raster->data;
    o["size"] = data ? json::array({data->width, data->height, data->bands.size()}) : json();
    o["missing"] = !data;
  } else {
    o["type"] = data::geometry_kind_name(layer.dataset.geometry_type);
    uint64_t features = layer.dataset.size();
    // A layer read in place holds only what its view needs; its source knows the total.
    if (layer.source && layer.source->source)
      if (auto total = layer.source->source->header().total) features = *total;
    o["features"] = features;
    o["renderer"] = renderer_word(layer.renderer);
    o["selected"] = layer.selection.size();
    const auto& q = layer.definition_query;
    o["definitionQuery"] = q && !data::text::trim(*q).empty() ? json(*q) : json();
    o["labels"] = labels_value(layer);
    o["labelClasses"] = label_classes_value(layer.labels);
    if (include_fields) o["fields"] = field_list(layer.dataset);
  }
  std::optional<uint32_t> group = m.group_of_layer(layer.id);
  const map::LayerGroup* g = group ? m.group_by_id(*group) : nullptr;
  o["group"] = g ? json(g->name) : json();
  o["source"] = source_value(layer);
  o["extent"] = extent_json(layer.extent());
  return o;
}

std::optional<json> table_summary(const TableFile& t, const std::optional<std::string>& filter,
                                  bool include_fields) {
  if (!passes(t.name, filter)) return std::nullopt;
  json o = {{"id", t.id}, {"name", t.name}, {"rows", t.dataset.size()}};
  if (include_fields) o["fields"] = field_list(t.dataset);
  return o;
}

CommandResult info_project(Session& s, const json& params) {
  const auto filter = name_filter(params);
  const bool include_fields = params::get_bool(params, "includeFields").value_or(true);
  const map::Map& m = s.active_map();

  json out = json::object();
  const map::Layer* active = s.active_layer ? m.layer_by_id(*s.active_layer) : nullptr;
  out["activeLayer"] = active ? json{{"id", active->id}, {"name", active->name}} : json();
  out["activeMap"] = m.name;
  out["basemap"] = basemap_word(m.basemap);
  out["bearing"] = number_or_null(m.camera.bearing);
  auto [lon, lat] = m.center_lon_lat();
  out["center"] = {{"lat", number_or_null(lat)}, {"lon", number_or_null(lon)}};
  out["extent"] = extent_json(map::visible_lon_lat_bounds(m, s.viewport_width, s.viewport_height));
  json groups = json::array();
  for (const auto& g : m.groups) groups.push_back(group_json(g));
  out["groups"] = std::move(groups);
  json layers = json::array();
  for (const auto& l : m.layers)
    if (auto o = layer_summary(l, m, filter, include_fields)) layers.push_back(std::move(*o));
  out["layers"] = std::move(layers);
  json layouts = json::array();
  for (const auto& layout : s.project.layouts) {
    json frames = json::array();
    for (const auto& e : layout.elements) {
      const auto* f = std::get_if<map::MapFrame>(&e.kind);
      if (!f) continue;
      frames.push_back({{"id", e.id},
                        {"map", f->map},
                        {"name", e.name},
                        {"scale", std::isfinite(f->scale) ? json(std::round(f->scale)) : json()}});
    }
    layouts.push_back({{"mapFrame", std::move(frames)}, {"name", layout.name}});
  }
  out["layouts"] = std::move(layouts);
  json maps = json::array();
  for (const auto& mp : s.project.maps) maps.push_back(mp.name);
  out["maps"] = std::move(maps);
  out["name"] = s.project.name;
  out["path"] = s.project_path ? json(s.project_path->path) : json();
  out["pitch"] = number_or_null(m.camera.pitch);
  out["projection"] = map::projection_id(m.projection);
  const double scale = std::round(s.active_ground_scale());
  out["scale"] = number_or_null(scale);
  json tables = json::array();
  for (const auto& t : s.project.tables)
    if (auto o = table_summary(t, filter, include_fields)) tables.push_back(std::move(*o));
  out["tables"] = std::move(tables);
  out["tileLayers"] = tiles::tile_layers_json(s, true);
  out["unsaved"] = !(s.saved_revision && *s.saved_revision == s.project_revision);
  return out;
}

}  // namespace tolvane::engine::cmd::project
