// Small pieces other readers use: service answer records, Zarr data
// variables and selections, GeoParquet sampled sizes, geometry kinds from
// listed type names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/formats/cityjson/records.hpp"
#include "data/formats/geoparquet/sampled_size.hpp"
#include "data/formats/zarr/variables.hpp"
#include "data/geometry/type_name.hpp"

namespace tolvane::data {
namespace {

TEST(ServiceRecords, IdsAndErrors) {
  auto a = cityjson::read_service_id(R"({"type":"Feature","id": 12,"properties":{}})");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->id, "12");
  EXPECT_EQ(cityjson::read_service_id(R"({"id":"a"})")->id, "\"a\"");
  EXPECT_FALSE(cityjson::read_service_id("{}")->id);
  auto twice = cityjson::read_service_id(R"({"id": 1, "id": 2})");
  ASSERT_FALSE(twice);
  EXPECT_TRUE(twice.error().message.starts_with("duplicate field `id`")) << twice.error().text();

  auto e = cityjson::read_service_error(R"({"code": 400, "message": "Invalid query", "details": []})");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->code, 400);
  EXPECT_EQ(e->message, "Invalid query");
  auto none = cityjson::read_service_error("{}");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->code);
  EXPECT_FALSE(none->message);
  auto frac = cityjson::read_service_error(R"({"code": 4.5})");
  ASSERT_FALSE(frac);
  EXPECT_EQ(frac.error().message, "invalid type: floating point `4.5`, expected i64");
  EXPECT_FALSE(cityjson::read_service_error(R"({"code": 9223372036854775808})"));
  EXPECT_EQ(cityjson::read_service_error(R"(["oops", -1])")->code, -1);
  auto short_array = cityjson::read_service_error(R"(["oops"])");
  ASSERT_FALSE(short_array);
  EXPECT_EQ(short_array.error().message, "invalid length 1, expected struct ServiceError with 2 elements");
}

TEST(ZarrVariables, DataVariablesAndSelections) {
  using zarr::Variable;
  Variable temperature{"temperature", {"time", "lat", "lon"}, {{"bounds", "temperature_edges"}}};
  Variable lat_bnds{"lat_bnds", {"lat", "nv"}, nlohmann::json::object()};
  Variable time_bounds{"Time_Bounds", {"time", "x"}, nlohmann::json::object()};
  Variable lat{"lat", {"lat"}, {{"bounds", "lat_bnds"}}};
  Variable edges{"group/temperature_edges", {"lat", "lon"}, nlohmann::json::object()};
  Variable grouped{"group/x_bnds", {"a", "b"}, nlohmann::json::object()};
  Variable vertices{"cells", {"cell", "Vertices"}, nlohmann::json::object()};
  std::vector<Variable> store{temperature, lat_bnds, time_bounds, lat, edges, grouped, vertices};
  EXPECT_TRUE(zarr::is_data_variable(temperature, store));
  for (const auto* v : {&lat_bnds, &time_bounds, &lat, &edges, &grouped, &vertices})
    EXPECT_FALSE(zarr::is_data_variable(*v, store)) << v->name;

  using Item = std::optional<std::pair<std::string, uint64_t>>;
  EXPECT_EQ(zarr::selection_item("time=3"), (Item{{"time", 3}}));
  EXPECT_EQ(zarr::selection_item(" time = 3 "), (Item{{"time", 3}}));
  EXPECT_EQ(zarr::selection_item("time=+3"), (Item{{"time", 3}}));
  EXPECT_EQ(zarr::selection_item("=5"), (Item{{"", 5}}));
  EXPECT_EQ(zarr::selection_item("t=18446744073709551615"), (Item{{"t", 18446744073709551615ull}}));
  for (const char* bad : {"time=-1", "time=", "time", "time=+", "time=3a", "t=18446744073709551616"})
    EXPECT_FALSE(zarr::selection_item(bad)) << bad;
}

TEST(GeoParquetSampledSize, EveryNthListedRowGroup) {
  auto group = [](int64_t size, int64_t start, std::optional<int64_t> dict) {
    parquet::RowGroup g;
    for (int i = 0; i < 2; ++i) {
      parquet::ColumnChunk c;
      c.meta = parquet::ColumnMeta{};
      c.meta->total_compressed_size = size * (i + 1);
      c.meta->data_page_offset = start;
      c.meta->dictionary_page_offset = dict;
      g.columns.push_back(c);
    }
    return g;
  };
  std::vector<parquet::RowGroup> groups;
  for (int i = 0; i < 7; ++i) groups.push_back(group(100 + i, 4, std::nullopt));
  groups.push_back(group(1000, -1, std::nullopt));  // negative start: nothing
  groups.push_back(group(1000, -1, 8));             // the dictionary page's start counts
  groups.push_back(group(0, 4, std::nullopt));      // no length: nothing
  const std::vector<size_t> seven{0, 1, 2, 3, 4, 5, 6};
  EXPECT_EQ(geoparquet::sampled_size(groups, seven, 1, {0}), 100u + 101 + 102 + 103 + 104 + 105 + 106);
  EXPECT_EQ(geoparquet::sampled_size(groups, seven, 3, {0}), 100u + 103 + 106);
  EXPECT_EQ(geoparquet::sampled_size(groups, seven, 3, {0, 1, 5}), 3u * (100 + 103 + 106));
  EXPECT_EQ(geoparquet::sampled_size(groups, {7, 8, 9, 42}, 1, {0}), 1000u);
}

TEST(GeometryTypeNames, KindsByFamilyWords) {
  using K = std::optional<GeometryKind>;
  struct Case {
    const char* name;
    K kind;
  };
  for (const Case& c : {Case{"Point", GeometryKind::Point}, Case{"MultiPoint", GeometryKind::Point},
                        Case{"Polygon", GeometryKind::Polygon}, Case{"CurvePolygon", GeometryKind::Polygon},
                        Case{"MultiSurface", GeometryKind::Polygon}, Case{"PolyhedralSurface", GeometryKind::Polygon},
                        Case{"TIN", GeometryKind::Polygon}, Case{"Triangle", GeometryKind::Polygon},
                        Case{"LineString", GeometryKind::Polyline}, Case{"3D Multi Line String", std::nullopt},
                        Case{"CircularString", GeometryKind::Polyline}, Case{"CompoundCurve", GeometryKind::Polyline},
                        Case{"MultiCurve", GeometryKind::Polyline}, Case{"GeometryCollection", std::nullopt},
                        Case{"Unknown", std::nullopt}, Case{"", std::nullopt}})
    EXPECT_EQ(geometry::kind_from_type_name(c.name), c.kind) << c.name;
}

}  // namespace
}  // namespace tolvane::data
