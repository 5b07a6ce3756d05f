#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "data/geometry/wkb.hpp"

namespace tolvane::data::geometry {
namespace wkb_test {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Builds WKB by hand in either byte order.
struct Bytes {
  std::vector<uint8_t> b;
  bool little = true;

  Bytes& order(bool le) {
    little = le;
    b.push_back(le ? 1 : 0);
    return *this;
  }
  Bytes& u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(little ? v >> (8 * i) : v >> (8 * (3 - i))));
    return *this;
  }
  Bytes& f64(double d) {
    uint64_t v = std::bit_cast<uint64_t>(d);
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(little ? v >> (8 * i) : v >> (8 * (7 - i))));
    return *this;
  }
  Bytes& head(uint32_t type, bool le = true) { return order(le).u32(type); }
  Bytes& point(double x, double y) { return head(1).f64(x).f64(y); }
  Bytes& line(std::initializer_list<Point> pts) {
    head(2).u32(static_cast<uint32_t>(pts.size()));
    for (auto p : pts) f64(p.x).f64(p.y);
    return *this;
  }
  Bytes& ring(const std::vector<Point>& pts) {
    u32(static_cast<uint32_t>(pts.size()));
    for (auto p : pts) f64(p.x).f64(p.y);
    return *this;
  }
  Bytes& append(const Bytes& o) {
    b.insert(b.end(), o.b.begin(), o.b.end());
    return *this;
  }
};

using Outcome = std::expected<std::optional<Geometry>, WkbMalformed>;
Outcome read(const Bytes& x) {
  WkbCursor c{x.b, 0};
  return from_wkb(c, 0);
}
const Outcome kMalformed = std::unexpected(WkbMalformed{});
const Outcome kNothing = std::optional<Geometry>{};
Outcome got(Geometry g) { return std::optional<Geometry>{std::move(g)}; }

Bytes collection(uint32_t type, std::initializer_list<Bytes> members) {
  Bytes out;
  out.head(type).u32(static_cast<uint32_t>(members.size()));
  for (const auto& m : members) out.append(m);
  return out;
}

TEST(WkbRead, Table) {
  const Ring square = {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0}};
  const Ring hole = {{1, 1}, {2, 1}, {2, 2}, {1, 1}};
  struct Case {
    const char* name;
    Bytes in;
    Outcome want;
  } cases[] = {
      {"le point", Bytes{}.point(1, 2), got(Point{1, 2})},
      {"be point", Bytes{}.head(1, false).f64(1).f64(2), got(Point{1, 2})},
      {"bad order", Bytes{{2}, true}.u32(1).f64(1).f64(2), kMalformed},
      {"srid", Bytes{}.head(0x20000001).u32(4326).f64(1).f64(2), got(Point{1, 2})},
      {"z srid", Bytes{}.head(0xA0000001).u32(4326).f64(1).f64(2).f64(9), got(Point{1, 2})},
      {"ewkb zm", Bytes{}.head(0xC0000001).f64(1).f64(2).f64(8).f64(9), got(Point{1, 2})},
      {"iso zm", Bytes{}.head(3001).f64(1).f64(2).f64(8).f64(9), got(Point{1, 2})},
      {"iso m line", Bytes{}.head(2002).u32(2).f64(0).f64(0).f64(5).f64(1).f64(1).f64(6),
       got(MultiLineString{{{{0, 0}, {1, 1}}}})},
      {"4001", Bytes{}.head(4001).f64(1).f64(2), kMalformed},
      {"type 8", Bytes{}.head(8), kMalformed},
      {"empty point", Bytes{}.point(kNaN, kNaN), kNothing},
      {"inf y", Bytes{}.point(1, std::numeric_limits<double>::infinity()), kNothing},
      {"short point", Bytes{}.head(1).f64(1), kMalformed},
      {"line of one", Bytes{}.line({{1, 1}}), kNothing},
      {"line nan", Bytes{}.line({{1, 1}, {kNaN, 2}}), kNothing},
      {"line count lies", Bytes{}.head(2).u32(3).f64(0).f64(0).f64(1).f64(1), kMalformed},
      {"line count huge", Bytes{}.head(2).u32(0xFFFFFFFF), kMalformed},
      {"polygon with hole", Bytes{}.head(3).u32(2).ring(square).ring(hole),
       got(MultiPolygon{{{square, hole}}})},
      {"exterior of two", Bytes{}.head(3).u32(2).ring({{0, 0}, {1, 1}}).ring(hole), kNothing},
      {"nan hole dropped", Bytes{}.head(3).u32(2).ring(square).ring({{1, 1}, {kNaN, 1}, {2, 2}, {1, 1}}),
       got(MultiPolygon{{{square}}})},
      {"no rings", Bytes{}.head(3).u32(0), kNothing},
      {"short ring after drop", Bytes{}.head(3).u32(2).ring({{0, 0}}).u32(5), kMalformed},
      {"ring count huge", Bytes{}.head(3).u32(0x40000000), kMalformed},
      {"gc point line", collection(7, {Bytes{}.point(1, 2), Bytes{}.line({{0, 0}, {1, 1}})}), got(Point{1, 2})},
      {"gc line point", collection(7, {Bytes{}.line({{0, 0}, {1, 1}}), Bytes{}.point(1, 2)}),
       got(MultiLineString{{{{0, 0}, {1, 1}}}})},
      {"gc empty", collection(7, {}), kNothing},
      {"multipoint one", collection(4, {Bytes{}.point(3, 4)}), got(Point{3, 4})},
      {"multipoint empty+valid", collection(4, {Bytes{}.point(kNaN, kNaN), Bytes{}.point(3, 4)}), got(Point{3, 4})},
      {"multipoint two", collection(4, {Bytes{}.point(1, 2), Bytes{}.point(3, 4)}),
       got(MultiPoint{{{1, 2}, {3, 4}}})},
      {"multipoint holding polygon", collection(4, {Bytes{}.head(3).u32(1).ring(square)}),
       got(MultiPolygon{{{square}}})},
      {"malformed member", collection(7, {Bytes{}.point(1, 2), Bytes{}.head(99)}), kMalformed},
      {"member count lies", Bytes{}.head(4).u32(1000).append(Bytes{}.point(1, 2)), kMalformed},
      {"empty input", Bytes{}, kMalformed},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.in), c.want) << c.name;
}

TEST(WkbRead, NestingDepthAndTrailingBytes) {
  auto nested = [](int levels) {
    Bytes inner = Bytes{}.point(1, 2);
    for (int i = 0; i < levels; ++i) inner = collection(7, {inner});
    return inner;
  };
  EXPECT_EQ(read(nested(8)), got(Point{1, 2}));
  EXPECT_EQ(read(nested(9)), kMalformed);

  Bytes x = Bytes{}.point(1, 2);
  x.b.push_back(0xEE);
  x.b.push_back(0xFF);
  WkbCursor c{x.b, 0};
  EXPECT_EQ(from_wkb(c, 0), got(Point{1, 2}));
  EXPECT_EQ(c.pos, 21u);
  EXPECT_EQ(from_wkb_bytes(x.b), (std::optional<Geometry>{Point{1, 2}}));
  EXPECT_EQ(from_wkb_bytes(Bytes{}.point(kNaN, 0).b), std::nullopt);
}

TEST(WkbWrite, LayoutsAndSizes) {
  auto p = to_wkb(Point{1, 2});
  ASSERT_EQ(p.size(), 21u);
  EXPECT_EQ(p, Bytes{}.point(1, 2).b);
  EXPECT_EQ(to_wkb(MultiPolygon{}), (std::vector<uint8_t>{1, 6, 0, 0, 0, 0, 0, 0, 0}));
  MultiLineString two{{{{0, 0}, {1, 1}}, {{0, 0}, {1, 1}, {2, 2}}}};
  EXPECT_EQ(to_wkb(two).size(), 107u);
  EXPECT_EQ(to_wkb(MultiPoint{{{1, 2}, {3, 4}}}).size(), 9u + 42u);

  const Ring sq = {{0, 0}, {1, 0}, {1, 1}, {0, 0}};
  EXPECT_EQ(to_simple_wkb(MultiPolygon{{{sq}, {sq}}}), std::nullopt);
  auto simple = to_simple_wkb(MultiPolygon{{{sq}}});
  ASSERT_TRUE(simple);
  EXPECT_EQ((*simple)[1], 3);
  EXPECT_EQ(simple->size(), 9u + 4u + 64u);
  EXPECT_EQ(to_simple_wkb(MultiPoint{{{5, 6}}}), to_wkb(Point{5, 6}));
  EXPECT_EQ(to_simple_wkb(MultiPoint{}), std::nullopt);
  auto line = to_simple_wkb(MultiLineString{{{{0, 0}, {1, 1}}}});
  ASSERT_TRUE(line);
  EXPECT_EQ(line->size(), 41u);
}

TEST(WkbWrite, RoundTripsAndTruncation) {
  const Ring sq = {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0}};
  const Ring h = {{1, 1}, {2, 1}, {2, 2}, {1, 1}};
  Geometry cases[] = {
      Point{-1.5, 2.25},
      MultiPoint{{{1, 2}, {3, 4}, {5, 6}}},
      MultiLineString{{{{0, 0}, {1, 1}}, {{2, 2}, {3, 3}, {4, 5}}}},
      MultiPolygon{{{sq, h}, {sq}}},
  };
  for (const auto& g : cases) {
    auto bytes = to_wkb(g);
    EXPECT_EQ(from_wkb_bytes(bytes), std::optional<Geometry>{g});
    for (size_t n = 0; n < bytes.size(); ++n) {
      WkbCursor c{std::span(bytes).first(n), 0};
      EXPECT_EQ(from_wkb(c, 0), kMalformed) << "prefix " << n;
    }
  }
}

TEST(WkbMerge, Collections) {
  MultiLineString a{{{{0, 0}, {1, 1}}}}, b{{{{5, 5}, {6, 6}}}};
  auto merged = merge_parts({a, Point{1, 1}, b});
  EXPECT_EQ(merged, (std::optional<Geometry>{MultiLineString{{a.lines[0], b.lines[0]}}}));
  EXPECT_EQ(merge_parts({Point{1, 1}, MultiPoint{}}), (std::optional<Geometry>{Point{1, 1}}));
  EXPECT_EQ(merge_parts({}), std::nullopt);
  EXPECT_EQ(merge_collection({MultiPoint{{{7, 8}}}}), (std::optional<Geometry>{Point{7, 8}}));
}

}  // namespace wkb_test
}  // namespace tolvane::data::geometry
