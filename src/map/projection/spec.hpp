// Reading a map's projection setting: a preset with optional parameters, an
// EPSG or ESRI code, a local view about a point, or a VN-2000 province. The
// result is the PROJ text the view projection builds from and a display name.
// Raw PROJ strings, geographic and geocentric systems are refused here.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tolvane::map {

struct ProjectionPreset {
  std::string_view id;
  std::string_view name;
  std::string_view proj;
};

struct PresetParameter {
  std::string_view key;
  double min;
  double max;
};

struct PresetRequest {
  std::string_view preset;
  std::vector<std::pair<std::string, double>> parameters;
};

struct ProjectionSpec {
  std::string proj;
  std::string name;
};

struct Vn2000Province {
  std::string_view name;
  std::string_view key;
  std::vector<std::string_view> aliases;
  double lon_0;
};

namespace projection {

std::span<const ProjectionPreset> presets();
std::span<const Vn2000Province> provinces();

// The parsed projection setting, or the message the user sees.
std::variant<ProjectionSpec, std::string> parse_spec(std::string_view text);

struct NotPreset {};
// A message, not a preset text (read it as a code), or the request.
std::variant<std::string, NotPreset, PresetRequest> parse_preset_parameters(std::string_view text);

std::span<const PresetParameter> accepted_parameters(std::string_view preset_id);
std::optional<double> preset_own_value(std::string_view preset_id, std::string_view key);
std::string fold_vietnamese(std::string_view text);
std::optional<double> province_meridian(std::string_view text);
std::optional<double> parse_vn2000_province(std::string_view text);
std::string append_parameters(std::string_view text, std::span<const std::pair<std::string, double>> pairs);

}  // namespace projection
}  // namespace tolvane::map
