#include <fmt/format.h>

#include "map/symbology/colour.hpp"
#include "map/symbology/renderer.hpp"

namespace tolvane::map {
namespace {

using data::GeometryKind;

struct Resolved {
  enum class Kind { UniqueClass, UniqueOther, Graduated } kind;
  size_t index = 0;
};

std::expected<Resolved, std::string> resolve(const Renderer& r, const ClassKey& key) {
  if (auto u = std::get_if<UniqueRenderer>(&r.v)) {
    if (key.kind == ClassKey::Kind::Other) return Resolved{Resolved::Kind::UniqueOther};
    if (key.kind == ClassKey::Kind::Index) return std::unexpected(symbology::class_key_error(r));
    for (size_t i = 0; i < u->classes.size(); ++i)
      if (u->classes[i].first == key.value) return Resolved{Resolved::Kind::UniqueClass, i};
    return std::unexpected(fmt::format("no class with the value '{}'", key.value));
  }
  if (auto g = std::get_if<GraduatedRenderer>(&r.v)) {
    if (key.kind != ClassKey::Kind::Index) return std::unexpected(symbology::class_key_error(r));
    size_t n = g->symbols.size();
    if (key.index >= n)
      return std::unexpected(fmt::format("no class {}: this renderer has {} (0 to {})", key.index, n,
                                         n == 0 ? 0 : n - 1));
    return Resolved{Resolved::Kind::Graduated, static_cast<size_t>(key.index)};
  }
  return std::unexpected(symbology::class_key_error(r));
}

Symbol& symbol_of(Renderer& r, const Resolved& c) {
  if (auto u = std::get_if<UniqueRenderer>(&r.v))
    return c.kind == Resolved::Kind::UniqueOther ? u->other : u->classes[c.index].second;
  return std::get<GraduatedRenderer>(r.v).symbols[c.index];
}

}  // namespace

std::expected<LegendRow, std::string> Renderer::style_class(const ClassKey& key, const ClassEdit& edit,
                                                            GeometryKind kind) {
  std::optional<std::string> label;
  if (edit.label) label = text::clean_class_label(*edit.label);
  auto c = resolve(*this, key);
  if (!c) return std::unexpected(c.error());
  Symbol& s = symbol_of(*this, *c);
  if (edit.color) {
    Rgba col = *edit.color;
    switch (kind) {
      case GeometryKind::Polyline:
        s.fill = col;
        s.stroke = col;
        break;
      case GeometryKind::Polygon:
        s.stroke = color::shade(col, 0.6);
        if (edit.color_without_alpha)
          s.fill = Rgba{col.r, col.g, col.b, std::max<uint8_t>(s.fill.a, 150)};
        else
          s.fill = col;
        break;
      default:
        s.fill = col;
        break;
    }
  }
  if (edit.outline) s.stroke = *edit.outline;
  if (auto u = std::get_if<UniqueRenderer>(&v)) {
    if (c->kind == Resolved::Kind::UniqueClass) {
      const std::string& value = u->classes[c->index].first;
      if (label) {
        if (label->empty() || *label == value)
          u->class_labels.erase(value);
        else
          u->class_labels[value] = *label;
      }
      return LegendRow{unique_class_label(value), u->classes[c->index].second, false};
    }
    if (label) {
      if (label->empty() || *label == "<all other values>")
        u->other_label.reset();
      else
        u->other_label = *label;
    }
  } else if (auto g = std::get_if<GraduatedRenderer>(&v); g && label) {
    double low = c->index == 0 ? g->min : g->breaks.size() >= c->index ? g->breaks[c->index - 1] : g->min;
    double high = c->index < g->breaks.size() ? g->breaks[c->index] : low;
    if (label->empty() || *label == symbology::range_label(low, high))
      g->class_labels.erase(c->index);
    else
      g->class_labels[c->index] = *label;
  }
  auto rows = legend_entries();
  size_t row = c->kind == Resolved::Kind::UniqueOther
                   ? std::get<UniqueRenderer>(v).classes.size()
                   : c->index;
  if (row >= rows.size()) return std::unexpected(std::string("the class has no legend row"));
  return rows[row];
}

std::expected<void, std::string> Renderer::set_class_fills(const ClassKey& key, std::vector<FillLayer> fills) {
  if (fills.size() > 8) return std::unexpected(fmt::format("at most {} fills", 8));
  for (auto& f : fills) f = FillPattern::clamp(std::move(f));
  auto c = resolve(*this, key);
  if (!c) return std::unexpected(c.error());
  if (auto u = std::get_if<UniqueRenderer>(&v)) {
    if (c->kind == Resolved::Kind::UniqueOther) {
      u->other_fills = std::move(fills);
      return {};
    }
    const std::string& value = u->classes[c->index].first;
    if (fills.empty())
      u->class_fills.erase(value);
    else
      u->class_fills[value] = std::move(fills);
    return {};
  }
  auto& g = std::get<GraduatedRenderer>(v);
  if (fills.empty())
    g.class_fills.erase(c->index);
  else
    g.class_fills[c->index] = std::move(fills);
  return {};
}

}  // namespace tolvane::map
