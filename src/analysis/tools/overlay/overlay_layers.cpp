#include <fmt/format.h>

#include "analysis/overlay/cut.hpp"
#include "analysis/params.hpp"
#include "analysis/tools/overlay/overlay_tools.hpp"

namespace tolvane::analysis::gp_tools {

namespace {

enum class Mode : uint8_t { Intersect, Identity, Union, SymDiff };

struct ModeRow {
  const char* suffix;
  const char* message;
  bool polygons_only;
  bool pieces;          // pieces inside overlay polygons are written
  bool rest;            // the rest of each input feature is written
  bool overlay_rest;    // overlay parts outside the input are written
};

constexpr ModeRow kModes[] = {
    {"Intersect", "Intersect", false, true, false, false},
    {"Identity", "Identity", false, true, true, false},
    {"Union", "Union", true, true, true, true},
    {"SymDiff", "Symmetrical Difference", true, false, true, true},
};

// The values of both sides, each padded with nulls (or cut) to its field count.
std::vector<data::Value> join_attrs(size_t n1, const std::vector<data::Value>* a, size_t n2,
                                    const std::vector<data::Value>* b) {
  std::vector<data::Value> out;
  out.reserve(n1 + n2);
  for (size_t i = 0; i < n1; ++i) out.push_back(a && i < a->size() ? (*a)[i] : data::Value{});
  for (size_t i = 0; i < n2; ++i) out.push_back(b && i < b->size() ? (*b)[i] : data::Value{});
  return out;
}

ToolOutcome overlay_layers(const InputProvider& provider, const nlohmann::json& params, Mode mode) {
  const ModeRow& row = kModes[size_t(mode)];
  auto input = layer_param(provider, params, "input");
  if (!input) return std::unexpected(input.error());
  const data::Dataset& ds = **input;
  if (ds.geometry_type == data::GeometryKind::Table)
    return std::unexpected(fmt::format("'{}' has no geometry", ds.name));
  if (row.polygons_only && ds.geometry_type != data::GeometryKind::Polygon)
    return std::unexpected(fmt::format("'{}' is not a polygon layer", ds.name));
  auto layer = overlay::polygon_layer_param(provider, params, "overlay");
  if (!layer) return std::unexpected(layer.error());
  const data::Dataset& ov = *layer->dataset;
  const auto& items = layer->items;

  data::Dataset out = output_like(ds, output_name(params, ds.name + "_" + row.suffix), ds.geometry_type);
  for (const auto& f : ov.fields) {
    auto field = f;
    field.name = unique_field_name(out.fields, f.name);
    out.fields.push_back(std::move(field));
  }
  out.crs = ds.crs;
  out.crs_incomplete = ds.crs_incomplete || ov.crs_incomplete;
  size_t n_in = ds.fields.size(), n_ov = ov.fields.size();
  auto overlay_values = [&](uint32_t item) -> const std::vector<data::Value>* {
    uint64_t pos = items[item].position;
    return pos < ov.size() ? &ov.features()[pos].attrs : nullptr;
  };

  std::vector<std::vector<uint64_t>> item_inputs(row.overlay_rest ? items.size() : 0);
  for (uint64_t pos : selected_records(provider, params, "input", ds)) {
    const auto& f = ds.features()[pos];
    if (!f.geometry) {
      if (mode != Mode::Intersect) out.push_feature(std::nullopt, join_attrs(n_in, &f.attrs, n_ov, nullptr));
      continue;
    }
    auto cands = overlay::candidates(*layer, *f.geometry);
    std::optional<data::Geometry> storage;
    const data::Geometry& merged = cands.empty() ? *f.geometry : overlay::union_parts(*f.geometry, storage);
    std::vector<std::pair<uint32_t, data::Geometry>> pieces;
    for (uint32_t i : cands)
      if (auto piece = overlay::clip_geometry(merged, items[i].polygons, true))
        pieces.emplace_back(i, std::move(*piece));
    if (row.pieces)
      for (auto& [i, piece] : pieces)
        out.push_feature(std::move(piece), join_attrs(n_in, &f.attrs, n_ov, overlay_values(i)));
    if (row.rest) {
      std::vector<const planar::Shape*> sets;
      for (const auto& p : pieces) sets.push_back(&items[p.first].polygons);
      if (auto rest = overlay::outside_polygons(*f.geometry, merged, sets))
        out.push_feature(std::move(rest), join_attrs(n_in, &f.attrs, n_ov, nullptr));
    }
    if (row.overlay_rest)
      for (const auto& p : pieces) item_inputs[p.first].push_back(pos);
  }

  if (row.overlay_rest) {
    for (uint32_t i = 0; i < items.size(); ++i) {
      const auto& item = items[i];
      std::optional<data::Geometry> geometry;
      if (item_inputs[i].empty()) {
        geometry = planar::from_mercator_multipolygon(item.polygons.geom.get());
      } else {
        std::vector<planar::GeomPtr> owned;
        std::vector<const GEOSGeometry*> parts;
        for (uint64_t pos : item_inputs[i]) {
          const auto& g = ds.features()[pos].geometry;
          auto* mp = g ? std::get_if<data::MultiPolygon>(&*g) : nullptr;
          if (!mp) continue;
          owned.push_back(planar::polygons_to_mercator(mp->polygons, true));
          parts.push_back(owned.back().get());
        }
        auto covered = planar::unite(parts);
        auto left = covered ? planar::difference(item.polygons.geom.get(), covered.get()) : nullptr;
        if (left) geometry = planar::from_mercator_multipolygon(left.get());
      }
      if (geometry) out.push_feature(std::move(geometry), join_attrs(n_in, nullptr, n_ov, overlay_values(i)));
    }
  }

  ToolResult r;
  r.messages.push_back(fmt::format("{}: {} features", row.message, out.size()));
  r.output.kind = ToolResultOutput::Kind::Layer;
  r.output.dataset = std::move(out);
  return r;
}

}  // namespace

ToolOutcome intersect(const InputProvider& p, const nlohmann::json& params) {
  return overlay_layers(p, params, Mode::Intersect);
}
ToolOutcome identity(const InputProvider& p, const nlohmann::json& params) {
  return overlay_layers(p, params, Mode::Identity);
}
ToolOutcome union_(const InputProvider& p, const nlohmann::json& params) {
  return overlay_layers(p, params, Mode::Union);
}
ToolOutcome symmetrical_difference(const InputProvider& p, const nlohmann::json& params) {
  return overlay_layers(p, params, Mode::SymDiff);
}

}  // namespace tolvane::analysis::gp_tools
