#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "data/text.hpp"
#include "map/symbology/class_colours.hpp"
#include "map/symbology/class_expression.hpp"
#include "map/symbology/colour.hpp"
#include "map/symbology/renderer.hpp"
#include "data/utf8.hpp"

namespace tolvane::map {

using data::GeometryKind;

namespace symbology {

Symbol apply_class_colour(Symbol s, Rgba c, GeometryKind kind) {
  switch (kind) {
    case GeometryKind::Polygon:
      s.fill = Rgba{c.r, c.g, c.b, s.fill.a};
      s.stroke = color::shade(c, 0.6);
      break;
    case GeometryKind::Polyline:
      s.fill = c;
      s.stroke = c;
      break;
    default:
      s.fill = c;
      break;
  }
  return s;
}

Symbol other_values_symbol(Symbol s, GeometryKind kind) {
  switch (kind) {
    case GeometryKind::Polygon:
      s.fill = rgb(0xB0B0B0, s.fill.a);
      s.stroke = rgb(0x6A6A6A);
      break;
    case GeometryKind::Polyline:
      s.fill = rgb(0xB0B0B0);
      s.stroke = rgb(0xB0B0B0);
      break;
    default:
      s.fill = rgb(0xB0B0B0);
      break;
  }
  return s;
}

Symbol default_graduated_symbol(GeometryKind kind) {
  switch (kind) {
    case GeometryKind::Point: return Symbol{rgb(0x4A90D9), rgb(0xFFFFFF), 1.0f, 7.0f, {}};
    case GeometryKind::Polyline: return Symbol{rgb(0x4A90D9), rgb(0x4A90D9), 1.6f, 0.0f, {}};
    default: return Symbol{rgb(0x4A90D9, 170), rgb(0x2C5682), 0.7f, 0.0f, {}};
  }
}

Rgba derived_outline(Rgba f) { return Rgba{color::channel(f.r * 0.6), color::channel(f.g * 0.6), color::channel(f.b * 0.6), 255}; }

std::optional<size_t> find_field(const data::Dataset& table, std::string_view name) {
  for (size_t i = 0; i < table.fields.size(); ++i)
    if (data::text::iequals_ascii(table.fields[i].name, name)) return i;
  return std::nullopt;
}

const data::Value& value_of(const data::Dataset& table, size_t feature, size_t field) {
  static const data::Value null_value;
  const auto& rows = table.features();
  if (feature >= rows.size() || field >= rows[feature].attrs.size()) return null_value;
  return rows[feature].attrs[field];
}

std::optional<double> number_of(const data::Value& v) { return v.is_number(); }

std::string class_key_error(const Renderer& r) {
  if (std::holds_alternative<UniqueRenderer>(r.v))
    return "Unique Values classes are named by their value, not by number";
  if (std::holds_alternative<GraduatedRenderer>(r.v))
    return "Graduated Colors classes are numbered from 0, the lowest";
  return "only Unique Values and Graduated Colors have classes to style";
}

}  // namespace symbology

Symbol Symbol::keep_hand_colours(Symbol fresh, const Symbol& earlier, Rgba built, GeometryKind kind) {
  auto same_rgb = [](Rgba a, Rgba b) { return a.r == b.r && a.g == b.g && a.b == b.b; };
  switch (kind) {
    case GeometryKind::Polygon:
      if (same_rgb(earlier.fill, built)) {
        fresh.fill.a = earlier.fill.a;
      } else {
        fresh.fill = earlier.fill;
        fresh.stroke = symbology::derived_outline(earlier.fill);
      }
      if (earlier.stroke != symbology::derived_outline(earlier.fill)) fresh.stroke = earlier.stroke;
      break;
    case GeometryKind::Polyline:
      if (earlier.fill != built) {
        fresh.fill = earlier.fill;
        fresh.stroke = earlier.fill;
      }
      if (earlier.stroke != earlier.fill) fresh.stroke = earlier.stroke;
      break;
    default:
      if (earlier.fill != built) fresh.fill = earlier.fill;
      fresh.stroke = earlier.stroke;
      break;
  }
  return fresh;
}

namespace text {

std::string clean_class_label(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size();) {
    size_t n = data::utf8::seq_len(in, i);
    unsigned char c = static_cast<unsigned char>(in[i]);
    bool control = (n == 1 && (c < 32 || c == 127)) ||
                   (n == 2 && c == 0xC2 && static_cast<unsigned char>(in[i + 1]) <= 0x9F);
    if (control)
      out += ' ';
    else
      out.append(in.substr(i, n));
    i += n;
  }
  std::string_view t = data::text::trim(out);
  t = data::text::trim(data::utf8::first_chars(t, 200));
  return std::string(t);
}

}  // namespace text

Symbol Renderer::class_symbol(const data::Dataset& table, size_t feature, ClassMatch m) const {
  if (auto s = std::get_if<SingleRenderer>(&v)) return s->symbol;
  if (auto u = std::get_if<UniqueRenderer>(&v)) {
    if (m.kind == ClassMatch::Kind::Class && m.index < u->classes.size()) return u->classes[m.index].second;
    return u->other;
  }
  if (auto g = std::get_if<GraduatedRenderer>(&v)) {
    Symbol first = g->symbols.empty() ? symbology::default_graduated_symbol(table.geometry_type)
                                      : g->symbols.front();
    if (m.kind == ClassMatch::Kind::Class)
      return m.index < g->symbols.size() ? g->symbols[m.index] : first;
    first.fill = rgb(0xC8C8C8, 140);
    return first;
  }
  const auto& p = std::get<ProportionalRenderer>(v);
  Symbol s = p.base;
  auto f = symbology::find_field(table, p.field);
  if (!f) return s;
  auto n = symbology::number_of(symbology::value_of(table, feature, *f));
  if (!n) return s;
  double t;
  if (p.min >= p.max) {
    t = std::sqrt(0.5);
  } else {
    double r = (*n - p.min) / (p.max - p.min);
    t = std::sqrt(std::clamp(std::isnan(r) ? 0.0 : r, 0.0, 1.0));
  }
  s.size = static_cast<float>(double(p.min_size) + (double(p.max_size) - double(p.min_size)) * t);
  return s;
}

ClassMatch Renderer::class_of_feature(const data::Dataset& table, size_t feature) const {
  if (auto u = std::get_if<UniqueRenderer>(&v); u && u->expression) {
    // Parsed on every call; loops over many features compile once and use match_class.
    auto compiled = symbology::compile_class_expression(*u, table);
    return match_class(table, feature, compiled.get());
  }
  return match_class(table, feature, nullptr);
}

namespace {

template <typename K, typename T>
const std::vector<T>* non_empty(const std::map<K, std::vector<T>>& m, const K& key) {
  auto it = m.find(key);
  return it == m.end() || it->second.empty() ? nullptr : &it->second;
}

template <typename T>
const std::vector<T>* non_empty(const std::vector<T>& list) {
  return list.empty() ? nullptr : &list;
}

// The class's own strokes and fills for a match (null when it has none).
std::pair<const std::vector<LineStroke>*, const std::vector<FillLayer>*> class_lists(
    const Renderer& r, ClassMatch m) {
  if (auto u = std::get_if<UniqueRenderer>(&r.v)) {
    if (m.kind == ClassMatch::Kind::Class && m.index < u->classes.size()) {
      const auto& key = u->classes[m.index].first;
      return {non_empty(u->class_strokes, key), non_empty(u->class_fills, key)};
    }
    if (m.kind == ClassMatch::Kind::None) return {nullptr, nullptr};
    return {non_empty(u->other_strokes), non_empty(u->other_fills)};
  }
  if (auto g = std::get_if<GraduatedRenderer>(&r.v)) {
    if (m.kind != ClassMatch::Kind::Class) return {nullptr, nullptr};
    uint64_t key = m.index;
    return {non_empty(g->class_strokes, key), non_empty(g->class_fills, key)};
  }
  return {nullptr, nullptr};
}

}  // namespace

std::pair<Symbol, const std::vector<LineStroke>*> Renderer::class_symbol_and_strokes(
    const data::Dataset& table, size_t feature) const {
  auto m = class_of_feature(table, feature);
  return {class_symbol(table, feature, m), class_lists(*this, m).first};
}

const std::vector<FillLayer>* Renderer::class_fills_of_feature(const data::Dataset& table,
                                                               size_t feature) const {
  return class_lists(*this, class_of_feature(table, feature)).second;
}

const std::vector<LineStroke>* Renderer::class_strokes_of_feature(const data::Dataset& table,
                                                                  size_t feature) const {
  return class_lists(*this, class_of_feature(table, feature)).first;
}

ClassStyle Renderer::class_style(const data::Dataset& table, size_t feature) const {
  auto m = class_of_feature(table, feature);
  auto [strokes, fills] = class_lists(*this, m);
  return ClassStyle{class_symbol(table, feature, m), strokes, fills};
}

ClassStyle Renderer::class_style_compiled(const data::Dataset& table, size_t feature,
                                          const data::query::Expression* compiled) const {
  auto m = match_class(table, feature, compiled);
  auto [strokes, fills] = class_lists(*this, m);
  return ClassStyle{class_symbol(table, feature, m), strokes, fills};
}

Symbol Renderer::feature_symbol(const data::Dataset& table, size_t feature) const {
  return class_symbol(table, feature, class_of_feature(table, feature));
}

Symbol Renderer::representative_symbol() const {
  if (auto s = std::get_if<SingleRenderer>(&v)) return s->symbol;
  if (auto u = std::get_if<UniqueRenderer>(&v))
    return u->classes.empty() ? u->other : u->classes.front().second;
  if (auto g = std::get_if<GraduatedRenderer>(&v)) {
    if (!g->symbols.empty()) return g->symbols.back();
    return Symbol{rgb(0x4A90D9, 170), rgb(0x2C5682), 0.7f, 0.0f, {}};
  }
  return std::get<ProportionalRenderer>(v).base;
}

std::expected<void, std::string> Renderer::set_class_strokes(const ClassKey& key,
                                                            std::vector<LineStroke> strokes) {
  if (strokes.size() > 16) return std::unexpected(fmt::format("at most {} strokes", 16));
  for (auto& s : strokes) s = LineStroke::clamp(std::move(s));
  if (auto u = std::get_if<UniqueRenderer>(&v)) {
    if (key.kind == ClassKey::Kind::Other) {
      u->other_strokes = std::move(strokes);
      return {};
    }
    if (key.kind != ClassKey::Kind::Value) return std::unexpected(symbology::class_key_error(*this));
    auto it = std::find_if(u->classes.begin(), u->classes.end(),
                           [&](const auto& c) { return c.first == key.value; });
    if (it == u->classes.end())
      return std::unexpected(fmt::format("no class with the value '{}'", key.value));
    if (strokes.empty())
      u->class_strokes.erase(key.value);
    else
      u->class_strokes[key.value] = std::move(strokes);
    return {};
  }
  if (auto g = std::get_if<GraduatedRenderer>(&v)) {
    if (key.kind != ClassKey::Kind::Index) return std::unexpected(symbology::class_key_error(*this));
    size_t n = g->symbols.size();
    if (key.index >= n)
      return std::unexpected(fmt::format("no class {}: this renderer has {} (0 to {})", key.index, n,
                                         n == 0 ? 0 : n - 1));
    if (strokes.empty())
      g->class_strokes.erase(key.index);
    else
      g->class_strokes[key.index] = std::move(strokes);
    return {};
  }
  return std::unexpected(symbology::class_key_error(*this));
}

}  // namespace tolvane::map
