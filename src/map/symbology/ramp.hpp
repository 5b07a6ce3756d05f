// A colour ramp: one of the 24 built-in ramps, one of the 96 named palettes, or
// a user's custom ramp. Sampling never fails: a ramp that cannot give a colour
// gives opaque grey #808080, and a position that is not a number reads as 0.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "map/symbology/custom_ramp.hpp"
#include "map/symbology/rgba.hpp"

namespace tolvane::map {

// The built-in ramps in variant order (Harbour before Terrain here).
enum class BuiltInRamp : uint8_t {
  Ember, Lagoon, Forest, Dusk, Thermal, Diverging, Greys, Harbour, Terrain, Aurora, Viridis,
  Plasma, Inferno, Magma, Cividis, Batlow, Turbo, Haline, Vik, Roma, Balance, Oleron, Topo, Deep
};

struct PaletteRamp {
  uint8_t index = 0;  // into the named-palette table, 0..95
  friend bool operator==(const PaletteRamp&, const PaletteRamp&) = default;
};

struct Ramp {
  std::variant<BuiltInRamp, PaletteRamp, CustomRamp> v;

  Ramp() = default;
  Ramp(BuiltInRamp b) : v(b) {}
  Ramp(PaletteRamp p) : v(p) {}
  Ramp(CustomRamp c) : v(std::move(c)) {}

  // The order in which built-in ramps are offered and searched.
  static const std::array<BuiltInRamp, 24> BUILT_IN;

  std::string name() const;
  std::string label() const;
  bool is_qualitative() const;

  static std::optional<Ramp> by_name(std::string_view text);
  static Ramp gray();
  static std::expected<CustomRamp, std::string> from_stops(CustomRampFile record);

  Rgba color_at(double t) const;
  Rgba categorical_color(uint64_t i, uint64_t n) const;

  // Record form: a built-in ramp as its key name, a palette as
  // {"Matplotlib": name}, a custom ramp as {"Custom": record}.
  nlohmann::ordered_json to_json() const;
  static std::expected<Ramp, std::string> from_json(const nlohmann::json& j);

  friend bool operator==(const Ramp&, const Ramp&) = default;
};

}  // namespace tolvane::map
