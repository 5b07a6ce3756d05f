// NASA CMR search: the search addresses, the answer's entries, granule and
// collection records with their links, footprints and JSON, and the choice of
// a short name's collection.
#include <gtest/gtest.h>

#include <limits>

#include "tiles/earthdata/cmr.hpp"

namespace tolvane::tiles::earthdata {
namespace {

using nlohmann::json;

TEST(EarthdataCmr, SearchAddresses) {
  EXPECT_EQ(collection_query("  sea surface & temperature ", std::nullopt, true, 0, 5000),
            "https://cmr.earthdata.nasa.gov/search/collections.json?has_granules=true&keyword=sea%20surface%20%26%20"
            "temperature&cloud_hosted=true&page_size=1&page_num=1000");
  EXPECT_EQ(collection_query(" ", std::string_view("HLSL30"), false, 250, 2),
            "https://cmr.earthdata.nasa.gov/search/collections.json?has_granules=true&short_name=HLSL30&page_size=100&"
            "page_num=2");
  auto q = granule_query(" C2021957657-LPCLOUD ", Area{-105.5, 39.5, -104.25, 40.0}, std::string_view("2024-06-01"),
                         std::string_view("2024-06-30"), 25, 1);
  ASSERT_TRUE(q) << q.error();
  EXPECT_EQ(*q,
            "https://cmr.earthdata.nasa.gov/search/granules.json?collection_concept_id=C2021957657-LPCLOUD&bounding_box="
            "-105.5%2C39.5%2C-104.25%2C40&temporal=2024-06-01T00%3A00%3A00Z%2C2024-06-30T23%3A59%3A59Z&page_size=25&"
            "page_num=1&sort_key=-start_date");
  EXPECT_NE(granule_query("C1-P", std::nullopt, std::string_view("2024-06-01"), std::nullopt, 1, 1)->find("&temporal=2024-06-01T00%3A00%3A00Z%2C&"),
            std::string::npos);
  EXPECT_NE(granule_query("C1-P", std::nullopt, std::string_view(" "), std::string_view("2024-06-30"), 1, 1)->find("&temporal=%2C2024"),
            std::string::npos);
  EXPECT_EQ(granule_query("C1-P", std::nullopt, std::nullopt, std::nullopt, 1, 1)->find("temporal"), std::string::npos);
  EXPECT_NE(granule_query("C1-P", Area{1e-7, -90, 2, 1}, std::nullopt, std::nullopt, 1, 1)->find("bounding_box=0.0000001%2C-90%2C2%2C1"),
            std::string::npos);
  struct Bad {
    std::string id, start, end, error;
  } bad[] = {
      {std::string(101, 'C'), "", "", "'" + std::string(101, 'C') + "' isn't a collection's concept id (C…-PROVIDER, as earthdata.collections lists them)"},
      {"C1 P", "", "", "'C1 P' isn't a collection's concept id (C…-PROVIDER, as earthdata.collections lists them)"},
      {"  ", "", "", "'' isn't a collection's concept id (C…-PROVIDER, as earthdata.collections lists them)"},
      {"C1-P", "2024-13-01", "", "'2024-13-01' isn't a date (YYYY-MM-DD)"},
      {"C1-P", "", "2024-6-01", "'2024-6-01' isn't a date (YYYY-MM-DD)"},
      {"C1-P", "2024-07-01", "2024-06-30", "the start (2024-07-01) is after the end (2024-06-30)"},
  };
  for (const auto& b : bad)
    EXPECT_EQ(granule_query(b.id, std::nullopt, std::string_view(b.start), std::string_view(b.end), 1, 1).error(), b.error);
  EXPECT_TRUE(granule_query("C1-P", std::nullopt, std::string_view("2024-02-31"), std::string_view("2024-02-31"), 1, 1));
}

TEST(EarthdataCmr, Areas) {
  auto a = parse_area({170, -95, -170, 10});
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, (Area{-180, -90, 180, 10}));
  EXPECT_EQ(parse_area({0, 10, 1, 10}).error(), "the area's south is north of its north");
  EXPECT_EQ(parse_area({0, 0, 1, std::numeric_limits<double>::infinity()}).error(), "the area isn't four numbers");
  EXPECT_EQ(*parse_area({-10, 5, 10, 6}), (Area{-10, 5, 10, 6}));
}

TEST(EarthdataCmr, AnswersAndRecords) {
  EXPECT_TRUE(cmr_entries("{").error().starts_with("CMR's answer isn't JSON: "));
  EXPECT_EQ(cmr_entries(R"({"errors":["a",3,"b","c"]})").error(), "CMR: a; b");
  EXPECT_EQ(cmr_entries(R"({"errors":[]})").error(), "CMR: ");
  EXPECT_EQ(cmr_entries(R"({"feed":{}})").error(), "CMR's answer has no entries (feed.entry)");
  EXPECT_TRUE(cmr_entries(R"({"feed":{"entry":{}}})")->empty());
  json many = {{"feed", {{"entry", json::array()}}}};
  for (int i = 0; i < 2500; ++i) many["feed"]["entry"].push_back({{"id", "G" + std::to_string(i)}});
  EXPECT_EQ(parse_granules(many.dump())->size(), 2000u);

  json links = json::array();
  for (int i = 0; i < 500; ++i) links.push_back({{"rel", "http://esipfed.org/ns/fedsearch/1.1/metadata#"}, {"href", "https://x/m"}});
  links.push_back({{"rel", "http://esipfed.org/ns/fedsearch/1.1/data#"}, {"href", "https://x/501.tif"}});
  json entry = {{"id", "G1"}, {"links", links}};
  EXPECT_TRUE(read_granule(entry)->data.empty());  // the data link is the 501st

  json g = json::parse(R"({"id":"G2/x","producer_granule_id":"HLS.L30.T13TDE.2024153","collection_concept_id":"C2021957657-LPCLOUD",
    "time_start":"2024-06-01T17:38:10Z","time_end":"2024-06-01T17:38:34Z","granule_size":"12.5","cloud_cover":100,
    "boxes":["-10 170 10 -170"],
    "links":[{"rel":"http://esipfed.org/ns/fedsearch/1.1/data#","href":"https://data.lpdaac.earthdatacloud.nasa.gov/p/B04.TIF?x=1"},
             {"rel":"http://esipfed.org/ns/fedsearch/1.1/data#","href":"https://data.lpdaac.earthdatacloud.nasa.gov/p/B04.TIF?x=1"},
             {"rel":"http://esipfed.org/ns/fedsearch/1.1/data#","href":"https://data.lpdaac.earthdatacloud.nasa.gov/p/x.xml"},
             {"rel":"http://esipfed.org/ns/fedsearch/1.1/data#","href":"https://data.lpdaac.earthdatacloud.nasa.gov/p/inh.tif","inherited":true},
             {"rel":"http://esipfed.org/ns/fedsearch/1.1/browse#","href":"https://data.lpdaac.earthdatacloud.nasa.gov/p/b.jpg"},
             {"rel":"http://esipfed.org/ns/fedsearch/1.1/metadata#","href":"https://data.lpdaac.earthdatacloud.nasa.gov/p/m.h5"}]})");
  auto granule = read_granule(g);
  ASSERT_TRUE(granule);
  EXPECT_EQ(granule->title, "HLS.L30.T13TDE.2024153");
  auto out = granule_json(*granule);
  EXPECT_EQ(out.dump(), json::parse(R"({"browse":["https://data.lpdaac.earthdatacloud.nasa.gov/p/b.jpg"],"cloudCover":100.0,
      "collection":"C2021957657-LPCLOUD","data":["https://data.lpdaac.earthdatacloud.nasa.gov/p/B04.TIF?x=1"],
      "details":"https://search.earthdata.nasa.gov/search/granules?p=C2021957657-LPCLOUD&g=G2%2Fx",
      "end":"2024-06-01T17:38:34Z","geotiffs":["https://data.lpdaac.earthdatacloud.nasa.gov/p/B04.TIF?x=1"],
      "id":"G2/x","sizeMB":12.5,"start":"2024-06-01T17:38:10Z","title":"HLS.L30.T13TDE.2024153"})").dump());
  // The box across the antimeridian is two rectangles.
  EXPECT_EQ(granule->footprint->dump(),
            R"({"coordinates":[[[[170.0,-10.0],[180.0,-10.0],[180.0,10.0],[170.0,10.0],[170.0,-10.0]]],)"
            R"([[[-180.0,-10.0],[-170.0,-10.0],[-170.0,10.0],[-180.0,10.0],[-180.0,-10.0]]]],"type":"MultiPolygon"})");
  json edge = {{"id", "G3"}, {"granule_size", -1}, {"cloud_cover", 100.5}};
  auto e = read_granule(edge);
  EXPECT_FALSE(e->size_mb);
  EXPECT_FALSE(e->cloud_cover);
  EXPECT_FALSE(read_granule(json{{"title", "no id"}}));

  auto c = read_collection(json::parse(R"({"id":"C1-P","dataset_id":"HLS Landsat","cloud_hosted":"true","version_id":2.0})"));
  EXPECT_EQ(c->title, "HLS Landsat");
  EXPECT_FALSE(c->cloud_hosted);
  EXPECT_EQ(c->version, "2.0");
}

TEST(EarthdataCmr, Geometry) {
  auto p = parse_points("10 200 -5.5 3");
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, (std::vector<std::pair<double, double>>{{200, 10}, {3, -5.5}}));
  EXPECT_FALSE(parse_points("95 0"));
  EXPECT_FALSE(parse_points("1 two"));
  std::string long_text;
  for (int i = 0; i < 20001; ++i) long_text += "1 ";
  EXPECT_EQ(parse_points(long_text)->size(), 10000u);
  EXPECT_FALSE(parse_box("1 2 3"));
  EXPECT_TRUE(parse_box("0 0 0 0"));

  // A ring of three points is dropped; the entry falls through to its lines, then its points.
  json entry = {{"polygons", json::array({json::array({"0 0 1 1 0 1"})})},
                {"lines", json::array({"5 5"})},
                {"points", json::array({"1 2 3 4"})}};
  EXPECT_EQ(entry_geometry(entry)->dump(), R"({"coordinates":[[2.0,1.0],[4.0,3.0]],"type":"MultiPoint"})");
  json poly = {{"polygons", json::array({json::array({"0 0 0 1 1 1 0 0", "bad"})})}};
  EXPECT_EQ(entry_geometry(poly)->dump(),
            R"({"coordinates":[[[[0.0,0.0],[1.0,0.0],[1.0,1.0],[0.0,0.0]]]],"type":"MultiPolygon"})");

  Granule with{std::nullopt, std::nullopt, "G1", "T", "C", "s", "e", {}, {}, entry_geometry(poly)};
  with.size_mb = std::numeric_limits<double>::infinity();
  Granule without{};
  without.id = "G2";
  auto fc = granule_footprints({with, without});
  ASSERT_EQ(fc["features"].size(), 1u);
  EXPECT_EQ(fc["features"][0]["properties"].dump(),
            R"({"cloud_cover":null,"end":"e","files":0,"first_file":null,"id":"G1","size_mb":null,"start":"s","title":"T"})");
}

TEST(EarthdataCmr, PickingAShortNamesCollection) {
  auto rec = [](std::string id, std::string sn, std::string v, bool cloud) {
    Collection c;
    c.id = std::move(id);
    c.short_name = std::move(sn);
    c.version = std::move(v);
    c.cloud_hosted = cloud;
    return c;
  };
  EXPECT_EQ(pick_collection({rec("a", "X", "001", false), rec("b", "X", "2", false)}, "x")->id, "b");
  EXPECT_EQ(pick_collection({rec("a", "X", "002", false), rec("b", "X", "001", true)}, "X")->id, "b");
  EXPECT_EQ(pick_collection({rec("a", "X", "061", false), rec("b", "X", "2", false)}, "X")->id, "a");
  EXPECT_EQ(pick_collection({rec("a", "X", "2", false), rec("b", "X", "2.0", false)}, "X")->id, "b");
  EXPECT_EQ(pick_collection({rec("a", "X", "1", false), rec("b", "X", "1", false)}, "X")->id, "b");
  EXPECT_EQ(pick_collection({rec("a", "Y", "1", false), rec("b", "Z", "3", false)}, "none")->id, "b");
  EXPECT_FALSE(pick_collection({}, "X"));
  EXPECT_TRUE(is_data_file("https://x/a.h5?meta=.xml"));
  EXPECT_FALSE(is_data_file("HTTPS://X/A.XML"));
  EXPECT_FALSE(is_data_file("https://x/a.dmrpp"));
  EXPECT_FALSE(is_data_file("ftp://x/a.h5"));
}

}  // namespace
}  // namespace tolvane::tiles::earthdata
