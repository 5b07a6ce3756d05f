#include <string>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "data/formats/csv/escape.hpp"
#include "data/formats/gpx/point.hpp"
#include "data/formats/landxml/alignment.hpp"
#include "data/formats/polyline/number.hpp"
#include "data/source/time_placeholder.hpp"

namespace tolvane::data {
namespace {

std::vector<int64_t> numbers(std::string_view text, std::string* error = nullptr) {
  polyline::PolylineReader r{text};
  std::vector<int64_t> out;
  for (;;) {
    auto n = polyline::read_number(r);
    if (!n) {
      if (error) *error = n.error();
      return out;
    }
    if (!*n) return out;
    out.push_back(**n);
  }
}

TEST(SmallServices, PolylineNumbers) {
  // The published example: "_p~iF~ps|U" is 38.5, -120.2 at five decimals.
  EXPECT_EQ(numbers("_p~iF~ps|U"), (std::vector<int64_t>{3850000, -12020000}));
  EXPECT_EQ(numbers("?"), std::vector<int64_t>{0});
  EXPECT_EQ(numbers("@A B"), (std::vector<int64_t>{-1, 1}));
  std::string e;
  numbers("_", &e);
  EXPECT_EQ(e, "the polyline ends in the middle of a number");
  numbers("? ?", &e);
  EXPECT_EQ(e, "' ' isn't part of an encoded polyline");
  EXPECT_EQ(numbers("~~~~~~~~~~~~?").size(), 1u);  // 13 characters read
  numbers("~~~~~~~~~~~~~?", &e);
  EXPECT_EQ(e, "a number in the polyline is too long");
  EXPECT_EQ(polyline::bad_number_error("ab12cd", 2, 4), "a bad number '12'");
  EXPECT_EQ(polyline::bad_number_error("é", 0, 1), "a bad number ''");
}

TEST(SmallServices, CsvCells) {
  EXPECT_EQ(csv::escape_cell(""), "");
  EXPECT_EQ(csv::escape_cell("=SUM(A1)"), "'=SUM(A1)");
  EXPECT_EQ(csv::escape_cell("-12.5"), "-12.5");
  EXPECT_EQ(csv::escape_cell("+1.5e3"), "+1.5e3");
  EXPECT_EQ(csv::escape_cell("@handle"), "'@handle");
  EXPECT_EQ(csv::escape_cell("a,b"), "\"a,b\"");
  EXPECT_EQ(csv::escape_cell("say \"hi\""), "\"say \"\"hi\"\"\"");
  EXPECT_EQ(csv::escape_cell("=1,2"), "\"'=1,2\"");
  EXPECT_EQ(csv::escape_cell("Zürich"), "Zürich");
}

TEST(SmallServices, TimePlaceholders) {
  EXPECT_EQ(service::fill_time_placeholder("https://h/wms?TIME={Time}&x=1", "2024-01-01T00:00:00Z"),
            "https://h/wms?TIME=2024-01-01T00:00:00Z&x=1");
  EXPECT_EQ(service::fill_time_placeholder("https://h/wms?t={Time}", "a b/c"), "https://h/wms?t=a%20b%2Fc");
  EXPECT_EQ(service::fill_time_placeholder("https://h/{Time}/tile.png", "a b"), "https://h/a b/tile.png");
  EXPECT_EQ(service::fill_time_placeholder("https://h/x", "t"), "https://h/x");
}

TEST(SmallServices, LandXmlAlignmentAndGpxPoints) {
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(R"(<CoordGeom>
    <Line><Start>100 200</Start><End>100 200 5</End></Line>
    <Curve><Start pntRef="P1"/><End>north east</End></Curve>
    <Spiral><Start pntRef="missing"/></Spiral>
  </CoordGeom>)"));
  uint64_t bad = 0;
  auto pts = landxml::coord_geom_points(doc.first_child(), {{"P1", {7.5, 46.9}}}, bad);
  EXPECT_EQ(pts, (std::vector<std::pair<double, double>>{{200, 100}, {7.5, 46.9}}));
  EXPECT_EQ(bad, 2u);

  pugi::xml_document gpx;
  ASSERT_TRUE(gpx.load_string(R"(<gpx><wpt lon=" 12.5 " lat="47"/><wpt lon="181" lat="0"/><wpt lon="0" lat="-90.5"/>
    <wpt lon="x" lat="1"/></gpx>)"));
  std::vector<std::optional<std::pair<double, double>>> got;
  for (auto w : gpx.child("gpx").children("wpt")) got.push_back(gpx::point_lon_lat(w));
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], (std::pair<double, double>{12.5, 47}));
  EXPECT_FALSE(got[1]);
  EXPECT_FALSE(got[2]);
  EXPECT_FALSE(got[3]);
}

}  // namespace
}  // namespace tolvane::data

#include "data/formats/geoparquet/rows_in_box.hpp"

namespace tolvane::data {
namespace {

TEST(SmallServices, GeoParquetRowsInABox) {
  using geoparquet::CoveringColumn;
  // Rows: left of the query, touching its left edge, missing max y, inverted.
  std::vector<CoveringColumn> cov = {{0.0, 4.0, 0.0, 9.0}, {0.0, 0.0, 0.0, 0.0}, {3.0, 5.0, 1.0, 1.0},
                                     {1.0, 1.0, std::nullopt, 1.0}};
  std::vector<bool> keep;
  geoparquet::rows_in_box(cov, 0, 4, geom::Extent{5, 0, 10, 10}, keep);
  EXPECT_EQ(keep, (std::vector<bool>{false, true, true, true}));
  keep.clear();
  geoparquet::rows_in_box(cov, 0, 4, geom::Extent{10, 0, 5, 10}, keep);  // an inverted query
  EXPECT_EQ(keep, (std::vector<bool>{false, false, true, true}));
  keep.clear();
  geoparquet::rows_in_box({cov[0], cov[1]}, 0, 4, geom::Extent{5, 0, 10, 10}, keep);
  EXPECT_EQ(keep, (std::vector<bool>(4, true)));
}

}  // namespace
}  // namespace tolvane::data
