// GeoParquet files read where they lie: drawn by the real program, viewed
// through their covering, described from their "geo" metadata, exported and
// checked by GDAL through a GeoJSON copy.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <malloc.h>

#include "data/formats/parquet/geoparquet_write.hpp"
#include "data/geometry/wkb.hpp"
#include "data/io/export.hpp"
#include "map/source/file_openers.hpp"
#include "map/source/geoparquet_source.hpp"
#include "map/source/streamed_export.hpp"
#include "run_cli.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace pq = tolvane::data::parquet;
using namespace tolvane::data;
using tolvane::engine::testing::run_cli;
using tolvane::engine::testing::TempDir;
using tolvane::map::GeoParquetSource;

std::string as_text(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

// n squares with a hole, 100 to a row, over western Norway; "nr" counts from 0.
Dataset squares(int n) {
  Dataset ds("ruter", GeometryKind::Polygon,
             {Field{"nr", FieldType::Integer, std::nullopt}, Field{"navn", FieldType::Text, std::nullopt}});
  for (int i = 0; i < n; ++i) {
    double x = 5.0 + (i % 100) * 0.05, y = 59.0 + (i / 100) * 0.02;
    ds.push_feature(MultiPolygon{{{{{x, y}, {x + 0.01, y}, {x + 0.01, y + 0.01}, {x, y + 0.01}, {x, y}},
                                   {{x + 0.002, y + 0.002}, {x + 0.004, y + 0.002}, {x + 0.002, y + 0.004}, {x + 0.002, y + 0.002}}}}},
                    {Value(int64_t(i)), i % 3 ? Value("Sørfjorden " + std::to_string(i)) : Value()});
  }
  return ds;
}

// A file of our own making through the low-level writer, for the metadata cases.
std::string custom_file(std::vector<pq::SchemaElement> schema, const std::vector<pq::ColumnBatch>& cols,
                        std::optional<std::string> geo) {
  std::vector<uint8_t> out;
  auto w = pq::FileWriter::create(std::move(schema), [&](std::span<const uint8_t> b) -> std::expected<void, std::string> {
    out.insert(out.end(), b.begin(), b.end());
    return {};
  }, "test");
  EXPECT_TRUE(w) << w.error();
  EXPECT_TRUE(w->begin_row_group());
  for (const auto& c : cols) EXPECT_TRUE(w->write_column(c));
  EXPECT_TRUE(w->end_row_group());
  if (geo) w->add_key_value("geo", *geo);
  EXPECT_TRUE(w->close());
  return as_text(out);
}

pq::SchemaElement leaf(std::string name, pq::Physical t, pq::Repetition r = pq::Repetition::Optional) {
  pq::SchemaElement e;
  e.name = std::move(name);
  e.type = t;
  e.repetition = r;
  return e;
}
pq::SchemaElement group(std::string name, int children, std::optional<pq::Repetition> r = pq::Repetition::Optional) {
  pq::SchemaElement e;
  e.name = std::move(name);
  e.num_children = children;
  e.repetition = r;
  return e;
}

std::string wkb_point(double x, double y) {
  auto b = geometry::to_wkb(Point{x, y});
  return as_text(b);
}

TEST(GeoParquetE2E, RendersOurFilesAndRefusesBrokenOnes) {
  TempDir dir("tolvane-parquet-e2e-");
  auto bytes = pq::write_geoparquet(squares(300));
  ASSERT_TRUE(bytes);
  dir.file("ruter.parquet", as_text(*bytes));
  auto r = run_cli({"render", "ruter.parquet", "map.png"}, dir.path, &dir.path);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_GT(fs::file_size(dir.path / "map.png"), 1000u);

  fs::resize_file(dir.path / "ruter.parquet", 300);
  auto bad = run_cli({"render", "ruter.parquet", "bad.png"}, dir.path, &dir.path);
  EXPECT_NE(bad.code, 0);
  EXPECT_NE(bad.err.find("GeoParquet:"), std::string::npos) << bad.err;
  EXPECT_FALSE(fs::exists(dir.path / "bad.png"));
}

TEST(GeoParquetSource, ViewsThinEvenlyAndBoxesUseTheCovering) {
  TempDir dir("tolvane-parquet-view-");
  auto bytes = pq::write_geoparquet(squares(1000));
  ASSERT_TRUE(bytes);
  auto src = GeoParquetSource::open_file(dir.file("ruter.parquet", as_text(*bytes)), "ruter");
  ASSERT_TRUE(src) << src.error().fmt();
  const auto h = (*src)->header();
  EXPECT_TRUE((*src)->indexed());
  EXPECT_EQ(h.format, "GeoParquet");
  EXPECT_EQ(h.total, 1000u);
  EXPECT_EQ(h.geometry_type, GeometryKind::Polygon);
  EXPECT_TRUE(h.notes.empty());
  EXPECT_DOUBLE_EQ(h.extent.min_x, 5.0);
  EXPECT_DOUBLE_EQ(h.extent.max_y, 59.0 + 9 * 0.02 + 0.01);

  auto all = (*src)->read_view({std::nullopt, 10});
  ASSERT_TRUE(all) << all.error();
  ASSERT_EQ(all->features.size(), 10u);
  for (size_t i = 0; i < 10; ++i) EXPECT_EQ(all->features[i].id, 1 + 100 * i);
  EXPECT_EQ(all->features[1].attrs[1], Value("Sørfjorden 100"));
  EXPECT_EQ(all->total, 1000u);
  EXPECT_FALSE(all->complete);

  // Columns 20..24 (x from 6.0 to 6.21) of rows 0 and 1 (y up to 59.021).
  auto box = (*src)->read_view({tolvane::geom::Extent{5.995, 58.9, 6.215, 59.021}, 100});
  ASSERT_TRUE(box) << box.error();
  std::vector<uint64_t> ids;
  for (const auto& f : box->features) ids.push_back(f.id);
  EXPECT_EQ(ids, (std::vector<uint64_t>{21, 22, 23, 24, 25, 121, 122, 123, 124, 125}));
  EXPECT_TRUE(box->complete);
  EXPECT_EQ(box->features[0].geometry, squares(21).features()[20].geometry);

  auto one = (*src)->read_view({std::nullopt, 0});
  ASSERT_TRUE(one);
  EXPECT_EQ(one->features.size(), 1u);

  // Whole read, written as GeoJSON by our writer and counted by GDAL.
  auto whole = tolvane::map::source::read_whole_layer(**src, "ruter");
  ASSERT_TRUE(whole) << whole.error().fmt();
  ASSERT_EQ(whole->dataset.size(), 1000u);
  EXPECT_EQ(whole->dataset.features(), squares(1000).features());
  if (std::system("ogrinfo --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "the GDAL programs are not installed";
  auto geojson = (dir.path / "ruter.geojson").string();
  ASSERT_TRUE(io::write_vector_file(whole->dataset, geojson, Crs::wgs84()));
  const std::string txt = (dir.path / "info.txt").string();
  std::string cmd = "ogrinfo -ro -al -so '" + geojson + "' > '" + txt + "' 2>&1 && ogrinfo -ro -al -where 'nr = 101' '" +
                    geojson + "' >> '" + txt + "' 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream in(dir.path / "info.txt");
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string info = ss.str();
  EXPECT_NE(info.find("Feature Count: 1000"), std::string::npos) << info;
  EXPECT_NE(info.find("navn (String) = Sørfjorden 101"), std::string::npos) << info;
  EXPECT_NE(info.find("POLYGON ((5.05 59.02,5.06 59.02,5.06 59.03,5.05 59.03,5.05 59.02),(5.052 59.022,5.054 59.022,5.052 59.024,5.052 59.022))"),
            std::string::npos)
      << info;
}

TEST(GeoParquetSource, ExportWritesAFileThatReadsBackTheSame) {
  TempDir dir("tolvane-parquet-export-");
  Dataset ds = squares(250);
  auto target = (dir.path / "ut.geoparquet").string();
  auto w = io::write_vector_file(ds, target, Crs::wgs84());
  ASSERT_TRUE(w) << w.error().fmt();
  auto src = GeoParquetSource::open_file(target, "ut");
  ASSERT_TRUE(src) << src.error().fmt();
  auto whole = tolvane::map::source::read_whole_layer(**src, "ut");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->dataset.fields, ds.fields);
  EXPECT_EQ(whole->dataset.features(), ds.features());
}

TEST(GeoParquetSource, MetadataDecidesColumnsSystemKindAndNotes) {
  TempDir dir("tolvane-parquet-meta-");
  auto open = [&](const std::string& name, const std::string& bytes) {
    return GeoParquetSource::open_file(dir.file(name, bytes), "t");
  };
  // No "geo": "geometry" is INT64, so "geom" is taken; a plain binary column and a struct are left out.
  {
    pq::ColumnBatch ints{{1}, {7}, {}, {}};
    pq::ColumnBatch geom{{1}, {}, {}, {wkb_point(10.75, 59.91)}};
    pq::ColumnBatch blob{{1}, {}, {}, {"\x01\x02"}};
    pq::ColumnBatch req{{1}, {}, {1.5}, {}};
    pq::ColumnBatch dec{{1}, {12345}, {}, {}};
    pq::ColumnBatch date{{1}, {19000}, {}, {}};
    auto d = leaf("pris", pq::Physical::Int64);
    d.converted_type = pq::converted::kDecimal;
    d.scale = 2;
    d.precision = 10;
    auto day = leaf("dag", pq::Physical::Int32);
    day.converted_type = pq::converted::kDate;
    auto file = custom_file({group("schema", 6, std::nullopt), leaf("geometry", pq::Physical::Int64),
                             leaf("geom", pq::Physical::ByteArray), leaf("bilde", pq::Physical::ByteArray),
                             group("mål", 1), leaf("v", pq::Physical::Double, pq::Repetition::Required), d, day},
                            {ints, geom, blob, req, dec, date}, std::nullopt);
    auto src = open("fallback.parquet", file);
    ASSERT_TRUE(src) << src.error().fmt();
    auto h = (*src)->header();
    EXPECT_EQ(h.geometry_type, GeometryKind::Point);
    EXPECT_FALSE((*src)->indexed());
    ASSERT_EQ(h.fields.size(), 3u);
    EXPECT_EQ(h.fields[0].name, "geometry");
    EXPECT_EQ(h.fields[0].ty, FieldType::Integer);
    EXPECT_EQ(h.fields[1].ty, FieldType::Double);
    EXPECT_EQ(h.fields[2].ty, FieldType::Integer);
    EXPECT_EQ(h.notes, (std::vector<std::string>{
                           "2 columns of types Tarnwick has no field for were left out: bilde (binary), mål (struct)",
                           "1 column of dates or times was read as whole numbers: dag (days since 1970-01-01)"}));
    auto v = (*src)->read_view({std::nullopt, 10});
    ASSERT_TRUE(v) << v.error();
    ASSERT_EQ(v->features.size(), 1u);
    EXPECT_EQ(v->features[0].attrs, (std::vector<Value>{Value(int64_t(7)), Value(123.45), Value(int64_t(19000))}));
  }
  // A projected system by EPSG code; the extent comes back in longitude/latitude.
  {
    pq::ColumnBatch geom{{1}, {}, {}, {wkb_point(597000, 6643000)}};
    auto file = custom_file({group("schema", 1, std::nullopt), leaf("geometry", pq::Physical::ByteArray)}, {geom},
                            R"({"primary_column":"geometry","columns":{"geometry":{"encoding":"wkb",)"
                            R"("crs":{"id":{"authority":"EPSG","code":25832}},"bbox":[597000,6643000,597000,6643000],)"
                            R"("geometry_types":["Point Z"]}}})");
    auto src = open("utm.parquet", file);
    ASSERT_TRUE(src) << src.error().fmt();
    auto h = (*src)->header();
    EXPECT_EQ(h.crs_text, "EPSG:25832");
    EXPECT_NEAR(h.extent.min_x, 10.7, 0.05);
    EXPECT_NEAR(h.extent.min_y, 59.9, 0.05);
    EXPECT_TRUE(h.zm_dropped);
    auto v = (*src)->read_view({std::nullopt, 10});
    ASSERT_TRUE(v);
    ASSERT_EQ(v->features.size(), 1u);
    EXPECT_NEAR(std::get<Point>(*v->features[0].geometry).x, h.extent.min_x, 1e-9);
  }
  // Refusals.
  {
    pq::ColumnBatch geom{{1}, {}, {}, {wkb_point(1, 2)}};
    auto schema = std::vector<pq::SchemaElement>{group("schema", 1, std::nullopt), leaf("geometry", pq::Physical::ByteArray)};
    auto enc = open("point.parquet", custom_file(schema, {geom}, R"({"primary_column":"geometry","columns":{"geometry":{"encoding":"point"}}})"));
    ASSERT_FALSE(enc);
    EXPECT_EQ(enc.error().fmt(), "unsupported file type: GeoParquet geometry encoding 'point' (only WKB is read)");
    auto missing = open("missing.parquet", custom_file(schema, {geom}, R"({"primary_column":"geom"})"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().fmt(), "GeoParquet: no column 'geom'");
    pq::ColumnBatch ints{{1}, {7}, {}, {}};
    auto none = open("none.parquet", custom_file({group("schema", 1, std::nullopt), leaf("id", pq::Physical::Int64)},
                                                 {ints}, std::nullopt));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().fmt(), "not a GeoParquet file: no geometry column");
  }
}

TEST(GeoParquetSource, ChunksKeepTheirBudgetAndExportStreams) {
  TempDir dir("tolvane-parquet-chunks-");
  Dataset ds = squares(1000);
  auto bytes = pq::write_geoparquet(ds);
  ASSERT_TRUE(bytes);
  auto src = GeoParquetSource::open_file(dir.file("ruter.parquet", as_text(*bytes)), "ruter");
  ASSERT_TRUE(src) << src.error().fmt();
  ASSERT_TRUE((*src)->can_read_chunks());

  tolvane::map::ChunkSink never = [](std::span<const Feature>) -> std::expected<void, DataError> { return {}; };
  auto zero = (*src)->read_chunk(std::nullopt, 0, never);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().fmt(), "the chunk memory budget is zero");

  const uint64_t budget = 16 * 1024;
  std::vector<Feature> got;
  size_t batches = 0;
  tolvane::map::ChunkSink sink = [&](std::span<const Feature> b) -> std::expected<void, DataError> {
    uint64_t cost = 0;
    for (const auto& f : b) cost += tolvane::map::view_budget::feature_bytes(f) + 64;
    EXPECT_TRUE(cost <= budget || b.size() == 1) << cost;
    ++batches;
    got.insert(got.end(), b.begin(), b.end());
    return {};
  };
  auto all = (*src)->read_chunk(std::nullopt, budget, sink);
  ASSERT_TRUE(all) << all.error().fmt();
  EXPECT_EQ(all->matched, 1000u);
  EXPECT_TRUE(all->complete);
  EXPECT_GT(batches, 10u);
  EXPECT_EQ(got, ds.features());

  got.clear();
  auto box = (*src)->read_chunk(tolvane::geom::Extent{5.995, 58.9, 6.215, 59.021}, budget, sink);
  ASSERT_TRUE(box);
  EXPECT_EQ(box->matched, 10u);
  EXPECT_EQ(got.front().id, 21u);

  // A failing sink ends the read with its own error.
  tolvane::map::ChunkSink refuse = [](std::span<const Feature>) -> std::expected<void, DataError> {
    return std::unexpected(DataError::message("disk full"));
  };
  auto refused = (*src)->read_chunk(std::nullopt, budget, refuse);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().fmt(), "disk full");

  // Exported chunk by chunk, the file reads back the same; a failed export leaves nothing.
  auto target = dir.path / "kopi.parquet";
  ASSERT_TRUE(tolvane::map::source::export_geoparquet_in_chunks(**src, GeometryKind::Polygon, ds.fields, target, budget));
  auto back = GeoParquetSource::open_file(target.string(), "kopi");
  ASSERT_TRUE(back) << back.error().fmt();
  auto whole = tolvane::map::source::read_whole_layer(**back, "kopi");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->dataset.features(), ds.features());
  fs::remove(dir.path / "ruter.parquet");
  auto gone = tolvane::map::source::export_geoparquet_in_chunks(**src, GeometryKind::Polygon, ds.fields,
                                                                dir.path / "tapt.parquet", budget);
  EXPECT_FALSE(gone);
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path)) ++files;
  EXPECT_FALSE(fs::exists(dir.path / "tapt.parquet"));
  EXPECT_EQ(files, 1u);  // kopi.parquet, and no temporaries
}

// Heap in use, small and large blocks.
uint64_t heap_in_use() {
  struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

TEST(GeoParquetSource, ChunkedReadOfAFileLargerThanMemoryBudgetStaysBounded) {
  TempDir dir("tolvane-parquet-budget-");
  const auto path = dir.path / "store.parquet";
  // 400,000 twelve-sided polygons, written from a feed that never holds more than one chunk.
  const std::vector<Field> fields{Field{"nr", FieldType::Integer, std::nullopt},
                                  Field{"navn", FieldType::Text, std::nullopt}};
  {
    std::ofstream out(path, std::ios::binary);
    pq::ByteSink sink = [&](std::span<const uint8_t> b) -> std::expected<void, std::string> {
      out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
      return {};
    };
    pq::FeatureFeed feed = [&](const pq::FeatureSink& s) -> std::expected<void, DataError> {
      std::vector<Feature> chunk;
      for (int i = 0; i < 400'000; ++i) {
        double cx = -120 + (i % 2000) * 0.1, cy = -50 + (i / 2000) * 0.5;
        Ring ring;
        for (int k = 0; k <= 12; ++k) {
          double a = 2 * 3.141592653589793 * (k % 12) / 12;
          ring.push_back(Point{cx + 0.04 * std::cos(a), cy + 0.04 * std::sin(a)});
        }
        chunk.push_back(Feature{uint64_t(i + 1), MultiPolygon{{{ring}}},
                                {Value(int64_t(i)), Value("Kautokeino gate " + std::to_string(i))}});
        if (chunk.size() == 50'000) {
          if (auto r = s(chunk); !r) return r;
          chunk.clear();
        }
      }
      return {};
    };
    ASSERT_TRUE(pq::write_geoparquet_chunks(GeometryKind::Polygon, fields, sink, feed));
  }
  auto src = GeoParquetSource::open_file(path.string(), "store");
  ASSERT_TRUE(src) << src.error().fmt();

  const uint64_t budget = 8ull << 20;
  const uint64_t base = heap_in_use();
  uint64_t peak = 0, estimate = 0, count = 0, last_id = 0;
  tolvane::map::ChunkSink sink = [&](std::span<const Feature> b) -> std::expected<void, DataError> {
    peak = std::max(peak, heap_in_use());
    for (const auto& f : b) {
      estimate += tolvane::map::view_budget::feature_bytes(f) + 64;
      EXPECT_EQ(f.id, last_id + 1);
      last_id = f.id;
    }
    count += b.size();
    return {};
  };
  auto r = (*src)->read_chunk(std::nullopt, budget, sink);
  ASSERT_TRUE(r) << r.error().fmt();
  EXPECT_EQ(count, 400'000u);
  // The whole layer would take several times what the read ever held at once.
  EXPECT_GT(estimate, 128ull << 20);
  EXPECT_LT(peak - std::min(peak, base), 64ull << 20) << "file " << fs::file_size(path);
  RecordProperty("peak_heap_mib", std::to_string((peak - std::min(peak, base)) >> 20));
  RecordProperty("estimate_mib", std::to_string(estimate >> 20));
}

}  // namespace
