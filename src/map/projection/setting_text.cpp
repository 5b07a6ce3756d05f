#include "map/projection/setting_text.hpp"

#include <array>

#include "data/text.hpp"
#include "map/projection/map_projection.hpp"
#include "map/projection/spec.hpp"

namespace tolvane::map {
namespace {

std::string squeezed_lower(std::string_view t) {
  std::string out;
  for (char c : data::text::ascii_lower(t))
    if (c != ' ' && c != '_' && c != '-') out.push_back(c);
  return out;
}

}  // namespace

std::expected<ProjectionSetting, std::string> parse_projection_setting(std::string_view input) {
  const std::string_view t = data::text::trim(input);
  const std::string key = squeezed_lower(t);
  static constexpr std::array<std::string_view, 8> kMercator = {"2d",        "map",         "mercator",    "webmercator",
                                                                "epsg:900913", "epsg:3857", "esri:102100", "esri:102113"};
  static constexpr std::array<std::string_view, 4> kGlobe = {"3d", "globe", "scene", "globalscene"};
  for (auto w : kMercator)
    if (key == w) return ProjectionSetting::web_mercator();
  for (auto w : kGlobe)
    if (key == w) return ProjectionSetting::globe();
  std::string text(t);
  if (!t.starts_with("local:")) {
    auto preset = projection::parse_preset_parameters(t);
    if (auto* message = std::get_if<std::string>(&preset)) return std::unexpected(*message);
    if (auto* request = std::get_if<PresetRequest>(&preset))
      text = projection::append_parameters(request->preset, request->parameters);
  }
  if (auto built = MapProjection::build(text); !built) return std::unexpected(built.error());
  return ProjectionSetting::custom(std::move(text));
}

std::string projection_label(const ProjectionSetting& p) {
  if (p.kind != ProjectionSetting::Kind::Custom) return projection_display_name(p);
  auto spec = projection::parse_spec(p.text);
  if (auto* s = std::get_if<ProjectionSpec>(&spec)) return s->name;
  return p.text;
}

}  // namespace tolvane::map
