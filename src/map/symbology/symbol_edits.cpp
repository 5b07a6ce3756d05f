// Edits that reach every symbol of a renderer at once: the layer's outline
// and its point marker.
#include "map/symbology/font_names.hpp"
#include "map/symbology/renderer.hpp"

namespace tolvane::map {
namespace {

template <class F>
void each_symbol(Renderer& r, F&& f) {
  if (auto s = std::get_if<SingleRenderer>(&r.v)) {
    f(s->symbol);
  } else if (auto u = std::get_if<UniqueRenderer>(&r.v)) {
    for (auto& c : u->classes) f(c.second);
    f(u->other);
  } else if (auto g = std::get_if<GraduatedRenderer>(&r.v)) {
    for (auto& sym : g->symbols) f(sym);
  } else if (auto p = std::get_if<ProportionalRenderer>(&r.v)) {
    f(p->base);
  }
}

}  // namespace

void Renderer::set_outline(std::optional<Rgba> color, std::optional<float> width) {
  if (!color && !width) return;
  each_symbol(*this, [&](Symbol& s) {
    if (color) s.stroke = *color;
    if (width) s.stroke_width = *width;
  });
}

void Renderer::set_marker(std::optional<MarkerShape> marker, std::optional<std::string_view> ch,
                          std::optional<std::string_view> font, std::optional<float> size) {
  std::optional<std::string_view> shared_font;
  if (font) shared_font = symbology::intern_font_name(*font);
  each_symbol(*this, [&](Symbol& s) {
    if (marker) s.marker = *marker;
    if (s.marker.kind == MarkerShape::Kind::Char) {
      if (ch) s.marker.glyph.ch = std::string(*ch);
      if (shared_font) s.marker.glyph.font = *shared_font;
    } else if (ch) {
      s.marker = MarkerShape{MarkerShape::Kind::Char, Glyph{std::string(*ch), shared_font.value_or(std::string_view())}};
    }
    if (size) s.size = *size;
  });
}

}  // namespace tolvane::map
