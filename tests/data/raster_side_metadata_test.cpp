// GDAL side metadata: PAM side files and GDAL_METADATA texts, what is read,
// what is noted, and how it lands on a raster.
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "data/formats/tiff/read.hpp"
#include "data/raster/band_metadata.hpp"
#include "data/raster/side_metadata.hpp"
#include "raster_support.hpp"

namespace tolvane::data::raster {
namespace {

RasterData two_bands(std::optional<double> nodata = std::nullopt) {
  auto r = RasterData::from_cells("r", 2, 2, {{0, 1, 2, 3}, {0, 0, 5, 6}}, {0, 2, 1, -1}, Crs::wgs84(), nodata,
                                  ColourModel::grey(), "Int16");
  return std::move(*r);
}

TEST(SideMetadata, PamBandsAndNotes) {
  auto side = pam_read_text(R"(<PAMDataset>
  <PAMRasterBand band="+2"><Description>Nahes Infrarot</Description><NoDataValue>-9999</NoDataValue>
    <Scale>0.01</Scale><Offset>0</Offset>
    <Metadata><MDI key="STATISTICS_MINIMUM">1</MDI><MDI key="STATISTICS_MAXIMUM">9</MDI>
      <MDI key="STATISTICS_MEAN">4.5</MDI><MDI key="STATISTICS_STDDEV">-1</MDI><MDI key="AREA_OR_POINT">Area</MDI></Metadata>
    <CategoryNames><Category>Wasser</Category><Category/><Category>Wald</Category><Category/></CategoryNames>
  </PAMRasterBand>
  <PAMRasterBand band="2"><Description>again</Description></PAMRasterBand>
  <PAMRasterBand band="0"/><PAMRasterBand band="65537"/><PAMRasterBand/>
  <PAMRasterBand band="1"><NoDataValue>nan</NoDataValue><Scale>1.0</Scale></PAMRasterBand>
  <PAMRasterBand band="3"><NoDataValue>none</NoDataValue><Metadata><MDI key="STATISTICS_MINIMUM">5</MDI><MDI key="STATISTICS_MAXIMUM">2</MDI></Metadata></PAMRasterBand>
</PAMDataset>)");
  ASSERT_TRUE(side);
  ASSERT_EQ(side->bands.size(), 3u);
  const auto& b2 = side->bands[0];
  EXPECT_EQ(b2.band, 2u);
  EXPECT_EQ(b2.description, "Nahes Infrarot");
  EXPECT_EQ(b2.nodata, -9999);
  ASSERT_TRUE(b2.statistics);
  EXPECT_EQ(b2.statistics->mean, 4.5);
  EXPECT_FALSE(b2.statistics->std_dev);
  EXPECT_EQ(b2.class_names, (std::vector<std::string>{"Wasser", "", "Wald"}));
  EXPECT_FALSE(side->bands[1].nodata);       // nan: no value, no note
  EXPECT_FALSE(side->bands[2].statistics);   // maximum below minimum
  EXPECT_EQ(side->notes, (std::vector<std::string>{
                             "3 band record(s) for no band from 1 to 65536 left out",
                             "1 band record(s) given again left out (the first is kept)",
                             "1 scale or offset(s) not applied: the values are as stored",
                             "1 band metadata item(s) not read: left out",
                             "1 no-data value(s) that aren't numbers left out: those pixels are read as values"}));
}

TEST(SideMetadata, GdalMetadataText) {
  auto side = gdal_metadata_read(
      "<GDALMetadata><Item name=\"DESCRIPTION\" sample=\"0\" role=\"description\">Rot</Item>"
      "<Item name=\"DESCRIPTION\" sample=\"1\" role=\"description\">Grün</Item>"
      "<Item name=\"DESCRIPTION\" sample=\"-1\" role=\"description\">x</Item>"
      "<Item name=\"SCALE\" sample=\"0\" role=\"scale\">0.5</Item>"
      "<Item name=\"CLASS_0\">Acker</Item><Item name=\"CLASS_2\">Siedlung</Item><Item name=\"CLASS_x\">?</Item>"
      "<Item name=\"CLASS_+1\">?</Item></GDALMetadata>");
  ASSERT_TRUE(side);
  ASSERT_EQ(side->bands.size(), 2u);
  EXPECT_EQ(side->bands[0].description, "Rot");
  EXPECT_EQ(side->bands[0].class_names, (std::vector<std::string>{"Acker", "", "Siedlung"}));
  EXPECT_EQ(side->bands[1].description, "Grün");
  EXPECT_EQ(side->notes, (std::vector<std::string>{
                             "1 scale or offset item(s) not applied: the values are as stored",
                             "1 band description(s) for no band from 1 to 65536 left out",
                             "2 CLASS_ item(s) whose value isn't a whole number below 65536 left out"}));
  EXPECT_EQ(gdal_metadata_read("<Other/>")->notes[0],
            "it is a <Other> document, not GDAL's <GDALMetadata>: band and class names are left out");
  EXPECT_FALSE(gdal_metadata_read("  "));
  // Building: blank descriptions are skipped, text escaped to ASCII.
  EXPECT_EQ(gdal_metadata_build({std::nullopt, " ", "Fels & Eis ö"}, {}),
            "<GDALMetadata><Item name=\"DESCRIPTION\" sample=\"2\" role=\"description\">Fels &amp; Eis &#246;</Item>"
            "</GDALMetadata>");
  EXPECT_FALSE(gdal_metadata_build({std::nullopt}, {}));
}

TEST(SideMetadata, ApplyingToARaster) {
  SideMetadata side;
  side.bands = {{1, "Rot", {}, 0, {}}, {3, "Blau", {}, std::nullopt, {}}, {2, {}, {}, 0, {}}};
  auto r = two_bands();
  apply_side_metadata(r, side, "its .aux.xml sidecar");
  EXPECT_EQ(r.bands[0].name, "Rot");
  EXPECT_EQ(r.bands[1].name, "Band 2");
  EXPECT_EQ(r.nodata, 0);
  EXPECT_EQ(r.bands[1].stats.count, 2u);  // the two zero cells are no-data now
  EXPECT_EQ(r.notes, (std::vector<std::string>{"its .aux.xml sidecar: names for 1 band(s) it doesn't have (it has 2) left out"}));

  SideMetadata five;
  for (double v : {-9999.0, 0.0, 1.0, 2.0, 3.0}) five.bands.push_back({five.bands.size() + 1, {}, {}, v, {}});
  auto wide = RasterData::from_cells("w", 1, 1, {{1}, {1}, {1}, {1}, {1}}, {0, 1, 1, -1}, Crs::wgs84(), {},
                                     ColourModel::grey(), "Int16");
  apply_side_metadata(*wide, five, "its .aux.xml sidecar");
  EXPECT_FALSE(wide->nodata);
  EXPECT_EQ(wide->notes.back(), "its .aux.xml sidecar: its bands give different no-data values (-9999, 0, 1, 2, \u2026): "
                                "none is applied, so those pixels are read as values");
  auto own = two_bands(-1);
  SideMetadata zero;
  zero.bands = {{1, {}, {}, 0, {}}};
  apply_side_metadata(own, zero, "its .aux.xml sidecar");
  EXPECT_EQ(own.nodata, -1);
  EXPECT_EQ(own.notes.back(), "its .aux.xml sidecar: its no-data value (0) isn't the file's own (-1), which is kept");
  EXPECT_FALSE(band_description(own, 0));
}

TEST(SideMetadata, SideFileNextToARasterMadeByGdal) {
  if (!testing::have_gdal()) GTEST_SKIP();
  testing::ScratchDir dir("tolvane_aux_");
  std::vector<int16_t> v(60 * 40);
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<int16_t>(100 + (i * 37) % 900);
  auto bin = testing::write_envi(dir, "src", 60, 40, 1, v);
  int st = 0;
  testing::run("gdal_translate -q -a_srs EPSG:4326 -a_ullr 6 47 7 46 '" + bin + "' '" + dir.at("dem.tif") + "'", &st);
  ASSERT_EQ(st, 0);
  testing::run("gdalinfo -stats '" + dir.at("dem.tif") + "'");  // writes dem.tif.aux.xml
  auto info = testing::gdalinfo_json(dir.at("dem.tif"));
  auto side = auxxml_read(dir.at("dem.tif"));
  ASSERT_TRUE(side);
  ASSERT_EQ(side->bands.size(), 1u);
  ASSERT_TRUE(side->bands[0].statistics);
  EXPECT_EQ(side->bands[0].statistics->min, info["bands"][0]["minimum"].get<double>());
  EXPECT_EQ(side->bands[0].statistics->max, info["bands"][0]["maximum"].get<double>());
  EXPECT_NEAR(*side->bands[0].statistics->mean, info["bands"][0]["mean"].get<double>(), 1e-9);

  // Over 16 MiB: the second candidate is read instead, with a note.
  {
    std::ofstream big(dir.at("dem.tif.aux.xml"));
    big << "<PAMDataset>" << std::string(17 * 1024 * 1024, ' ') << "</PAMDataset>";
  }
  std::ofstream(dir.at("dem.aux.xml")) << "<PAMDataset><PAMRasterBand band=\"1\"><Description>Höhe</Description>"
                                          "</PAMRasterBand></PAMDataset>";
  auto second = auxxml_read(dir.at("dem.tif"));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->bands[0].description, "Höhe");
  EXPECT_EQ(second->notes[0], "dem.tif.aux.xml: it is over 16 MiB: left out, dem.aux.xml read instead");
}

}  // namespace
}  // namespace tolvane::data::raster
