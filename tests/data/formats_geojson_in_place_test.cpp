#include <cmath>
#include <limits>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "data/formats/geojson/decode.hpp"
#include "data/formats/geojson/in_place.hpp"
#include "data/formats/geojson/read.hpp"
#include "data/io/atomic_write.hpp"
#include "data/json/cursor.hpp"

namespace fs = std::filesystem;

namespace tolvane::data::geojson {
namespace {

class InPlace : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tolvane-inplace-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path put(std::string_view bytes) {
    fs::path p = dir_ / "f.geojson";
    EXPECT_TRUE(io::write_atomically(p, bytes));
    return p;
  }
  // Both ways of scanning must agree on everything but offsets.
  std::pair<GeoJsonInPlaceSource, GeoJsonInPlaceSource> both(std::string_view bytes) {
    fs::path p = put(bytes);
    auto whole = read_in_place(p, "f");
    auto streamed = read_in_place(p, "f", InPlaceOptions{0});
    EXPECT_TRUE(whole) << (whole ? "" : whole.error().fmt());
    EXPECT_TRUE(streamed) << (streamed ? "" : streamed.error().fmt());
    return {std::move(*whole), std::move(*streamed)};
  }
  fs::path dir_;
};

const char* kSample = R"({"name":"ignored","features":[
  {"type":"Feature","properties":{"b":1,"a":"x"},"geometry":{"type":"Point","coordinates":[1,2,3]}},
  {"type":"Feature","properties":null,"geometry":null},
  {"type":"Feature","properties":{"c":2.5},"geometry":{"type":"Nope"}},
  "stray",
  {"type":"Feature","geometry":{"type":"LineString","coordinates":[[0.1,0.1],[0.2,0.2]]}},
  {"type":"Feature","geometry":{"type":"Polygon","coordinates":[[[0,0],[4,0],[4,4],[0,0]]]}}
], "bbox":[0,0,1,1], "type":"FeatureCollection"})";

TEST_F(InPlace, WholeAndStreamedScansAgree) {
  auto [w, s] = both(kSample);
  for (const auto* src : {&w, &s}) {
    EXPECT_EQ(src->entries.size(), 5u);
    EXPECT_EQ(src->unreadable, 1u);
    EXPECT_EQ(src->info.feature_count, 5u);
    EXPECT_EQ(src->info.kind, GeometryKind::Polygon);
    std::vector<std::string> names;
    for (const auto& f : src->info.fields) names.push_back(f.name);
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(src->info.extent, (geom::Extent{0, 0, 4, 4}));
    EXPECT_TRUE(src->info.zm_dropped);
    ASSERT_EQ(src->info.notes.size(), 2u);
    EXPECT_EQ(src->info.notes[0], "1 features had unreadable geometry");
    EXPECT_TRUE(std::isnan(src->boxes[1].min_x));
    // Boxes are rounded outward to floats.
    EXPECT_LE(src->boxes[3].min_x, 0.1);
    EXPECT_GE(src->boxes[3].max_y, 0.2);
  }
  // A view reads only the features whose boxes meet it, from their offsets.
  for (const auto* src : {&w, &s}) {
    auto view = src->read_view(geom::Extent{0.5, 1.5, 1.5, 2.5}, 100);
    ASSERT_TRUE(view);
    ASSERT_EQ(view->size(), 2u);  // the point, and the polygon whose box holds the view
    EXPECT_EQ((*view)[0].attrs[0], Value{"x"});
    EXPECT_EQ((*view)[0].attrs[1], Value{int64_t{1}});
  }
  EXPECT_NE(w.entries[0].offset, s.entries[0].offset);
}

TEST_F(InPlace, Refusals) {
  struct Case {
    std::string_view text;
    std::string_view want_prefix;
  };
  const Case cases[] = {
      {R"({"type":"Feature","features":[]})", "unsupported file type: only GeoJSON FeatureCollections are read in place"},
      {R"({"features":[]})", "unsupported file type: only GeoJSON FeatureCollections are read in place"},
      {R"([1])", "GeoJSON: invalid type: expected a GeoJSON FeatureCollection at line 1 column 1"},
      {R"({"type":"FeatureCollection","features":{}})", "GeoJSON: invalid type: expected an array of features"},
      {R"({"type":"FeatureCollection","features":[]} x)", "GeoJSON: trailing characters"},
      {R"({"type":"FeatureCollection","features":[{"a":)", "GeoJSON: EOF while parsing"},
  };
  for (const Case& c : cases) {
    fs::path p = put(c.text);
    for (uint64_t limit : {uint64_t{268'435'456}, uint64_t{0}}) {
      auto r = read_in_place(p, "f", InPlaceOptions{limit});
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().fmt().substr(0, c.want_prefix.size()), c.want_prefix) << r.error().fmt();
    }
  }
  std::string deep = R"({"type":"FeatureCollection","x":)" + std::string(130, '[') + std::string(130, ']') + "}";
  auto d = read_in_place(put(deep), "f", InPlaceOptions{0});
  ASSERT_FALSE(d);
  EXPECT_NE(d.error().fmt().find("recursion limit exceeded"), std::string::npos);
  // A byte-order mark is accepted both ways.
  auto [w, s] = both("\xEF\xBB\xBF{\"type\":\"FeatureCollection\",\"features\":[]}");
  EXPECT_EQ(w.info.kind, GeometryKind::Table);
  EXPECT_EQ(s.info.extent, geom::Extent::empty());
}

TEST_F(InPlace, ProjectedFileConvertsAndListsFailures) {
  auto [w, s] = both(R"({"type":"FeatureCollection","crs":{"type":"name","properties":{"name":"EPSG:32633"}},"features":[
    {"type":"Feature","geometry":{"type":"Point","coordinates":[500000,0]}},
    {"type":"Feature","geometry":{"type":"Point","coordinates":[1e8,1e8]}}]})");
  EXPECT_EQ(w.failures, std::vector<uint32_t>{1});
  EXPECT_EQ(s.failures, std::vector<uint32_t>{1});
  EXPECT_EQ(w.info.feature_count, 1u);
  EXPECT_EQ(w.info.crs_text, "EPSG:32633");
  EXPECT_NEAR(w.info.extent.min_x, 15.0, 1e-9);
  EXPECT_TRUE(w.total_known());
  auto view = w.read_view(geom::Extent{14, -1, 16, 1}, 10);
  ASSERT_TRUE(view);
  ASSERT_EQ(view->size(), 1u);
  EXPECT_NEAR(std::get<Point>(*(*view)[0].geometry).x, 15.0, 1e-9);
}

// Scanned whole and streamed, each file gives the same answer.
TEST_F(InPlace, BothScansAgreeOnATableOfFiles) {
  const std::string point = R"({"type":"Feature","properties":{"name":"Zürich"},"geometry":{"type":"Point","coordinates":[8.54,47.37]}})";
  struct Case {
    std::string text;
    size_t features;  // when the read succeeds
    std::string error;  // the start of the error otherwise
  };
  const std::string bad = "\"i/o: stream did not contain valid UTF-8";
  const Case cases[] = {
      // Member names written with escapes mean the same as plain ones.
      {R"({"type":"FeatureCollection","feat\u0075res":[)" + point + "]}", 1, ""},
      {R"({"\u0074ype":"Feature\u0043ollection","features":[)" + point + "," + point + "]}", 2, ""},
      {R"({"type":"FeatureCollection","features":[)" + point + R"(],"features\u0000":[]})", 1, ""},
      {R"({"type":"FeatureCollection","featur\"es":[)" + point + "]}", 0, ""},
      // One bad byte anywhere refuses the file, whatever its depth.
      {"{\"type\":\"FeatureCollection\",\"name\":\"\xff\",\"features\":[]}", 0, bad},
      {"{\"type\":\"FeatureCollection\",\"\xc3\x28\":1,\"features\":[]}", 0, bad},
      {"{\"type\":\"FeatureCollection\",\"features\":[{\"properties\":{\"n\":\"\xe9t\xe9\"}}]}", 0, bad},
      {"{\"type\":\"FeatureCollection\",\"features\":[{\"properties\":{\"o\":{\"k\":[\"\xff\"]}}}]}", 0, bad},
      {"{\"type\":\"FeatureCollection\",\"features\":[{\"geometry\":{\"type\":\"Point\",\"coordinates\":[1,2],\"x\":\"\xc0\xaf\"}}]}", 0, bad},
      {"{\"type\":\"FeatureCollection\",\"features\":[{\"properties\":{\"s\":\"\xed\xa0\x80\"}}]}", 0, bad},
      {"{\"type\":\"FeatureCollection\",\"features\":[]}\xe2\x82", 0, bad},
      {"{\"type\":\"FeatureCollection\",\"features\":[}\xff", 0, bad},
      // Malformed text in members the scans pass over still fails both.
      {R"({"type":"FeatureCollection","name":"\q","features":[]})", 0, "GeoJSON: "},
      {R"({"type":"FeatureCollection","x":tru,"features":[]})", 0, "GeoJSON: "},
      {R"({"type":"FeatureCollection","x":-.5,"features":[]})", 0, "GeoJSON: "},
      {R"({"type":"FeatureCollection","x":"\ud800","features":[]})", 0, "GeoJSON: "},
      {R"({"type":"FeatureCollection","features":[{"properties":{"a":1e}}]})", 0, "GeoJSON: "},
  };
  for (const Case& c : cases) {
    fs::path p = put(c.text);
    auto whole = read_in_place(p, "f");
    auto streamed = read_in_place(p, "f", InPlaceOptions{0});
    // The scans as functions of bytes in memory give the same answers.
    auto text_scan = scan_collection_text(c.text);
    auto stream_scan = scan_collection_stream(std::string_view(c.text));
    EXPECT_EQ(text_scan.has_value(), c.error.empty()) << c.text;
    EXPECT_EQ(stream_scan.has_value(), text_scan.has_value()) << c.text;
    if (text_scan && stream_scan) {
      EXPECT_EQ(stream_scan->entries.size(), text_scan->entries.size()) << c.text;
    }
    if (c.error.empty()) {
      ASSERT_TRUE(whole) << c.text << ": " << whole.error().fmt();
      ASSERT_TRUE(streamed) << c.text << ": " << streamed.error().fmt();
      EXPECT_EQ(whole->entries.size(), c.features) << c.text;
      EXPECT_EQ(streamed->entries.size(), c.features) << c.text;
      EXPECT_EQ(whole->info.kind, streamed->info.kind) << c.text;
      EXPECT_EQ(whole->info.fields.size(), streamed->info.fields.size()) << c.text;
      continue;
    }
    const std::string want = c.error[0] == '"' ? c.error.substr(1) : c.error;
    ASSERT_FALSE(whole) << c.text;
    ASSERT_FALSE(streamed) << c.text;
    EXPECT_EQ(whole.error().fmt().substr(0, want.size()), want) << c.text << ": " << whole.error().fmt();
    EXPECT_EQ(streamed.error().fmt().substr(0, want.size()), want) << c.text << ": " << streamed.error().fmt();
  }
}

// Megabytes of features, scanned on all cores: a fault deep in the file is
// reported exactly as the streamed scan (a byte at a time) reports it, with
// its line and column, and characters across the pieces checked apart stay
// whole.
TEST(GeoJsonScan, LargeCollectionsFailAtTheSameByteBothWays) {
  auto collection = [](int faulty, std::string_view props) {
    std::string text = R"({"type":"FeatureCollection","features":[)";
    for (int i = 0; i < 4000; ++i) {
      if (i) text += ",\n";
      text += R"({"type":"Feature","properties":)";
      if (i == faulty) {
        text += props;
      } else {
        // A three-byte character lands across every byte position over the file.
        text += R"({"name":"Ålesund €)" + std::string(i % 5, 'x') + R"( )" + std::to_string(i) + R"("})";
      }
      text += R"(,"geometry":{"type":"LineString","coordinates":[)";
      for (int k = 0; k < 40; ++k) text += (k ? "," : "") + fmt::format("[{},{}]", -170 + (i % 340) + k * 0.01, -60 + i % 120);
      text += "]}}";
    }
    return text + "]}";
  };
  struct Case {
    std::string_view props;
    bool fails;
  };
  const Case cases[] = {
      {R"({"a":[1,2}])", true},        // brackets that only count right
      {R"({"a":01})", true},           // a number with a leading zero
      {R"({"a":"\x"})", true},         // a bad escape
      {R"({"a":[1,2]})", false},       // nothing wrong
      {R"({"a":"]}\"}"})", false},     // brackets and quotes inside a string
      {R"([[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]])",
       true},  // deeper than the nesting limit
  };
  for (const Case& c : cases) {
    const std::string text = collection(3500, c.props);
    ASSERT_GT(text.size(), size_t{2} << 20);
    auto whole = scan_collection_text(text);
    auto streamed = scan_collection_stream(std::string_view(text));
    ASSERT_EQ(whole.has_value(), !c.fails) << c.props << ": " << (whole ? "" : whole.error().fmt());
    ASSERT_EQ(streamed.has_value(), !c.fails) << c.props;
    if (c.fails) {
      EXPECT_EQ(whole.error().fmt(), streamed.error().fmt()) << c.props;
      EXPECT_NE(whole.error().fmt().find("line 3501"), std::string::npos) << whole.error().fmt();
    } else {
      EXPECT_EQ(whole->entries.size(), 4000u);
      EXPECT_EQ(whole->unreadable, 0u);
    }
  }
  std::string broken = collection(-1, "");
  broken[broken.size() / 2] = '\xFF';
  auto bad = scan_collection_text(broken);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().fmt(), scan_collection_stream(std::string_view(broken)).error().fmt());
}

// A property value that is not UTF-8 deep inside a feature never throws out
// of the decoder, whoever hands it the text.
TEST(GeoJsonDecode, NestedBadBytesDoNotThrow) {
  SchemaBuilder schema;
  std::vector<std::pair<uint32_t, Value>> attrs;
  DecodedFeature d;
  EXPECT_TRUE(decode_feature("{\"properties\":{\"o\":{\"k\":[\"\xff\"]}}}", schema, &attrs, d, 128));
  ASSERT_EQ(attrs.size(), 1u);
  EXPECT_EQ(attrs[0].second, Value{"{\"k\":[\"\xef\xbf\xbd\"]}"});
}

// Rows without geometry stay rows: a whole read (no box) returns them in file
// order; a view with a box has no place for them.
// A geometry whose text was already read whole decodes as the checking
// decoder decodes it: members passed by their brackets, strings holding
// brackets, quotes and escapes, nested collections, extra ordinates.
TEST(GeoJsonDecode, CheckedGeometryDecodesAsTheCheckingDecoder) {
  const std::string_view texts[] = {
      R"({"type":"LineString","coordinates":[[-73.98,40.75],[-73.97,40.76,12.5]]})",
      R"({"coordinates":[[[0,0],[10,0],[10,10],[0,0]],[[2,2],[3,2],[3,3],[2,2]]],"type":"Polygon"})",
      R"({"type":"MultiPolygon","bbox":[0,0,6,6],"coordinates":[[[[0,0],[1,0],[1,1],[0,0]]],[[[5,5],[6,5],[6,6],[5,5]]]]})",
      R"({ "note" : "a ] } [ { \" \\", "type" : "Point" , "coordinates" : [ 8.54 , 47.37 ] , "x" : {"y":[1,{"z":"]"}]} })",
      R"({"type":"GeometryCollection","geometries":[{"type":"MultiLineString","coordinates":[[[1,2],[3,4]],[[5,6],[7,8]]]}]})",
      R"({"type":"GeometryCollection","geometries":[{"type":"GeometryCollection","geometries":[{"type":"Point","coordinates":[1,2]}]}]})",
      R"({"type":"GeometryCollection","geometries":[{"type":"Point","coordinates":[1,2]},{"type":"Point","coordinates":[3,4]}]})",
      R"({"type":"MultiPoint","coordinates":[[1,2],[3,"4"]]})",
      R"({"type":"Point","coordinates":[1e400,2]})",
      R"({"type":"Point","coordinates":null,"flag":true,"n":-0.5e-3})",
      R"({"type":"Circle","coordinates":[1,2]})",
      R"({"type":"LineString","coordinates":[]})",
  };
  for (std::string_view text : texts) {
    json::Cursor whole(text, 64);
    ASSERT_TRUE(whole.skip_value(1)) << text;  // the text is JSON, as a checked text must be
    json::Cursor a(text, 64), b(text, 64);
    bool zm_a = false, zm_b = false;
    const auto want = decode_geometry(a, zm_a, 1);
    const auto got = decode_checked_geometry(b, zm_b, 1);
    EXPECT_EQ(got, want) << text;
    EXPECT_EQ(zm_b, zm_a) << text;
    EXPECT_EQ(b.pos(), a.pos()) << text;
  }
}

TEST_F(InPlace, WholeReadKeepsRowsWithoutGeometry) {
  auto [w, s] = both(R"({"type":"FeatureCollection","features":[
    {"type":"Feature","properties":{"city":"Lyon","pop":522250},"geometry":{"type":"Point","coordinates":[4.835,45.764]}},
    {"type":"Feature","properties":{"city":"Atlantis","pop":null},"geometry":null},
    {"type":"Feature","properties":{"city":"Ghost","pop":0},"geometry":{"type":"MultiPoint","coordinates":[]}},
    {"type":"Feature","properties":{"city":"Nice","pop":342669},"geometry":{"type":"Point","coordinates":[7.262,43.71]}}]})");
  constexpr double inf = std::numeric_limits<double>::infinity();
  for (const auto* src : {&w, &s}) {
    EXPECT_EQ(src->info.feature_count, 4u);
    auto all = src->read_view(geom::Extent{-inf, -inf, inf, inf}, 100);
    ASSERT_TRUE(all) << all.error().fmt();
    ASSERT_EQ(all->size(), 4u);
    std::vector<uint64_t> ids;
    for (const Feature& f : *all) ids.push_back(f.id);
    EXPECT_EQ(ids, (std::vector<uint64_t>{1, 2, 3, 4}));
    EXPECT_FALSE((*all)[1].geometry);
    EXPECT_EQ((*all)[1].attrs[0], Value{"Atlantis"});
    auto limited = src->read_view(geom::Extent{-inf, -inf, inf, inf}, 2);
    ASSERT_TRUE(limited);
    EXPECT_EQ(limited->size(), 2u);
    auto france = src->read_view(geom::Extent{-5, 41, 10, 51}, 100);
    ASSERT_TRUE(france);
    EXPECT_EQ(france->size(), 2u);
  }
}

// A collection large enough to be scanned and read on several threads: the
// index is the one a single pass builds (the streamed scan), and a view holds
// exactly what reading the whole file gives, in file order, with vectors no
// larger than their contents (a view is drawn within a memory budget).
TEST_F(InPlace, ParallelScanAndViewMatchSingleThreadedReads) {
  std::ostringstream out;
  out << R"({"type":"FeatureCollection","features":[)";
  for (int i = 0; i < 3000; ++i) {
    if (i) out << ",\n";
    const double x = -120 + (i % 60) * 4.01, y = -60 + (i / 60) * 2.37;
    out << R"({"type":"Feature","properties":{"name":"Zürich )" << i << R"(","n":)";
    // "n" is whole in most features and real in some: the field widens to real.
    if (i % 7 == 3) {
      out << i + 0.5;
    } else {
      out << i;
    }
    if (i % 11 == 0) out << R"(,"extra":null)";
    out << R"(},"geometry":)";
    switch (i % 3) {
      case 0:  // a square with a square hole
        out << R"({"type":"Polygon","coordinates":[[)";
        for (int k = 0; k < 40; ++k) out << (k ? "," : "") << "[" << x + 0.05 * (k % 20) << "," << y + (k < 20 ? 0 : 1) << "]";
        out << "," << "[" << x << "," << y << "]],[[" << x + .3 << "," << y + .3 << "],[" << x + .3 << "," << y + .6 << "],["
            << x + .6 << "," << y + .6 << "],[" << x + .3 << "," << y + .3 << "]]]}";
        break;
      case 1:  // two lines
        out << R"({"type":"MultiLineString","coordinates":[[[)" << x << "," << y << "],[" << x + 1 << "," << y + 1
            << "],[" << x + 2 << "," << y << "]],[[" << x << "," << y + 2 << "],[" << x + 3 << "," << y + 2 << "]]]}";
        break;
      default:
        out << R"({"type":"MultiPoint","coordinates":[[)" << x << "," << y << "],[" << x + 0.5 << "," << y - 0.5 << "]]}";
    }
    out << "}";
  }
  out << "]}";
  const std::string text = out.str();
  ASSERT_GT(text.size(), 512u * 1024);
  auto [whole, streamed] = both(text);
  EXPECT_EQ(whole.info.fields, streamed.info.fields);
  EXPECT_EQ(whole.info.extent, streamed.info.extent);
  ASSERT_EQ(whole.entries.size(), 3000u);
  ASSERT_EQ(whole.boxes.size(), streamed.boxes.size());
  for (size_t i = 0; i < whole.boxes.size(); ++i) {
    EXPECT_EQ(whole.boxes[i].min_x, streamed.boxes[i].min_x) << i;
    EXPECT_EQ(whole.boxes[i].max_y, streamed.boxes[i].max_y) << i;
  }

  auto read = read_text(text, "f");
  ASSERT_TRUE(read) << read.error().fmt();
  const Dataset& ds = read->dataset;
  constexpr double inf = std::numeric_limits<double>::infinity();
  auto view = whole.read_view(geom::Extent{-inf, -inf, inf, inf}, 1'000'000);
  ASSERT_TRUE(view);
  ASSERT_EQ(view->size(), ds.size());
  for (size_t i = 0; i < view->size(); ++i) {
    const Feature& f = (*view)[i];
    EXPECT_EQ(f.id, i + 1);
    ASSERT_EQ(f.geometry, ds.features()[i].geometry) << i;
    for (size_t k = 0; k < whole.info.fields.size(); ++k) {
      const auto& name = whole.info.fields[k].name;
      for (size_t j = 0; j < ds.fields.size(); ++j) {
        if (ds.fields[j].name != name) continue;
        EXPECT_EQ(f.attrs[k], ds.features()[i].attrs[j]) << i << " " << name;
      }
    }
    if (const auto* mp = std::get_if<MultiPolygon>(&*f.geometry)) {
      EXPECT_EQ(mp->polygons.capacity(), mp->polygons.size());
      for (const auto& poly : mp->polygons)
        for (const auto& ring : poly) EXPECT_EQ(ring.capacity(), ring.size()) << i;
    }
  }
  // A view cut short keeps the first features in file order.
  auto first = whole.read_view(geom::Extent{-inf, -inf, inf, inf}, 10);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->size(), 10u);
  EXPECT_EQ(first->back().id, 10u);
}

TEST_F(InPlace, LargeFileIsIndexedThenReadAViewAtATime) {
  // Above 32 MiB: the size at which adding a layer reads in place.
  fs::path p = dir_ / "big.geojson";
  {
    std::ofstream out(p, std::ios::binary);
    out << R"({"type":"FeatureCollection","features":[)";
    std::string pad(200, 'x');
    for (int i = 0; i < 160000; ++i) {
      if (i) out << ",\n";
      out << R"({"type":"Feature","properties":{"i":)" << i << R"(,"pad":")" << pad
          << R"("},"geometry":{"type":"Point","coordinates":[)" << (i % 360) - 180 << "," << (i % 170) - 85 << "]}}";
    }
    out << "]}";
  }
  ASSERT_GT(fs::file_size(p), 33'554'432u);
  auto streamed = read_in_place(p, "big", InPlaceOptions{0});
  ASSERT_TRUE(streamed) << streamed.error().fmt();
  EXPECT_EQ(streamed->info.feature_count, 160000u);
  EXPECT_EQ(streamed->info.kind, GeometryKind::Point);
  auto view = streamed->read_view(geom::Extent{-180, -85, -179.5, -84.5}, 1000);
  ASSERT_TRUE(view);
  ASSERT_FALSE(view->empty());
  for (const Feature& f : *view) EXPECT_EQ(f.attrs[0], Value{static_cast<int64_t>(f.id - 1)});
}

}  // namespace
}  // namespace tolvane::data::geojson
