#include <algorithm>
#include <cmath>
#include <numbers>

#include "data/formats/dxf/model.hpp"

namespace tolvane::data::dxf {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr size_t kMaxVertices = 1'000'000;

P3 extrusion(const std::vector<GroupRecord>& r) {
  auto n = point_from_groups(r, 210);
  if (!n) return {0, 0, 1};
  double len = std::sqrt((*n)[0] * (*n)[0] + (*n)[1] * (*n)[1] + (*n)[2] * (*n)[2]);
  if (!(len > 1e-12)) return {0, 0, 1};
  return *n;
}

std::vector<P3> carried(const Matrix& m, std::vector<P3> pts) {
  for (auto& p : pts) p = transform_point(m, p);
  return pts;
}

bool has_bit(std::optional<int64_t> v, int64_t bit) { return v && (*v & bit) != 0; }

// Vertices from a code pair read directly one after the other (LEADER, MLINE).
std::optional<std::vector<P3>> paired_vertices(const std::vector<GroupRecord>& r, int32_t xc) {
  std::vector<P3> out;
  for (size_t i = 0; i < r.size(); ++i) {
    if (r[i].code != xc) continue;
    if (i + 1 >= r.size() || r[i + 1].code != xc + 10) return std::nullopt;
    auto x = parse_float(r[i].value), y = parse_float(r[i + 1].value);
    if (!x || !y) return std::nullopt;
    if (out.size() < kMaxVertices) out.push_back({*x, *y, 0});
    ++i;
  }
  return out;
}

std::optional<EntityGeometry> lwpolyline(const std::vector<GroupRecord>& r, const Matrix& ocs) {
  double elevation = group_float(r, 38).value_or(0.0);
  std::vector<BulgeVertex> v;
  std::vector<bool> has_y;
  for (const auto& g : r) {
    if (g.code == 10) {
      if (v.size() >= kMaxVertices) break;
      auto x = parse_float(g.value);
      if (!x) return std::nullopt;
      v.push_back({*x, 0, elevation, 0});
      has_y.push_back(false);
    } else if (g.code == 20) {
      if (v.empty()) return std::nullopt;
      auto y = parse_float(g.value);
      if (!y) return std::nullopt;
      v.back().y = *y;
      has_y.back() = true;
    } else if (g.code == 42) {
      if (v.empty()) return std::nullopt;
      v.back().bulge = parse_float(g.value).value_or(0.0);
    }
  }
  if (std::find(has_y.begin(), has_y.end(), false) != has_y.end()) return std::nullopt;
  bool closed = has_bit(group_int(r, 70), 1);
  return EntityGeometry{GeomLine{carried(ocs, bulge_points(v, closed))}};
}

std::optional<EntityGeometry> polyline(const std::vector<GroupRecord>& r,
                                       const std::vector<std::vector<GroupRecord>>& vertices, const Matrix& ocs) {
  int64_t flags = group_int(r, 70).value_or(0);
  if (flags & 64) {
    std::vector<P3> table;
    GeomRings rings;
    rings.polyface = true;
    size_t n = 0;
    for (const auto& vx : vertices) {
      if (++n > kMaxVertices) break;
      int64_t vf = group_int(vx, 70).value_or(0);
      if (vf & 64) {
        auto p = point_from_groups(vx, 10);
        if (!p) return std::nullopt;
        table.push_back(*p);
      } else if (vf & 128) {
        std::vector<P3> face;
        for (int32_t code : {71, 72, 73, 74}) {
          auto idx = group_int(vx, code);
          if (!idx || *idx == 0) continue;
          uint64_t i = static_cast<uint64_t>(*idx < 0 ? -(*idx + 1) + 1 : *idx) - 1;
          if (i < table.size()) face.push_back(table[i]);
        }
        if (face.size() < 3) continue;
        face.push_back(face.front());
        rings.rings.push_back(std::move(face));
      }
    }
    if (rings.rings.empty()) return std::nullopt;
    return EntityGeometry{std::move(rings)};
  }
  if (flags & 16) return std::nullopt;
  bool three_d = flags & 8;
  bool fitted = flags & (2 | 4);
  double elevation = point_from_groups(r, 10).value_or(P3{0, 0, 0})[2];
  std::vector<BulgeVertex> v;
  size_t n = 0;
  for (const auto& vx : vertices) {
    if (++n > kMaxVertices) break;
    if (fitted && has_bit(group_int(vx, 70), 16)) continue;
    auto p = point_from_groups(vx, 10);
    if (!p) continue;
    v.push_back({(*p)[0], (*p)[1], three_d ? (*p)[2] : elevation, group_float(vx, 42).value_or(0.0)});
  }
  auto pts = bulge_points(v, flags & 1);
  return EntityGeometry{GeomLine{three_d ? pts : carried(ocs, pts)}};
}

std::optional<EntityGeometry> spline(const std::vector<GroupRecord>& r) {
  int64_t degree = group_int(r, 71).value_or(3);
  if (degree < 0) return std::nullopt;
  struct Pt {
    P3 p{0, 0, 0};
    bool has_y = false;
  };
  std::vector<Pt> control, fit;
  std::vector<double> knots, weights;
  int32_t prev = 0;
  for (const auto& g : r) {
    if (knots.size() + control.size() + fit.size() > kMaxVertices) break;
    int32_t c = g.code;
    if (c == 10 || c == 11 || c == 20 || c == 21 || c == 30 || c == 31 || c == 40) {
      auto v = parse_float(g.value);
      if (!v) return std::nullopt;
      if (c == 10) control.push_back({{*v, 0, 0}, false});
      else if (c == 11) fit.push_back({{*v, 0, 0}, false});
      else if (c == 20 && prev == 10 && !control.empty()) control.back().p[1] = *v, control.back().has_y = true;
      else if (c == 21 && prev == 11 && !fit.empty()) fit.back().p[1] = *v, fit.back().has_y = true;
      else if (c == 30 && prev == 20 && !control.empty() && control.back().has_y) control.back().p[2] = *v;
      else if (c == 31 && prev == 21 && !fit.empty() && fit.back().has_y) fit.back().p[2] = *v;
      else if (c == 40) knots.push_back(*v);
    } else if (c == 41) {
      weights.push_back(parse_float(g.value).value_or(1.0));
    }
    prev = c;
  }
  std::vector<P3> cp, fp;
  for (const auto& p : control)
    if (p.has_y) cp.push_back(p.p);
  for (const auto& p : fit)
    if (p.has_y) fp.push_back(p.p);
  size_t segments = std::clamp<size_t>(8 * cp.size(), 16, 4000);
  if (auto pts = nurbs_points(degree, knots, cp, weights, segments)) return EntityGeometry{GeomLine{std::move(*pts)}};
  if (fp.size() >= 2) return EntityGeometry{GeomLine{fp}};
  if (cp.size() >= 2) return EntityGeometry{GeomLine{cp}};
  return std::nullopt;
}

std::optional<EntityGeometry> ellipse(const std::vector<GroupRecord>& r) {
  auto c = point_from_groups(r, 10), major = point_from_groups(r, 11);
  if (!c || !major) return std::nullopt;
  double k = group_float(r, 40).value_or(1.0);
  P3 n = extrusion(r);
  double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  n = len > 0 ? P3{n[0] / len, n[1] / len, n[2] / len} : P3{0, 0, 1};
  const P3& M = *major;
  P3 minor{k * (n[1] * M[2] - n[2] * M[1]), k * (n[2] * M[0] - n[0] * M[2]), k * (n[0] * M[1] - n[1] * M[0])};
  auto wrap = [](double a) {
    double t = std::fmod(a, 2 * kPi);
    return t < 0 ? t + 2 * kPi : t;
  };
  double t0 = wrap(group_float(r, 41).value_or(0.0));
  double end = wrap(group_float(r, 42).value_or(2 * kPi));
  double sweep = wrap(end - t0);
  if (!std::isfinite(sweep) || !(sweep > 1e-12)) sweep = 2 * kPi;
  size_t n_seg = std::clamp<size_t>(static_cast<size_t>(std::ceil(sweep / (2 * kPi) * 72)), 2, 72);
  std::vector<P3> pts;
  for (size_t i = 0; i <= n_seg; ++i) {
    double t = (static_cast<double>(i) * sweep) / static_cast<double>(n_seg) + t0;
    pts.push_back({(*c)[0] + std::cos(t) * M[0] + std::sin(t) * minor[0],
                   (*c)[1] + std::cos(t) * M[1] + std::sin(t) * minor[1],
                   (*c)[2] + std::cos(t) * M[2] + std::sin(t) * minor[2]});
  }
  return EntityGeometry{GeomLine{std::move(pts)}};
}

std::optional<EntityGeometry> dimension(const std::vector<GroupRecord>& r) {
  InsertRecord ins;
  for (const auto& g : r)
    if (g.code == 2) {
      ins.block = trim(g.value);
      break;
    }
  int64_t type = group_int(r, 70).value_or(0) & 7;
  auto D = point_from_groups(r, 10), P1 = point_from_groups(r, 13), P2 = point_from_groups(r, 14);
  if ((type == 0 || type == 1) && D && P1 && P2) {
    double ux = 0, uy = 0;
    bool ok = true;
    if (type == 0) {
      double a = group_float(r, 50).value_or(0.0) * kPi / 180;
      ux = std::cos(a);
      uy = std::sin(a);
    } else {
      double dx = (*P2)[0] - (*P1)[0], dy = (*P2)[1] - (*P1)[1];
      double l = std::sqrt(dx * dx + dy * dy);
      ok = l > 0;
      if (ok) ux = dx / l, uy = dy / l;
    }
    if (ok) {
      auto foot = [&](const P3& p) {
        double t = (p[0] - (*D)[0]) * ux + (p[1] - (*D)[1]) * uy;
        return P3{(*D)[0] + t * ux, (*D)[1] + t * uy, (*D)[2]};
      };
      P3 A = foot(*P1), B = foot(*P2);
      double value = std::hypot(B[0] - A[0], B[1] - A[1]);
      std::string measured = measure_text(value);
      std::optional<std::string> raw;
      for (const auto& g : r)
        if (g.code == 1) {
          raw = trim(g.value);
          break;
        }
      if (!raw || raw->empty() || *raw == "<>") {
        ins.text = measured;
      } else {
        std::string t;
        for (size_t i = 0; i < raw->size();) {
          if (raw->compare(i, 2, "<>") == 0) {
            t += measured;
            i += 2;
          } else {
            t += (*raw)[i++];
          }
        }
        ins.text = decode_text(t);
      }
      ins.parts.push_back(EntityGeometry{GeomLine{{A, B}}});
      ins.parts.push_back(EntityGeometry{GeomLine{{*P1, A}}});
      ins.parts.push_back(EntityGeometry{GeomLine{{*P2, B}}});
      if (auto mid = point_from_groups(r, 11)) ins.parts.push_back(EntityGeometry{GeomPoint{*mid}});
    }
  }
  return EntityGeometry{std::move(ins)};
}

std::optional<EntityGeometry> insert(const std::vector<GroupRecord>& r) {
  InsertRecord ins;
  bool named = false;
  for (const auto& g : r)
    if (g.code == 2) {
      ins.block = trim(g.value);
      named = true;
      break;
    }
  if (!named) return std::nullopt;
  ins.at = point_from_groups(r, 10).value_or(P3{0, 0, 0});
  ins.scale = {group_float(r, 41).value_or(1.0), group_float(r, 42).value_or(1.0), group_float(r, 43).value_or(1.0)};
  ins.rotation = group_float(r, 50).value_or(0.0);
  ins.extrusion = extrusion(r);
  auto cols = group_int(r, 70), rows = group_int(r, 71);
  ins.columns = cols && *cols >= 2 ? static_cast<uint64_t>(*cols) : 1;
  ins.rows = rows && *rows >= 2 ? static_cast<uint64_t>(*rows) : 1;
  ins.column_spacing = group_float(r, 44).value_or(0.0);
  ins.row_spacing = group_float(r, 45).value_or(0.0);
  return EntityGeometry{std::move(ins)};
}

}  // namespace

std::optional<EntityGeometry> entity_geometry(std::string_view name, const std::vector<GroupRecord>& r,
                                              const std::vector<std::vector<GroupRecord>>& vertices) {
  const Matrix ocs = ocs_matrix(extrusion(r));
  if (name == "POINT") {
    auto p = point_from_groups(r, 10);
    if (!p) return std::nullopt;
    return EntityGeometry{GeomPoint{*p}};
  }
  if (name == "LINE") {
    auto a = point_from_groups(r, 10), b = point_from_groups(r, 11);
    if (!a || !b) return std::nullopt;
    return EntityGeometry{GeomLine{{*a, *b}}};
  }
  if (name == "CIRCLE" || name == "ARC") {
    auto c = point_from_groups(r, 10);
    auto radius = group_float(r, 40);
    if (!c || !radius) return std::nullopt;
    double start = 0, sweep = 2 * kPi;
    if (name == "ARC") {
      double s = group_float(r, 50).value_or(0.0), e = group_float(r, 51).value_or(360.0);
      double s_mod = std::fmod(s, 360.0);
      if (s_mod < 0) s_mod += 360;
      start = s_mod * kPi / 180;
      double sw = std::fmod(e - s, 360.0);
      if (sw < 0) sw += 360;
      sweep = !std::isfinite(sw) || !(sw > 1e-12) ? 2 * kPi : sw * kPi / 180;
    }
    return EntityGeometry{GeomLine{carried(ocs, arc_points((*c)[0], (*c)[1], *radius, start, sweep, (*c)[2]))}};
  }
  if (name == "ELLIPSE") return ellipse(r);
  if (name == "LWPOLYLINE") return lwpolyline(r, ocs);
  if (name == "POLYLINE") return polyline(r, vertices, ocs);
  if (name == "SPLINE" || name == "HELIX") return spline(r);
  if (name == "LEADER" || name == "MLINE") {
    auto pts = paired_vertices(r, name == "LEADER" ? 10 : 11);
    if (!pts) return std::nullopt;
    if (name == "MLINE" && has_bit(group_int(r, 71), 2) && !pts->empty()) pts->push_back(pts->front());
    return EntityGeometry{GeomLine{std::move(*pts)}};
  }
  if (name == "TEXT" || name == "ATTRIB" || name == "ATTDEF") {
    auto h = group_int(r, 72), v = group_int(r, name == "TEXT" ? 73 : 74);
    std::optional<P3> p;
    if ((h && *h != 0) || (v && *v != 0)) p = point_from_groups(r, 11);
    if (!p) p = point_from_groups(r, 10);
    if (!p) return std::nullopt;
    return EntityGeometry{GeomPoint{transform_point(ocs, *p)}};
  }
  if (name == "MTEXT") {
    auto p = point_from_groups(r, 10);
    if (!p) return std::nullopt;
    return EntityGeometry{GeomPoint{*p}};
  }
  if (name == "SOLID" || name == "TRACE" || name == "3DFACE") {
    auto a = point_from_groups(r, 10), b = point_from_groups(r, 11), c = point_from_groups(r, 12);
    if (!a || !b || !c) return std::nullopt;
    auto d = point_from_groups(r, 13);
    std::vector<P3> ring;
    bool four = d && *d != *c;
    if (name == "3DFACE") ring = four ? std::vector<P3>{*a, *b, *c, *d, *a} : std::vector<P3>{*a, *b, *c, *a};
    else ring = four ? std::vector<P3>{*a, *b, *d, *c, *a} : std::vector<P3>{*a, *b, *c, *a};
    if (name != "3DFACE") ring = carried(ocs, ring);
    return EntityGeometry{GeomPolygon{std::move(ring)}};
  }
  if (name == "INSERT") return insert(r);
  if (name == "DIMENSION") return dimension(r);
  if (name == "HATCH") {
    auto rings = hatch_rings(r);
    if (!rings) return std::nullopt;
    GeomRings out;
    out.rings.reserve(rings->size());
    for (auto& ring : *rings) out.rings.push_back(carried(ocs, std::move(ring)));
    return EntityGeometry{std::move(out)};
  }
  return std::nullopt;
}

}  // namespace tolvane::data::dxf
