#include "map/symbology/fill.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "map/symbology/colour.hpp"
#include "map/symbology/json_strict.hpp"

namespace tolvane::map {
namespace {

using nlohmann::json;
using ojson = nlohmann::ordered_json;
template <typename T>
using Result = std::expected<T, std::string>;

std::string err_type(const json& j, std::string_view want) { return json_strict::invalid_type(j, want); }

Result<float> read_f32(const json& j) {
  if (!j.is_number()) return std::unexpected(err_type(j, "f32"));
  return static_cast<float>(j.get<double>());
}

Result<bool> read_bool(const json& j) {
  if (!j.is_boolean()) return std::unexpected(err_type(j, "a boolean"));
  return j.get<bool>();
}

Result<std::array<float, 2>> read_pair(const json& j) {
  if (!j.is_array()) return std::unexpected(err_type(j, "a tuple of size 2"));
  if (j.size() != 2) return std::unexpected(fmt::format("invalid length {}, expected a tuple of size 2", j.size()));
  auto a = read_f32(j[0]);
  if (!a) return std::unexpected(a.error());
  auto b = read_f32(j[1]);
  if (!b) return std::unexpected(b.error());
  return std::array<float, 2>{*a, *b};
}

Result<Rgba> read_rgba(const json& j) {
  if (auto c = color::from_json(j)) return *c;
  return std::unexpected(err_type(j, "an array of four integers 0 to 255"));
}

Result<std::optional<Rgba>> read_opt_rgba(const json& j) {
  if (j.is_null()) return std::optional<Rgba>{};
  auto c = read_rgba(j);
  if (!c) return std::unexpected(c.error());
  return std::optional<Rgba>{*c};
}

Result<uint8_t> read_blur(const json& j) {
  if (j.is_number_unsigned() && j.get<uint64_t>() <= 255) return static_cast<uint8_t>(j.get<uint64_t>());
  if (j.is_number_integer() && j.get<int64_t>() >= 0 && j.get<int64_t>() <= 255)
    return static_cast<uint8_t>(j.get<int64_t>());
  return std::unexpected(err_type(j, "u8"));
}

// An enum of three named variants: its text, its number, or {text: null | {}}.
template <typename E>
Result<E> read_choice(const json& j, const std::array<std::string_view, 3>& names, std::string_view what) {
  const json* tag = &j;
  json key;
  if (j.is_object()) {
    if (j.size() != 1) return std::unexpected(err_type(j, what));
    auto it = j.begin();
    const json& content = it.value();
    if (!(content.is_null() || (content.is_object() && content.empty())))
      return std::unexpected(err_type(content, "unit variant"));
    key = it.key();
    tag = &key;
  }
  if (tag->is_string()) {
    const auto& s = tag->get_ref<const std::string&>();
    for (size_t i = 0; i < 3; ++i)
      if (names[i] == s) return static_cast<E>(i);
    return std::unexpected(fmt::format("unknown variant `{}`, expected one of `{}`, `{}`, `{}`", s,
                                       names[0], names[1], names[2]));
  }
  if (tag->is_number_integer() && tag->get<int64_t>() >= 0 && tag->get<int64_t>() <= 2)
    return static_cast<E>(tag->get<int64_t>());
  return std::unexpected(err_type(*tag, what));
}

constexpr std::array<std::string_view, 3> kShapes = {"linear", "radial", "conical"};
constexpr std::array<std::string_view, 3> kSpreads = {"pad", "reflect", "repeat"};

Result<GradientPoint> read_point(const json& j) {
  if (j.is_string() && j.get_ref<const std::string&>() == "centroid") return GradientPoint{true, 0, 0};
  if (j.is_array() && j.size() == 2 && j[0].is_number() && j[1].is_number())
    return GradientPoint{false, static_cast<float>(j[0].get<double>()), static_cast<float>(j[1].get<double>())};
  return std::unexpected(std::string("data did not match any variant of untagged enum GradientPoint"));
}

Result<FillStops> read_stops(const json& j) {
  if (!j.is_array()) return std::unexpected(err_type(j, "a sequence"));
  std::vector<Stop> stops;
  for (const auto& e : j) {
    const json* at = nullptr;
    const json* col = nullptr;
    if (e.is_object()) {
      if (auto it = e.find("at"); it != e.end()) at = &*it;
      if (auto it = e.find("color"); it != e.end()) col = &*it;
      if (!at) return std::unexpected(std::string("missing field `at`"));
      if (!col) return std::unexpected(std::string("missing field `color`"));
    } else if (e.is_array()) {
      if (e.size() != 2) return std::unexpected(fmt::format("invalid length {}, expected struct Stop with 2 elements", e.size()));
      at = &e[0];
      col = &e[1];
    } else {
      return std::unexpected(err_type(e, "struct Stop"));
    }
    auto a = read_f32(*at);
    if (!a) return std::unexpected(a.error());
    auto c = read_rgba(*col);
    if (!c) return std::unexpected(c.error());
    stops.push_back(Stop{*a, *c});
  }
  return FillStops::from_stops(std::move(stops));
}

// Looks a variant's fields up by name (object form) or by place (array form).
struct Fields {
  const json& j;
  bool array;
  std::span<const std::string_view> names;

  const json* get(size_t i) const {
    if (array) return i + 1 < j.size() ? &j[i + 1] : nullptr;
    auto it = j.find(std::string(names[i]));
    return it == j.end() ? nullptr : &*it;
  }
};

#define TOLVANE_READ(expr, target)           \
  do {                                       \
    auto r_ = (expr);                        \
    if (!r_) return std::unexpected(r_.error()); \
    target = *r_;                            \
  } while (0)

constexpr std::string_view kHatchFields[] = {"angle", "spacing", "width", "offset"};
constexpr std::string_view kDotsFields[] = {"marker", "size", "outline", "outlineWidth",
                                            "spacing", "displacement", "offset"};
constexpr std::string_view kGradientFields[] = {"shape", "color2", "stops", "discrete", "from",
                                                "to", "spread", "angle", "inView"};
constexpr std::string_view kBurstFields[] = {"color2", "stops", "discrete", "distance", "blur",
                                             "ignoreRings"};

Result<FillPattern> read_variant(std::string_view kind, const json& j, bool array) {
  auto check_len = [&](size_t nfields) -> Result<void> {
    if (array && j.size() > nfields + 1)
      return std::unexpected(fmt::format("invalid length {}, expected fewer elements in array", j.size()));
    return {};
  };
  if (kind == "solid") {
    if (auto c = check_len(0); !c) return std::unexpected(c.error());
    return FillPattern{SolidFill{}};
  }
  if (kind == "hatch") {
    if (auto c = check_len(4); !c) return std::unexpected(c.error());
    Fields f{j, array, kHatchFields};
    HatchFill h;
    float* slots[] = {&h.angle, &h.spacing, &h.width, &h.offset};
    for (size_t i = 0; i < 4; ++i)
      if (auto v = f.get(i)) TOLVANE_READ(read_f32(*v), *slots[i]);
    return FillPattern{h};
  }
  if (kind == "dots") {
    if (auto c = check_len(7); !c) return std::unexpected(c.error());
    Fields f{j, array, kDotsFields};
    DotsFill d;
    if (auto v = f.get(0)) TOLVANE_READ(MarkerShape::from_json(*v), d.marker);
    if (auto v = f.get(1)) TOLVANE_READ(read_f32(*v), d.size);
    if (auto v = f.get(2)) TOLVANE_READ(read_opt_rgba(*v), d.outline);
    if (auto v = f.get(3)) TOLVANE_READ(read_f32(*v), d.outline_width);
    if (auto v = f.get(4)) TOLVANE_READ(read_pair(*v), d.spacing);
    if (auto v = f.get(5)) TOLVANE_READ(read_pair(*v), d.displacement);
    if (auto v = f.get(6)) TOLVANE_READ(read_pair(*v), d.offset);
    return FillPattern{d};
  }
  if (kind == "gradient") {
    if (auto c = check_len(9); !c) return std::unexpected(c.error());
    Fields f{j, array, kGradientFields};
    GradientFill g;
    if (auto v = f.get(0)) TOLVANE_READ(read_choice<GradientShape>(*v, kShapes, "enum GradientShape"), g.shape);
    if (auto v = f.get(1)) TOLVANE_READ(read_rgba(*v), g.color2);
    if (auto v = f.get(2)) TOLVANE_READ(read_stops(*v), g.stops);
    if (auto v = f.get(3)) TOLVANE_READ(read_bool(*v), g.discrete);
    if (auto v = f.get(4)) TOLVANE_READ(read_point(*v), g.from);
    if (auto v = f.get(5)) TOLVANE_READ(read_point(*v), g.to);
    if (auto v = f.get(6)) TOLVANE_READ(read_choice<GradientSpread>(*v, kSpreads, "enum GradientSpread"), g.spread);
    if (auto v = f.get(7)) TOLVANE_READ(read_f32(*v), g.angle);
    if (auto v = f.get(8)) TOLVANE_READ(read_bool(*v), g.in_view);
    return FillPattern{g};
  }
  if (kind == "shapeburst") {
    if (auto c = check_len(6); !c) return std::unexpected(c.error());
    Fields f{j, array, kBurstFields};
    ShapeburstFill s;
    if (auto v = f.get(0)) TOLVANE_READ(read_rgba(*v), s.color2);
    if (auto v = f.get(1)) TOLVANE_READ(read_stops(*v), s.stops);
    if (auto v = f.get(2)) TOLVANE_READ(read_bool(*v), s.discrete);
    if (auto v = f.get(3)) {
      if (v->is_null()) {
        s.distance.reset();
      } else {
        TOLVANE_READ(read_f32(*v), s.distance);
      }
    }
    if (auto v = f.get(4)) TOLVANE_READ(read_blur(*v), s.blur);
    if (auto v = f.get(5)) TOLVANE_READ(read_bool(*v), s.ignore_rings);
    return FillPattern{s};
  }
  return std::unexpected(fmt::format(
      "unknown variant `{}`, expected one of `solid`, `hatch`, `dots`, `gradient`, `shapeburst`", kind));
}

#undef TOLVANE_READ

ojson f32_json(float v) { return std::isfinite(v) ? ojson(static_cast<double>(v)) : ojson(nullptr); }
ojson pair_json(const std::array<float, 2>& p) { return ojson::array({f32_json(p[0]), f32_json(p[1])}); }
ojson rgba_json(Rgba c) { return ojson::array({c.r, c.g, c.b, c.a}); }
ojson point_json(const GradientPoint& p) {
  if (p.centroid) return "centroid";
  return ojson::array({f32_json(p.x), f32_json(p.y)});
}
ojson stops_json(const FillStops& s) {
  ojson arr = ojson::array();
  for (const auto& st : s.view()) {
    ojson o = ojson::object();
    o["at"] = f32_json(st.at);
    o["color"] = rgba_json(st.color);
    arr.push_back(std::move(o));
  }
  return arr;
}

float clamp_nan(float v, float lo, float hi, float nan_value) {
  if (std::isnan(v)) return nan_value;
  return std::min(std::max(v, lo), hi);
}

float angle_into_circle(float v) {
  if (!std::isfinite(v)) return 0;
  float r = std::fmod(v, 360.0f);
  if (r < 0) r += 360.0f;
  if (r >= 360.0f) r = 0;
  return r;
}

float displacement_into(float d, float spacing) {
  if (!std::isfinite(d)) return 0;
  float r = std::fmod(d, spacing);
  if (r < 0) r += spacing;
  if (r >= spacing) r = 0;
  return r;
}

GradientPoint clamp_point(GradientPoint p) {
  if (p.centroid) return p;
  p.x = clamp_nan(p.x, -10, 10, 0.5f);
  p.y = clamp_nan(p.y, -10, 10, 0.5f);
  return p;
}

}  // namespace

FillStops FillStops::from_stops(std::vector<Stop> stops) {
  FillStops out;
  for (const auto& s : stops) {
    if (!std::isfinite(s.at)) continue;
    if (out.count == 16) break;
    out.items[out.count++] = Stop{std::min(std::max(s.at, 0.0f), 1.0f), s.color};
  }
  std::stable_sort(out.items.begin(), out.items.begin() + out.count,
                   [](const Stop& a, const Stop& b) { return a.at < b.at; });
  return out;
}

std::vector<FillStops::Entry> FillStops::with_ends(Rgba start, Rgba end, const FillStops& stops,
                                                   bool discrete) {
  std::vector<Entry> list;
  list.reserve(stops.count + 2);
  list.emplace_back(0.0f, start);
  for (const auto& s : stops.view()) list.emplace_back(s.at, s.color);
  list.emplace_back(1.0f, end);
  if (!discrete) return list;
  std::vector<Entry> steps;
  steps.reserve(list.size() * 2);
  for (size_t i = 0; i + 1 < list.size(); ++i) {
    steps.push_back(list[i]);
    steps.emplace_back(list[i + 1].first, list[i].second);
  }
  steps.push_back(list.back());
  return steps;
}

Rgba FillStops::color_at(std::span<const Entry> e, float x) {
  x = std::isfinite(x) ? std::min(std::max(x, 0.0f), 1.0f) : 0.0f;
  if (e.empty()) return Rgba{0, 0, 0, 0};
  if (e.front().first > x) return e.front().second;
  for (size_t k = 1; k < e.size(); ++k) {
    if (e[k].first > x) {
      float d = e[k].first - e[k - 1].first;
      float w = d > 0 ? (x - e[k - 1].first) / d : 1.0f;
      Rgba a = e[k - 1].second, b = e[k].second;
      auto mix = [w](uint8_t p, uint8_t q) {
        return color::channel(static_cast<float>(p) + (static_cast<float>(q) - static_cast<float>(p)) * w);
      };
      return Rgba{mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b), mix(a.a, b.a)};
    }
  }
  return e.back().second;
}

std::expected<FillPattern, std::string> FillPattern::deserialize(const json& j) {
  if (j.is_object()) {
    auto k = j.find("kind");
    if (k == j.end()) return std::unexpected(std::string("missing field `kind`"));
    if (!k->is_string()) return std::unexpected(err_type(*k, "variant identifier"));
    return read_variant(k->get_ref<const std::string&>(), j, false);
  }
  if (j.is_array()) {
    if (j.empty()) return std::unexpected(std::string("missing field `kind`"));
    if (!j[0].is_string()) return std::unexpected(err_type(j[0], "variant identifier"));
    return read_variant(j[0].get_ref<const std::string&>(), j, true);
  }
  return std::unexpected(err_type(j, "internally tagged enum FillPattern"));
}

ojson FillPattern::to_json() const {
  ojson o = ojson::object();
  std::visit(
      [&](const auto& p) {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, SolidFill>) {
          o["kind"] = "solid";
        } else if constexpr (std::is_same_v<T, HatchFill>) {
          o["kind"] = "hatch";
          o["angle"] = f32_json(p.angle);
          o["spacing"] = f32_json(p.spacing);
          o["width"] = f32_json(p.width);
          o["offset"] = f32_json(p.offset);
        } else if constexpr (std::is_same_v<T, DotsFill>) {
          o["kind"] = "dots";
          o["marker"] = p.marker.to_json();
          o["size"] = f32_json(p.size);
          o["outline"] = p.outline ? rgba_json(*p.outline) : ojson(nullptr);
          o["outlineWidth"] = f32_json(p.outline_width);
          o["spacing"] = pair_json(p.spacing);
          o["displacement"] = pair_json(p.displacement);
          o["offset"] = pair_json(p.offset);
        } else if constexpr (std::is_same_v<T, GradientFill>) {
          o["kind"] = "gradient";
          o["shape"] = std::string(kShapes[static_cast<size_t>(p.shape)]);
          o["color2"] = rgba_json(p.color2);
          o["stops"] = stops_json(p.stops);
          o["discrete"] = p.discrete;
          o["from"] = point_json(p.from);
          o["to"] = point_json(p.to);
          o["spread"] = std::string(kSpreads[static_cast<size_t>(p.spread)]);
          o["angle"] = f32_json(p.angle);
          o["inView"] = p.in_view;
        } else {
          o["kind"] = "shapeburst";
          o["color2"] = rgba_json(p.color2);
          o["stops"] = stops_json(p.stops);
          o["discrete"] = p.discrete;
          o["distance"] = p.distance ? f32_json(*p.distance) : ojson(nullptr);
          o["blur"] = p.blur;
          o["ignoreRings"] = p.ignore_rings;
        }
      },
      v);
  return o;
}

FillLayer FillPattern::clamp(FillLayer layer) {
  std::visit(
      [](auto& p) {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, HatchFill>) {
          p.angle = angle_into_circle(p.angle);
          p.spacing = clamp_nan(p.spacing, 1, 500, 8);
          p.width = clamp_nan(p.width, 0, 50, 1);
          p.offset = clamp_nan(p.offset, -500, 500, 0);
        } else if constexpr (std::is_same_v<T, DotsFill>) {
          for (size_t i = 0; i < 2; ++i) {
            p.spacing[i] = clamp_nan(p.spacing[i], 1, 500, 8);
            p.displacement[i] = displacement_into(p.displacement[i], p.spacing[i]);
            p.offset[i] = clamp_nan(p.offset[i], -500, 500, 0);
          }
          p.size = clamp_nan(p.size, 0, 200, 3);
          p.outline_width = clamp_nan(p.outline_width, 0, 50, 0);
        } else if constexpr (std::is_same_v<T, GradientFill>) {
          p.from = clamp_point(p.from);
          p.to = clamp_point(p.to);
          p.angle = angle_into_circle(p.angle);
        } else if constexpr (std::is_same_v<T, ShapeburstFill>) {
          if (p.distance) {
            if (std::isfinite(*p.distance))
              p.distance = std::min(std::max(*p.distance, 0.0f), 1000.0f);
            else
              p.distance.reset();
          }
          p.blur = std::min<uint8_t>(p.blur, 17);
        }
      },
      layer.pattern.v);
  return layer;
}

std::expected<FillLayer, std::string> FillLayer::deserialize(const json& j) {
  const json* col = nullptr;
  const json* pat = nullptr;
  if (j.is_object()) {
    if (auto it = j.find("color"); it != j.end()) col = &*it;
    if (auto it = j.find("pattern"); it != j.end()) pat = &*it;
  } else if (j.is_array()) {
    if (j.size() > 2)
      return std::unexpected(fmt::format("invalid length {}, expected fewer elements in array", j.size()));
    if (j.size() >= 1) col = &j[0];
    if (j.size() == 2) pat = &j[1];
  } else {
    return std::unexpected(err_type(j, "struct FillLayer"));
  }
  FillLayer out;
  if (col) {
    auto c = read_opt_rgba(*col);
    if (!c) return std::unexpected(c.error());
    out.color = *c;
  }
  if (pat) {
    auto p = FillPattern::deserialize(*pat);
    if (!p) return std::unexpected(p.error());
    out.pattern = std::move(*p);
  }
  return out;
}

ojson FillLayer::to_json() const {
  ojson o = ojson::object();
  o["color"] = color ? rgba_json(*color) : ojson(nullptr);
  o["pattern"] = pattern.to_json();
  return o;
}

std::vector<FillLayer> FillLayer::read_list(const json& arr, size_t limit) {
  std::vector<FillLayer> out;
  if (!arr.is_array()) return out;
  for (const auto& e : arr) {
    if (out.size() >= limit) break;
    if (auto f = deserialize(e)) out.push_back(FillPattern::clamp(std::move(*f)));
  }
  return out;
}

ojson FillLayer::write_list(std::span<const FillLayer> layers) {
  ojson arr = ojson::array();
  for (const auto& l : layers) arr.push_back(l.to_json());
  return arr;
}

bool FillLayer::is_visible(Rgba fallback) const {
  Rgba c = color.value_or(fallback);
  bool shows = c.a != 0;
  return std::visit(
      [&](const auto& p) -> bool {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, SolidFill>) {
          return shows;
        } else if constexpr (std::is_same_v<T, HatchFill>) {
          return shows && p.width > 0;
        } else if constexpr (std::is_same_v<T, DotsFill>) {
          return p.size > 0 && (shows || (p.outline && p.outline->a != 0 && p.outline_width > 0));
        } else {
          if (shows || p.color2.a != 0) return true;
          for (const auto& s : p.stops.view())
            if (s.color.a != 0) return true;
          return false;
        }
      },
      pattern.v);
}

}  // namespace tolvane::map
