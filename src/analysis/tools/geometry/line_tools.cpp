#include <cmath>
#include <limits>
#include <new>
#include <unordered_map>

#include <fmt/format.h>

#include "analysis/params.hpp"
#include "data/geometry/helpers.hpp"
#include "analysis/tools/geometry/geometry_tools.hpp"

namespace tolvane::analysis::gp_tools {

namespace {

bool finite(const data::Geometry& g) { return data::geometry::all_finite(g); }

data::Dataset output_of(const data::Dataset& ds, const nlohmann::json& params, const char* suffix,
                        data::GeometryKind kind) {
  data::Dataset out = output_like(ds, output_name(params, ds.name + "_" + suffix), kind);
  out.crs = ds.crs;
  out.crs_incomplete = ds.crs_incomplete;
  out.zm_dropped = ds.zm_dropped;
  return out;
}

// The checks every used feature passes: attribute width, then geometry (false:
// skipped), then finite coordinates.
std::expected<bool, std::string> usable(const data::Dataset& ds, const data::Feature& f) {
  if (f.attrs.size() > ds.fields.size())
    return std::unexpected(fmt::format("Geometry conversion: feature {} has attribute count {} exceeding schema width {}",
                                       f.id, f.attrs.size(), ds.fields.size()));
  if (!f.geometry) return false;
  if (!finite(*f.geometry)) return std::unexpected(std::string("Geometry conversion requires finite coordinates"));
  return true;
}

std::vector<data::Value> row_values(const std::vector<data::Value>& values, size_t width) {
  std::vector<data::Value> out;
  out.reserve(width);
  for (size_t i = 0; i < width; ++i) out.push_back(i < values.size() ? values[i] : data::Value{});
  return out;
}

ToolOutcome finish_line_tool(data::Dataset out, uint64_t skipped, const char* label) {
  if (skipped != 0 && out.size() == 0)
    return std::unexpected(fmt::format("{}: no usable output; skipped {} empty or degenerate features/parts", label, skipped));
  ToolResult r;
  if (skipped != 0) r.messages.push_back(fmt::format("{}: skipped {} empty or degenerate features/parts", label, skipped));
  r.output.kind = ToolResultOutput::Kind::Layer;
  r.output.dataset = std::move(out);
  return r;
}

// Node key: -0 and +0 are one place.
struct NodeKey {
  double x, y;
  friend bool operator==(const NodeKey& a, const NodeKey& b) { return a.x == b.x && a.y == b.y; }
};
struct NodeHash {
  size_t operator()(const NodeKey& k) const {
    double x = k.x == 0 ? 0.0 : k.x, y = k.y == 0 ? 0.0 : k.y;
    return std::hash<double>()(x) * 31 ^ std::hash<double>()(y);
  }
};

bool same_values(const std::vector<data::Value>& a, const std::vector<data::Value>& b, size_t width) {
  for (size_t i = 0; i < width; ++i) {
    data::Value va = i < a.size() ? a[i] : data::Value{}, vb = i < b.size() ? b[i] : data::Value{};
    if (!(va == vb)) return false;
  }
  return true;
}

// Walks the line parts of the features at `positions`: a feature that can't
// be used or has no parts, and a part under two points, count as skipped;
// `each(feature, part)` gets the rest.
template <class F>
std::expected<void, std::string> each_line_part(const data::Dataset& ds, const std::vector<uint64_t>& positions,
                                                std::string_view label, uint64_t& skipped, F&& each) {
  for (uint64_t pos : positions) {
    const auto& f = ds.features()[pos];
    auto ok = usable(ds, f);
    if (!ok) return std::unexpected(ok.error());
    if (!*ok) {
      ++skipped;
      continue;
    }
    auto* ml = std::get_if<data::MultiLineString>(&*f.geometry);
    if (!ml) return std::unexpected(fmt::format("{}: feature {} is not a line", label, f.id));
    if (ml->lines.empty()) ++skipped;
    for (const auto& part : ml->lines) {
      if (part.size() < 2) {
        ++skipped;
        continue;
      }
      if (auto r = each(f, part); !r) return r;
    }
  }
  return {};
}

}  // namespace

ToolOutcome split_line_at_vertices(const InputProvider& provider, const nlohmann::json& params) {
  constexpr const char* kLabel = "Split Line At Vertices";
  auto input = layer_param(provider, params, "input");
  if (!input) return std::unexpected(input.error());
  const data::Dataset& ds = **input;
  if (ds.geometry_type != data::GeometryKind::Polyline)
    return std::unexpected(std::string("Split Line At Vertices needs a line layer"));
  auto positions = selected_records(provider, params, "input", ds);
  uint64_t skipped = 0, total = 0;
  auto counted = each_line_part(ds, positions, kLabel, skipped,
                                [&](const data::Feature&, const data::Line& part) -> std::expected<void, std::string> {
                                  if (total > std::numeric_limits<uint64_t>::max() - (part.size() - 1))
                                    return std::unexpected(std::string("Split Line At Vertices: too many segments"));
                                  total += part.size() - 1;
                                  return {};
                                });
  if (!counted) return std::unexpected(counted.error());
  data::Dataset out = output_of(ds, params, "Segments", data::GeometryKind::Polyline);
  try {
    std::vector<data::Feature> rows;
    rows.reserve(total);
    for (uint64_t pos : positions) {
      const auto& f = ds.features()[pos];
      if (!f.geometry) continue;
      for (const auto& part : std::get<data::MultiLineString>(*f.geometry).lines)
        for (size_t i = 0; i + 1 < part.size(); ++i)
          rows.push_back(data::Feature{rows.size() + 1, data::Geometry{data::MultiLineString{{{part[i], part[i + 1]}}}},
                                       row_values(f.attrs, ds.fields.size())});
    }
    out.set_features(std::move(rows));
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("Split Line At Vertices: not enough memory for {} segments: {}", total, e.what()));
  }
  return finish_line_tool(std::move(out), skipped, kLabel);
}

ToolOutcome unsplit_line(const InputProvider& provider, const nlohmann::json& params) {
  constexpr const char* kLabel = "Unsplit Line";
  auto input = layer_param(provider, params, "input");
  if (!input) return std::unexpected(input.error());
  const data::Dataset& ds = **input;
  if (ds.geometry_type != data::GeometryKind::Polyline) return std::unexpected(std::string("Unsplit Line needs a line layer"));
  struct Item {
    const data::Line* line;
    const data::Feature* feature;
  };
  std::vector<Item> items;
  uint64_t skipped = 0;
  auto walked = each_line_part(ds, selected_records(provider, params, "input", ds), kLabel, skipped,
                               [&](const data::Feature& f, const data::Line& part) -> std::expected<void, std::string> {
                                 items.push_back({&part, &f});
                                 return {};
                               });
  if (!walked) return std::unexpected(walked.error());
  // Every item end at each endpoint: (item, false) for a start, (item, true) for an end.
  std::unordered_map<NodeKey, std::vector<std::pair<size_t, bool>>, NodeHash> nodes;
  auto key = [](const data::Point& p) { return NodeKey{p.x, p.y}; };
  for (size_t i = 0; i < items.size(); ++i) {
    nodes[key(items[i].line->front())].push_back({i, false});
    nodes[key(items[i].line->back())].push_back({i, true});
  }
  auto joinable = [&](const data::Point& p) {
    const auto& ends = nodes[key(p)];
    return ends.size() == 2 &&
           same_values(items[ends[0].first].feature->attrs, items[ends[1].first].feature->attrs, ds.fields.size());
  };
  std::vector<bool> used(items.size(), false);
  data::Dataset out = output_of(ds, params, "Unsplit", data::GeometryKind::Polyline);
  auto grow = [&](size_t first, bool reversed) {
    data::Line chain;
    size_t item = first;
    bool rev = reversed;
    while (true) {
      used[item] = true;
      const auto& line = *items[item].line;
      size_t skip = chain.empty() ? 0 : 1;
      if (!rev) chain.insert(chain.end(), line.begin() + long(skip), line.end());
      else chain.insert(chain.end(), line.rbegin() + long(skip), line.rend());
      const auto& last = chain.back();
      if (!joinable(last)) break;
      const auto& ends = nodes[key(last)];
      // The other end at this node; an item whose two ends meet here is its own other end.
      std::optional<std::pair<size_t, bool>> next;
      bool here_is_end = !rev;  // we arrived at the item's end when going forwards
      for (const auto& e : ends)
        if (!(e.first == item && e.second == here_is_end)) next = e;
      if (!next || used[next->first]) break;
      item = next->first;
      rev = next->second;  // entered at its end: reversed
    }
    out.push_feature(data::Geometry{data::MultiLineString{{std::move(chain)}}},
                     row_values(items[first].feature->attrs, ds.fields.size()));
  };
  try {
    for (size_t i = 0; i < items.size(); ++i) {
      if (used[i]) continue;
      if (!joinable(items[i].line->front())) grow(i, false);
      else if (!joinable(items[i].line->back())) grow(i, true);
    }
    for (size_t i = 0; i < items.size(); ++i)
      if (!used[i]) grow(i, false);
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("Unsplit Line: not enough memory for output rows: {}", e.what()));
  }
  return finish_line_tool(std::move(out), skipped, kLabel);
}

ToolOutcome feature_envelope_to_polygon(const InputProvider& provider, const nlohmann::json& params) {
  constexpr const char* kLabel = "Feature Envelope To Polygon";
  auto input = layer_param(provider, params, "input");
  if (!input) return std::unexpected(input.error());
  const data::Dataset& ds = **input;
  if (ds.geometry_type == data::GeometryKind::Table)
    return std::unexpected(fmt::format("{}: incompatible input geometry type", kLabel));
  data::Dataset out = output_of(ds, params, "Envelopes", data::GeometryKind::Polygon);
  uint64_t skipped = 0;
  for (uint64_t pos : selected_records(provider, params, "input", ds)) {
    const auto& f = ds.features()[pos];
    auto ok = usable(ds, f);
    if (!ok) return std::unexpected(ok.error());
    if (!*ok) {
      ++skipped;
      continue;
    }
    auto b = data::geometry::bbox(*f.geometry);
    if (!(b.min_x <= b.max_x && b.max_x - b.min_x != 0 && b.min_y <= b.max_y && b.max_y - b.min_y != 0)) {
      ++skipped;
      continue;
    }
    data::Ring ring{{b.min_x, b.min_y}, {b.max_x, b.min_y}, {b.max_x, b.max_y}, {b.min_x, b.max_y}, {b.min_x, b.min_y}};
    out.push_feature(data::Geometry{data::MultiPolygon{{{std::move(ring)}}}}, f.attrs);
  }
  return finish_line_tool(std::move(out), skipped, kLabel);
}

}  // namespace tolvane::analysis::gp_tools
