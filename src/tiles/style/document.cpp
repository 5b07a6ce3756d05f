// Reading a style document: root view, sources, sprite references, layers.
#include "tiles/style/document.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cmath>

namespace tolvane::tiles::style {

using nlohmann::json;

namespace {

const json* member(const json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

std::optional<std::string> text_member(const json& obj, const char* key) {
  const json* v = member(obj, key);
  if (v && v->is_string()) return v->get<std::string>();
  return std::nullopt;
}

std::optional<double> finite_member(const json& obj, const char* key) {
  const json* v = member(obj, key);
  if (!v || !v->is_number()) return std::nullopt;
  double d = v->get<double>();
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

std::optional<uint8_t> zoom_member(const json& obj, const char* key) {
  auto d = finite_member(obj, key);
  if (!d) return std::nullopt;
  return uint8_t(std::round(std::clamp(*d, 0.0, 30.0)));
}

std::vector<std::string> tile_list(const json& obj) {
  std::vector<std::string> out;
  const json* t = member(obj, "tiles");
  if (!t || !t->is_array()) return out;
  for (const auto& x : *t) {
    if (out.size() >= kMaxTileAddresses) break;
    if (x.is_string()) out.push_back(x.get<std::string>());
  }
  return out;
}

std::optional<float> layer_zoom(const json& obj, const char* key) {
  const json* v = member(obj, key);
  if (!v || !v->is_number()) return std::nullopt;
  float f = float(v->get<double>());
  if (!std::isfinite(f)) return std::nullopt;
  return f;
}

LayerKind kind_of(const json& obj) {
  auto t = text_member(obj, "type");
  if (!t) return LayerKind::Unsupported;
  static const std::pair<const char*, LayerKind> kinds[] = {
      {"background", LayerKind::Background}, {"fill", LayerKind::Fill},
      {"line", LayerKind::Line},             {"symbol", LayerKind::Symbol},
      {"raster", LayerKind::Raster},         {"circle", LayerKind::Circle},
      {"fill-extrusion", LayerKind::FillExtrusion}, {"hillshade", LayerKind::Hillshade},
      {"color-relief", LayerKind::ColorRelief}};
  for (const auto& [name, kind] : kinds)
    if (*t == name) return kind;
  return LayerKind::Unsupported;
}

void read_sprites(const json& root, StyleDocument& doc) {
  const json* s = member(root, "sprite");
  if (!s) return;
  if (!s->is_array()) {
    doc.sprite_count = 1;
    if (s->is_string() && !s->get_ref<const std::string&>().empty())
      doc.sprites.push_back({"default", s->get<std::string>()});
    return;
  }
  doc.sprite_count = s->size();
  size_t unusable = 0, duplicate = 0, over = 0;
  for (const auto& entry : *s) {
    std::optional<std::string> id;
    if (entry.is_object() && !entry.empty()) {
      auto t = text_member(entry, "id");
      if (t && !t->empty() && t->size() <= 128) id = t;
    }
    if (!id) {
      ++unusable;
      continue;
    }
    bool dup = false;
    for (const auto& kept : doc.sprites) dup = dup || kept.id == *id;
    if (dup) {
      ++duplicate;
      continue;
    }
    auto url = text_member(entry, "url");
    if (!url || url->empty()) {
      ++unusable;
      continue;
    }
    if (doc.sprites.size() >= kMaxSprites) {
      ++over;
      continue;
    }
    doc.sprites.push_back({*id, *url});
  }
  const size_t n = s->size();
  if (unusable)
    doc.notes.push_back(fmt::format(
        "{} of {} sprites left out, so their icons and patterns aren't drawn: no usable id or no address", unusable, n));
  if (duplicate)
    doc.notes.push_back(fmt::format(
        "{} of {} sprites left out, so their icons and patterns aren't drawn: another has the same id", duplicate, n));
  if (over)
    doc.notes.push_back(fmt::format(
        "{} of {} sprites left out, so their icons and patterns aren't drawn: a style's first {} are read", over, n,
        kMaxSprites));
}

}  // namespace

StyleView parse_view(const json& root) {
  StyleView v;
  if (const json* c = member(root, "center"); c && c->is_array() && c->size() == 2 && (*c)[0].is_number() &&
                                              (*c)[1].is_number()) {
    double lon = (*c)[0].get<double>(), lat = (*c)[1].get<double>();
    if (std::fabs(lon) <= 180 && std::fabs(lat) <= 90) v.center = {lon, lat};
  }
  if (auto z = finite_member(root, "zoom"); z && *z >= 0 && *z <= 30) v.zoom = z;
  v.bearing = finite_member(root, "bearing");
  v.pitch = finite_member(root, "pitch");
  return v;
}

StyleSource parse_source(const json& value) {
  StyleSource s;
  if (!value.is_object()) return s;
  s.tiles = tile_list(value);
  s.url = text_member(value, "url");
  s.attribution = text_member(value, "attribution");
  s.minzoom = zoom_member(value, "minzoom").value_or(0);
  s.maxzoom = zoom_member(value, "maxzoom").value_or(22);
  auto type = text_member(value, "type");
  auto tile_size = [&]() -> uint32_t {
    const json* t = member(value, "tileSize");
    if (t && (t->is_number_unsigned() || (t->is_number_integer() && t->get<int64_t>() >= 0)))
      return uint32_t(std::clamp<uint64_t>(t->get<uint64_t>(), 1, 4096));
    if (t && t->is_number_float()) {
      double d = t->get<double>();
      if (d >= 0 && d == std::trunc(d) && std::isfinite(d)) return uint32_t(std::clamp(d, 1.0, 4096.0));
    }
    return 512;
  };
  if (type == "raster-dem") {
    s.kind = SourceKind::RasterDem;
    s.tile_size = tile_size();
    auto enc = text_member(value, "encoding");
    if (enc == "custom") {
      DemCustom c;
      c.red = finite_member(value, "redFactor").value_or(1);
      c.green = finite_member(value, "greenFactor").value_or(1);
      c.blue = finite_member(value, "blueFactor").value_or(1);
      c.base_shift = finite_member(value, "baseShift").value_or(0);
      s.encoding = c;
    } else if (enc == "terrarium") {
      s.encoding = DemTerrarium{};
    }
  } else if (type == "vector") {
    s.kind = SourceKind::Vector;
  } else if (type == "raster") {
    s.kind = SourceKind::Raster;
    s.tile_size = tile_size();
  } else {
    return StyleSource{};
  }
  return s;
}

void StyleSource::apply_tilejson(const json& doc) {
  if (kind == SourceKind::Unsupported || !doc.is_object()) return;
  auto t = tile_list(doc);
  if (!t.empty()) tiles = std::move(t);
  if (auto z = zoom_member(doc, "minzoom")) minzoom = *z;
  if (auto z = zoom_member(doc, "maxzoom")) maxzoom = *z;
  if (auto a = text_member(doc, "attribution")) attribution = a;
}

std::optional<StyleLayer> parse_layer(const json& value) {
  if (!value.is_object()) return std::nullopt;
  StyleLayer l;
  l.kind = kind_of(value);
  l.id = text_member(value, "id").value_or("");
  l.source = text_member(value, "source");
  l.source_layer = text_member(value, "source-layer");
  l.minzoom = layer_zoom(value, "minzoom").value_or(0);
  l.maxzoom = layer_zoom(value, "maxzoom").value_or(24);
  const json* layout = member(value, "layout");
  if (layout && layout->is_object()) {
    auto vis = text_member(*layout, "visibility");
    l.visible = !(vis && *vis == "none");
  }
  if (const json* f = member(value, "filter")) l.filter = compile_filter(*f);
  l.paint = parse_properties(member(value, "paint"));
  l.layout = parse_properties(layout);
  return l;
}

std::expected<StyleDocument, std::string> parse_style(const json& root) {
  if (!root.is_object()) return std::unexpected(std::string("style is not a JSON object"));
  const json* layers = member(root, "layers");
  if (!layers || !layers->is_array()) return std::unexpected(std::string("style has no layers array"));
  StyleDocument doc;
  if (const json* sources = member(root, "sources"); sources && sources->is_object()) {
    for (auto it = sources->begin(); it != sources->end() && doc.sources.size() < kMaxSources; ++it)
      doc.sources.emplace_back(it.key(), parse_source(it.value()));
  }
  read_sprites(root, doc);
  doc.name = text_member(root, "name").value_or("");
  size_t n = std::min(layers->size(), kMaxLayers);
  doc.layers.reserve(n);
  for (size_t i = 0; i < n; ++i)
    if (auto l = parse_layer((*layers)[i])) doc.layers.push_back(std::move(*l));
  doc.glyphs = text_member(root, "glyphs");
  doc.view = parse_view(root);
  return doc;
}

const StyleSource* StyleDocument::source(std::string_view id) const {
  for (const auto& [key, s] : sources)
    if (key == id) return &s;
  return nullptr;
}

bool StyleLayer::uses_images() const {
  if (kind == LayerKind::Fill || kind == LayerKind::FillExtrusion) return pattern_property(*this);
  if (kind == LayerKind::Symbol) return has_layout("icon-image");
  return false;
}

}  // namespace tolvane::tiles::style
