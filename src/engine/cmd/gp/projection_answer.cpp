#include "engine/cmd/gp/projection_answer.hpp"

#include <cmath>
#include <variant>

#include "geom/proj_tokens.hpp"
#include "map/projection/setting_text.hpp"
#include "map/projection/spec.hpp"
#include "map/view_projection.hpp"

namespace tolvane::engine::cmd::gp {
namespace {

struct Unit {
  std::string_view name;
  double metres;
};
// PROJ's linear unit names.
constexpr Unit kUnits[] = {
    {"m", 1},           {"km", 1000},        {"dm", 0.1},
    {"cm", 0.01},       {"mm", 0.001},       {"kmi", 1852},
    {"in", 0.0254},     {"ft", 0.3048},      {"yd", 0.9144},
    {"mi", 1609.344},   {"fath", 1.8288},    {"ch", 20.1168},
    {"link", 0.201168}, {"us-in", 0.0254000508001016},
    {"us-ft", 0.3048006096012192},           {"us-yd", 0.914401828803658},
    {"us-ch", 20.11684023368047},            {"us-mi", 1609.347218694437},
    {"ind-yd", 0.91439523},                  {"ind-ft", 0.30479841},
    {"ind-ch", 20.11669506},
};

}  // namespace

double unit_length_of(std::string_view proj_text) {
  std::optional<double> by_factor, by_name;
  for (auto token : geom::proj_tokens::split(proj_text)) {
    size_t eq = token.find('=');
    if (eq == std::string_view::npos) continue;
    auto key = token.substr(0, eq), value = token.substr(eq + 1);
    if (key == "+to_meter" && !by_factor) {
      by_factor = geom::proj_tokens::parse_decimal(value).value_or(NAN);
    } else if (key == "+units" && !by_name) {
      by_name = NAN;
      for (const auto& u : kUnits)
        if (u.name == value) by_name = u.metres;
    }
  }
  double v = by_factor ? *by_factor : by_name.value_or(1.0);
  return std::isfinite(v) && v > 0 ? v : 1.0;
}

std::optional<ProjectionAnswer> projection_answer(const map::ProjectionSetting& setting) {
  using Kind = map::ProjectionSetting::Kind;
  if (setting.kind == Kind::Globe) return std::nullopt;
  ProjectionAnswer a;
  if (setting.kind == Kind::WebMercator) {
    a.name = map::projection_display_name(setting);
    return a;
  }
  a.name = map::projection_label(setting);
  a.projection = map::cached_projection(setting);
  if (a.projection) {
    auto spec = map::projection::parse_spec(setting.text);
    if (auto* s = std::get_if<map::ProjectionSpec>(&spec)) a.unit_scale = unit_length_of(s->proj);
  }
  return a;
}

std::optional<std::pair<double, double>> answer_lon_lat_to_map(const ProjectionAnswer& a, double lon, double lat) {
  if (!std::isfinite(lon) || !std::isfinite(lat)) return std::nullopt;
  std::optional<map::XY> p;
  if (a.projection) p = a.projection->project_checked(lon, lat);
  else p = map::web_mercator::forward(lon, lat);
  if (!p || !std::isfinite(p->first) || !std::isfinite(p->second)) return std::nullopt;
  return std::pair<double, double>{p->first * a.unit_scale, p->second * a.unit_scale};
}

}  // namespace tolvane::engine::cmd::gp
