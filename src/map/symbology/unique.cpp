#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "data/number.hpp"
#include "data/text.hpp"
#include "map/symbology/class_colours.hpp"
#include "map/symbology/class_expression.hpp"
#include "map/symbology/renderer.hpp"
#include "data/utf8.hpp"

namespace tolvane::map {
namespace {

using data::GeometryKind;
namespace number = data::number;

bool takes_part(const data::Mask& mask, size_t i) { return i >= mask.size() || mask[i] != 0; }

bool counts_for_order(std::string_view v) { return !v.empty() && v != "<Null>"; }

bool decimal_less(const std::string& a, const std::string& b) {
  return number::compare_decimals(a, number::decimal_parts(a), b, number::decimal_parts(b)) < 0;
}

struct DecimalLess {
  bool operator()(const std::string& a, const std::string& b) const { return decimal_less(a, b); }
};

// At most `limit` values with their weight sums; what falls past the largest is left out.
template <typename Less>
struct Bounded {
  std::map<std::string, uint64_t, Less> values;
  uint64_t left_out = 0;
  size_t limit;

  void add(const std::string& v, uint64_t w) {
    if (values.size() >= limit && !values.empty() && Less{}(std::prev(values.end())->first, v)) {
      left_out += w;
      return;
    }
    values[v] += w;
    if (values.size() > limit) {
      auto last = std::prev(values.end());
      left_out += last->second;
      values.erase(last);
    }
  }
};

UniqueRenderer coloured(std::vector<std::string> values, const Ramp& ramp, const Symbol& base,
                        GeometryKind kind) {
  UniqueRenderer r;
  size_t n = values.size();
  r.classes.reserve(n);
  for (size_t i = 0; i < n; ++i)
    r.classes.emplace_back(std::move(values[i]),
                           symbology::apply_class_colour(base, ramp.categorical_color(i, n), kind));
  r.other = symbology::other_values_symbol(base, kind);
  r.ramp = ramp;
  return r;
}

// Lower case for sorting labels: ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic capitals.
std::string lower_for_sort(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t n = data::utf8::seq_len(s, i);
    uint32_t cp = static_cast<unsigned char>(s[i]);
    if (n == 2) cp = ((cp & 0x1F) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3F);
    if (n == 1 || n == 2) {
      uint32_t lo = cp;
      if (cp >= 'A' && cp <= 'Z') lo = cp + 32;
      else if (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) lo = cp + 32;
      else if (cp >= 0x100 && cp <= 0x17F && cp % 2 == 0 && cp != 0x130 && cp != 0x138) lo = cp + 1;
      else if (cp >= 0x391 && cp <= 0x3A9 && cp != 0x3A2) lo = cp + 32;
      else if (cp >= 0x410 && cp <= 0x42F) lo = cp + 32;
      else if (cp >= 0x400 && cp <= 0x40F) lo = cp + 80;
      if (lo < 0x80) {
        out += static_cast<char>(lo);
      } else {
        out += static_cast<char>(0xC0 | (lo >> 6));
        out += static_cast<char>(0x80 | (lo & 0x3F));
      }
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  return out;
}

}  // namespace

std::expected<UniqueBuild, std::string> Renderer::unique_values_for_field(
    const data::Dataset& table, const data::Mask& mask, std::string_view field, const Ramp& ramp,
    const Symbol& base) {
  auto f = symbology::find_field(table, field);
  if (!f) return std::unexpected(fmt::format("no field named '{}'", field));
  auto dv = table.distinct_values(*f, mask, 64);
  std::vector<std::string> values;
  values.reserve(dv.values.size());
  for (auto& [text, count] : dv.values) values.push_back(std::move(text));
  UniqueRenderer r = coloured(std::move(values), ramp, base, table.geometry_type);
  r.field = table.fields[*f].name;
  return UniqueBuild{Renderer{std::move(r)}, dv.others, dv.numeric};
}

std::expected<UniqueBuild, std::string> Renderer::unique_values_for_expression(
    const data::Dataset& table, const data::Mask& mask, std::string_view expression,
    const Ramp& ramp, const Symbol& base, uint32_t class_limit) {
  size_t limit = std::clamp<uint32_t>(class_limit, 1, 200);
  std::string_view text = data::text::trim(expression);
  if (data::utf8::char_count(text) > 10000)
    return std::unexpected(fmt::format("the expression is longer than {} characters", 10000));
  auto parsed = symbology::parse_class_expression(text, table);
  if (!parsed) return std::unexpected(parsed.error());
  Bounded<DecimalLess> numeric{{}, 0, limit};
  Bounded<std::less<std::string>> texts{{}, 0, limit};
  bool non_number = false, any_number = false;
  for (size_t i = 0; i < table.size(); ++i) {
    if (!takes_part(mask, i)) continue;
    auto v = symbology::class_expression_text(**parsed, table, i, std::nullopt);
    if (!v) continue;
    uint64_t w = table.features()[i].geometry ? 1 : 0;
    if (counts_for_order(*v)) {
      if (number::decimal_parts(*v).kind == number::DecimalKind::NotANumber) {
        non_number = true;
        numeric.values.clear();
      } else {
        any_number = true;
      }
    }
    if (!non_number) numeric.add(*v, w);
    texts.add(*v, w);
  }
  bool use_numeric = !non_number && any_number;
  std::vector<std::string> values;
  uint64_t left_out;
  if (use_numeric) {
    for (auto& [k, w] : numeric.values) values.push_back(k);
    left_out = numeric.left_out;
  } else {
    for (auto& [k, w] : texts.values) values.push_back(k);
    left_out = texts.left_out;
  }
  UniqueRenderer r = coloured(std::move(values), ramp, base, table.geometry_type);
  r.expression = std::string(text);
  return UniqueBuild{Renderer{std::move(r)}, left_out, use_numeric};
}

void Renderer::recolor(const Ramp& ramp, GeometryKind kind) {
  if (auto u = std::get_if<UniqueRenderer>(&v)) {
    size_t n = u->classes.size();
    for (size_t i = 0; i < n; ++i)
      u->classes[i].second = symbology::apply_class_colour(u->classes[i].second, ramp.categorical_color(i, n), kind);
    u->ramp = ramp;
  } else if (auto g = std::get_if<GraduatedRenderer>(&v)) {
    size_t n = g->symbols.size();
    for (size_t i = 0; i < n; ++i)
      g->symbols[i] = symbology::apply_class_colour(g->symbols[i], ramp.categorical_color(i, n), kind);
    g->ramp = ramp;
  }
}

void Renderer::keep_hand_edits(const Renderer& previous, GeometryKind kind) {
  if (auto u = std::get_if<UniqueRenderer>(&v)) {
    auto p = std::get_if<UniqueRenderer>(&previous.v);
    if (!p || p->field != u->field || p->expression != u->expression) return;
    u->other_strokes = p->other_strokes;
    u->other_fills = p->other_fills;
    u->other_label = p->other_label;
    bool same_ramp = p->ramp == u->ramp;
    for (auto& [value, sym] : u->classes) {
      if (auto it = p->class_labels.find(value); it != p->class_labels.end()) u->class_labels[value] = it->second;
      if (auto it = p->class_strokes.find(value); it != p->class_strokes.end()) u->class_strokes[value] = it->second;
      if (auto it = p->class_fills.find(value); it != p->class_fills.end()) u->class_fills[value] = it->second;
      if (!same_ramp) continue;
      for (size_t pi = 0; pi < p->classes.size(); ++pi) {
        if (p->classes[pi].first != value) continue;
        Rgba built = p->ramp.categorical_color(pi, p->classes.size());
        sym = Symbol::keep_hand_colours(sym, p->classes[pi].second, built, kind);
        break;
      }
    }
    if (same_ramp) u->other = Symbol::keep_hand_colours(u->other, p->other, rgb(0xB0B0B0), kind);
    return;
  }
  if (auto g = std::get_if<GraduatedRenderer>(&v)) {
    auto p = std::get_if<GraduatedRenderer>(&previous.v);
    if (!p || p->field != g->field || p->breaks != g->breaks || p->min != g->min) return;
    g->class_labels = p->class_labels;
    g->class_strokes = p->class_strokes;
    g->class_fills = p->class_fills;
    if (p->ramp == g->ramp && p->symbols.size() == g->symbols.size()) {
      size_t n = g->symbols.size();
      for (size_t i = 0; i < n; ++i)
        g->symbols[i] = Symbol::keep_hand_colours(g->symbols[i], p->symbols[i], g->ramp.categorical_color(i, n), kind);
    }
  }
}

std::string Renderer::unique_class_label(std::string_view value) const {
  if (auto u = std::get_if<UniqueRenderer>(&v)) {
    if (auto it = u->class_labels.find(std::string(value)); it != u->class_labels.end()) return it->second;
  }
  return std::string(value);
}

std::vector<size_t> Renderer::unique_display_order() const {
  auto u = std::get_if<UniqueRenderer>(&v);
  if (!u) return {};
  std::vector<size_t> order(u->classes.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  bool any = false, all = true;
  for (const auto& [value, sym] : u->classes) {
    if (!counts_for_order(value)) continue;
    if (number::decimal_parts(value).kind == number::DecimalKind::NotANumber)
      all = false;
    else
      any = true;
  }
  if (any && all) {
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      return decimal_less(u->classes[a].first, u->classes[b].first);
    });
    return order;
  }
  std::vector<std::string> keys;
  keys.reserve(order.size());
  for (const auto& [value, sym] : u->classes) keys.push_back(lower_for_sort(unique_class_label(value)));
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keys[a] < keys[b]; });
  return order;
}

}  // namespace tolvane::map
