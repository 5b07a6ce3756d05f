#include "render/map/frame_masks.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "map/map.hpp"
#include "map/view_projection.hpp"
#include "render/map/path_building.hpp"
#include "render/map/streamed_layer.hpp"
#include "render/map/thinning.hpp"
#include "render/raster.hpp"

namespace tolvane::render {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

void add_mask_polygons(PathBuilder& pb, const DrawContext& ctx, const std::optional<data::Geometry>& g) {
  const auto* mp = g ? std::get_if<data::MultiPolygon>(&*g) : nullptr;
  if (!mp) return;
  for (const auto& poly : mp->polygons)
    for (const auto& ring : poly) {
      SubpathOffsets off;
      add_coords_to_path(ctx, pb, ring, true, off);
    }
}

std::expected<std::optional<Path>, std::string> mask_outline(map::Layer& layer, const DrawContext& ctx,
                                                             const map::MapProjection* proj,
                                                             const std::string& proj_id) {
  PathBuilder pb;
  // A thinned view of a source that paints completely: the mask takes every polygon of it.
  if (const map::SharedSource whole = batch_drawn_source(layer)) {
    auto read = read_source_complete(*whole, [&](std::span<const data::Feature> batch)
                                                 -> std::expected<void, data::DataError> {
      for (const data::Feature& f : batch)
        if (f.geometry) add_mask_polygons(pb, ctx, map::view::split_for_view(*f.geometry, proj));
      return {};
    });
    if (!read) return std::unexpected(read.error());
    return pb.finish();
  }
  auto geoms = layer.projected_geometries(proj, proj_id);
  for (const auto& g : *geoms) add_mask_polygons(pb, ctx, g);
  return pb.finish();
}

}  // namespace

void clip_to_swipe(Mask& mask, double position) {
  float x = static_cast<float>(position * mask.width);
  if (!std::isfinite(x)) return;
  x = std::max(x, 0.0f);
  for (uint32_t row = 0; row < mask.height; ++row)
    for (uint32_t col = 0; col < mask.width; ++col)
      if (!(static_cast<float>(col) + 0.5f < x)) mask.coverage[size_t(row) * mask.width + col] = 0;
}

std::expected<std::vector<LayerMask>, std::string> build_layer_masks(map::Map& m, double scale,
                                                                     const DrawContext& ctx,
                                                                     const map::MapProjection* proj,
                                                                     const std::string& proj_id, uint32_t w,
                                                                     uint32_t h) {
  std::vector<LayerMask> out;
  // Mask coverage per mask layer index, built on first use.
  std::unordered_map<size_t, std::vector<uint8_t>> built;
  for (const map::Layer& layer : m.layers) {
    bool swipe = m.swipe.layer && *m.swipe.layer == layer.id;
    if (!layer.mask && !swipe) continue;
    if (!m.layer_drawn_at_scale(layer, scale)) continue;
    LayerMask lm;
    lm.layer_id = layer.id;
    lm.mask.width = w;
    lm.mask.height = h;
    std::optional<size_t> source;
    if (layer.mask)
      for (size_t i = 0; i < m.layers.size(); ++i)
        if (m.layers[i].dataset.geometry_type == data::GeometryKind::Polygon && same_name(m.layers[i].name, *layer.mask)) {
          source = i;
          break;
        }
    if (source) {
      auto it = built.find(*source);
      if (it == built.end()) {
        std::vector<uint8_t> cov(size_t(w) * h, 0);
        auto outline = mask_outline(m.layers[*source], ctx, proj, proj_id);
        if (!outline) return std::unexpected(outline.error());
        if (auto& path = *outline) {
          auto pm = Pixmap::create(w, h);
          if (!pm) return std::unexpected(pm.error().message);
          Paint white;
          white.shader = SolidShader{ColorF{1, 1, 1, 1}};
          white.anti_alias = true;
          raster::fill_path(*pm, *path, white, FillRule::EvenOdd, Affine{}, nullptr);
          auto px = pm->data();
          for (size_t i = 0; i < cov.size(); ++i) cov[i] = px[i * 4 + 3];
        }
        it = built.emplace(*source, std::move(cov)).first;
      }
      lm.mask.coverage = it->second;
    } else {
      lm.mask.coverage.assign(size_t(w) * h, 255);
    }
    if (swipe) {
      double pos = m.swipe.position;
      if (!std::isnan(pos)) pos = std::clamp(pos, 0.0, 1.0);
      clip_to_swipe(lm.mask, pos);
    }
    out.push_back(std::move(lm));
  }
  return out;
}

const Mask* find_layer_mask(const std::vector<LayerMask>& masks, uint32_t layer_id) {
  for (const LayerMask& m : masks)
    if (m.layer_id == layer_id) return &m.mask;
  return nullptr;
}

}  // namespace tolvane::render
