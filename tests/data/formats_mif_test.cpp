#include <string>

#include <gtest/gtest.h>

#include "data/crs/registry.hpp"
#include "data/formats/common/rings.hpp"
#include "data/formats/mif/coordsys.hpp"
#include "data/formats/mif/read.hpp"

namespace tolvane::data::mif {
namespace {

io::ImportedLayer read_ok(std::string_view mif, std::optional<std::string_view> mid = std::nullopt) {
  auto r = read(mif, mid, "m");
  EXPECT_TRUE(r) << (r ? "" : r.error().fmt());
  return r ? std::move(*r) : io::ImportedLayer{};
}

TEST(Mif, HeaderColumnsAndObjects) {
  auto layer = read_ok(
      "version 300\ncolumns 3\n  ID Integer\n  Name Char(20)\n  Area Decimal (10, 2)\ndata\n"
      "Point 1 2\n    Symbol (35,0,12)\nLine 0 0 1 1\n    Pen (1,2,0)\n"
      "Pline 1 5 6\nPline Multiple 2 2 0 0 1 1 3 2 2 3 3 4 4\n"
      "Region 2 5 0 0 10 0 10 10 0 10 0 0 5 2 2 4 2 4 4 2 4 2 2\nRegion 0\nMultipoint 0\nNone\n",
      "1,\"a, b\",2.5\n");
  const auto& d = layer.dataset;
  ASSERT_EQ(d.fields.size(), 3u);
  EXPECT_EQ(d.fields[0].ty, FieldType::Integer);
  EXPECT_EQ(d.fields[1].ty, FieldType::Text);
  EXPECT_EQ(d.fields[2].ty, FieldType::Double);
  ASSERT_EQ(d.size(), 8u);
  EXPECT_EQ(*d.features()[0].geometry, (Geometry{Point{1, 2}}));
  EXPECT_EQ(std::get<MultiLineString>(*d.features()[1].geometry).lines.size(), 1u);
  EXPECT_FALSE(d.features()[2].geometry);
  EXPECT_EQ(std::get<MultiLineString>(*d.features()[3].geometry).lines.size(), 2u);
  const auto& region = std::get<MultiPolygon>(*d.features()[4].geometry);
  ASSERT_EQ(region.polygons.size(), 1u);
  EXPECT_EQ(region.polygons[0].size(), 2u);
  EXPECT_FALSE(d.features()[5].geometry);
  EXPECT_TRUE(std::get<MultiPoint>(*d.features()[6].geometry).points.empty());
  // Tab is the default delimiter, so the comma row is one cell, which is no integer.
  EXPECT_TRUE(d.features()[0].attrs[0].is_null());
  EXPECT_EQ(layer.notes, std::vector<std::string>{"the .mid has 1 rows for 8 objects"});
  // Two points and two lines: the tie goes to the lines.
  EXPECT_EQ(d.geometry_type, GeometryKind::Polyline);
}

TEST(Mif, DelimiterFailuresAndNotes) {
  auto comma = read_ok("Delimiter \",\"\nColumns 3\n a integer\n b char(9)\n c float\nData\nPoint 0 0\n",
                       "1,\"x, \"\"y\"\"\",2.5\n");
  EXPECT_EQ(comma.dataset.features()[0].attrs[1], Value{"x, \"y\""});
  EXPECT_EQ(comma.dataset.features()[0].attrs[2], Value{2.5});

  auto cut = read_ok("Columns 1\n a integer\nData\nPoint 0 0\nPoint 1 1\nPoint 1 x\nPoint 5 5\n");
  EXPECT_EQ(cut.dataset.size(), 2u);
  EXPECT_EQ(cut.notes, (std::vector<std::string>{"object 3 (POINT) couldn't be read; the objects after it are left out",
                                                 "no .mid file next to the .mif: the attributes are empty"}));
  auto coll = read_ok("Data\nCollection 2\n");
  EXPECT_EQ(coll.notes[0], "object 1 (COLLECTION) couldn't be read; the objects after it are left out");

  struct Case {
    std::string_view mif;
    std::string_view want;
  };
  const Case cases[] = {
      {"Version 300\nColumns 1\n a integer\n", "not a MIF file (no DATA section)"},
      {"Columns 1001\nData\n", "a bad COLUMNS count"},
      {"Columns -1\nData\n", "a bad COLUMNS count"},
      {"Columns 2\n a", "columns cut short"},
  };
  for (const Case& c : cases) {
    auto r = read(c.mif, std::nullopt, "m");
    ASSERT_FALSE(r) << c.mif;
    EXPECT_EQ(r.error().fmt(), c.want);
  }
}

// A blank line in a one-column .mid is that column's empty value; ogrinfo -al
// on the same pair reads London, an empty Name, Berlin, Roma.
TEST(Mif, BlankLineInAOneColumnMidKeepsRowsAligned) {
  const char* mif =
      "Version 300\nCharset \"WindowsLatin1\"\nDelimiter \",\"\nColumns 1\n  Name Char(30)\nData\n"
      "Point -0.1276 51.5072\nPoint 2.3522 48.8566\nPoint 13.405 52.52\nPoint 12.4964 41.9028\n";
  for (std::string_view mid : {"London\n\nBerlin\nRoma\n", "London\r\n\r\nBerlin\r\nRoma\r\n\r\n\r\n"}) {
    auto layer = read_ok(mif, mid);
    const auto& f = layer.dataset.features();
    ASSERT_EQ(f.size(), 4u);
    EXPECT_EQ(f[0].attrs[0], Value{"London"});
    EXPECT_TRUE(f[1].attrs[0].is_null());  // the empty cell, as every empty .mid cell reads
    EXPECT_EQ(f[2].attrs[0], Value{"Berlin"});
    EXPECT_EQ(f[3].attrs[0], Value{"Roma"});
    EXPECT_TRUE(layer.notes.empty()) << layer.notes[0];
  }
  // With two or more columns blank lines are no records.
  auto two = read_ok("Delimiter \",\"\nColumns 2\n Name Char(9)\n Pop Integer\nData\nPoint 0 0\nPoint 1 1\n",
                     "A,1\n\nB,2\n");
  EXPECT_EQ(two.dataset.features()[1].attrs[0], Value{"B"});
  EXPECT_EQ(two.dataset.features()[1].attrs[1], Value{int64_t{2}});
  EXPECT_TRUE(two.notes.empty());
}

TEST(Mif, CharsetsDecodeThroughTheirCodePage) {
  const std::string_view mif = "Version 300\nCharset \"WindowsCyrillic\"\nColumns 1\n n char(10)\nData\nPoint 0 0\n";
  auto cyr = read_ok(mif, "\"\xCC\xEE\xF1\xEA\xE2\xE0\"\n");  // "Москва" in CP1251
  EXPECT_EQ(cyr.dataset.features()[0].attrs[0], Value{"\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0"});
  auto latin = read_ok("Charset \"WindowsLatin1\"\nColumns 1\n n char(10)\nData\nNone\n", "\x80\n");
  EXPECT_EQ(latin.dataset.features()[0].attrs[0], Value{"\xE2\x82\xAC"});
  auto utf8 = read_ok("\xEF\xBB\xBF" "Charset \"WindowsCyrillic\"\nColumns 1\n n char(10)\nData\nNone\n", "\xC3\xA9\n");
  EXPECT_EQ(utf8.dataset.features()[0].attrs[0], Value{"\xC3\xA9"});
  EXPECT_TRUE(utf8.notes.empty());
}

TEST(MifCoordSys, Translation) {
  auto tok = [](std::string_view s) {
    std::vector<std::string> out;
    for (auto& t : tokenize(s)) {
      for (char& c : t)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
      out.push_back(t);
    }
    return out;
  };
  auto note = [&](std::string_view s) {
    auto r = coordsys_to_crs(tok(s));
    return std::holds_alternative<std::string>(r) ? std::get<std::string>(r) : std::string("<none>");
  };
  EXPECT_EQ(std::get<Crs>(coordsys_to_crs(tok("Earth Projection 1, 62"))), Crs::wgs84());
  EXPECT_TRUE(std::holds_alternative<std::monostate>(coordsys_to_crs(tok("Earth"))));
  EXPECT_EQ(note("Earth Projection 3, 74, \"m\", -96, 23"), "projection 3 lacks its parameters");
  EXPECT_EQ(note("Earth Projection 8, 104"), "projection 8 lacks its parameters");
  EXPECT_EQ(note("Earth Projection 8, 999"), "MapInfo datum 999 isn't read: coordinates are kept as they are");
  EXPECT_EQ(note("Earth Projection 2, 104"), "MapInfo projection 2 isn't read: coordinates are kept as they are");
  EXPECT_EQ(note("Earth Projection 8, 104, \"us ft\", 0"),
            "a CoordSys in 'us ft' units isn't read: coordinates are kept as they are");
  EXPECT_EQ(note("NonEarth Units \"m\" Bounds (0, 0) (100, 100)"),
            "a non-earth coordinate system (a drawing): coordinates are kept as they are");
  EXPECT_EQ(note("Earth Projection , 104"), "a CoordSys without a projection type");

  auto tm = coordsys_to_crs(tok("Earth Projection 8, 104, \"ft\", -75, 0, 0.9996, 500000, 0 Bounds (-100, 0) (100, 200)"));
  auto def = crs::registered_definition(std::get<Crs>(tm));
  ASSERT_TRUE(def);
  EXPECT_EQ(def->proj, "+proj=tmerc +lon_0=-75 +lat_0=0 +k=0.9996 +x_0=152400 +y_0=0 +datum=WGS84 +units=ft +no_defs");
  EXPECT_EQ(def->label, "MapInfo projection 8");

  // A projected file converts its coordinates to longitude/latitude.
  auto utm = read_ok("CoordSys Earth Projection 8, 104, \"m\", 15, 0, 0.9996, 500000, 0\nData\nPoint 500000 0\n");
  EXPECT_NEAR(std::get<Point>(*utm.dataset.features()[0].geometry).x, 15.0, 1e-9);
  EXPECT_FALSE(utm.dataset.crs);
}

TEST(RingNesting, ContainmentTable) {
  auto square = [](double x0, double y0, double s) { return Ring{{x0, y0}, {x0 + s, y0}, {x0 + s, y0 + s}, {x0, y0 + s}}; };
  auto count = [](const std::optional<Geometry>& g) {
    std::vector<size_t> rings;
    if (g)
      for (const auto& p : std::get<MultiPolygon>(*g).polygons) rings.push_back(p.size());
    return rings;
  };
  auto open = geometry::polygons_by_containment({square(0, 0, 1)});
  EXPECT_EQ(std::get<MultiPolygon>(*open).polygons[0][0].size(), 5u);
  EXPECT_EQ(count(geometry::polygons_by_containment({square(2, 2, 1), square(0, 0, 10)})), (std::vector<size_t>{2}));
  EXPECT_EQ(count(geometry::polygons_by_containment({square(0, 0, 10), square(1, 1, 8), square(2, 2, 1)})),
            (std::vector<size_t>{2, 1}));
  EXPECT_EQ(count(geometry::polygons_by_containment({square(0, 0, 1), square(5, 0, 1)})), (std::vector<size_t>{1, 1}));
  EXPECT_FALSE(geometry::polygons_by_containment({Ring{{0, 0}, {1, 1}}, Ring{}}));
  std::vector<Ring> many(5001, square(0, 0, 1));
  EXPECT_EQ(count(geometry::polygons_by_containment(many)).size(), 5001u);

  auto mp = geometry::polygons_from_rings({{square(0, 0, 9), true}, {square(1, 1, 1), false}, {square(3, 3, 1), false},
                                           {square(20, 0, 1), true}});
  ASSERT_EQ(mp.polygons.size(), 2u);
  EXPECT_EQ(mp.polygons[0].size(), 3u);
}

}  // namespace
}  // namespace tolvane::data::mif
