// Numbers the renderer applies to a whole layer: its transparency, the scales
// it is drawn between and the scale its symbol and label sizes are set for.
#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "data/text.hpp"
#include "engine/cmd/layer/specs.hpp"
#include "engine/cmd/params.hpp"
#include "engine/cmd/shared.hpp"
#include "engine/session.hpp"

namespace tolvane::engine::cmd::layer {
namespace {

using nlohmann::json;

CommandResult fail(std::string text) { return std::unexpected(std::move(text)); }

std::optional<double> positive(const json& params, std::string_view key) {
  auto v = params::get_f64(params, key);
  if (v && *v > 0) return v;
  return std::nullopt;
}

}  // namespace

CommandResult transparency(Session& s, const json& params) {
  auto value = params::get_f64(params, "value");
  if (!value) return fail("value (0\u2013100) is required");
  auto l = target_layer(s, params);
  if (!l) return fail(l.error());
  (*l)->transparency = static_cast<float>(std::clamp(*value, 0.0, 100.0));
  return json(nullptr);
}

CommandResult scale_range(Session& s, const json& params) {
  auto min = positive(params, "min"), max = positive(params, "max");
  auto l = target_layer(s, params);
  if (!l) return fail(l.error());
  (*l)->min_scale = min;
  (*l)->max_scale = max;
  return json(nullptr);
}

CommandResult reference_scale(Session& s, const json& params) {
  constexpr double kMax = 1000000000;
  std::optional<double> scale;
  const json* v = params.is_object() && params.contains("scale") ? &params["scale"] : nullptr;
  if (v && !v->is_null()) {
    if (v->is_string() && v->get_ref<const std::string&>().size() == 7 &&
        data::text::iequals_ascii(v->get_ref<const std::string&>(), "current")) {
      const Map& m = s.active_map();
      double n = std::round(m.ground_scale_at(m.camera.center[0], m.camera.center[1]) * m.camera.res / 0.00028);
      if (!std::isfinite(n)) return fail("the map has no scale here");
      scale = std::clamp(n, 1.0, kMax);
    } else {
      auto x = params::get_f64(params, "scale");
      if (!x || *x < 1 || *x > kMax) return fail(R"(scale is a number from 1 to 1000000000, "current" or null)");
      scale = x;
    }
  }
  auto l = target_layer(s, params);
  if (!l) return fail(l.error());
  if ((*l)->raster || (*l)->graphics) return fail("this works on feature layers");
  (*l)->reference_scale = scale;
  return json{{"scale", scale ? json(*scale) : json(nullptr)}};
}

}  // namespace tolvane::engine::cmd::layer
