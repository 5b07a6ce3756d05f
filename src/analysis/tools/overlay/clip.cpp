#include <algorithm>
#include <cmath>
#include <list>

#include <fmt/format.h>

#include "analysis/overlay/cut.hpp"
#include "analysis/params.hpp"
#include "analysis/tools/overlay/overlay_tools.hpp"

namespace tolvane::analysis::gp_tools {

namespace {

struct ClipItem {
  planar::Shape polygons;
  geom::Extent box;  // metres, before and after the union
};

geom::Extent mercator_box(const data::Geometry& g) {
  geom::Extent box;
  auto add = [&](const data::Point& p) {
    auto q = planar::to_mercator(p);
    if (std::isfinite(q.x) && std::isfinite(q.y)) box.expand(q.x, q.y);
  };
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, data::Point>) add(x);
        else if constexpr (std::is_same_v<T, data::MultiPoint>) for (const auto& p : x.points) add(p);
        else if constexpr (std::is_same_v<T, data::MultiLineString>)
          for (const auto& l : x.lines) for (const auto& p : l) add(p);
        else
          for (const auto& poly : x.polygons) for (const auto& r : poly) for (const auto& p : r) add(p);
      },
      g);
  return box;
}

// The last few unions of neighbouring candidate groups: features next to each
// other usually meet the same clip polygons.
struct UnionCache {
  struct Entry {
    std::vector<uint32_t> key;
    planar::Shape set;
  };
  std::list<Entry> entries;  // most recently used first

  const planar::Shape* find(const std::vector<uint32_t>& key) {
    for (auto it = entries.begin(); it != entries.end(); ++it)
      if (it->key == key) {
        entries.splice(entries.begin(), entries, it);
        return &entries.front().set;
      }
    return nullptr;
  }
  const planar::Shape* add(std::vector<uint32_t> key, planar::GeomPtr set) {
    if (entries.size() == 8) entries.pop_back();
    entries.push_front(Entry{std::move(key), planar::Shape{std::move(set), nullptr}});
    return &entries.front().set;
  }
};

}  // namespace

ToolOutcome clip(const InputProvider& provider, const nlohmann::json& params) {
  auto input = layer_param(provider, params, "input");
  if (!input) return std::unexpected(input.error());
  auto clip_layer = layer_param(provider, params, "clip");
  if (!clip_layer) return std::unexpected(clip_layer.error());
  const data::Dataset& ds = **input;
  const data::Dataset& cl = **clip_layer;
  if (cl.geometry_type != data::GeometryKind::Polygon)
    return std::unexpected(fmt::format("'{}' is not a polygon layer", cl.name));

  std::vector<ClipItem> items;
  std::vector<geom::Extent> boxes;
  geom::Extent items_extent;
  for (uint64_t pos : selected_records(provider, params, "clip", cl)) {
    const auto& f = cl.features()[pos];
    auto* mp = f.geometry ? std::get_if<data::MultiPolygon>(&*f.geometry) : nullptr;
    if (!mp) continue;
    auto projected = planar::polygons_to_mercator(mp->polygons, true);
    ClipItem item;
    item.box = planar::bounding_rect(projected.get());
    item.polygons.geom = planar::unite({projected.get()});
    if (!item.polygons.geom) item.polygons.geom = std::move(projected);
    item.box.merge(planar::bounding_rect(item.polygons.geom.get()));
    if (planar::is_empty(item.polygons.geom.get())) item.box = geom::Extent{};
    if (item.box.is_valid()) items_extent.merge(item.box);
    boxes.push_back(item.box);
    items.push_back(std::move(item));
  }
  auto grid = overlay::ItemGrid::build(std::move(boxes));

  data::Dataset out = output_like(ds, output_name(params, ds.name + "_Clip"), ds.geometry_type);
  UnionCache cache;
  for (uint64_t pos : selected_records(provider, params, "input", ds)) {
    const auto& f = ds.features()[pos];
    if (!f.geometry) continue;
    auto box = mercator_box(*f.geometry);
    if (box.is_valid()) {
      geom::Extent both = box;
      if (items_extent.is_valid()) both.merge(items_extent);
      double tol = 7.450580596923828e-9 * std::max(both.max_x - both.min_x, both.max_y - both.min_y);
      box = {box.min_x - tol, box.min_y - tol, box.max_x + tol, box.max_y + tol};
    }
    std::vector<uint32_t> cands;
    for (uint32_t i : grid.query(box))
      if (overlay::boxes_meet(box, items[i].box)) cands.push_back(i);
    if (cands.empty()) continue;
    const planar::Shape* cutter = nullptr;
    if (cands.size() == 1) {
      cutter = &items[cands[0]].polygons;
    } else if (!(cutter = cache.find(cands))) {
      std::vector<const GEOSGeometry*> parts;
      for (uint32_t i : cands) parts.push_back(items[i].polygons.geom.get());
      auto u = planar::unite(parts);
      if (!u) continue;
      cutter = cache.add(cands, std::move(u));
    }
    std::optional<data::Geometry> storage;
    const auto& merged = overlay::union_parts(*f.geometry, storage);
    if (auto kept = overlay::clip_geometry(merged, *cutter, true)) out.add_feature(std::move(kept), f.attrs);
  }
  ToolResult r;
  r.messages.push_back(fmt::format("Clip: {} features kept", out.size()));
  r.output.kind = ToolResultOutput::Kind::Layer;
  r.output.dataset = std::move(out);
  return r;
}

}  // namespace tolvane::analysis::gp_tools
