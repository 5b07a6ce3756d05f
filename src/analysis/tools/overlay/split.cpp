#include <fmt/format.h>

#include <cmath>
#include <unordered_map>

#include "analysis/overlay/cut.hpp"
#include "analysis/params.hpp"
#include "analysis/text.hpp"
#include "analysis/tools/overlay/overlay_tools.hpp"
#include "data/utf8.hpp"

namespace tolvane::analysis::gp_tools {

namespace {

constexpr size_t kMaxAreas = 1000;

struct Area {
  std::string key;  // kind byte, then the text
  std::string label;
  std::vector<uint32_t> items;
};

// Floats keep a fractional digit and switch to exponents far from 1, so that
// 3.0 and the whole number 3 stay apart.
std::string float_key(double x) {
  if (x == 0) x = 0;
  if (!std::isfinite(x)) return data::Value(x).fmt();
  double m = std::fabs(x);
  if (m >= 1e16 || (m != 0 && m < 1e-4)) {
    std::string s = fmt::format("{}", x);  // shortest round trip
    auto e = s.find('e');
    if (e != std::string::npos) {
      std::string mant = s.substr(0, e), exp = s.substr(e + 1);
      if (!exp.empty() && exp[0] == '+') exp.erase(0, 1);
      size_t digits = exp[0] == '-' ? 1 : 0;
      while (exp.size() > digits + 1 && exp[digits] == '0') exp.erase(digits, 1);
      return mant + "e" + exp;
    }
    return s;
  }
  std::string s = data::shortest_positional(x);
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

std::string value_key(const data::Value& v) {
  if (auto* f = v.as_float()) return float_key(*f);
  return v.fmt();
}

// The display text without control characters, cut to 64 characters, trimmed.
std::string label_of(const data::Value& v) {
  std::string text = v.fmt(), kept;
  size_t chars = 0;
  size_t i = 0;
  while (i < text.size() && chars < 64) {
    auto d = data::utf8::decode(text, i);
    size_t start = i;
    i += d.len;
    if (d.cp < 32 || (d.cp >= 127 && d.cp <= 159)) continue;
    kept.append(text, start, d.len);
    ++chars;
  }
  return std::string(trim(kept));
}

}  // namespace

ToolOutcome split(const InputProvider& provider, const nlohmann::json& params) {
  auto input = layer_param(provider, params, "input");
  if (!input) return std::unexpected(input.error());
  const data::Dataset& ds = **input;
  if (ds.geometry_type == data::GeometryKind::Table)
    return std::unexpected(fmt::format("'{}' has no geometry", ds.name));
  auto layer = overlay::polygon_layer_param(provider, params, "split");
  if (!layer) return std::unexpected(layer.error());
  const data::Dataset& sp = *layer->dataset;
  std::optional<size_t> field;
  if (auto it = params.find("field"); it != params.end() && !it->is_null()) {
    if (!it->is_string()) return std::unexpected(fmt::format("Split Field must be a field name, not {}", it->dump()));
    if (auto name = trim(it->get_ref<const std::string&>()); !name.empty()) {
      auto f = resolve_field(sp, name);
      if (!f) return std::unexpected(f.error());
      field = *f;
    }
  }

  std::vector<Area> areas;
  std::unordered_map<std::string, size_t> by_key;
  for (uint32_t i = 0; i < layer->items.size(); ++i) {
    uint64_t pos = layer->items[i].position;
    if (pos >= sp.size()) continue;
    const auto& f = sp.features()[pos];
    std::string key, label;
    if (field && *field < f.attrs.size()) {
      label = label_of(f.attrs[*field]);
      key = "v" + value_key(f.attrs[*field]);
    }
    if (label.empty()) {
      label = std::to_string(f.id);
      key = "i" + label;
    }
    auto [it, fresh] = by_key.emplace(key, areas.size());
    if (fresh) {
      if (areas.size() == kMaxAreas) return std::unexpected(std::string("Split takes at most 1000 split areas"));
      areas.push_back(Area{key, label, {}});
    }
    areas[it->second].items.push_back(i);
  }

  std::string base = output_name(params, ds.name);
  std::vector<uint64_t> records;
  std::vector<geom::Extent> boxes;
  for (uint64_t pos : selected_records(provider, params, "input", ds)) {
    const auto& g = ds.features()[pos].geometry;
    if (!g) continue;
    records.push_back(pos);
    boxes.push_back(data::geometry::bbox(*g));
  }
  auto grid = overlay::ItemGrid::build(boxes);
  std::unordered_map<uint64_t, std::optional<data::Geometry>> merged_cache;

  ToolResult r;
  r.output.kind = ToolResultOutput::Kind::Outputs;
  size_t empty = 0;
  for (const auto& area : areas) {
    planar::Shape united;
    const planar::Shape* cutter = nullptr;
    geom::Extent box;
    if (area.items.size() == 1) {
      cutter = &layer->items[area.items[0]].polygons;
    } else {
      std::vector<const GEOSGeometry*> parts;
      for (uint32_t i : area.items) parts.push_back(layer->items[i].polygons.geom.get());
      united.geom = planar::unite(parts);
      cutter = &united;
    }
    for (uint32_t i : area.items)
      if (layer->items[i].box.is_valid()) box.merge(layer->items[i].box);
    data::Dataset out = output_like(ds, base + "_" + area.label, ds.geometry_type);
    out.crs = ds.crs;
    out.crs_incomplete = ds.crs_incomplete || sp.crs_incomplete;
    if (cutter->geom) {
      for (uint32_t rec : grid.query(box)) {
        const auto& f = ds.features()[records[rec]];
        std::optional<data::Geometry> storage;
        auto cached = merged_cache.find(records[rec]);
        const data::Geometry* merged = nullptr;
        if (cached != merged_cache.end()) {
          merged = cached->second ? &*cached->second : &*f.geometry;
        } else {
          const auto& m = overlay::union_parts(*f.geometry, storage);
          auto& slot = merged_cache[records[rec]];
          if (&m != &*f.geometry) slot = std::move(storage);
          merged = slot ? &*slot : &*f.geometry;
        }
        if (auto piece = overlay::clip_geometry(*merged, *cutter, true)) out.push_feature(std::move(piece), f.attrs);
      }
    }
    if (out.size() == 0) {
      ++empty;
      continue;
    }
    OutputItem item;
    item.kind = OutputItem::Kind::Layer;
    item.dataset = std::move(out);
    r.output.items.push_back(std::move(item));
  }
  size_t n = r.output.items.size();
  if (empty == 0) r.messages.push_back(fmt::format("Split: {} layers", n));
  else
    r.messages.push_back(fmt::format("Split: {} layers ({} split area{} held no features)", n, empty,
                                     empty == 1 ? "" : "s"));
  return r;
}

}  // namespace tolvane::analysis::gp_tools
