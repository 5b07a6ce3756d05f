// The fills of a polygon symbol: a FillLayer is an optional colour (none: the
// feature's own fill colour) and a FillPattern (solid, hatch, dots, gradient,
// shapeburst). Lists hold at most 8 layers, bottom first. Every stored layer has
// passed FillPattern::clamp, so drawing code only meets numbers in range.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "map/symbology/rgba.hpp"
#include "map/symbology/symbol.hpp"

namespace tolvane::map {

struct Stop {
  float at = 0;
  Rgba color;
  friend bool operator==(const Stop&, const Stop&) = default;
};

// At most 16 stops inline, sorted by `at`, every `at` within 0..1.
struct FillStops {
  std::array<Stop, 16> items{};
  uint8_t count = 0;

  // Non-finite positions dropped, the first 16 kept, clamped, stably sorted.
  static FillStops from_stops(std::vector<Stop> stops);
  std::span<const Stop> view() const { return {items.data(), count}; }

  using Entry = std::pair<float, Rgba>;
  // (0, start), the stops, (1, end); as held steps when discrete.
  static std::vector<Entry> with_ends(Rgba start, Rgba end, const FillStops& stops, bool discrete);
  static Rgba color_at(std::span<const Entry> entries, float x);

  friend bool operator==(const FillStops& a, const FillStops& b) {
    return a.count == b.count && std::equal(a.items.begin(), a.items.begin() + a.count, b.items.begin());
  }
};

enum class GradientShape : uint8_t { Linear = 0, Radial = 1, Conical = 2 };
enum class GradientSpread : uint8_t { Pad = 0, Reflect = 1, Repeat = 2 };

// A position in the feature's (or view's) box as fractions from left and top, or its centroid.
struct GradientPoint {
  bool centroid = false;
  float x = 0.5f;
  float y = 0;
  friend bool operator==(const GradientPoint&, const GradientPoint&) = default;
};

struct SolidFill {
  friend bool operator==(const SolidFill&, const SolidFill&) = default;
};
struct HatchFill {
  float angle = 0, spacing = 8, width = 1, offset = 0;
  friend bool operator==(const HatchFill&, const HatchFill&) = default;
};
struct DotsFill {
  MarkerShape marker;
  float size = 3;
  std::optional<Rgba> outline;
  float outline_width = 0;
  std::array<float, 2> spacing{8, 8};
  std::array<float, 2> displacement{0, 0};
  std::array<float, 2> offset{0, 0};
  friend bool operator==(const DotsFill&, const DotsFill&) = default;
};
struct GradientFill {
  GradientShape shape = GradientShape::Linear;
  Rgba color2{255, 255, 255, 255};
  FillStops stops;
  bool discrete = false;
  GradientPoint from{false, 0.5f, 0};
  GradientPoint to{false, 0.5f, 1};
  GradientSpread spread = GradientSpread::Pad;
  float angle = 0;
  bool in_view = false;
  friend bool operator==(const GradientFill&, const GradientFill&) = default;
};
struct ShapeburstFill {
  Rgba color2{255, 255, 255, 255};
  FillStops stops;
  bool discrete = false;
  std::optional<float> distance;
  uint8_t blur = 0;
  bool ignore_rings = false;
  friend bool operator==(const ShapeburstFill&, const ShapeburstFill&) = default;
};

struct FillLayer;

struct FillPattern {
  std::variant<SolidFill, HatchFill, DotsFill, GradientFill, ShapeburstFill> v;

  static std::expected<FillPattern, std::string> deserialize(const nlohmann::json& j);
  nlohmann::ordered_json to_json() const;
  // The layer with its pattern's numbers forced into range; never fails.
  static FillLayer clamp(FillLayer layer);

  friend bool operator==(const FillPattern&, const FillPattern&) = default;
};

struct FillLayer {
  std::optional<Rgba> color;
  FillPattern pattern;

  static std::expected<FillLayer, std::string> deserialize(const nlohmann::json& j);
  nlohmann::ordered_json to_json() const;
  // Unreadable layers are left out silently; the first `limit` that read are kept, clamped.
  static std::vector<FillLayer> read_list(const nlohmann::json& arr, size_t limit = 8);
  static nlohmann::ordered_json write_list(std::span<const FillLayer> layers);

  // Whether the layer draws anything; `fallback` stands in for a missing colour.
  bool is_visible(Rgba fallback) const;

  friend bool operator==(const FillLayer&, const FillLayer&) = default;
};

}  // namespace tolvane::map
