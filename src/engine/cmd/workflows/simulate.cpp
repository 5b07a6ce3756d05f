// analysis.simulate: random points scattered inside the polygons of a layer,
// the same number in each or a number read from a field; the same seed gives
// the same points.
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "data/geometry/geometry.hpp"
#include "data/geometry/helpers.hpp"
#include "data/text.hpp"
#include "engine/cmd/layer/specs.hpp"
#include "engine/cmd/params.hpp"
#include "engine/cmd/workflows/specs.hpp"
#include "engine/session.hpp"

namespace tolvane::engine::cmd::workflows {
namespace {

using nlohmann::json;

constexpr uint64_t kPerPolygon = 100000;
constexpr uint64_t kPerRun = 1000000;

// PCG32 (XSH RR), seeded from the run's seed.
struct Pcg32 {
  uint64_t state = 0;
  static constexpr uint64_t kInc = 1442695040888963407ull;
  explicit Pcg32(uint64_t seed) {
    next();
    state += seed;
    next();
  }
  uint32_t next() {
    uint64_t old = state;
    state = old * 6364136223846793005ull + kInc;
    uint32_t xorshifted = static_cast<uint32_t>(((old >> 18u) ^ old) >> 27u);
    uint32_t rot = static_cast<uint32_t>(old >> 59u);
    return (xorshifted >> rot) | (xorshifted << ((32 - rot) & 31));
  }
  // A double in [0, 1).
  double unit() { return (static_cast<uint64_t>(next()) << 21 ^ next()) * (1.0 / 9007199254740992.0); }
};

// `count` points in one polygon feature, drawn evenly over its box and kept
// inside it; a polygon too thin to hit gives up after a bounded number of draws.
void points_in(const data::Geometry* g, uint64_t count, Pcg32& rng, uint64_t row, data::Dataset& out) {
  const auto* mp = g ? std::get_if<data::MultiPolygon>(g) : nullptr;
  if (!mp || count == 0) return;
  auto box = data::geometry::bbox(*g);
  if (!box.is_valid()) return;
  uint64_t made = 0, tries = 0;
  const uint64_t max_tries = count * 1000 + 1000;
  while (made < count && tries < max_tries) {
    ++tries;
    double x = box.min_x + rng.unit() * (box.max_x - box.min_x);
    double y = box.min_y + rng.unit() * (box.max_y - box.min_y);
    bool inside = false;
    for (const auto& p : mp->polygons) inside |= data::geometry::polygon_contains(p, x, y);
    if (!inside) continue;
    out.add_feature(data::Geometry{data::Point{x, y}}, {data::Value(static_cast<int64_t>(row))});
    ++made;
  }
}

uint64_t to_u64(double d) {
  if (!(d > 0)) return 0;
  if (d >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<uint64_t>(d);
}

}  // namespace

std::string output_name(const json& params, std::string_view fallback) {
  if (params.is_object())
    if (auto it = params.find("name"); it != params.end() && it->is_string()) {
      auto t = data::text::trim(it->get_ref<const std::string&>());
      if (!t.empty()) {
        size_t chars = 0, i = 0;
        while (i < t.size() && chars < 200) {
          unsigned char c = static_cast<unsigned char>(t[i]);
          i += c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
          ++chars;
        }
        return std::string(t.substr(0, std::min(i, t.size())));
      }
    }
  return std::string(fallback);
}

CommandResult simulate(Session& s, const json& params) {
  auto id = s.resolve_layer(params);
  if (!id) return std::unexpected(id.error());
  const Layer* l = s.active_map().layer_by_id(*id);
  if (!l) return std::unexpected(std::string("no such layer"));
  const data::Dataset& ds = l->dataset;
  if (ds.geometry_type != data::GeometryKind::Polygon)
    return std::unexpected(std::string("points are simulated inside polygons"));
  std::vector<size_t> rows;
  if (!l->selection.empty()) {
    for (uint64_t p : l->selection)
      if (p < ds.size()) rows.push_back(static_cast<size_t>(p));
  } else {
    auto mask = l->definition_query_mask();
    for (size_t i = 0; i < ds.size(); ++i)
      if (i >= mask.size() || mask[i]) rows.push_back(i);
  }
  uint64_t seed = 42;
  if (auto sd = params::get_f64(params, "seed")) seed = to_u64(std::floor(*sd));

  data::Dataset out(output_name(params, ds.name + "_simulated"), data::GeometryKind::Point,
                    {{"polygon", data::FieldType::Integer, std::nullopt}});
  const auto& fs = ds.features();
  auto geometry_of = [&](size_t r) { return fs[r].geometry ? &*fs[r].geometry : nullptr; };
  if (params.is_object() && params.contains("field") && params["field"].is_string()) {
    const std::string& name = params["field"].get_ref<const std::string&>();
    std::optional<size_t> field;
    for (size_t i = 0; i < ds.fields.size() && !field; ++i)
      if (data::text::iequals_ascii(ds.fields[i].name, name)) field = i;
    if (!field) return std::unexpected(fmt::format("no field named '{}'", name));
    double rate = std::max(0.0, params::get_f64(params, "rate").value_or(1.0));
    for (size_t r : rows) {
      double v = *field < fs[r].attrs.size() ? fs[r].attrs[*field].is_number().value_or(0.0) : 0.0;
      double n = std::round(v * rate);
      uint64_t count = n > 0 ? static_cast<uint64_t>(std::min(n, static_cast<double>(kPerPolygon))) : 0;
      Pcg32 rng(seed + static_cast<uint64_t>(r));
      points_in(geometry_of(r), count, rng, r, out);
      if (out.size() > kPerRun)
        return std::unexpected(std::string("that would make more than a million points; lower the rate"));
    }
  } else {
    double c = params::get_f64(params, "count").value_or(100.0);
    uint64_t count = static_cast<uint64_t>(std::clamp(std::floor(c), 1.0, static_cast<double>(kPerPolygon)));
    if (rows.size() > kPerRun / count)
      return std::unexpected(std::string("that would make more than a million points; lower the count"));
    Pcg32 rng(seed);
    for (size_t r : rows) points_in(geometry_of(r), count, rng, r, out);
  }
  const uint64_t points = out.size();
  uint32_t layer_id = layer::add_layer(s, std::move(out));
  return json{{"layer", layer_id}, {"points", points}};
}

}  // namespace tolvane::engine::cmd::workflows
