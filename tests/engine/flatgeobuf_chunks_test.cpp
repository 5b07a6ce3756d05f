// FlatGeobuf files read a chunk at a time and written from a feed of
// batches without holding the layer; the written files are checked with
// GDAL's ogrinfo.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "data/formats/flatgeobuf/writer.hpp"
#include "map/source/flatgeobuf_source.hpp"
#include "map/source/streamed_export.hpp"
#include "run_cli.hpp"
#include "temp_dir.hpp"

namespace flatgeobuf_chunks_test {

namespace fs = std::filesystem;
using namespace tolvane::data;
using tolvane::engine::testing::TempDir;
using tolvane::map::FgbSource;

// n squares with a hole over Trøndelag, 50 to a row; "nr" from 0, "navn"
// null for every 7th.
Dataset squares(int n) {
  Dataset ds("teiger", GeometryKind::Polygon,
             {Field{"nr", FieldType::Integer, std::nullopt}, Field{"navn", FieldType::Text, std::nullopt},
              Field{"dyrka", FieldType::Boolean, std::nullopt}});
  for (int i = 0; i < n; ++i) {
    double x = 10.0 + (i % 50) * 0.02, y = 63.0 + (i / 50) * 0.01;
    ds.push_feature(MultiPolygon{{{{{x, y}, {x + 0.015, y}, {x + 0.015, y + 0.008}, {x, y + 0.008}, {x, y}},
                                   {{x + 0.004, y + 0.002}, {x + 0.008, y + 0.002}, {x + 0.004, y + 0.005}, {x + 0.004, y + 0.002}}}}},
                    {Value(int64_t(i)), i % 7 ? Value("Råbygda " + std::to_string(i)) : Value(), Value(i % 2 == 0)});
  }
  return ds;
}

std::string command_output(const std::string& cmd) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
  if (!p) return out;
  std::array<char, 4096> buf{};
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p.get())) > 0) out.append(buf.data(), n);
  return out;
}

TEST(FlatGeobufChunks, ReadInBatchesUnderTheBudget) {
  TempDir dir("tolvane-fgb-chunks-");
  auto written = fgb::write_dataset(squares(1000), Crs::wgs84());
  ASSERT_TRUE(written);
  auto src = FgbSource::open_file(dir.file("teiger.fgb", written->bytes), "teiger");
  ASSERT_TRUE(src) << src.error().fmt();
  EXPECT_TRUE((*src)->can_read_chunks());

  auto zero = (*src)->read_chunk(std::nullopt, 0, [](auto) { return std::expected<void, DataError>{}; });
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().fmt(), "the chunk memory budget is zero");

  std::map<int64_t, uint64_t> ids;  // nr -> id
  size_t batches = 0;
  auto all = (*src)->read_chunk(std::nullopt, 16384, [&](std::span<const Feature> batch) -> std::expected<void, DataError> {
    ++batches;
    uint64_t cost = 0;
    for (const auto& f : batch) {
      cost += tolvane::map::view_budget::feature_bytes(f) + 64;
      ids[*f.attrs[0].as_int()] = f.id;
    }
    EXPECT_TRUE(cost <= 16384 || batch.size() == 1);
    return {};
  });
  ASSERT_TRUE(all) << all.error().fmt();
  EXPECT_EQ(all->matched, 1000u);
  EXPECT_EQ(all->left_out, 0u);
  EXPECT_TRUE(all->complete);
  EXPECT_EQ(ids.size(), 1000u);
  EXPECT_GT(batches, 10u);

  // Columns 10..12 of rows 3..4: x 10.2 .. 10.255, y 63.03 .. 63.048.
  std::set<int64_t> in_box;
  auto box = (*src)->read_chunk(tolvane::geom::Extent{10.2, 63.03, 10.25, 63.041}, 1 << 20,
                                [&](std::span<const Feature> batch) -> std::expected<void, DataError> {
                                  for (const auto& f : batch) in_box.insert(*f.attrs[0].as_int());
                                  return {};
                                });
  ASSERT_TRUE(box) << box.error().fmt();
  EXPECT_EQ(in_box, (std::set<int64_t>{160, 161, 162, 210, 211, 212}));

  auto failing = (*src)->read_chunk(std::nullopt, 4096, [](auto) -> std::expected<void, DataError> {
    return std::unexpected(DataError::message("the disk is full"));
  });
  ASSERT_FALSE(failing);
  EXPECT_EQ(failing.error().fmt(), "the disk is full");
}

TEST(FlatGeobufChunks, ExportedChunkByChunkAndCheckedByGdal) {
  TempDir dir("tolvane-fgb-export-");
  auto written = fgb::write_dataset(squares(2500), Crs::wgs84());
  ASSERT_TRUE(written);
  auto src = FgbSource::open_file(dir.file("teiger.fgb", written->bytes), "teiger");
  ASSERT_TRUE(src);
  const fs::path target = dir.path / "ut.fgb";
  auto r = tolvane::map::source::export_flatgeobuf_in_chunks(**src, "teiger", GeometryKind::Polygon,
                                                              (*src)->header().fields, target, 65536);
  ASSERT_TRUE(r) << r.error().fmt();
  const std::string info = command_output("ogrinfo -al -so " + target.string() + " 2>&1");
  EXPECT_NE(info.find("Feature Count: 2500"), std::string::npos) << info;
  EXPECT_NE(info.find("Geometry: Multi Polygon"), std::string::npos) << info;
  EXPECT_NE(info.find("ID[\"EPSG\",4326]"), std::string::npos) << info;
  EXPECT_EQ(info.find("ERROR"), std::string::npos) << info;
  // A search through the written index (ogrinfo uses it for -spat).
  const std::string hit = command_output("ogrinfo -al -q -spat 10.2 63.03 10.25 63.041 " + target.string() +
                                         " -where \"nr = 211\" 2>&1");
  EXPECT_NE(hit.find("navn (String) = Råbygda 211"), std::string::npos) << hit;
  EXPECT_NE(hit.find("dyrka (Integer(Boolean)) = 0"), std::string::npos) << hit;
  EXPECT_NE(hit.find("MULTIPOLYGON (((10.22 63.04,10.235 63.04,10.235 63.048,10.22 63.048,10.22 63.04),"
                     "(10.224 63.042,10.228 63.042,10.224 63.045,10.224 63.042)))"),
            std::string::npos)
      << hit;
  const std::string nulls = command_output("ogrinfo -al -q " + target.string() + " -where \"nr = 14\" 2>&1");
  EXPECT_NE(nulls.find("nr (Integer64) = 14"), std::string::npos) << nulls;
  EXPECT_EQ(nulls.find("navn"), std::string::npos) << nulls;  // a null is no property

  // Our own reader sees the same features.
  auto back = FgbSource::open_file(target.string(), "ut");
  ASSERT_TRUE(back) << back.error().fmt();
  EXPECT_EQ((*back)->header().total, 2500u);
  auto view = (*back)->read_view({tolvane::geom::Extent{10.2, 63.03, 10.25, 63.041}, 100});
  ASSERT_TRUE(view);
  EXPECT_EQ(view->features.size(), 6u);
}

TEST(FlatGeobufChunks, WriterRefusalsAndEmptyLayers) {
  std::string out;
  fgb::ByteSink sink = [&](std::span<const uint8_t> b) -> std::expected<void, std::string> {
    out.append(reinterpret_cast<const char*>(b.data()), b.size());
    return {};
  };
  bool fed = false;
  auto table = fgb::write_features("t", GeometryKind::Table, {}, Crs::wgs84(), sink, [&](const auto&) {
    fed = true;
    return std::expected<void, DataError>{};
  });
  ASSERT_FALSE(table);
  EXPECT_EQ(table.error().fmt(), "unsupported file type: a table without geometry as FlatGeobuf");
  EXPECT_FALSE(fed);
  EXPECT_TRUE(out.empty());

  std::vector<Feature> mixed{Feature{1, Geometry(Point{10.4, 63.4}), {}},
                             Feature{2, Geometry(MultiPoint{{{10.4, 63.4}, {10.5, 63.5}}}), {}}};
  auto mix = fgb::write_features("p", GeometryKind::Point, {}, Crs::wgs84(), sink,
                                 [&](const fgb::FeatureSink& s) { return s(mixed); });
  ASSERT_FALSE(mix);
  EXPECT_EQ(mix.error().fmt(),
            "FlatGeobuf: processing geometry `Cannot mix geometry types - expected type `Point`, actual type `MultiPoint``");
  EXPECT_TRUE(out.empty());

  auto feed_error = fgb::write_features("p", GeometryKind::Point, {}, Crs::wgs84(), sink, [&](const fgb::FeatureSink& s) {
    (void)s(std::span<const Feature>(mixed.data(), 1));
    return std::expected<void, DataError>(std::unexpected(DataError::message("the source went away")));
  });
  ASSERT_FALSE(feed_error);
  EXPECT_EQ(feed_error.error().fmt(), "the source went away");
  EXPECT_TRUE(out.empty());

  // No features with a geometry: a valid file with no index and no features.
  TempDir dir("tolvane-fgb-empty-");
  std::vector<Feature> bare{Feature{1, std::nullopt, {Value(int64_t(3))}}};
  auto empty = fgb::write_features("tom", GeometryKind::Polyline, {Field{"nr", FieldType::Integer, std::nullopt}},
                                   Crs::epsg(25833), sink, [&](const fgb::FeatureSink& s) { return s(bare); });
  ASSERT_TRUE(empty) << empty.error().fmt();
  EXPECT_EQ(*empty, 1u);
  const std::string path = dir.file("tom.fgb", out);
  const std::string info = command_output("ogrinfo -al -so " + path + " 2>&1");
  EXPECT_NE(info.find("Feature Count: 0"), std::string::npos) << info;
  EXPECT_NE(info.find("Geometry: Multi Line String"), std::string::npos) << info;
  EXPECT_NE(info.find("ID[\"EPSG\",25833]"), std::string::npos) << info;
  EXPECT_EQ(info.find("ERROR"), std::string::npos) << info;
}

}  // namespace flatgeobuf_chunks_test
