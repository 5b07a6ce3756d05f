#include <fmt/format.h>
#include <gtest/gtest.h>

#include "analysis/registry.hpp"
#include "analysis/test_provider.hpp"

namespace tolvane::analysis {
namespace {

using nlohmann::json;

// Records what the tools hand the project, and answers with fixed bytes.
struct TilingProvider : testing::TestProvider {
  mutable std::vector<uint64_t> positions;
  mutable std::string source_layer;
  mutable std::pair<int, int> zooms;
  std::expected<VectorPmtiles, std::string> export_vector_pmtiles(const data::Dataset&,
                                                                 const std::vector<uint64_t>& p, uint8_t lo,
                                                                 uint8_t hi, std::string_view src) const override {
    positions = p;
    source_layer = src;
    zooms = {lo, hi};
    return VectorPmtiles{{'P', 'M'}, {"2 features dropped at zoom 0"}};
  }
  std::expected<std::vector<uint8_t>, std::string> export_raster_pmtiles(std::string_view layer, uint8_t lo,
                                                                        uint8_t hi) const override {
    if (layer != "folder/scan") return std::unexpected(fmt::format("no raster layer named '{}'", layer));
    zooms = {lo, hi};
    return std::vector<uint8_t>{1, 2, 3};
  }
};

TEST(PmtilesTools, ZoomsAndArchiveNames) {
  TilingProvider p;
  auto err = [&](json params) {
    auto r = run("rasterToPmtiles", p, params);
    return r ? std::string("no error") : r.error();
  };
  EXPECT_EQ(err({{"input", "folder/scan"}, {"minZoom", 5}, {"maxZoom", 3}}), "minZoom must not exceed maxZoom");
  EXPECT_EQ(err({{"input", "folder/scan"}, {"minZoom", 5}, {"maxZoom", 17}}), "maxZoom must be an integer from 0 to 16");
  EXPECT_EQ(err({{"input", "folder/scan"}, {"minZoom", 2.5}, {"maxZoom", 3}}), "minZoom must be an integer from 0 to 16");
  EXPECT_EQ(err({{"input", "folder/scan"}, {"minZoom", "+"}, {"maxZoom", 3}}), "minZoom must be an integer from 0 to 16");
  EXPECT_EQ(err({{"input", "folder/scan"}, {"minZoom", 0}}), "Raster to PMTiles: 'Maximum Zoom' is required");
  EXPECT_EQ(err({{"input", "other"}, {"minZoom", 0}, {"maxZoom", 1}}), "no raster layer named 'other'");
  auto r = run("rasterToPmtiles", p, {{"input", "folder/scan"}, {"minZoom", " +7 "}, {"maxZoom", 7.0}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->output.kind, ToolResultOutput::Kind::File);
  EXPECT_EQ(r->output.file_name, "scan.pmtiles");
  EXPECT_EQ(r->output.bytes, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(p.zooms, (std::pair<int, int>{7, 7}));
}

TEST(PmtilesTools, VectorHandsOverTheSelection) {
  TilingProvider p;
  data::Dataset ds("Flüsse", data::GeometryKind::Polyline, {});
  for (int i = 0; i < 4; ++i) ds.push_feature(data::Geometry(data::MultiLineString{{{{8.5, 47.3}, {8.6, 47.4}}}}), {});
  p.layers["Flüsse"] = ds;
  auto r = run("vectorToPmtiles", p, {{"input", "Flüsse"}, {"minZoom", 0}, {"maxZoom", 14}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->output.file_name, "Flüsse.pmtiles");
  EXPECT_TRUE(p.positions.empty());
  EXPECT_EQ(p.source_layer, "Flüsse");
  EXPECT_EQ(r->messages, (std::vector<std::string>{"2 features dropped at zoom 0"}));
  p.selections["Flüsse"] = {2, 0};
  auto s = run("vectorToPmtiles", p,
               {{"input", "Flüsse"}, {"minZoom", 3}, {"maxZoom", 4}, {"sourceLayer", " rivers "}, {"output", "/tmp/r.pmtiles"}});
  ASSERT_TRUE(s);
  EXPECT_EQ(s->output.file_name, "/tmp/r.pmtiles");
  EXPECT_EQ(p.positions, (std::vector<uint64_t>{2, 0}));
  EXPECT_EQ(p.source_layer, "rivers");
  // A provider without tiling says so.
  testing::TestProvider plain;
  plain.layers["Flüsse"] = ds;
  EXPECT_EQ(run("vectorToPmtiles", plain, {{"input", "Flüsse"}, {"minZoom", 0}, {"maxZoom", 1}}).error(),
            "vector-to-PMTiles export is unavailable in this input provider");
}

}  // namespace
}  // namespace tolvane::analysis
