#include "map/layout.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace tolvane::map {
namespace {

double finite_or(double v, double fallback) { return std::isfinite(v) ? v : fallback; }

// The first n Unicode scalar values of s (never cuts inside a character).
void cut_chars(std::string& s, size_t n) {
  size_t count = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    if (count == n) {
      s.resize(i);
      return;
    }
    ++count;
  }
}

void clean_guides(std::vector<double>& g) {
  std::erase_if(g, [](double v) { return !std::isfinite(v) || std::fabs(v) > 5000; });
  if (g.size() > 64) g.resize(64);
}

double normalize_bearing(double b) {
  if (!std::isfinite(b)) return 0;
  double r = std::fmod(b, 360.0);
  if (r < 0) r += 360.0;
  if (r > 180.0) r -= 360.0;
  if (r == -180.0) r = 180.0;
  return r;
}

struct KindRules {
  void operator()(MapFrame& f) const {
    f.scale = std::clamp(finite_or(f.scale, 50000000), 0.5, 1e10);
    f.extent_width = std::clamp(finite_or(f.extent_width, 2), 0.1, 20.0);
    f.bearing = normalize_bearing(f.bearing);
    f.pitch = (!std::isfinite(f.pitch) || f.pitch < 1e-6) ? 0 : std::min(f.pitch, 85.0);
    if (!std::isfinite(f.center[0]) || !std::isfinite(f.center[1])) f.center = {0, 0};
    f.center[0] = std::clamp(f.center[0], -540.0, 540.0);
    f.center[1] = std::clamp(f.center[1], -85.0, 85.0);
    if (f.shape.kind == FrameShape::Kind::Polygon) {
      auto& pts = f.shape.points;
      std::erase_if(pts, [](const auto& p) { return !std::isfinite(p[0]) || !std::isfinite(p[1]); });
      if (pts.size() > 10000) pts.resize(10000);
      for (auto& p : pts) p = {std::clamp(p[0], 0.0, 1.0), std::clamp(p[1], 0.0, 1.0)};
      if (pts.size() <= 2) f.shape = FrameShape{};
    }
    if (f.grid) {
      auto& g = *f.grid;
      g.step = finite_or(g.step, 0);
      if (g.kind == GridKind::Measured) {
        if (g.step > 0) g.step = std::clamp(g.step, 1.0, 10000000.0);
        else g.step = 0;
      } else {
        g.step = std::clamp(g.step, 0.0, 90.0);
      }
      g.tick_length = std::clamp(finite_or(g.tick_length, 2), 0.0, 20.0);
      g.width = std::clamp(finite_or(g.width, 0.6), 0.0, 10.0);
    }
  }
  void operator()(ScaleBar& s) const { s.divisions = std::clamp<uint64_t>(s.divisions, 1, 10); }
  void operator()(Legend& l) const {
    if (l.exclude.size() > 1000) l.exclude.resize(1000);
  }
  void operator()(TextElement& t) const {
    t.size = std::clamp(finite_or(t.size, 12), 2.0, 400.0);
    t.letter_spacing = std::clamp(finite_or(t.letter_spacing, 0), -5.0, 50.0);
    cut_chars(t.text, 2500);
  }
  void operator()(TableElement& t) const { t.rows = std::clamp<uint64_t>(t.rows, 1, 500); }
  void operator()(Rectangle& r) const { r.width = std::clamp(finite_or(r.width, 1), 0.0, 50.0); }
  void operator()(Ellipse& e) const { e.width = std::clamp(finite_or(e.width, 1), 0.0, 50.0); }
  void operator()(LineElement& l) const { l.width = std::clamp(finite_or(l.width, 1), 0.1, 50.0); }
  void operator()(NorthArrow&) const {}
  void operator()(Colorbar&) const {}
  void operator()(Picture&) const {}
  void operator()(Chart&) const {}
};

}  // namespace

std::optional<uint32_t> Element::frame() const {
  return std::visit(
      [](const auto& k) -> std::optional<uint32_t> {
        using T = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<T, NorthArrow> || std::is_same_v<T, ScaleBar> || std::is_same_v<T, Legend> ||
                      std::is_same_v<T, Colorbar> || std::is_same_v<T, TableElement> || std::is_same_v<T, Chart>)
          return k.frame;
        else
          return std::nullopt;
      },
      kind);
}

std::vector<std::array<double, 2>> FrameShape::outline() const {
  switch (kind) {
    case Kind::Rectangle: return {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    case Kind::Circle:
    case Kind::Ellipse: {
      std::vector<std::array<double, 2>> out;
      for (int i = 0; i < 96; ++i) {
        double t = i / 96.0 * 6.283185307179586;
        out.push_back({std::cos(t) * 0.5 + 0.5, std::sin(t) * 0.5 + 0.5});
      }
      return out;
    }
    case Kind::Polygon: return points;
  }
  return {};
}

void Layout::normalize() {
  width = std::clamp(finite_or(width, 210), 20.0, 5000.0);
  height = std::clamp(finite_or(height, 297), 20.0, 5000.0);
  clean_guides(guides.x);
  clean_guides(guides.y);
  if (elements.size() > 500) elements.resize(500);
  uint32_t next = 0;
  for (const auto& e : elements)
    if (e.id <= 1000000) next = std::max(next, e.id);
  next = next + 1;  // 1 when there is none (ids 0 count as 0)
  std::unordered_set<uint32_t> met;
  for (auto& e : elements) {
    if (e.id == 0 || e.id > 1000000 || met.contains(e.id)) {
      e.id = next++;
    }
    met.insert(e.id);
    e.w = std::clamp(finite_or(e.w, 20), 0.05, 5000.0);
    e.h = std::clamp(finite_or(e.h, 20), 0.05, 5000.0);
    e.x = std::clamp(finite_or(e.x, 0), -5000.0, 5000.0);
    e.y = std::clamp(finite_or(e.y, 0), -5000.0, 5000.0);
    cut_chars(e.name, 200);
    std::visit(KindRules{}, e.kind);
  }
  next_id = next;
  std::unordered_set<uint32_t> frames;
  for (const auto& e : elements)
    if (std::holds_alternative<MapFrame>(e.kind)) frames.insert(e.id);
  for (auto& e : elements)
    if (auto* f = std::get_if<MapFrame>(&e.kind))
      if (f->extent_of && (!frames.contains(*f->extent_of) || *f->extent_of == e.id)) f->extent_of.reset();
  if (series) {
    if (!frames.contains(series->frame)) {
      series.reset();
    } else {
      series->margin = std::clamp(finite_or(series->margin, 0.1), 0.0, 5.0);
    }
  }
}

uint32_t Layout::add_element(std::string name, double x, double y, double w, double h, ElementKind kind) {
  uint32_t candidate = 1;
  if (!elements.empty()) {
    uint32_t largest = 0;
    for (const auto& e : elements) largest = std::max(largest, e.id);
    candidate = largest == UINT32_MAX ? largest : largest + 1;
  }
  uint32_t id = std::max(candidate, next_id);
  next_id = id == UINT32_MAX ? id : id + 1;
  Element e;
  e.id = id;
  e.name = std::move(name);
  e.x = x;
  e.y = y;
  e.w = std::clamp(finite_or(w, 1), 0.05, 5000.0);
  e.h = std::clamp(finite_or(h, 1), 0.05, 5000.0);
  e.kind = std::move(kind);
  elements.push_back(std::move(e));
  return id;
}

void Layout::drop_element_and_dependents(std::vector<Element>& els, uint32_t id) {
  std::erase_if(els, [id](const Element& e) { return e.id == id || e.frame() == id; });
}

bool Layout::remove_element(uint32_t id) {
  size_t before = elements.size();
  drop_element_and_dependents(elements, id);
  for (auto& e : elements)
    if (auto* f = std::get_if<MapFrame>(&e.kind))
      if (f->extent_of == id) f->extent_of.reset();
  if (series && series->frame == id) series.reset();
  return elements.size() != before;
}

std::optional<size_t> Layout::move_element(uint32_t id, ElementOrder order) {
  auto it = std::find_if(elements.begin(), elements.end(), [id](const Element& e) { return e.id == id; });
  if (it == elements.end()) return std::nullopt;
  size_t n = elements.size();
  size_t i = static_cast<size_t>(it - elements.begin());
  size_t to = 0;
  switch (order) {
    case ElementOrder::Front: to = n - 1; break;
    case ElementOrder::Forward: to = std::min(n - 1, i + 1); break;
    case ElementOrder::Backward: to = i == 0 ? 0 : i - 1; break;
    case ElementOrder::Back: to = 0; break;
  }
  Element e = std::move(*it);
  elements.erase(it);
  elements.insert(elements.begin() + static_cast<ptrdiff_t>(to), std::move(e));
  return to;
}

const Element* Layout::first_locked_dependent(uint32_t id) const {
  for (const auto& e : elements)
    if (e.locked && (e.id == id || e.frame() == id)) return &e;
  return nullptr;
}

}  // namespace tolvane::map
