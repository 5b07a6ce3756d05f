// nationalMap.services lists the fixed table of The National Map's services
// with the tile address each is drawn through, without any network.
#include <gtest/gtest.h>

#include <set>

#include <nlohmann/json.hpp>

#include "engine/session.hpp"

namespace {

using namespace tolvane::engine;
using nlohmann::json;

TEST(NationalMap, ServicesAndTheirTileAddresses) {
  Session s(Project::create("Untitled"));
  auto r = s.run("nationalMap.services", json::object());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["count"], 31);
  EXPECT_EQ((*r)["categories"], json::parse(R"(["Basemaps","Hydrography","Elevation","Imagery","Cartography",
      "Hazards","Other Data","Indexes"])"));
  const json& list = (*r)["services"];
  ASSERT_EQ(list.size(), 31u);
  std::set<std::string> ids;
  for (const auto& row : list) {
    ids.insert(row["id"].get<std::string>());
    EXPECT_EQ(row["tiles"].get<std::string>().rfind(row["url"].get<std::string>(), 0), 0u) << row.dump();
  }
  EXPECT_EQ(ids.size(), 31u) << "ids are unique";
  EXPECT_EQ(list[0], json::parse(R"({"id":"basemap/USGSTopo","title":"USGS Topo","category":"Basemaps",
      "url":"https://basemap.nationalmap.gov/arcgis/rest/services/USGSTopo/MapServer",
      "tiles":"https://basemap.nationalmap.gov/arcgis/rest/services/USGSTopo/MapServer/tile/{z}/{y}/{x}"})"));
  EXPECT_EQ(list[21]["tiles"],
            "https://hazards.fema.gov/arcgis/rest/services/public/NFHL/MapServer/export?bbox={bbox-epsg-3857}"
            "&bboxSR=3857&imageSR=3857&size=256,256&format=png32&transparent=true&f=image");
  // Rendering rules percent-encoded as Python's urllib.parse.quote(rule, safe='') writes them.
  EXPECT_EQ(list[9]["tiles"],
            "https://elevation.nationalmap.gov/arcgis/rest/services/3DEPElevation/ImageServer/exportImage?"
            "bbox={bbox-epsg-3857}&bboxSR=3857&imageSR=3857&size=256,256&format=png"
            "&renderingRule=%7B%22rasterFunction%22%3A%22Hillshade%20Gray%22%7D&f=image");
  EXPECT_EQ(list[12]["id"], "imagery/USGSNAIPImagery-NDVI");
  EXPECT_NE(list[12]["tiles"].get<std::string>().find("&renderingRule=%7B%22rasterFunction%22%3A%22NDVI_Color%22%7D&f=image"),
            std::string::npos);
  EXPECT_EQ(list[10]["tiles"],
            "https://imagery.nationalmap.gov/arcgis/rest/services/USGSNAIPPlus/ImageServer/exportImage?"
            "bbox={bbox-epsg-3857}&bboxSR=3857&imageSR=3857&size=256,256&format=png&f=image");
  EXPECT_TRUE(s.undo_stack.empty());
}

}  // namespace
