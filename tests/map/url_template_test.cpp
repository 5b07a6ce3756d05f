// Request templates of map services in other coordinate systems: filling,
// fixed Web Mercator requests turned into templates, and the warp fragment.
#include <gtest/gtest.h>

#include "map/url_template.hpp"

using namespace tolvane::map;
using namespace tolvane::map::url_template;

TEST(UrlTemplate, FillWritesBoxesInTheSystemsAxisOrder) {
  WarpCrs lv95{"EPSG:2056", 2056, false}, north{"urn:ogc:def:crs:EPSG::2056", 2056, true};
  EXPECT_EQ(fill("b={nbbox}&again={nbbox}&w={nw}&h={nh}&crs={ncrs}", lv95, {600000, 200000, 610000, 210000.5}, 512, 256),
            "b=600000,200000,610000,210000.5&again=600000,200000,610000,210000.5&w=512&h=256&crs=EPSG:2056");
  EXPECT_EQ(fill("{nbbox}|{ncrs}", north, {600000, 200000, 610000, 210000}, 1, 1),
            "200000,600000,210000,610000|urn:ogc:def:crs:EPSG::2056");
  EXPECT_EQ(url_template::number_text(20037508.342789244), "20037508.342789244");
  EXPECT_EQ(url_template::number_text(-180), "-180");
  EXPECT_EQ(url_template::number_text(1e21), "1000000000000000000000");
  EXPECT_EQ(url_template::number_text(0.5), "0.5");
  EXPECT_EQ(url::percent_encode_set("a/b c{é}", "/?#&%+{}"), "a%2Fb%20c%7B%C3%A9%7D");
}

TEST(UrlTemplate, ParameteriseTurnsFixedMercatorRequestsIntoTemplates) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"https://w.example/wms?SERVICE=WMS&SRS=EPSG:3857&WIDTH=256&HEIGHT=256&BBOX={bbox-epsg-3857}",
       "https://w.example/wms?SERVICE=WMS&SRS={ncrs}&WIDTH={nw}&HEIGHT={nh}&BBOX={nbbox}"},
      // At the end (no ampersand) or in lower case the system stays.
      {"https://w.example/wms?BBOX={bbox-epsg-3857}&CRS=EPSG:3857", "https://w.example/wms?BBOX={nbbox}&CRS=EPSG:3857"},
      {"https://w.example/wms?crs=EPSG:3857&x=1", "https://w.example/wms?crs=EPSG:3857&x=1"},
      // Without the box placeholder the size stays.
      {"https://w.example/wms?CRS=EPSG:3857&WIDTH=256&HEIGHT=256", "https://w.example/wms?CRS={ncrs}&WIDTH=256&HEIGHT=256"},
      {"https://a.example/MapServer/export?bbox={bbox-epsg-3857}&SIZE=256,256&f=image",
       "https://a.example/MapServer/export?bbox={bbox-epsg-3857}&SIZE=256,256&f=image"},
  };
  for (const auto& c : cases) EXPECT_EQ(parameterise(c.in), c.out) << c.in;
}

TEST(UrlTemplate, WarpFragments) {
  const std::string base = "https://w.example/wmts/{nm}/{ncol}/{nrow}.png#tolvane-warp=";
  auto spec = parse_warp(base + "3/4/5;crs=2056;in=5.9,45.8,10.5,47.8;sys=2056|e|EPSG%3A2056~4326|n|EPSG:4326~"
                                "21781|x|~3857|e|" + std::string(101, 'a') +
                         ";tiles=a%2Fb|2420000|1350000|4000|256|256|1|1~b|2420000|1350000|250|256|256|20|15");
  ASSERT_TRUE(spec);
  EXPECT_EQ(spec->address, "https://w.example/wmts/{nm}/{ncol}/{nrow}.png");
  EXPECT_EQ(spec->zoom, 3);
  EXPECT_EQ(spec->x, 4u);
  EXPECT_EQ(spec->y, 5u);
  EXPECT_EQ(spec->crs, 2056);
  ASSERT_TRUE(spec->bounds);
  EXPECT_EQ((*spec->bounds)[2], 10.5);
  // An empty name and one of 101 bytes are dropped; the rest read.
  ASSERT_EQ(spec->crs_options.size(), 2u);
  EXPECT_EQ(spec->crs_options[0], (WarpCrs{"EPSG:2056", 2056, false}));
  EXPECT_EQ(spec->crs_options[1], (WarpCrs{"EPSG:4326", 4326, true}));
  const auto* tiles = std::get_if<WarpTiles>(&spec->mode);
  ASSERT_TRUE(tiles);
  ASSERT_EQ(tiles->size(), 2u);
  EXPECT_EQ((*tiles)[0].id, "a/b");
  EXPECT_EQ((*tiles)[1].matrix_width, 20u);

  // The mode given last wins.
  auto map_then_tiles = parse_warp("x#tolvane-warp=0/0/0;crs=2056;map=east;tiles=a|0|0|1|256|256|1|1");
  ASSERT_TRUE(map_then_tiles);
  EXPECT_TRUE(std::holds_alternative<WarpTiles>(map_then_tiles->mode));
  auto tiles_then_map = parse_warp("x#tolvane-warp=0/0/0;crs=2056;tiles=a|0|0|1|256|256|1|1;map=north");
  ASSERT_TRUE(tiles_then_map);
  ASSERT_TRUE(std::holds_alternative<WarpMap>(tiles_then_map->mode));
  EXPECT_TRUE(std::get<WarpMap>(tiles_then_map->mode).north_first);

  // Bounds that don't count leave the spec without them.
  for (const char* in : {"1,2,3", "10,0,5,1", "1,2,3,x"})
    EXPECT_FALSE(parse_warp(std::string("x#tolvane-warp=0/0/0;crs=2056;map=east;in=") + in)->bounds) << in;

  const char* refused[] = {
      "x",                                                                 // no fragment
      "x#tolvane-warp=0/0/0;map=east",                                     // no crs
      "x#tolvane-warp=0/0/0;crs=2056",                                     // no mode
      "x#tolvane-warp=0/0/0;crs=2056;tiles=a|0|0|1|256|256|1",             // seven fields
      "x#tolvane-warp=0/0/0;crs=2056;tiles=a|0|0|1|0|256|1|1",             // tile width 0
      "x#tolvane-warp=0/0/0;crs=2056;tiles=a|0|0|1|4097|256|1|1",          // tile width 4097
      "x#tolvane-warp=0/0/0;crs=2056;tiles=a|0|0|0|256|256|1|1",           // resolution 0
      "x#tolvane-warp=256/0/0;crs=2056;map=east",                          // zoom 256
      "x#tolvane-warp=0/0;crs=2056;map=east",                              // no second slash
      "x#tolvane-warp={z}/{x}/{y};crs=2056;map=east",                      // an unfilled template
      "x#tolvane-warp=0/0/0;crs=2056;map",                                 // a setting without "="
      "x#tolvane-warp=0/0/0;crs=70000;map=east",                           // not a 16-bit code
  };
  for (const char* r : refused) EXPECT_FALSE(parse_warp(r)) << r;
}
