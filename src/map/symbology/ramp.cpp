#include "map/symbology/ramp.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "data/text.hpp"
#include "map/symbology/colour.hpp"
#include "map/symbology/palette_table.hpp"
#include "map/symbology/ramp_tables.hpp"

namespace tolvane::map {
namespace {

constexpr Rgba kGrey{128, 128, 128, 255};

Rgba opaque(uint32_t hex) { return rgb(hex); }

double clamp_t(double t) {
  if (!std::isfinite(t)) return 0;
  return std::clamp(t, 0.0, 1.0);
}

Rgba blend_rgb(Rgba a, Rgba b, double w) {
  auto mix = [w](uint8_t x, uint8_t y) { return color::channel(x + (double(y) - x) * w); };
  return Rgba{mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b), 255};
}

Rgba even_table(std::span<const uint32_t> cols, double t) {
  size_t n = cols.size();
  if (n == 0) return kGrey;
  double f = double(n - 1) * t;
  size_t i0 = std::min(static_cast<size_t>(std::floor(f)), n - 1);
  size_t i1 = std::min(i0 + 1, n - 1);
  double w = std::clamp(f - double(i0), 0.0, 1.0);
  return blend_rgb(opaque(cols[i0]), opaque(cols[i1]), w);
}

Rgba stop_colour(const palettes::PaletteStop& s) { return Rgba{s.r, s.g, s.b, 255}; }

Rgba palette_at(const palettes::Palette& p, double t) {
  auto stops = p.stops;
  if (stops.empty()) return kGrey;
  if (p.kind == RampKind::Qualitative) {
    auto idx = static_cast<size_t>(std::round(t * double(stops.size() - 1)));
    return stop_colour(stops[std::min(idx, stops.size() - 1)]);
  }
  double x = 255.0 * t;
  for (size_t k = 1; k < stops.size(); ++k) {
    if (double(stops[k].pos) >= x) {
      double lo = stops[k - 1].pos;
      double w = (x - lo) / std::max(double(stops[k].pos) - lo, 1.0);
      return blend_rgb(stop_colour(stops[k - 1]), stop_colour(stops[k]), std::clamp(w, 0.0, 1.0));
    }
  }
  return stop_colour(stops.back());
}

Rgba custom_at(const CustomRamp& c, double t) {
  const auto& s = c.stops;
  if (s.empty()) return kGrey;
  if (c.kind == RampKind::Qualitative) {
    auto idx = static_cast<size_t>(std::round(t * double(s.size() - 1)));
    return s[std::min(idx, s.size() - 1)].color;
  }
  if (t <= s.front().pos) return s.front().color;
  for (size_t k = 1; k < s.size(); ++k) {
    if (s[k].pos >= t) {
      double d = s[k].pos - s[k - 1].pos;
      if (!(d > 0)) return s[k].color;
      return color::lerp(s[k - 1].color, s[k].color, std::clamp((t - s[k - 1].pos) / d, 0.0, 1.0));
    }
  }
  return s.back().color;
}

bool palette_offered(size_t i) { return !palettes::kPalettes[i].stops.empty(); }

}  // namespace

const std::array<BuiltInRamp, 24> Ramp::BUILT_IN = {
    BuiltInRamp::Ember,   BuiltInRamp::Lagoon,  BuiltInRamp::Forest,  BuiltInRamp::Dusk,
    BuiltInRamp::Thermal, BuiltInRamp::Diverging, BuiltInRamp::Greys, BuiltInRamp::Terrain,
    BuiltInRamp::Aurora,  BuiltInRamp::Harbour, BuiltInRamp::Viridis, BuiltInRamp::Plasma,
    BuiltInRamp::Inferno, BuiltInRamp::Magma,   BuiltInRamp::Cividis, BuiltInRamp::Batlow,
    BuiltInRamp::Turbo,   BuiltInRamp::Haline,  BuiltInRamp::Vik,     BuiltInRamp::Roma,
    BuiltInRamp::Balance, BuiltInRamp::Oleron,  BuiltInRamp::Topo,    BuiltInRamp::Deep};

std::string Ramp::name() const {
  if (auto b = std::get_if<BuiltInRamp>(&v)) return std::string(ramp_tables::table(*b).name);
  if (auto p = std::get_if<PaletteRamp>(&v))
    return std::string(palettes::kPalettes[p->index % palettes::kPalettes.size()].name);
  return std::get<CustomRamp>(v).name;
}

std::string Ramp::label() const {
  if (auto b = std::get_if<BuiltInRamp>(&v)) return std::string(ramp_tables::table(*b).label);
  return name();
}

bool Ramp::is_qualitative() const {
  if (auto b = std::get_if<BuiltInRamp>(&v)) return *b == BuiltInRamp::Harbour;
  if (auto p = std::get_if<PaletteRamp>(&v))
    return palettes::kPalettes[p->index % palettes::kPalettes.size()].kind == RampKind::Qualitative;
  return std::get<CustomRamp>(v).kind == RampKind::Qualitative;
}

std::optional<Ramp> Ramp::by_name(std::string_view text) {
  std::string_view t = data::text::trim(text);
  const auto& pals = palettes::kPalettes;
  for (auto b : BUILT_IN)
    if (ramp_tables::table(b).name == t) return Ramp(b);
  for (size_t i = 0; i < pals.size(); ++i)
    if (palette_offered(i) && pals[i].name == t) return Ramp(PaletteRamp{static_cast<uint8_t>(i)});
  for (auto b : BUILT_IN) {
    const auto& tab = ramp_tables::table(b);
    if (data::text::iequals_ascii(tab.name, t) || data::text::iequals_ascii(tab.label, t))
      return Ramp(b);
  }
  for (size_t i = 0; i < pals.size(); ++i)
    if (palette_offered(i) && data::text::iequals_ascii(pals[i].name, t))
      return Ramp(PaletteRamp{static_cast<uint8_t>(i)});
  return std::nullopt;
}

Ramp Ramp::gray() { return Ramp(PaletteRamp{35}); }

std::expected<CustomRamp, std::string> Ramp::from_stops(CustomRampFile record) {
  std::vector<std::pair<std::optional<double>, Rgba>> stops;
  size_t n = std::min<size_t>(record.stops.size(), 257);
  stops.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const auto& s = record.stops[i];
    auto c = color::parse_hex(s.color);
    if (!c) return std::unexpected(fmt::format("'{}' is not a colour (#RRGGBB or #RRGGBBAA)", s.color));
    stops.emplace_back(s.pos, *c);
  }
  return CustomRamp::build(record.name, record.kind, std::move(stops));
}

Rgba Ramp::color_at(double t) const {
  t = clamp_t(t);
  if (auto b = std::get_if<BuiltInRamp>(&v)) {
    const auto& tab = ramp_tables::table(*b);
    if (*b == BuiltInRamp::Harbour) {
      auto idx = static_cast<size_t>(std::round(double(tab.colours.size() - 1) * t));
      return opaque(tab.colours[std::min(idx, tab.colours.size() - 1)]);
    }
    if (!tab.upper.empty()) {
      return t < 0.5 ? even_table(tab.colours, 2 * t) : even_table(tab.upper, 2 * t - 1);
    }
    return even_table(tab.colours, t);
  }
  if (auto p = std::get_if<PaletteRamp>(&v))
    return palette_at(palettes::kPalettes[p->index % palettes::kPalettes.size()], t);
  return custom_at(std::get<CustomRamp>(v), t);
}

Rgba Ramp::categorical_color(uint64_t i, uint64_t n) const {
  if (auto b = std::get_if<BuiltInRamp>(&v); b && *b == BuiltInRamp::Harbour) {
    const auto& cols = ramp_tables::table(*b).colours;
    return opaque(cols[i % cols.size()]);
  }
  if (auto p = std::get_if<PaletteRamp>(&v)) {
    const auto& pal = palettes::kPalettes[p->index % palettes::kPalettes.size()];
    if (pal.kind == RampKind::Qualitative && !pal.stops.empty())
      return stop_colour(pal.stops[i % pal.stops.size()]);
  }
  if (auto c = std::get_if<CustomRamp>(&v)) {
    if (c->stops.size() == n || c->kind == RampKind::Qualitative) {
      if (c->stops.empty()) return kGrey;
      return c->stops[i % c->stops.size()].color;
    }
  }
  if (n >= 2) return color_at(double(i) / double(n - 1));
  return color_at(0.6);
}

nlohmann::ordered_json Ramp::to_json() const {
  if (std::holds_alternative<BuiltInRamp>(v)) return name();
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  if (std::holds_alternative<PaletteRamp>(v)) {
    o["Matplotlib"] = name();
  } else {
    o["Custom"] = std::get<CustomRamp>(v).write();
  }
  return o;
}

std::expected<Ramp, std::string> Ramp::from_json(const nlohmann::json& j) {
  if (j.is_string()) {
    const auto& s = j.get_ref<const std::string&>();
    for (auto b : BUILT_IN)
      if (ramp_tables::table(b).name == s) return Ramp(b);
    return std::unexpected(fmt::format("unknown colour ramp '{}'", s));
  }
  if (j.is_object() && j.size() == 1) {
    auto it = j.begin();
    const std::string& key = it.key();
    const nlohmann::json& val = it.value();
    if (key == "Matplotlib" && val.is_string()) {
      const auto& s = val.get_ref<const std::string&>();
      for (size_t i = 0; i < palettes::kPalettes.size(); ++i)
        if (palettes::kPalettes[i].name == s) return Ramp(PaletteRamp{static_cast<uint8_t>(i)});
      return std::unexpected(fmt::format("unknown colour palette '{}'", s));
    }
    if (key == "Custom") {
      auto rec = CustomRampFile::from_value(val);
      if (!rec) return std::unexpected(rec.error());
      auto ramp = from_stops(std::move(*rec));
      if (!ramp) return std::unexpected(ramp.error());
      return Ramp(std::move(*ramp));
    }
  }
  return std::unexpected(std::string("a colour ramp is a ramp name, {\"Matplotlib\": name} or {\"Custom\": ramp}"));
}

}  // namespace tolvane::map
