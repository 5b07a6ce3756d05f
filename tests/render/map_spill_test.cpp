#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "render/map/draw_order_spill.hpp"

using namespace tolvane::render;

namespace {

ShapeRecord record(float mean_y, std::string tag) {
  ShapeRecord r;
  r.mean_y = mean_y;
  r.rings = {{{0, 0}, {10, 0}, {10, 10}}};
  r.height = 4;
  r.symbol.fill = {1, 2, 3, 4};
  r.symbol.marker = {ShapeMarkerKind::Char, std::move(tag), ""};
  return r;
}

struct TempCache {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("tolvane-spill-test-" + std::to_string(::getpid()));
  ~TempCache() { std::filesystem::remove_all(dir); }
};

}  // namespace

TEST(MapDrawOrderSpill, PayloadIsCompactAndBitExact) {
  ShapeRecord r;
  r.mean_y = 100.0f;
  r.rings = {{{-0.0f, 1e-45f}}};
  r.height = 0;
  r.symbol.marker = {ShapeMarkerKind::Char, "\"", ""};
  std::string p = encode_shape_payload(r);
  EXPECT_EQ(p, "[1120403456,[[[2147483648,1]]],0,[0,0,0,0],[0,0,0,0],0,0,{\"Char\":{\"ch\":\"\\\"\"}}]");
  auto back = decode_shape_payload(p);
  ASSERT_TRUE(back) << back.error();
  EXPECT_TRUE(std::signbit(back->rings[0][0].x));
  EXPECT_EQ(back->rings[0][0].y, 1e-45f);
  EXPECT_EQ(back->symbol.marker, r.symbol.marker);

  r.symbol.marker = {ShapeMarkerKind::Star, "", ""};
  r.symbol.marker.kind = ShapeMarkerKind::Char;
  r.symbol.marker.ch = "\x01";
  r.symbol.marker.font = "Noto";
  EXPECT_NE(encode_shape_payload(r).find("{\"Char\":{\"ch\":\"\\u0001\",\"font\":\"Noto\"}}"), std::string::npos);
  EXPECT_EQ(decode_shape_payload(encode_shape_payload(r))->symbol.marker.font, "Noto");

  auto bad = decode_shape_payload("[1,2");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find(" at line "), std::string::npos);
  EXPECT_NE(bad.error().find(" column "), std::string::npos);
  EXPECT_FALSE(decode_shape_payload("[1,[],0,[0,0,0,0],[0,0,0,0],0,0,\"Hexagon\"]"));
  EXPECT_EQ(decode_shape_payload("[1e999,[],0,[0,0,0,0],[0,0,0,0],0,0,\"Hexagon\"]").error(),
            "invalid shape payload: a number is out of range");
}

TEST(MapDrawOrderSpill, ReplaysByDepthThenInsertionOrder) {
  TempCache cache;
  std::filesystem::path folder;
  {
    auto spill = render_order::open(cache.dir);
    ASSERT_TRUE(spill) << spill.error();
    folder = (*spill)->folder();
    EXPECT_EQ(folder.filename().string().rfind("tolvane-render-", 0), 0u);
    EXPECT_EQ(folder.filename().string().size(), 21u);
    ASSERT_TRUE(spill_shape_records(**spill, {record(5, "A"), record(5, "B")}));
    ASSERT_TRUE(spill_shape_records(**spill, {record(9, "D"), record(1, "C")}));
    std::string order;
    ASSERT_TRUE(replay_draw_order_spill(**spill, true, [&](const ShapeRecord& r, bool shadows, bool bodies) {
      EXPECT_NE(shadows, bodies);
      order += shadows ? "s" : "b";
      order += r.symbol.marker.ch;
    }));
    EXPECT_EQ(order, "sCsAsBsDbCbAbBbD");
    order.clear();
    ASSERT_TRUE(replay_draw_order_spill(**spill, false, [&](const ShapeRecord& r, bool, bool) { order += r.symbol.marker.ch; }));
    EXPECT_EQ(order, "CABD");
    EXPECT_TRUE(std::filesystem::exists(folder / "ordering.sqlite"));
  }
  EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST(MapDrawOrderSpill, BadPayloadStopsTheReplayBeforeAnyBody) {
  TempCache cache;
  auto spill = render_order::open(cache.dir);
  ASSERT_TRUE(spill);
  ASSERT_TRUE(spill_shape_records(**spill, {record(1, "A")}));
  ASSERT_TRUE(render_order::insert(**spill, 2, "not json"));
  int bodies = 0, shadows = 0;
  auto r = replay_draw_order_spill(**spill, true, [&](const ShapeRecord&, bool s, bool b) {
    shadows += s;
    bodies += b;
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(shadows, 1);
  EXPECT_EQ(bodies, 0);

  auto empty = render_order::open(cache.dir);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(replay_draw_order_spill(**empty, true, [&](const ShapeRecord&, bool, bool) { ++bodies; }));
  EXPECT_EQ(bodies, 0);
}

TEST(MapDrawOrderSpill, PrioritiesComeBackInOrderTiesAsInsertedAndFoldersNeverLinger) {
  TempCache cache;
  std::filesystem::path first_folder, second_folder;
  {
    auto a = render_order::open(cache.dir);
    auto b = render_order::open(cache.dir);
    ASSERT_TRUE(a && b);
    first_folder = (*a)->folder();
    second_folder = (*b)->folder();
    EXPECT_NE(first_folder, second_folder);  // two renderings, two folders
    std::string order;
    int n = 0;
    for (double p : {2.0, 1.0, 2.0, 1.0}) {
      ShapeRecord r = record(static_cast<float>(p), std::string(1, static_cast<char>('1' + n++)));
      ASSERT_TRUE(render_order::insert(**a, p, encode_shape_payload(r)));
    }
    ASSERT_TRUE(read_spilled_shapes(**a, false, [&](const ShapeRecord& r, bool, bool) { order += r.symbol.marker.ch; }));
    EXPECT_EQ(order, "2413");
    // A NaN priority is refused by the store, in its own words; the store stays usable.
    auto nan = render_order::insert(**b, std::nan(""), "x");
    ASSERT_FALSE(nan);
    EXPECT_EQ(nan.error().rfind("render ordering: NOT NULL constraint failed", 0), 0u) << nan.error();
    EXPECT_TRUE(render_order::insert(**b, 1, ""));
  }
  EXPECT_FALSE(std::filesystem::exists(first_folder));
  EXPECT_FALSE(std::filesystem::exists(second_folder));
  // A cache folder that can't be made is an i/o error, and nothing is left.
  std::ofstream(cache.dir / "plain-file") << "x";
  auto bad = render_order::open(cache.dir / "plain-file" / "sub");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().rfind("i/o: ", 0), 0u) << bad.error();
}
