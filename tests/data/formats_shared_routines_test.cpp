#include <cmath>
#include <string>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "data/formats/auxxml/items.hpp"
#include "data/formats/dxf/groups.hpp"
#include "data/formats/raster/nodata.hpp"
#include "data/formats/shapefile/dbase_values.hpp"

namespace tolvane::data {
namespace {

TEST(DbaseValues, NumbersRefusedRatherThanWrittenWrong) {
  std::vector<Field> fields = {{"i", FieldType::Integer, {}}, {"d", FieldType::Double, {}},
                               {"t", FieldType::Text, {}}, {"b", FieldType::Boolean, {}}};
  std::vector<std::string> names = {"I", "D", "T", "B"};
  auto rec = [&](Value i, Value d, Value t, Value b) {
    return shapefile::dbase_values(fields, names, {0, 2, 0, 0}, {i, d, t, b});
  };
  auto num = [](const shapefile::DbaseRecord& r, const char* n) { return std::get<shapefile::Numeric>(r.at(n)).number; };
  EXPECT_FALSE(num(rec(Value{int64_t{9007199254740993}}, {}, {}, {}), "I"));
  EXPECT_EQ(num(rec(Value{int64_t{9007199254740992}}, {}, {}, {}), "I"), 9007199254740992.0);
  EXPECT_EQ(num(rec(Value{2.5}, {}, {}, {}), "I"), 3.0);
  EXPECT_EQ(num(rec(Value{-2.5}, {}, {}, {}), "I"), -3.0);
  EXPECT_FALSE(num(rec({}, Value{0.001}, {}, {}), "D"));
  EXPECT_EQ(num(rec({}, Value{0.01}, {}, {}), "D"), 0.01);
  EXPECT_EQ(num(rec({}, Value{0.0}, {}, {}), "D"), 0.0);
  EXPECT_EQ(num(rec({}, Value{" 4.5 "}, {}, {}), "D"), 4.5);

  std::string long_text(253, 'a');
  long_text.append("\xC3\xA9");
  long_text.append(45, 'b');
  auto t = std::get<shapefile::Character>(rec({}, {}, Value{long_text}, {}).at("T")).text;
  EXPECT_EQ(t->size(), 253u);
  EXPECT_EQ(std::get<shapefile::Character>(rec({}, {}, Value{1.5}, {}).at("T")).text, "1.5");
  EXPECT_FALSE(std::get<shapefile::Character>(rec({}, {}, Value{}, {}).at("T")).text);
  EXPECT_EQ(std::get<shapefile::Logical>(rec({}, {}, {}, Value{int64_t{2}}).at("B")).value, true);

  std::vector<Field> seven;
  for (int i = 0; i < 7; ++i) seven.push_back({"f" + std::to_string(i), FieldType::Text, {}});
  auto [total, text] = shapefile::fields_summary_counts(seven, {1, 1, 1, 1, 1, 1, 1});
  EXPECT_EQ(total, 7u);
  EXPECT_EQ(text, "f0, f1, f2, f3, f4 and 2 more");
}

TEST(DxfGroups, InheritanceNumbersAndPoints) {
  EXPECT_FALSE(dxf::resolve_by_layer(std::string("ByLayer"), std::nullopt, std::nullopt));
  EXPECT_EQ(dxf::resolve_by_layer(std::nullopt, std::string("red"), std::nullopt), "red");
  EXPECT_EQ(dxf::resolve_by_layer(std::string("BYBLOCK"), std::string("red"), std::string("blue")), "blue");
  std::vector<dxf::Record> ext = {{210, "0"}, {220, "0"}, {230, "0"}};
  EXPECT_EQ(dxf::extrusion_direction(ext), (std::array<double, 3>{0, 0, 1}));
  std::vector<dxf::Record> no_z = {{210, "1"}, {220, "0"}};
  EXPECT_EQ(dxf::extrusion_direction(no_z), (std::array<double, 3>{1, 0, 0}));
  std::vector<dxf::Record> pts = {{10, "1"}, {20, "2"}, {10, "3"}, {20, "4"}, {10, "5"}};
  size_t cursor = 0;
  EXPECT_EQ(dxf::next_point(pts, cursor, 10), (std::pair<double, double>{1, 2}));
  EXPECT_EQ(dxf::next_point(pts, cursor, 10), (std::pair<double, double>{3, 4}));
  EXPECT_FALSE(dxf::next_point(pts, cursor, 10));
  EXPECT_EQ(cursor, pts.size());
}

TEST(AuxXml, EscapingAndTexts) {
  std::string out;
  auxxml::write_item_text(out, "<Item name=\"a\">", "\ta\xC3\xA9<b\x01");
  EXPECT_EQ(out, "<Item name=\"a\">&#9;a&#233;&lt;b </Item>");
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string("<PAMDataset><Metadata><MDI> 12.5 </MDI></Metadata><Long>x</Long></PAMDataset>"));
  auto root = doc.child("PAMDataset");
  EXPECT_EQ(auxxml::child_text(root, "MDI"), "12.5");
  EXPECT_TRUE(auxxml::child_is_number(root, "MDI"));
  EXPECT_FALSE(auxxml::child_is_number(root, "Long"));
  EXPECT_EQ(auxxml::node_text(root.child("Long"))->first, "x");
}

TEST(RasterNodata, SharedValueAcrossBands) {
  EXPECT_TRUE(raster::common_nodata({{1, true, 0}, {2, true, 0}, {3, false, 5}}, 3));
  EXPECT_FALSE(raster::common_nodata({{1, true, 0}, {2, true, std::nan("")}}, 2));
  EXPECT_FALSE(raster::common_nodata({}, 2));
  EXPECT_FALSE(raster::common_nodata({{4, true, 0}}, 3));
}

}  // namespace
}  // namespace tolvane::data
