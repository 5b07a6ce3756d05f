#include "render/scene/items.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "map/layer.hpp"

namespace tolvane::render {

namespace {

constexpr double kMaxExtentPixels = 8'388'608;  // 2^23 from the item's centre
constexpr std::uint64_t kMaxMeshVertices = 4'294'967'295;
constexpr std::uint64_t kNoBudget = std::numeric_limits<std::uint64_t>::max();
// A round join or cap turns at most half a circle: at most 12 steps at the
// stroke tolerance, with its centre and both ends.
constexpr std::uint64_t kArcVertices = 14;
const map::Rgba kHighlight{0, 229, 255, 255};

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

PremultipliedColour packed(std::uint32_t c) {
  return premultiplied({std::uint8_t(c & 0xFF), std::uint8_t((c >> 8) & 0xFF), std::uint8_t((c >> 16) & 0xFF),
                        std::uint8_t(c >> 24)});
}

// Within 2^23 pixels of the box centre, which is returned.
std::optional<data::Point> centre_within_limit(const geom::Extent& box, double upp) {
  double extent = 0;
  if (box.min_x <= box.max_x && box.min_y <= box.max_y)
    extent = std::max(box.max_x - box.min_x, box.max_y - box.min_y) / 2 / upp;
  if (!(extent <= kMaxExtentPixels)) return std::nullopt;
  if (!(box.min_x <= box.max_x && box.min_y <= box.max_y)) return data::Point{0, 0};
  return data::Point{(box.min_x + box.max_x) / 2, (box.min_y + box.max_y) / 2};
}

std::uint8_t shape_code(const map::MarkerShape& m) {
  return m.kind == map::MarkerShape::Kind::Char ? 0 : std::uint8_t(m.kind);
}

std::uint64_t ring_points(std::span<const data::Polygon> polygons) {
  std::uint64_t n = 0;
  for (const auto& p : polygons)
    for (const auto& r : p) n = sat_add(n, r.size());
  return n;
}

std::uint64_t closed_rings_cost(std::span<const data::Polygon> polygons) {
  std::uint64_t n = 0;
  for (const auto& p : polygons)
    for (const auto& r : p) n = sat_add(n, round_join_vertex_count(r.size(), true));
  return n;
}

std::span<const data::Polygon> polygons_of(const data::Geometry& g) {
  if (const auto* mp = std::get_if<data::MultiPolygon>(&g)) return mp->polygons;
  return {};
}
std::span<const data::Line> lines_of(const data::Geometry& g) {
  if (const auto* ml = std::get_if<data::MultiLineString>(&g)) return ml->lines;
  return {};
}

void push_mesh(std::vector<SceneItem>& scene, MeshItem&& mesh) {
  if (!mesh.indices.empty()) scene.emplace_back(std::move(mesh));
}

}  // namespace

PremultipliedColour premultiplied(const map::Rgba& c) {
  const float a = c.a / 255.0f;
  return {c.r / 255.0f * a, c.g / 255.0f * a, c.b / 255.0f * a, a};
}

bool flush_raster_item(Pixmap& pixels, std::vector<SceneItem>& scene, bool& raster_drawn) {
  if (!raster_drawn) return true;
  if (pixels.width() > (1u << 29) - 1) return false;
  auto data = pixels.data();
  scene.emplace_back(PixmapItem{pixels.width(), pixels.height(), std::vector<std::uint8_t>(data.begin(), data.end())});
  std::fill(data.begin(), data.end(), std::uint8_t{0});
  raster_drawn = false;
  return true;
}

std::uint8_t append_mesh(MeshItem& mesh, MeshPiece&& piece) {
  if (piece.state == MeshPiece::State::Nothing) return kMeshDone;
  if (piece.state == MeshPiece::State::Failed) return piece.over_budget ? kMeshOverflow : kMeshFailed;
  const std::uint64_t base = mesh.vertices.size();
  if (base + piece.vertices.size() > kMaxMeshVertices) return kMeshOverflow;
  mesh.vertices.insert(mesh.vertices.end(), piece.vertices.begin(), piece.vertices.end());
  mesh.indices.reserve(mesh.indices.size() + piece.indices.size());
  for (std::uint32_t i : piece.indices) mesh.indices.push_back(std::uint32_t(base + i));
  return kMeshDone;
}

std::vector<PointInstance> point_instances(const data::Point& p, const data::Point& centre, const map::Symbol& style,
                                           float symbol_scale, std::optional<map::Rgba> halo) {
  std::vector<PointInstance> out;
  const float x = float(p.x - centre.x), y = float(p.y - centre.y);
  const std::uint8_t shape = shape_code(style.marker);
  auto instance = [&](const map::Rgba& c, float size) {
    const auto pc = premultiplied(c);
    PointInstance pi;
    pi.x = x, pi.y = y, pi.r = pc[0], pi.g = pc[1], pi.b = pc[2], pi.a = pc[3], pi.size = size, pi.shape = shape;
    out.push_back(pi);
  };
  float h = std::max(style.size, 1.0f) * symbol_scale * 0.5f;
  if (halo) instance(*halo, 1.75f * symbol_scale + h);
  const float w = symbol_scale * style.stroke_width;
  if (style.stroke_width > 0 && style.stroke.a != 0 && std::isfinite(w)) {
    instance(style.stroke, h + w / 2);
    h = std::max(h - w / 2, 0.0f);
  }
  instance(style.fill, h);
  return out;
}

std::uint64_t round_join_vertex_count(std::size_t points, bool closed) {
  if (points == 0) return 0;
  if (points == 1) return 2 * kArcVertices;
  const std::uint64_t n = points;
  if (closed) return n * 4 + n * kArcVertices;
  return (n - 1) * 4 + (n - 2) * kArcVertices + 2 * kArcVertices;
}

std::uint8_t mesh_polygons(std::vector<SceneItem>& scene, std::span<const data::Polygon> polygons,
                           const geom::Extent& box, std::uint32_t fill, std::uint32_t outline, float width,
                           double units_per_pixel) {
  auto centre = centre_within_limit(box, units_per_pixel);
  if (!centre) return kMeshTooLarge;
  MeshItem mesh{{}, {}, centre->x, centre->y};
  std::uint8_t s = append_mesh(mesh, tessellate_fill(polygons, *centre, packed(fill), units_per_pixel, kNoBudget));
  if (s != kMeshDone) return s;
  if ((outline >> 24) != 0) {
    s = append_mesh(mesh, tessellate_ring_outlines(polygons, *centre, packed(outline), width * 0.6f,
                                                   units_per_pixel, kNoBudget));
    if (s != kMeshDone) return s;
  }
  push_mesh(scene, std::move(mesh));
  return kMeshDone;
}

std::uint8_t mesh_lines(std::vector<SceneItem>& scene, std::span<const data::Line> lines, const geom::Extent& box,
                        std::uint32_t colour, float width, double units_per_pixel) {
  auto centre = centre_within_limit(box, units_per_pixel);
  if (!centre) return kMeshTooLarge;
  MeshItem mesh{{}, {}, centre->x, centre->y};
  const std::uint8_t s = append_mesh(mesh, tessellate_stroke(lines, *centre, packed(colour), std::max(width * 0.6f, 0.5f),
                                                             units_per_pixel, false, 2, kNoBudget));
  if (s != kMeshDone) return s;
  push_mesh(scene, std::move(mesh));
  return kMeshDone;
}

std::uint8_t mesh_selected_feature(std::vector<SceneItem>& scene, const data::Geometry& g, const map::Symbol& style,
                                   float symbol_scale, double units_per_pixel) {
  auto centre = centre_within_limit(data::geometry::bbox(g), units_per_pixel);
  if (!centre) return kMeshTooLarge;
  if (const auto* p = std::get_if<data::Point>(&g)) {
    scene.emplace_back(PointsItem{point_instances(*p, *centre, style, symbol_scale, kHighlight), centre->x, centre->y});
    return kMeshDone;
  }
  if (const auto* mp = std::get_if<data::MultiPoint>(&g)) {
    PointsItem points{{}, centre->x, centre->y};
    for (const auto& p : mp->points)
      for (const auto& i : point_instances(p, *centre, style, symbol_scale, kHighlight)) points.instances.push_back(i);
    scene.emplace_back(std::move(points));
    return kMeshDone;
  }
  MeshItem mesh{{}, {}, centre->x, centre->y};
  std::uint8_t s = kMeshDone;
  if (auto lines = lines_of(g); !lines.empty()) {
    s = append_mesh(mesh, tessellate_stroke(lines, *centre, premultiplied(kHighlight),
                                            (3 + style.stroke_width) * symbol_scale, units_per_pixel, false, 2, kNoBudget));
    if (s == kMeshDone)
      s = append_mesh(mesh, tessellate_stroke(lines, *centre, premultiplied(style.stroke),
                                              style.stroke_width * symbol_scale, units_per_pixel, false, 2, kNoBudget));
  } else if (auto polys = polygons_of(g); !polys.empty()) {
    s = append_mesh(mesh, tessellate_fill(polys, *centre, premultiplied({0, 229, 255, 40}), units_per_pixel, kNoBudget));
    if (s == kMeshDone)
      s = append_mesh(mesh, tessellate_ring_outlines(polys, *centre, premultiplied(kHighlight), 2 * symbol_scale,
                                                     units_per_pixel, kNoBudget));
  }
  if (s != kMeshDone) return s;
  push_mesh(scene, std::move(mesh));
  return kMeshDone;
}

MeshResult mesh_vector_layer(std::vector<SceneItem>& scene, const map::Layer& layer,
                             std::span<const data::Geometry* const> geometries, std::span<const geom::Extent> boxes,
                             std::span<const std::uint8_t> mask, const std::function<bool(const geom::Extent&)>& in_view,
                             bool wireframe, float symbol_scale, double units_per_pixel, std::uint64_t budget) {
  using Kind = MeshResult::Kind;
  struct Chosen {
    const data::Geometry* g;
    map::Symbol style;
    std::uint64_t cost;
  };
  std::vector<Chosen> chosen;
  geom::Extent all{INFINITY, INFINITY, -INFINITY, -INFINITY};
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < geometries.size(); ++i) {
    const data::Geometry* g = geometries[i];
    if (!g || i >= mask.size() || mask[i] != 1) continue;
    const geom::Extent box = i < boxes.size() ? boxes[i] : data::geometry::bbox(*g);
    if (!in_view(box)) continue;
    all.min_x = std::fmin(all.min_x, box.min_x), all.min_y = std::fmin(all.min_y, box.min_y);
    all.max_x = std::fmax(all.max_x, box.max_x), all.max_y = std::fmax(all.max_y, box.max_y);
    map::Symbol style = layer.feature_symbol(i);
    std::uint64_t cost = 0;
    if (auto lines = lines_of(*g); !lines.empty()) {
      if (style.stroke.a != 0)
        for (const auto& l : lines) cost = sat_add(cost, sat_add(round_join_vertex_count(l.size(), false), 2 * l.size() + 32));
    } else if (auto polys = polygons_of(*g); !polys.empty()) {
      if (wireframe) {
        cost = closed_rings_cost(polys);
      } else {
        if (style.fill.a != 0) cost = ring_points(polys);
        if (style.stroke_width > 0 && style.stroke.a != 0) cost = sat_add(cost, closed_rings_cost(polys));
      }
    }
    total = sat_add(total, cost);
    if (total > budget) return {Kind::OverBudget, 0};
    chosen.push_back({g, std::move(style), cost});
  }
  if (chosen.empty()) return {Kind::Done, 0};
  auto centre = centre_within_limit(all, units_per_pixel);
  if (!centre) return {Kind::TooLarge, 0};

  MeshItem mesh{{}, {}, centre->x, centre->y};
  PointsItem points{{}, centre->x, centre->y};
  for (const Chosen& c : chosen) {
    const std::uint64_t made = mesh.vertices.size();
    if (sat_add(made, c.cost) > budget) return {Kind::OverBudget, 0};
    const std::uint64_t left = budget - made;
    const map::Symbol& st = c.style;
    auto add = [&](MeshPiece&& piece) -> std::optional<MeshResult> {
      const bool over = piece.over_budget;
      const std::uint8_t s = append_mesh(mesh, std::move(piece));
      if (s == kMeshDone) return std::nullopt;
      return MeshResult{over || s == kMeshOverflow ? Kind::OverBudget : Kind::Unsupported, 0};
    };
    if (const auto* p = std::get_if<data::Point>(c.g)) {
      if (st.marker.kind == map::MarkerShape::Kind::Char) return {Kind::Unsupported, 0};
      for (const auto& i : point_instances(*p, *centre, st, symbol_scale, std::nullopt)) points.instances.push_back(i);
    } else if (const auto* mp = std::get_if<data::MultiPoint>(c.g)) {
      if (st.marker.kind == map::MarkerShape::Kind::Char) return {Kind::Unsupported, 0};
      for (const auto& q : mp->points)
        for (const auto& i : point_instances(q, *centre, st, symbol_scale, std::nullopt)) points.instances.push_back(i);
    } else if (auto lines = lines_of(*c.g); !lines.empty()) {
      const float w = st.stroke_width * symbol_scale;
      if (st.stroke.a != 0 && std::isfinite(w))
        if (auto r = add(tessellate_stroke(lines, *centre, premultiplied(st.stroke), std::max(w, 0.5f), units_per_pixel,
                                           false, 2, left)))
          return *r;
    } else if (auto polys = polygons_of(*c.g); !polys.empty()) {
      if (wireframe) {
        map::Rgba opaque = st.stroke;
        opaque.a = 255;
        if (auto r = add(tessellate_ring_outlines(polys, *centre, premultiplied(opaque),
                                                  std::max(st.stroke_width, 1.0f) * symbol_scale, units_per_pixel, left)))
          return *r;
      } else {
        if (st.fill.a != 0)
          if (auto r = add(tessellate_fill(polys, *centre, premultiplied(st.fill), units_per_pixel, left))) return *r;
        if (st.stroke_width > 0 && st.stroke.a != 0)
          if (auto r = add(tessellate_ring_outlines(polys, *centre, premultiplied(st.stroke),
                                                    st.stroke_width * symbol_scale, units_per_pixel,
                                                    budget - mesh.vertices.size())))
            return *r;
      }
    }
  }
  const std::uint64_t made = mesh.vertices.size();
  push_mesh(scene, std::move(mesh));
  if (!points.instances.empty()) scene.emplace_back(std::move(points));
  return {Kind::Done, made};
}

}  // namespace tolvane::render
