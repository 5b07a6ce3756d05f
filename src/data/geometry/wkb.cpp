#include "data/geometry/wkb.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace tolvane::data::geometry {
namespace {

using Result = std::expected<std::optional<Geometry>, WkbMalformed>;

class Reader {
 public:
  Reader(WkbCursor& c, bool little) : c_(c), little_(little) {}

  bool has(uint64_t n) const {
    return c_.pos <= c_.bytes.size() && n <= c_.bytes.size() - c_.pos;
  }
  // True when count * each bytes remain, with the product's overflow as running short.
  bool has_items(uint64_t count, uint64_t each) const {
    if (each != 0 && count > std::numeric_limits<uint64_t>::max() / each) return false;
    return has(count * each);
  }
  uint32_t u32() {
    uint32_t v;
    std::memcpy(&v, c_.bytes.data() + c_.pos, 4);
    c_.pos += 4;
    if (little_ != (std::endian::native == std::endian::little)) v = std::byteswap(v);
    return v;
  }
  double f64() {
    uint64_t v;
    std::memcpy(&v, c_.bytes.data() + c_.pos, 8);
    c_.pos += 8;
    if (little_ != (std::endian::native == std::endian::little)) v = std::byteswap(v);
    return std::bit_cast<double>(v);
  }
  void skip(uint64_t n) { c_.pos += n; }

 private:
  WkbCursor& c_;
  bool little_;
};

// Reads a point list of count points of `dims` coordinates; false when short.
bool read_points(Reader& r, uint32_t dims, std::vector<Point>& out, bool& all_finite) {
  if (!r.has(4)) return false;
  uint32_t count = r.u32();
  if (!r.has_items(count, uint64_t{dims} * 8)) return false;
  out.clear();
  out.reserve(count);
  all_finite = true;
  for (uint32_t i = 0; i < count; ++i) {
    double x = r.f64(), y = r.f64();
    r.skip(uint64_t{dims - 2} * 8);
    if (!std::isfinite(x) || !std::isfinite(y)) all_finite = false;
    out.push_back({x, y});
  }
  return true;
}

void put_u8(std::vector<uint8_t>& b, uint8_t v) { b.push_back(v); }
void put_u32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put_f64(std::vector<uint8_t>& b, double d) {
  uint64_t v = std::bit_cast<uint64_t>(d);
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
uint32_t count32(size_t n) { return n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n); }

void put_header(std::vector<uint8_t>& b, uint32_t type) {
  put_u8(b, 1);
  put_u32(b, type);
}
void put_point_body(std::vector<uint8_t>& b, const Point& p) {
  put_f64(b, p.x);
  put_f64(b, p.y);
}
void put_points(std::vector<uint8_t>& b, const std::vector<Point>& pts) {
  uint32_t n = count32(pts.size());
  put_u32(b, n);
  for (uint32_t i = 0; i < n; ++i) put_point_body(b, pts[i]);
}
void put_polygon(std::vector<uint8_t>& b, const Polygon& poly) {
  put_header(b, 3);
  uint32_t n = count32(poly.size());
  put_u32(b, n);
  for (uint32_t i = 0; i < n; ++i) put_points(b, poly[i]);
}
void put_line(std::vector<uint8_t>& b, const Line& l) {
  put_header(b, 2);
  put_points(b, l);
}

size_t points_size(const std::vector<Point>& pts) { return 4 + 16 * std::min<size_t>(pts.size(), UINT32_MAX); }
size_t polygon_size(const Polygon& p) {
  size_t s = 9;
  for (size_t i = 0; i < std::min<size_t>(p.size(), UINT32_MAX); ++i) s += points_size(p[i]);
  return s;
}

}  // namespace

Result from_wkb(WkbCursor& c, uint64_t depth) {
  if (depth > kMaxWkbDepth) return std::unexpected(WkbMalformed{});
  if (c.pos >= c.bytes.size()) return std::unexpected(WkbMalformed{});
  uint8_t order = c.bytes[c.pos];
  if (order > 1) return std::unexpected(WkbMalformed{});
  ++c.pos;
  Reader r(c, order == 1);
  if (!r.has(4)) return std::unexpected(WkbMalformed{});
  uint32_t word = r.u32();
  if (word & 0x20000000u) {
    if (!r.has(4)) return std::unexpected(WkbMalformed{});
    r.skip(4);
  }
  uint32_t code = word & 0x0FFFFFFFu;
  uint32_t thousands = code / 1000, base = code % 1000;
  if (thousands > 3) return std::unexpected(WkbMalformed{});
  bool z = thousands == 1 || thousands == 3 || (word & 0x80000000u);
  bool m = thousands == 2 || thousands == 3 || (word & 0x40000000u);
  uint32_t dims = 2 + (z ? 1 : 0) + (m ? 1 : 0);

  switch (base) {
    case 1: {
      if (!r.has(uint64_t{dims} * 8)) return std::unexpected(WkbMalformed{});
      double x = r.f64(), y = r.f64();
      r.skip(uint64_t{dims - 2} * 8);
      if (!std::isfinite(x) || !std::isfinite(y)) return std::optional<Geometry>{};
      return std::optional<Geometry>{Point{x, y}};
    }
    case 2: {
      Line line;
      bool finite;
      if (!read_points(r, dims, line, finite)) return std::unexpected(WkbMalformed{});
      if (!finite || line.size() < 2) return std::optional<Geometry>{};
      return std::optional<Geometry>{MultiLineString{{std::move(line)}}};
    }
    case 3: {
      if (!r.has(4)) return std::unexpected(WkbMalformed{});
      uint32_t rings = r.u32();
      if (!r.has_items(rings, 4)) return std::unexpected(WkbMalformed{});
      Polygon kept;
      bool exterior_dropped = false;
      for (uint32_t i = 0; i < rings; ++i) {
        Ring ring;
        bool finite;
        if (!read_points(r, dims, ring, finite)) return std::unexpected(WkbMalformed{});
        if (finite && ring.size() >= 3)
          kept.push_back(std::move(ring));
        else if (i == 0)
          exterior_dropped = true;
      }
      if (rings == 0 || exterior_dropped) return std::optional<Geometry>{};
      return std::optional<Geometry>{MultiPolygon{{std::move(kept)}}};
    }
    case 4: case 5: case 6: case 7: {
      if (!r.has(4)) return std::unexpected(WkbMalformed{});
      uint32_t count = r.u32();
      if (!r.has_items(count, 5)) return std::unexpected(WkbMalformed{});
      std::vector<Geometry> members;
      members.reserve(std::min<uint32_t>(count, 65536));
      for (uint32_t i = 0; i < count; ++i) {
        auto member = from_wkb(c, depth + 1);
        if (!member) return std::unexpected(WkbMalformed{});
        if (*member) members.push_back(std::move(**member));
      }
      return merge_parts(std::move(members));
    }
    default: return std::unexpected(WkbMalformed{});
  }
}

std::optional<Geometry> from_wkb_bytes(std::span<const uint8_t> bytes) {
  WkbCursor c{bytes, 0};
  auto r = from_wkb(c, 0);
  if (!r) return std::nullopt;
  return std::move(*r);
}

std::optional<Geometry> merge_parts(std::vector<Geometry> members) {
  if (members.empty()) return std::nullopt;
  if (members.size() == 1) {
    if (auto* mp = std::get_if<MultiPoint>(&members[0]); mp && mp->points.size() == 1) return mp->points[0];
    return std::move(members[0]);
  }
  const Geometry& first = members[0];
  if (std::holds_alternative<Point>(first) || std::holds_alternative<MultiPoint>(first)) {
    std::vector<Point> pts;
    for (auto& g : members) {
      if (auto* p = std::get_if<Point>(&g)) pts.push_back(*p);
      if (auto* mp = std::get_if<MultiPoint>(&g)) pts.insert(pts.end(), mp->points.begin(), mp->points.end());
    }
    if (pts.size() == 1) return pts[0];
    return MultiPoint{std::move(pts)};
  }
  if (std::holds_alternative<MultiLineString>(first)) {
    MultiLineString out;
    for (auto& g : members)
      if (auto* ml = std::get_if<MultiLineString>(&g))
        for (auto& l : ml->lines) out.lines.push_back(std::move(l));
    return out;
  }
  MultiPolygon out;
  for (auto& g : members)
    if (auto* mp = std::get_if<MultiPolygon>(&g))
      for (auto& p : mp->polygons) out.polygons.push_back(std::move(p));
  return out;
}

std::vector<uint8_t> to_wkb(const Geometry& g) {
  std::vector<uint8_t> b;
  if (const auto* p = std::get_if<Point>(&g)) {
    b.reserve(21);
    put_header(b, 1);
    put_point_body(b, *p);
  } else if (const auto* mp = std::get_if<MultiPoint>(&g)) {
    uint32_t n = count32(mp->points.size());
    b.reserve(9 + 21 * size_t{n});
    put_header(b, 4);
    put_u32(b, n);
    for (uint32_t i = 0; i < n; ++i) {
      put_header(b, 1);
      put_point_body(b, mp->points[i]);
    }
  } else if (const auto* ml = std::get_if<MultiLineString>(&g)) {
    uint32_t n = count32(ml->lines.size());
    size_t size = 9;
    for (uint32_t i = 0; i < n; ++i) size += 5 + points_size(ml->lines[i]);
    b.reserve(size);
    put_header(b, 5);
    put_u32(b, n);
    for (uint32_t i = 0; i < n; ++i) put_line(b, ml->lines[i]);
  } else if (const auto* mpoly = std::get_if<MultiPolygon>(&g)) {
    uint32_t n = count32(mpoly->polygons.size());
    size_t size = 9;
    for (uint32_t i = 0; i < n; ++i) size += polygon_size(mpoly->polygons[i]);
    b.reserve(size);
    put_header(b, 6);
    put_u32(b, n);
    for (uint32_t i = 0; i < n; ++i) put_polygon(b, mpoly->polygons[i]);
  }
  return b;
}

std::optional<std::vector<uint8_t>> to_simple_wkb(const Geometry& g) {
  if (std::holds_alternative<Point>(g)) return to_wkb(g);
  std::vector<uint8_t> b;
  if (const auto* mp = std::get_if<MultiPoint>(&g)) {
    if (mp->points.size() != 1) return std::nullopt;
    return to_wkb(mp->points[0]);
  }
  if (const auto* ml = std::get_if<MultiLineString>(&g)) {
    if (ml->lines.size() != 1 || ml->lines[0].size() > UINT32_MAX) return std::nullopt;
    b.reserve(5 + points_size(ml->lines[0]));
    put_line(b, ml->lines[0]);
    return b;
  }
  const auto& mpoly = std::get<MultiPolygon>(g);
  if (mpoly.polygons.size() != 1) return std::nullopt;
  const Polygon& poly = mpoly.polygons[0];
  if (poly.size() > UINT32_MAX) return std::nullopt;
  for (const auto& r : poly)
    if (r.size() > UINT32_MAX) return std::nullopt;
  b.reserve(polygon_size(poly));
  put_polygon(b, poly);
  return b;
}

}  // namespace tolvane::data::geometry
