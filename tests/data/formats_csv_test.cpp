#include <cmath>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "data/formats/csv/read.hpp"
#include "data/formats/csv/records.hpp"
#include "data/formats/csv/write.hpp"
#include "data/io/text_decoding.hpp"

namespace tolvane::data::csv {
namespace {

io::ImportedLayer read_ok(std::string_view text, const DelimitedOptions& o = {}) {
  auto r = read_dataset(text, "t", o);
  EXPECT_TRUE(r) << (r ? "" : r.error().fmt());
  return r ? std::move(*r) : io::ImportedLayer{};
}

TEST(CsvRead, CoordinateColumnsTypesAndKinds) {
  auto only_header = read_ok("lon,lat,name\n");
  EXPECT_EQ(only_header.dataset.size(), 0u);
  EXPECT_EQ(only_header.dataset.geometry_type, GeometryKind::Point);
  for (const auto& f : only_header.dataset.fields) EXPECT_EQ(f.ty, FieldType::Text);

  auto rome = read_ok("\xEF\xBB\xBFlon;lat;name\r\n12.5;41.9;Rome\r\n");
  ASSERT_EQ(rome.dataset.size(), 1u);
  EXPECT_EQ(*rome.dataset.features()[0].geometry, (Geometry{Point{12.5, 41.9}}));
  ASSERT_EQ(rome.dataset.fields.size(), 3u);
  EXPECT_EQ(rome.dataset.fields[0].ty, FieldType::Double);
  EXPECT_EQ(rome.dataset.fields[2].ty, FieldType::Text);

  auto types = read_ok(" X , Y ,zip,mix,sign,big\n1,2,02134,1,-7,9223372036854775808\n,3,10001,2.5,+8,1\n");
  const auto& f = types.dataset.fields;
  EXPECT_EQ(f[0].name, "X");
  EXPECT_EQ(f[2].ty, FieldType::Text);
  EXPECT_EQ(f[3].ty, FieldType::Double);
  EXPECT_EQ(f[4].ty, FieldType::Integer);
  EXPECT_EQ(f[5].ty, FieldType::Double);
  EXPECT_EQ(types.dataset.features()[0].attrs[2], Value{"02134"});
  // The empty x cell: a feature without geometry, counted and noted.
  EXPECT_FALSE(types.dataset.features()[1].geometry);
  EXPECT_TRUE(types.dataset.features()[1].attrs[0].is_null());
  EXPECT_EQ(types.skipped, 1u);
  EXPECT_EQ(types.notes, std::vector<std::string>{"1 rows had no usable coordinates"});

  // lon with northing and no pair: no geometry at all.
  EXPECT_EQ(read_ok("lon,northing\n1,2\n").dataset.geometry_type, GeometryKind::Table);
  // x before lon: x is the longitude column.
  auto order = read_ok("x,lon,lat\n1,2,3\n");
  EXPECT_EQ(std::get<Point>(*order.dataset.features()[0].geometry).x, 1);
}

TEST(CsvRead, WktColumnSridAndConversion) {
  auto mixed = read_ok("id,geometry\n1,POINT (1 2)\n2,\"LINESTRING (0 0, 1 1)\"\n3,not wkt\n4,POINT Z (1 2 3)\n");
  EXPECT_EQ(mixed.dataset.fields.size(), 1u);
  EXPECT_EQ(mixed.dataset.geometry_type, GeometryKind::Point);
  std::vector<std::string> want = {
      "1 feature had Z or M values (heights or measures), which were dropped: Tarnwick keeps x and y only, so exports "
      "won't have them",
      "1 rows had geometry that isn't readable WKT", "1 rows have another kind of geometry than the layer's Point"};
  EXPECT_EQ(mixed.notes, want);
  EXPECT_EQ(mixed.skipped, 0u);

  auto tie = read_ok("geometry\nPOINT (1 2)\n\"LINESTRING (0 0, 1 1)\"\n");
  EXPECT_EQ(tie.dataset.geometry_type, GeometryKind::Polyline);

  EXPECT_EQ(read_ok("notes\nPOINT (1 2)\n").dataset.geometry_type, GeometryKind::Table);

  auto srid = read_ok("wkt\nSRID=32633;POINT (500000 0)\n");
  EXPECT_EQ(srid.dataset.crs, Crs::epsg(32633));
  EXPECT_NEAR(std::get<Point>(*srid.dataset.features()[0].geometry).x, 15.0, 1e-9);

  auto unknown = read_ok("wkt\nSRID=999999;POINT (500000 4000000)\n");
  ASSERT_EQ(unknown.notes.size(), 2u);
  EXPECT_EQ(unknown.notes[0], "unknown coordinate system SRID 999999; coordinates are read as longitude/latitude");
  EXPECT_EQ(unknown.notes[1],
            "coordinates aren't longitude/latitude: give the file's coordinate system (\"crs\", such as EPSG:2263) to "
            "place them");

  DelimitedOptions wgs;
  wgs.crs = Crs::wgs84();
  EXPECT_FALSE(read_ok("wkt\nSRID=32633;POINT (5 6)\n", wgs).dataset.crs);
}

TEST(CsvRead, LeadingCollectionRowKeepsTheGeometryColumn) {
  // The WKT column is chosen by its first non-empty cell: a collection there
  // must still read, or every row would lose its geometry.
  auto r = read_ok(
      "id,wkt\n1,\"GEOMETRYCOLLECTION (POINT (1 2), POINT (3 4))\"\n2,\"POINT (5 6)\"\n3,POINT[7 8]\n"
      "4,\"SRID=+4326;POINT (9 10)\"\n");
  ASSERT_EQ(r.dataset.size(), 4u);
  EXPECT_EQ(r.dataset.geometry_type, GeometryKind::Point);
  const Point want[] = {{1, 2}, {5, 6}, {7, 8}, {9, 10}};
  for (size_t i = 0; i < 4; ++i) {
    ASSERT_TRUE(r.dataset.features()[i].geometry) << i;
    EXPECT_EQ(std::get<Point>(*r.dataset.features()[i].geometry), want[i]) << i;
  }
  EXPECT_TRUE(r.notes.empty());
  ASSERT_EQ(r.dataset.fields.size(), 1u);
  EXPECT_EQ(r.dataset.fields[0].name, "id");
}

TEST(CsvRead, LargeFileKeepsEveryRowInOrder) {
  // Megabytes of rows, read in pieces: quoted cells with line ends, quotes
  // and delimiters inside, CR LF and LF endings, blank lines, rows that are
  // not UTF-8, a leading zero late in the file, and two SRIDs of which the
  // first one counts.
  constexpr int kRows = 40000;
  std::string text = "id,name,code,wkt\r\n";
  std::vector<std::string> names;
  std::vector<Line> lines;
  int bad = 0;
  for (int i = 0; i < kRows; ++i) {
    std::string name = "Zürich " + std::to_string(i);
    if (i % 7 == 0) name += "\nsecond line, \"quoted\"";
    if (i % 11 == 0) name += "\r\n\nend";
    const bool broken = i % 997 == 5;
    std::string cell = name;
    if (broken) cell += "\xFF";
    std::string quoted = "\"";
    for (char c : cell) {
      if (c == '"') quoted += '"';
      quoted += c;
    }
    quoted += '"';
    Line line;
    for (int k = 0; k < 3 + i % 4; ++k) line.push_back({-170 + (i % 3400) * 0.1 + k * 0.01, -60 + (i % 1200) * 0.1 - k * 0.02});
    std::string wkt = i == 20000 ? "SRID=4326;LINESTRING (" : i == 30000 ? "SRID=3857;LINESTRING (" : "LINESTRING (";
    for (size_t k = 0; k < line.size(); ++k) wkt += fmt::format("{}{} {}", k ? ", " : "", line[k].x, line[k].y);
    wkt += ")";
    const std::string code = i == 39000 ? "007" : std::to_string(i % 50);
    text += fmt::format("{},{},{},\"{}\"{}", i, quoted, code, wkt, i % 2 ? "\r\n" : "\n");
    if (i % 500 == 0) text += "\n\r\n";
    if (broken) {
      ++bad;
      continue;
    }
    names.push_back(name);
    lines.push_back(line);
  }
  ASSERT_GT(text.size(), size_t{3} << 20);
  auto r = read_ok(text);
  ASSERT_EQ(r.dataset.size(), names.size());
  ASSERT_EQ(r.dataset.fields.size(), 3u);
  EXPECT_EQ(r.dataset.fields[0].ty, FieldType::Integer);
  EXPECT_EQ(r.dataset.fields[2].ty, FieldType::Text);
  EXPECT_EQ(r.dataset.geometry_type, GeometryKind::Polyline);
  EXPECT_FALSE(r.dataset.crs && *r.dataset.crs != Crs::wgs84());
  EXPECT_EQ(r.skipped, uint64_t(bad));
  ASSERT_FALSE(r.notes.empty());
  EXPECT_EQ(r.notes[0], fmt::format("{} rows were malformed and skipped", bad));
  for (size_t n = 0; n < names.size(); ++n) {
    const Feature& f = r.dataset.features()[n];
    ASSERT_EQ(f.id, n + 1);
    ASSERT_EQ(f.attrs[1], Value(names[n])) << n;
    ASSERT_TRUE(f.geometry) << n;
    ASSERT_EQ(*f.geometry, Geometry(MultiLineString{{lines[n]}})) << n;
  }
}

TEST(CsvRead, CellsLongerThanAPieceStayWhole) {
  // Station notes of 2.5 MiB and 1 MiB, quoted, with line ends and quotes
  // inside, among short rows: a piece boundary falls inside each of them,
  // and no record may be cut there or read twice.
  std::string text = "id,lon,lat,note\n";
  std::vector<std::string> notes;
  for (int i = 0; i < 3000; ++i) {
    std::string note = "Pegel Köln " + std::to_string(i);
    if (i == 700 || i == 2100) {
      const size_t size = i == 700 ? (size_t{5} << 19) : (size_t{1} << 20);
      std::string body;
      while (body.size() < size) body += "Hochwasser \"HW100\" am Rhein,\nAbfluss 10.500 m³/s; ";
      note = body + "Ende";
    }
    notes.push_back(note);
    std::string quoted;
    for (char c : note) {
      if (c == '"') quoted += '"';
      quoted += c;
    }
    text += fmt::format("{},{},{},\"{}\"\n", i, 6.96 + i * 1e-4, 50.94 - i * 1e-4, quoted);
  }
  ASSERT_GT(text.size(), size_t{3} << 20);
  auto r = read_ok(text);
  ASSERT_EQ(r.dataset.size(), notes.size());
  EXPECT_EQ(r.skipped, 0u);
  for (size_t n = 0; n < notes.size(); ++n) {
    const Feature& f = r.dataset.features()[n];
    ASSERT_EQ(f.attrs[0], Value(int64_t(n))) << n;
    ASSERT_TRUE(f.attrs[3] == Value(notes[n])) << n;
  }
}

TEST(CsvRead, OptionErrors) {
  struct Case {
    DelimitedOptions options;
    std::string_view want;
  };
  DelimitedOptions x_only;
  x_only.x = "a";
  DelimitedOptions both;
  both.x = "a";
  both.y = "b";
  both.wkt = "a";
  DelimitedOptions missing;
  missing.x = " LAT ";
  missing.y = "b";
  const Case cases[] = {
      {x_only, "give both the x and the y column"},
      {both, "give x and y columns, or a WKT column, not both"},
      {missing, "no x column 'LAT' (columns: a, b)"},
  };
  for (const Case& c : cases) {
    auto r = read_dataset("a,b\n1,2\n", "t", c.options);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().fmt(), c.want);
  }
}

// Records read as cells (views into the text where no unescaping is needed)
// equal the records read as strings, field for field, with the same validity.
TEST(CsvRecords, CellsEqualTheStringRecords) {
  const std::string text =
      "id,name,wkt\r\n"
      "1,Zürich,\"LINESTRING (8.54 47.37, 8.55 47.38)\"\n"
      "\n\r\n"
      "2,\"say \"\"hi\"\"\",\"a,b\nc\"\r"
      "3,ab\"c,d\"e,\"x\"y\n"
      "4,\"unclosed,\n5,x\n"
      "6,\xff\xfe,bad\n"
      "7,,\n"
      ",\"\",\"\"\"\"\"\n"
      "8,'=1+2,\"tail\"";
  for (char delim : {',', ';', '"', '\n'}) {
    for (bool blank : {false, true}) {
      RecordReader a(text, delim, blank), b(text, delim, blank);
      std::vector<std::string> fields;
      CellTable table;
      bool va = true, vb = true;
      size_t n = 0;
      for (;;) {
        const bool more = a.next(fields, va);
        ASSERT_EQ(b.next(table, vb), more) << "delimiter " << delim << " record " << n;
        if (!more) break;
        ASSERT_EQ(table.size(), n + 1);
        auto row = table.row(n);
        ASSERT_EQ(row.size(), fields.size()) << "delimiter " << delim << " record " << n;
        for (size_t k = 0; k < row.size(); ++k) EXPECT_EQ(row[k], fields[k]) << "record " << n << " field " << k;
        EXPECT_EQ(va, vb) << "record " << n;
        EXPECT_EQ(a.position(), b.position());
        ++n;
      }
      EXPECT_GT(n, 3u);
      table.drop_last();
      EXPECT_EQ(table.size(), n - 1);
      EXPECT_EQ(table.cells.size(), table.ends.back());
    }
  }
}

TEST(CsvDelimiter, Choice) {
  struct Case {
    std::string_view text;
    char want;
  };
  const Case cases[] = {
      {"a;b|c|d", '|'},
      {"\"x,y\";b\n\"1,2\";3\n", ';'},
      {"a\tb\n1\t2\n", '\t'},
      {"a,b;c\n1,2;3\n", ','},
      {"abc\n", ','},
  };
  for (const Case& c : cases) EXPECT_EQ(sniff_delimiter(c.text), c.want) << c.text;
}

TEST(CsvWrite, HeaderCellsAndRoundTrip) {
  Dataset d("p", GeometryKind::Point,
            {{"name", FieldType::Text, {}}, {"Longitude", FieldType::Double, {}}, {"n", FieldType::Integer, {}}});
  d.push_feature(Geometry{Point{1.5, -2}}, {Value{"=SUM(A1)"}, Value{4.0}, Value{int64_t{-7}}});
  d.push_feature(std::nullopt, {Value{"a,\"b\"\nc"}, Value{}, Value{}});
  d.push_feature(Geometry{Point{0.1, 1e21}}, {Value{"'-5"}, Value{2.5}, Value{1}});
  auto text = write_dataset(d);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "name,Longitude,n,longitude_1,latitude\n"
            "'=SUM(A1),4,-7,1.5,-2\n"
            "\"a,\"\"b\"\"\nc\",,,,\n"
            "'-5,2.5,1,0.1,1000000000000000000000\n");

  auto back = read_dataset(*text, "p", {});
  ASSERT_TRUE(back);
  EXPECT_EQ(back->dataset.features()[0].attrs[0], Value{"=SUM(A1)"});
  EXPECT_EQ(back->dataset.features()[1].attrs[0], Value{"a,\"b\"\nc"});
  EXPECT_EQ(back->dataset.features()[2].attrs[0], Value{"-5"});
  // The field named Longitude comes first, so it is the one read back as x.
  EXPECT_EQ(*back->dataset.features()[0].geometry, (Geometry{Point{4, -2}}));

  Dataset taken("p", GeometryKind::Point, {{"longitude", FieldType::Text, {}}, {"longitude_1", FieldType::Text, {}}});
  EXPECT_EQ(header_for(taken)[2], "longitude_2");
  Dataset poly("q", GeometryKind::Polygon, {{"a", FieldType::Text, {}}});
  EXPECT_EQ(header_for(poly).size(), 1u);
  Dataset empty("e", GeometryKind::Point, {});
  EXPECT_EQ(*write_dataset(empty), "longitude,latitude\n");
  EXPECT_EQ(shortest_decimal(1e-7), "0.0000001");
  EXPECT_EQ(unguard_cell("'"), "'");
}

TEST(TextDecoding, EncodingsAndNotes) {
  auto utf8 = io::decode_text_lossy("a.csv", "\xEF\xBB\xBFx");
  ASSERT_TRUE(utf8);
  EXPECT_FALSE(utf8->owned);
  EXPECT_FALSE(utf8->note);

  auto latin = io::decode_text_lossy("a.csv", "caf\xE9");
  ASSERT_TRUE(latin);
  EXPECT_EQ(latin->text(), "caf\xC3\xA9");
  EXPECT_EQ(*latin->note, "a.csv isn't UTF-8 text: it was read as Windows-1252 (Latin-1)");
  EXPECT_EQ(io::decode_text_lossy("a", "\x80")->text(), "\xE2\x82\xAC");

  auto utf16 = io::decode_text_lossy("w.csv", std::string_view("\xFF\xFE" "a\0b\0c", 7));
  ASSERT_TRUE(utf16);
  EXPECT_EQ(utf16->text(), "ab\xEF\xBF\xBD");
  EXPECT_EQ(*utf16->note,
            "w.csv was read as UTF-16LE text; bytes that weren't valid in it became the replacement character (U+FFFD)");

  auto binary = io::decode_text_lossy("p.png", std::string_view("\x89PNG\0\0", 6));
  ASSERT_FALSE(binary);
  EXPECT_EQ(binary.error().fmt(), "p.png is not text");

  auto layer = io::read_delimited_file("a.csv", "name,lon,lat\ncaf\xE9,1,2\n", "a");
  ASSERT_TRUE(layer);
  EXPECT_EQ(layer->dataset.features()[0].attrs[0], Value{"caf\xC3\xA9"});
  EXPECT_EQ(layer->notes.back(), "a.csv isn't UTF-8 text: it was read as Windows-1252 (Latin-1)");
}

TEST(TextDecoding, PreviewGuessesColumns) {
  std::string big = "id;Longitude;LAT\n";
  for (int i = 0; i < 5000; ++i) big += std::to_string(i) + ";1;2\n";
  auto p = io::preview_delimited(big, std::nullopt);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->delimiter, ';');
  EXPECT_EQ(p->x_column, "Longitude");
  EXPECT_EQ(p->y_column, "LAT");

  auto g = io::guess_coordinate_columns({"easting", "lat", " geom "}, {{"1", "2", ""}, {"1", "2", "POINT (1 2)"}});
  EXPECT_FALSE(g.x_column);
  EXPECT_EQ(g.geometry_column, "geom");
  EXPECT_FALSE(g.delimiter);
}

}  // namespace
}  // namespace tolvane::data::csv
