#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "map/symbology/colour.hpp"
#include "map/symbology/ramp_import.hpp"

namespace tolvane::map {
namespace {

using ramps::ColourModel;
using ramps::RampFileFormat;

std::string fixture(const char* name) {
  std::ifstream in(fmt::format("{}/colour_ramps/{}", TOLVANE_FIXTURES, name), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> stops_text(const CustomRamp& r) {
  std::vector<std::string> out;
  for (const auto& s : r.stops) out.push_back(fmt::format("{}:{}", s.pos, color::to_hex(s.color)));
  return out;
}

std::expected<std::vector<CustomRamp>, std::string> import(std::string_view text, const char* file = nullptr,
                                                           std::optional<RampFileFormat> f = std::nullopt,
                                                           std::optional<std::string_view> name = std::nullopt,
                                                           std::optional<RampKind> kind = std::nullopt) {
  return ramps::import_file(text, file ? std::optional<std::string_view>(file) : std::nullopt, f, name, kind);
}

TEST(RampImportGmt, HsvPaletteFile) {
  auto r = import(fixture("Coast.cpt"), "/data/Coast.cpt");
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 1u);
  const auto& ramp = (*r)[0];
  EXPECT_EQ(ramp.name, "Coast");
  EXPECT_EQ(ramp.kind, RampKind::Sequential);
  EXPECT_EQ(stops_text(ramp), (std::vector<std::string>{"0:#000080", "0.5:#80D4FF", "0.5:#008000", "1:#FFFF00"}));
}

TEST(RampImportGmt, LineAndColourForms) {
  auto a = ramps::gmt_line("0 255 0 0 10 0 0 255", ColourModel::Rgb);
  auto b = ramps::gmt_line("0 red 10 0/0/255 L", ColourModel::Rgb);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ((*a)[0], (ramps::ValueColour{0, rgb(0xFF0000)}));
  EXPECT_EQ((*a)[1], (ramps::ValueColour{10, rgb(0x0000FF)}));
  EXPECT_FALSE(ramps::gmt_color("sea-green", ColourModel::Rgb));
  EXPECT_EQ(ramps::gmt_color("-5", ColourModel::Rgb), rgb(0x000000));
  EXPECT_EQ(ramps::gmt_color("0/0/100/0", ColourModel::Rgb), rgb(0xFFFF00));
  EXPECT_EQ(ramps::gmt_color("gray50@30", ColourModel::Rgb), rgb(0x7F7F7F));
  EXPECT_EQ(ramps::gmt_color("#0000ff", ColourModel::Hsv), rgb(0x0000FF));
  EXPECT_EQ(ramps::named_color("GREY100"), rgb(0xFFFFFF));
  EXPECT_EQ(ramps::named_color("gray101"), std::nullopt);

  auto step = import("0 red 10 red\n10 blue 20 blue\n", nullptr, RampFileFormat::Gmt);
  ASSERT_TRUE(step);
  EXPECT_EQ(stops_text((*step)[0]), (std::vector<std::string>{"0:#FF0000", "0.5:#FF0000", "0.5:#0000FF", "1:#0000FF"}));
  EXPECT_EQ(import("# COLOR_MODEL = CMYK\n0 red 10 blue\n", nullptr, RampFileFormat::Gmt).error(),
            "Tarnwick reads RGB and HSV GMT palettes, not CMYK ones");
  EXPECT_EQ(import("0 red 10 blue\n\n0 sea-green 1 red\n", nullptr, RampFileFormat::Gmt).error(),
            "line 3: '0 sea-green 1 red' is not a GMT palette line");
}

TEST(RampImportGdal, PercentagesValuesAndErrors) {
  auto r = import(fixture("relief.txt"), "relief.txt");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(stops_text((*r)[0]), (std::vector<std::string>{"0:#0000FF", "0.5:#FFFF00", "1:#FF0000"}));
  auto ends = import("20% blue\n80% red\n", nullptr, RampFileFormat::Gdal);
  EXPECT_EQ(stops_text((*ends)[0]),
            (std::vector<std::string>{"0:#0000FF", "0.2:#0000FF", "0.8:#FF0000", "1:#FF0000"}));
  auto named = import("10 white\n20 gray50\n0,215,25,28,255,low\n", nullptr, RampFileFormat::Gdal);
  ASSERT_TRUE(named) << named.error();
  EXPECT_EQ(stops_text((*named)[0]), (std::vector<std::string>{"0:#D7191C", "0.5:#FFFFFF", "1:#7F7F7F"}));
  EXPECT_EQ(import("10 #ff0000\n", nullptr, RampFileFormat::Gdal).error(), "line 1: '10 #ff0000' is not a value and a colour");
  EXPECT_EQ(import("10% red\n20 blue\n", nullptr, RampFileFormat::Gdal).error(), "the file mixes percentages and values");
  std::string many;
  for (int i = 0; i < 1000; ++i) many += fmt::format("{} {} 0 0\n", i, i % 256);
  EXPECT_EQ((*import(many, nullptr, RampFileFormat::Gdal))[0].stops.size(), 256u);
  EXPECT_EQ(import("# nothing\n", nullptr, RampFileFormat::Gdal).error(), "Imported ramp: the file has no colours");
}

TEST(RampImportQgis, GradientPresetAndUnsupported) {
  auto r = import(fixture("styles.xml"), "styles.xml");
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].name, "Viridis (custom)");
  EXPECT_EQ(stops_text((*r)[0]),
            (std::vector<std::string>{"0:#440154", "0.25:#FF0000", "0.75:#0000FF", "1:#FDE725"}));
  EXPECT_EQ((*r)[1].name, "Three");
  EXPECT_EQ((*r)[1].kind, RampKind::Qualitative);
  EXPECT_EQ(stops_text((*r)[1]), (std::vector<std::string>{"0:#FF0000", "0.5:#00FF00", "1:#0000FF80"}));

  std::string discrete = fixture("styles.xml");
  discrete.replace(discrete.find("k=\"discrete\" v=\"0\""), 18, "k=\"discrete\" v=\"1\"");
  auto d = import(discrete, "styles.xml");
  EXPECT_EQ(stops_text((*d)[0]), (std::vector<std::string>{"0:#440154", "0.25:#440154", "0.25:#FF0000",
                                                           "0.75:#FF0000", "0.75:#0000FF", "1:#0000FF"}));

  EXPECT_EQ(import("<qgis_style><colorramp type=\"random\" name=\"Dice\"/></qgis_style>", "a.xml").error(),
            "Tarnwick reads QGIS gradient and preset colour ramps, not Dice (random)");
  EXPECT_EQ(import("<qgis_style/>", "a.xml").error(), "the file has no colour ramps");
  EXPECT_EQ(import("<colorramp type=\"preset\" name=\"P\"/>", "a.xml").error(), "P: the file has no colours");
  EXPECT_TRUE(import("<!DOCTYPE x [<!ENTITY e \"boom\">]><qgis_style/>", "a.xml").error().starts_with("not a QGIS style file: "));
  EXPECT_TRUE(import("<qgis_style><colorramp", "a.xml").error().starts_with("not a QGIS style file: "));
  EXPECT_EQ(import("<colorramp type=\"gradient\" name=\"G\"><prop k=\"color1\" v=\"nope\"/></colorramp>", "a.xml").error(),
            "G: 'nope' is not a QGIS colour");
  auto preset = import("<colorramp type=\"preset\" name=\"One\"><prop k=\"preset_color_0\" v=\"#ff0000\"/></colorramp>", "a.xml",
                       std::nullopt, std::nullopt, RampKind::Sequential);
  EXPECT_EQ(preset.error(), "One: a colour ramp has 2 to 256 stops, not 1");

  std::string big = "<colorramp type=\"preset\" name=\"Big\">";
  for (int i = 0; i < 300; ++i) big += fmt::format("<prop k=\"preset_color_{}\" v=\"{},0,0\"/>", i, i % 256);
  big += "</colorramp>";
  EXPECT_EQ((*import(big, "a.xml"))[0].stops.size(), 256u);

  auto shader = import(
      "<qgis><colorrampshader colorRampType=\"INTERPOLATED\"><item value=\"0\" color=\"#000000\"/>"
      "<item value=\"x\" color=\"#ffffff\"/><item value=\"10\" color=\"#ffffff\"/></colorrampshader></qgis>",
      "layer.qml", std::nullopt, "Shade");
  ASSERT_TRUE(shader) << shader.error();
  EXPECT_EQ((*shader)[0].name, "Shade");
  EXPECT_EQ(stops_text((*shader)[0]), (std::vector<std::string>{"0:#000000", "1:#FFFFFF"}));
}

// QGIS 3.28 and later write each colour a second time after the alpha, in
// its own colour space ("215,25,28,255,rgb:0.84,0.09,0.10,1"); the first four
// pieces are the colour. The stops are those of the file (ColorBrewer RdYlBu).
TEST(RampImportQgis, ColourTextsOfNewerVersions) {
  auto r = import(fixture("rdylbu-qgis334.xml"), "rdylbu-qgis334.xml");
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].name, "RdYlBu (custom)");  // the built-in keeps its name
  EXPECT_EQ(stops_text((*r)[0]), (std::vector<std::string>{"0:#D7191C", "0.25:#FDAE61", "0.5:#FFFFBF", "0.75:#ABD9E9",
                                                           "1:#2C7BB6"}));
  auto preset = import(
      "<colorramp type=\"preset\" name=\"Two\"><prop k=\"preset_color_0\" v=\"1,2,3,4,5\"/>"
      "<prop k=\"preset_color_1\" v=\" 255 , 0 , 0 , 128 , hsv:0,1,1,0.5\"/></colorramp>",
      "a.xml");
  ASSERT_TRUE(preset) << preset.error();
  EXPECT_EQ(stops_text((*preset)[0]), (std::vector<std::string>{"0:#01020304", "1:#FF000080"}));
  // A bad piece among the first four still fails.
  EXPECT_FALSE(import("<colorramp type=\"preset\" name=\"P\"><prop k=\"preset_color_0\" v=\"1,2,300,4,5\"/>"
                      "<prop k=\"preset_color_1\" v=\"0,0,0\"/></colorramp>",
                      "a.xml"));
}

TEST(RampImportOwn, RecordsAndLimits) {
  auto one = import(R"({"name":"Mine","stops":["#000000","#ffffff"]})", "x.tolvramp", std::nullopt, "Renamed");
  ASSERT_TRUE(one);
  EXPECT_EQ((*one)[0].name, "Renamed");
  auto three = import(R"([{"name":"A","stops":["#000000","#ffffff"]},{"name":"Viridis","stops":["#000000","#ffffff"]},
                          {"name":"C","kind":"qualitative","stops":["#000000"]}])",
                      nullptr, std::nullopt, "Renamed");
  ASSERT_TRUE(three) << three.error();
  EXPECT_EQ((*three)[1].name, "Viridis");  // own files keep their names
  EXPECT_EQ((*three)[0].name, "A");
  EXPECT_EQ(import("[]", "x.json").error(), "the file has no colour ramps");
  std::string many = "[";
  for (int i = 0; i < 1001; ++i) many += std::string(i ? "," : "") + "0";
  EXPECT_EQ(import(many + "]", "x.json").error(), "a colour ramp file holds at most 1000 ramps");
  EXPECT_EQ(import(R"({"name":"A","stops":["#00000"]})", "x.json").error(),
            "not a Tarnwick colour ramp file: '#00000' is not a colour (#RRGGBB or #RRGGBBAA)");
  EXPECT_TRUE(import("{", "x.json").error().starts_with("not a Tarnwick colour ramp file: "));
  EXPECT_EQ(import(R"({"name":"A","name":"B","stops":[]})", "x.json").error(),
            "not a Tarnwick colour ramp file: duplicate field `name`");
}

}  // namespace
}  // namespace tolvane::map
