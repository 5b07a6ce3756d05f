#include "render/map/extrusions.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

#include "data/text.hpp"
#include "render/map/paint_util.hpp"
#include "render/path.hpp"

namespace tolvane::render {

namespace {

std::optional<double> number_of(const data::Value& v) {
  if (const auto* i = std::get_if<int64_t>(&v.v)) return static_cast<double>(*i);
  if (const auto* d = std::get_if<double>(&v.v)) return *d;
  if (const auto* b = std::get_if<bool>(&v.v)) return *b ? 1.0 : 0.0;
  if (const auto* s = std::get_if<std::string>(&v.v)) {
    std::string_view t = *s;
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!t.empty() && space(t.front())) t.remove_prefix(1);
    while (!t.empty() && space(t.back())) t.remove_suffix(1);
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    double out = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
    if (ec != std::errc() || end != t.data() + t.size() || t.empty()) return std::nullopt;
    return out;
  }
  return std::nullopt;
}

uint8_t channel(double c) { return static_cast<uint8_t>(std::clamp(std::round(c), 0.0, 255.0)); }

Paint paint_of(map::Rgba c) { return solid_paint(c, 1); }

std::optional<Path> quad(PointF a, PointF b, PointF c, PointF d) {
  PathBuilder pb;
  pb.move_to(a.x, a.y);
  pb.line_to(b.x, b.y);
  pb.line_to(c.x, c.y);
  pb.line_to(d.x, d.y);
  pb.close();
  return pb.finish();
}

// All rings of a record moved by an offset, each closed, as one path.
std::optional<Path> rings_path(const ShapeRecord& r, PointF offset) {
  PathBuilder pb;
  for (const auto& ring : r.rings) {
    if (ring.size() < 2) continue;
    for (size_t i = 0; i < ring.size(); ++i) {
      float x = ring[i].x + offset.x, y = ring[i].y + offset.y;
      if (i == 0)
        pb.move_to(x, y);
      else
        pb.line_to(x, y);
    }
    pb.close();
  }
  return pb.finish();
}

struct Wall {
  PointF a, b;
  bool facing = false;
  float light = 0;
};

Stroke edge_stroke(float width) {
  Stroke s;
  s.width = width;
  s.miter_limit = 4;
  s.cap = LineCap::Butt;
  s.join = LineJoin::Miter;
  return s;
}

}  // namespace

std::expected<ExtrusionSettings, std::string> read_extrusion(const map::Extrusion& e) {
  auto j = nlohmann::json::parse(e.settings, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::unexpected(std::string("extrusion settings are not readable"));
  ExtrusionSettings out;
  if (auto f = j.find("field"); f != j.end() && !f->is_null()) {
    if (!f->is_string()) return std::unexpected(std::string("extrusion: \"field\" must be a field name or null"));
    out.field = f->get<std::string>();
  }
  for (auto [key, target] : {std::pair{"height", &out.height}, std::pair{"factor", &out.factor}}) {
    auto it = j.find(key);
    if (it == j.end()) continue;
    if (!it->is_number()) return std::unexpected("extrusion: \"" + std::string(key) + "\" must be a number");
    *target = it->get<double>();
  }
  for (auto [key, target] : {std::pair{"face_culling", &out.face_culling}, std::pair{"lighting", &out.lighting},
                             std::pair{"shadows", &out.shadows}}) {
    auto it = j.find(key);
    if (it == j.end()) continue;
    if (!it->is_boolean()) return std::unexpected("extrusion: \"" + std::string(key) + "\" must be true or false");
    *target = it->get<bool>();
  }
  return out;
}

std::optional<size_t> extrusion_field(const map::Layer& layer, const ExtrusionSettings& e) {
  if (!e.field) return std::nullopt;
  const auto& fields = layer.dataset.fields;
  for (size_t k = 0; k < fields.size(); ++k)
    if (data::text::iequals_ascii(fields[k].name, *e.field)) return k;
  return std::nullopt;
}

double extrusion_value(const map::Layer& layer, std::optional<size_t> field, size_t i, const ExtrusionSettings& e) {
  const auto& features = layer.dataset.features();
  if (field && i < features.size() && *field < features[i].attrs.size())
    if (auto v = number_of(features[i].attrs[*field]); v && std::isfinite(*v)) return *v;
  return e.height;
}

std::vector<ShapeRecord> build_shape_records(const DrawContext& ctx, const map::Layer& layer,
                                             std::span<const std::optional<data::Geometry>> geoms,
                                             std::span<const uint8_t> mask, const ExtrusionSettings& e,
                                             double pixels_per_metre) {
  const std::optional<size_t> field = extrusion_field(layer, e);
  std::vector<ShapeRecord> out;
  for (size_t i = 0; i < geoms.size(); ++i) {
    if (!geoms[i] || i >= mask.size() || mask[i] != 1) continue;
    const auto* mp = std::get_if<data::MultiPolygon>(&*geoms[i]);
    if (!mp) continue;
    const double value = extrusion_value(layer, field, i, e);
    ShapeRecord r;
    for (const data::Polygon& poly : mp->polygons) {
      if (poly.empty()) continue;
      std::vector<PointF> ring;
      for (const data::Point& p : poly.front()) {
        PointF q = project_point(ctx, p.x, p.y);
        if (std::isfinite(q.x) && std::isfinite(q.y)) ring.push_back(q);
      }
      // A closed ring repeats its start; the walls wrap by themselves.
      if (ring.size() > 1 && ring.front() == ring.back()) ring.pop_back();
      if (ring.size() > 2) r.rings.push_back(std::move(ring));
    }
    if (r.rings.empty()) continue;
    r.height = static_cast<float>(std::min(4000.0, std::max(0.0, value * e.factor * pixels_per_metre)));
    float sum = 0;
    size_t n = 0;
    for (const auto& ring : r.rings)
      for (const PointF& p : ring) {
        sum += p.y;
        ++n;
      }
    if (!std::isfinite(sum)) {
      double s = 0;
      for (const auto& ring : r.rings)
        for (const PointF& p : ring) s += p.y;
      r.mean_y = static_cast<float>(s / static_cast<double>(std::max<size_t>(n, 1)));
    } else {
      r.mean_y = sum / static_cast<float>(std::max<size_t>(n, 1));
    }
    map::Symbol sym = layer.feature_symbol(i);
    r.symbol.fill = {sym.fill.r, sym.fill.g, sym.fill.b, sym.fill.a};
    r.symbol.stroke = {sym.stroke.r, sym.stroke.g, sym.stroke.b, sym.stroke.a};
    r.symbol.stroke_width = sym.stroke_width;
    r.symbol.size = sym.size;
    out.push_back(std::move(r));
  }
  std::stable_sort(out.begin(), out.end(), [](const ShapeRecord& a, const ShapeRecord& b) { return a.mean_y < b.mean_y; });
  return out;
}

map::Rgba shaded_wall_colour(map::Rgba fill, double v) {
  auto one = [&](uint8_t c) { return v < 1 ? channel(v * c) : channel((v - 1) * (255 - c) + c); };
  return {one(fill.r), one(fill.g), one(fill.b), 255};
}

void draw_shape_records(Canvas& canvas, float symbol_scale, const ExtrusionSettings& e,
                        std::span<const ShapeRecord> records, bool shadows_pass, bool bodies_pass) {
  if (shadows_pass && e.shadows) {
    const Paint shadow = paint_of(map::Rgba{0, 0, 0, 70});
    for (const ShapeRecord& r : records) {
      PointF o{0.7f * r.height, 0.35f * r.height};
      for (const auto& ring : r.rings)
        for (size_t i = 0; i < ring.size(); ++i) {
          PointF a = ring[i], b = ring[(i + 1) % ring.size()];
          if (auto p = quad(a, b, {b.x + o.x, b.y + o.y}, {a.x + o.x, a.y + o.y}))
            canvas.fill_path(*p, shadow, FillRule::NonZero, Affine{});
        }
      if (auto p = rings_path(r, o)) canvas.fill_path(*p, shadow, FillRule::EvenOdd, Affine{});
    }
  }
  if (!bodies_pass) return;
  for (const ShapeRecord& r : records) {
    const float h = r.height;
    const map::Rgba fill{r.symbol.fill.r, r.symbol.fill.g, r.symbol.fill.b, r.symbol.fill.a};
    const map::Rgba stroke{r.symbol.stroke.r, r.symbol.stroke.g, r.symbol.stroke.b, r.symbol.stroke.a};
    std::vector<Wall> walls;
    for (const auto& ring : r.rings) {
      double area = 0;
      for (size_t i = 0; i < ring.size(); ++i) {
        const PointF& a = ring[i];
        const PointF& b = ring[(i + 1) % ring.size()];
        area += static_cast<double>(a.x) * b.y - static_cast<double>(b.x) * a.y;
      }
      for (size_t i = 0; i < ring.size(); ++i) {
        PointF a = ring[i], b = ring[(i + 1) % ring.size()];
        double dx = b.x - a.x, dy = b.y - a.y, len = std::hypot(dx, dy);
        if (!(len >= 0.75)) continue;
        double tx = area > 0 ? dy / len : -dy / len, ty = area > 0 ? -dx / len : dx / len;
        walls.push_back({a, b, ty > 0, static_cast<float>(-0.70710677 * tx - 0.70710677 * ty)});
      }
    }
    std::stable_sort(walls.begin(), walls.end(), [](const Wall& a, const Wall& b) { return !a.facing && b.facing; });
    const Paint edge = paint_of(map::Rgba{stroke.r, stroke.g, stroke.b, 45});
    for (const Wall& w : walls) {
      if (!w.facing && e.face_culling) continue;
      double v = e.lighting ? 0.55 + 0.4 * std::max<double>(w.light, 0) : 0.75;
      auto p = quad(w.a, w.b, {w.b.x, w.b.y - h}, {w.a.x, w.a.y - h});
      if (!p) continue;
      canvas.fill_path(*p, paint_of(shaded_wall_colour(fill, v)), FillRule::NonZero, Affine{});
      canvas.stroke_path(*p, edge, edge_stroke(0.35f * symbol_scale), Affine{});
    }
    map::Rgba roof{fill.r, fill.g, fill.b, 255};
    if (e.lighting) {
      auto lighter = [](uint8_t c) { return channel(0.08 * (255 - c) + c); };
      roof = {lighter(fill.r), lighter(fill.g), lighter(fill.b), 255};
    }
    if (auto p = rings_path(r, {0, -h})) {
      canvas.fill_path(*p, paint_of(roof), FillRule::EvenOdd, Affine{});
      canvas.stroke_path(*p, paint_of(stroke), edge_stroke(std::max(r.symbol.stroke_width, 0.5f) * symbol_scale),
                         Affine{});
    }
  }
}

}  // namespace tolvane::render
