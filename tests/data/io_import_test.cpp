#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "data/io/atomic_write.hpp"
#include "data/formats/csv/write.hpp"
#include "data/formats/geojson/objects.hpp"
#include "data/io/import.hpp"

#include <nlohmann/json.hpp>

namespace fs = std::filesystem;

namespace tolvane::data::io {
namespace {

class ImportFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tolvane-import-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path put(const std::string& name, std::string_view bytes) {
    fs::path p = dir_ / name;
    EXPECT_TRUE(write_atomically(p, bytes));
    return p;
  }
  fs::path dir_;
};

TEST(ImportNames, ExtensionsAndLayerNames) {
  struct Case {
    std::string_view name;
    std::optional<std::string> ext;
    std::string_view layer;
  };
  const Case cases[] = {
      {"dir/Roads.SHP", "shp", "Roads"}, {"a.b.TXT", "txt", "a.b"}, {"noext", std::nullopt, "noext"},
      {".hidden", std::nullopt, ".hidden"}, {"dot.", "", "dot"}, {"x/..", std::nullopt, "layer"},
      {"C:\\data\\w.geojson", "geojson", "w"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(extension_of(c.name), c.ext) << c.name;
    EXPECT_EQ(layer_name_of(c.name), c.layer) << c.name;
  }
  EXPECT_TRUE(is_vector_file_path("a/b.city.json"));
  EXPECT_TRUE(is_vector_file_path("t.TopoJSON"));
  EXPECT_FALSE(is_vector_file_path("a.geojson"));
  EXPECT_TRUE(is_dxf_path("x.DXF"));
  EXPECT_TRUE(is_cityjson("x.json", "{\"type\":\"CityJSON\",\"CityObjects\":{}}"));
  EXPECT_FALSE(is_cityjson("x.geojson", "{\"CityObjects\":{}}"));
}

TEST(ImportBytes, KindsByExtensionAndRefusals) {
  const std::string geo = R"({"type":"FeatureCollection","features":[{"type":"Feature","geometry":{"type":"Point","coordinates":[1,2]}}]})";
  // GeoJSON text in a .csv is read as delimited text.
  auto as_csv = read_layer_bytes("g.csv", geo);
  ASSERT_TRUE(as_csv);
  EXPECT_EQ(as_csv->dataset.geometry_type, GeometryKind::Table);
  auto as_json = read_layer_bytes("dir/g.json", geo);
  ASSERT_TRUE(as_json);
  EXPECT_EQ(as_json->dataset.source, "dir/g.json");
  EXPECT_EQ(as_json->dataset.name, "g");

  struct Case {
    std::string_view name;
    std::string bytes;
    std::string_view want;
  };
  const Case cases[] = {
      {"noext", geo, "unsupported file type: "},
      {"x.tif", "", "unsupported file type: tif"},
      {"a.shp", "", "unsupported file type: shp on its own: add it together with its .dbf, which it needs, and its "
                    ".shx and .prj if it has them (pick or drop them at once), or add them zipped"},
      {"a.DBF", "", "unsupported file type: dbf on its own: it is part of a Shapefile; add it together with its .shp"},
      {"l.json", "{\"a\":\"\xE9\"}", "l.json is not UTF-8 text"},
  };
  for (const Case& c : cases) {
    auto r = read_layer_bytes(c.name, c.bytes);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().fmt(), c.want);
  }
}

TEST(ImportBytes, TopoJsonByContentInJsonOnly) {
  const std::string topo = R"({ "type" : "Topology", "objects":{"a":{"type":"Point","coordinates":[1,2]},"b":{"type":"Point","coordinates":[3,4]}}})";
  auto first = read_layer_bytes("w.json", topo);
  ASSERT_TRUE(first) << first.error().fmt();
  EXPECT_EQ(first->dataset.name, "w a");
  EXPECT_EQ(first->notes.back(), "w.json: read its first layer; it also holds w b");
  EXPECT_EQ(first->dataset.source, "w.json");
  auto all = read_vector_bytes("w.topojson", topo);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 2u);
  // The same content under .geojson goes to the GeoJSON reader.
  auto geo = read_layer_bytes("w.geojson", topo);
  ASSERT_TRUE(geo);
  EXPECT_EQ(geo->notes, std::vector<std::string>{"1 features had unreadable geometry"});
}

TEST_F(ImportFiles, SizeLimitCheckedBeforeReading) {
  fs::path at_limit = put("big.csv", "");
  fs::resize_file(at_limit, MAX_IMPORT_BYTES);
  EXPECT_TRUE(check_file_size(at_limit));
  fs::resize_file(at_limit, MAX_IMPORT_BYTES + 1);
  auto r = read_vector_file(at_limit);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().fmt(), "file is too large (268435457 bytes)");
  auto missing = read_vector_file(dir_ / "none.csv");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, DataError::Kind::Io);
}

TEST_F(ImportFiles, FilesOnDiskWithCompanions) {
  fs::path csv = put("pts.csv", "lon,lat\n1,2\n");
  auto c = read_vector_file(csv);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->dataset.source, csv.string());
  EXPECT_EQ(c->dataset.name, "pts");

  fs::path mif = put("x.mif", "Columns 1\n n integer\nData\nPoint 1 2\n");
  put("x.MID", "7\n");
  auto m = read_vector_file(mif);
  ASSERT_TRUE(m) << m.error().fmt();
  EXPECT_EQ(m->dataset.features()[0].attrs[0], Value{int64_t{7}});
  EXPECT_TRUE(m->notes.empty());

  fs::path latin = put("l.geojson", "{\"type\":\"Point\",\"coordinates\":[1,2],\"x\":\"\xE9\"}");
  auto bad = read_vector_file(latin);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, DataError::Kind::Io);

  auto trailing_dot = read_vector_file(put("data.", "x"));
  ASSERT_FALSE(trailing_dot);
  EXPECT_EQ(trailing_dot.error().fmt(), "unsupported file type: ");

  put("w.prj", "GEOGCS[\"WGS 84\"]");
  EXPECT_EQ(read_prj_sidecar(dir_ / "w.shp"), "GEOGCS[\"WGS 84\"]");
  EXPECT_FALSE(read_prj_sidecar(dir_ / "other.shp"));
}

TEST_F(ImportFiles, WrittenFilesReadBackEqual) {
  Dataset d("places", GeometryKind::Point,
            {{"name", FieldType::Text, {}}, {"pop", FieldType::Integer, {}}, {"share", FieldType::Double, {}}});
  d.push_feature(Geometry{Point{12.5, 41.9}}, {Value{"Rome, \"Roma\""}, Value{int64_t{2873000}}, Value{0.25}});
  d.push_feature(Geometry{Point{-0.1276, 51.5072}}, {Value{"=London"}, Value{int64_t{8982000}}, Value{1.5}});

  fs::path geo = dir_ / "places.geojson";
  ASSERT_TRUE(write_atomically(geo, geojson::dataset_to_value(d).dump()));
  auto g = read_vector_file(geo);
  ASSERT_TRUE(g) << g.error().fmt();
  EXPECT_EQ(g->dataset.fields, d.fields);
  EXPECT_EQ(g->dataset.features(), d.features());

  fs::path csv = dir_ / "places.csv";
  auto text = csv::write_dataset(d);
  ASSERT_TRUE(text);
  ASSERT_TRUE(write_atomically(csv, *text));
  auto c = read_vector_file(csv);
  ASSERT_TRUE(c) << c.error().fmt();
  ASSERT_EQ(c->dataset.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(c->dataset.features()[i].geometry, d.features()[i].geometry);
    for (size_t k = 0; k < 3; ++k) EXPECT_EQ(c->dataset.features()[i].attrs[k], d.features()[i].attrs[k]);
  }
  EXPECT_TRUE(c->notes.empty());
}

}  // namespace
}  // namespace tolvane::data::io
