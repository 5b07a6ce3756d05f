#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "data/formats/spreadsheet/cells.hpp"
#include "data/formats/spreadsheet/read.hpp"
#include "zip_bytes.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tolvane::data;
using spreadsheet::Cell;
using tolvane::data::testing::make_zip;
using tolvane::data::testing::ZipEntry;

constexpr const char* kMain = R"(xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
                              R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")";

std::string rels(const std::string& body) {
  return R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)" +
         body + "</Relationships>";
}

std::string rel(const std::string& id, const std::string& type, const std::string& target) {
  return R"(<Relationship Id=")" + id + R"(" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/)" +
         type + R"(" Target=")" + target + R"("/>)";
}

// A workbook as Excel lays it out: sheets by name with their sheetData XML,
// shared strings, and styles where 1 is a date, 2 a duration, 3 plain.
std::string xlsx(const std::vector<std::pair<std::string, std::string>>& sheets,
                 const std::vector<std::string>& shared = {}, bool date1904 = false,
                 int damage_sheet = -1) {
  std::vector<ZipEntry> e;
  e.push_back({"[Content_Types].xml", R"(<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>)"});
  e.push_back({"_rels/.rels", rels(rel("rId1", "officeDocument", "xl/workbook.xml"))});
  std::string wb = std::string("<workbook ") + kMain + ">" + (date1904 ? R"(<workbookPr date1904="1"/>)" : "") + "<sheets>";
  std::string wrels = rel("rS", "sharedStrings", "sharedStrings.xml") + rel("rT", "styles", "/xl/styles.xml");
  for (size_t i = 0; i < sheets.size(); ++i) {
    std::string id = "rId" + std::to_string(i + 1);
    wb += R"(<sheet name=")" + sheets[i].first + R"(" sheetId=")" + std::to_string(i + 1) + R"(" r:id=")" + id + R"("/>)";
    wrels += rel(id, "worksheet", "worksheets/../worksheets/sheet" + std::to_string(i + 1) + ".xml");
  }
  e.push_back({"xl/workbook.xml", wb + "</sheets></workbook>"});
  e.push_back({"xl/_rels/workbook.xml.rels", rels(wrels)});
  std::string ss = std::string("<sst ") + kMain + ">";
  for (const auto& s : shared) ss += "<si>" + s + "</si>";
  e.push_back({"xl/sharedStrings.xml", ss + "</sst>"});
  e.push_back({"xl/styles.xml", std::string("<styleSheet ") + kMain +
                                    R"(><numFmts count="2"><numFmt numFmtId="164" formatCode="[$-409]dd/mm/yyyy\ hh:mm"/>)"
                                    R"(<numFmt numFmtId="165" formatCode="&quot;days&quot;\ 0.00"/></numFmts>)"
                                    R"(<cellXfs count="4"><xf numFmtId="0"/><xf numFmtId="164"/><xf numFmtId="46"/><xf numFmtId="165"/></cellXfs></styleSheet>)"});
  for (size_t i = 0; i < sheets.size(); ++i) {
    ZipEntry s{"xl/worksheets/sheet" + std::to_string(i + 1) + ".xml",
               std::string("<worksheet ") + kMain + "><sheetData>" + sheets[i].second + "</sheetData></worksheet>"};
    if (static_cast<int>(i) == damage_sheet) s.declared_crc = 12345;
    e.push_back(s);
  }
  return make_zip(e);
}

std::string text_of(const Value& v) { return v.is_null() ? std::string() : v.fmt(); }

TEST(Spreadsheet, ColumnLettersAndPaths) {
  const std::pair<uint32_t, const char*> letters[] = {{0, "A"}, {25, "Z"}, {26, "AA"}, {51, "AZ"},
                                                      {52, "BA"}, {701, "ZZ"}, {702, "AAA"}, {1999, "BXX"}};
  for (auto [i, s] : letters) EXPECT_EQ(spreadsheet::column_letters(i), s) << i;
  EXPECT_EQ(spreadsheet::column_letters(UINT32_MAX), "MWLQKWV");
  for (const char* p : {"Book.XLSX", "data.ods", "a/b.xlsm", "old.Xls", "big.xlsb"})
    EXPECT_TRUE(spreadsheet::is_spreadsheet_path(p)) << p;
  for (const char* p : {".xlsx", "report.csv", "dir.xlsx/file", "xlsx", "a/.ods"})
    EXPECT_FALSE(spreadsheet::is_spreadsheet_path(p)) << p;
}

TEST(Spreadsheet, CellTexts) {
  auto serial = [](double x, bool duration = false, bool y1904 = false) {
    Cell c;
    c.kind = Cell::Kind::Serial;
    c.number = x;
    c.duration = duration;
    c.from_1904 = y1904;
    return c;
  };
  auto number = [](double x) {
    Cell c;
    c.kind = Cell::Kind::Number;
    c.number = x;
    return c;
  };
  Cell t, f, err, empty, i;
  t.kind = f.kind = Cell::Kind::Boolean;
  t.boolean = true;
  err.kind = Cell::Kind::Error;
  i.kind = Cell::Kind::Integer;
  i.integer = -9'007'199'254'740'993;
  const std::pair<Cell, const char*> cases[] = {
      {serial(45000.5), "2023-03-15T12:00:00"},
      {serial(45000), "2023-03-15"},
      {serial(0.25), "06:00:00"},
      {serial(0.99999999), "23:59:59"},
      {serial(59), "1900-02-28"},
      {serial(60), "1900-02-28"},
      {serial(61), "1900-03-01"},
      {serial(1), "1900-01-01"},
      {serial(2958465), "9999-12-31"},
      {serial(45351.99999999), "2024-03-01"},  // rounds up into the next day
      {serial(-38712), "-38712"},
      {serial(3'000'000), "3000000"},
      {serial(0, false, true), "1904-01-01"},
      {serial(1.5, true), "36:00:00"},
      {serial(-0.5, true), "-12:00:00"},
      {serial(-0.0000001, true), "0:00:00"},
      {serial(2e9, true), "2000000000"},
      {number(42.0), "42"},
      {number(-0.0), "0"},
      {number(0.1), "0.1"},
      {number(1e15), "1000000000000000"},
      {number(1e20), "100000000000000000000"},
      {number(-2.5e-7), "-0.00000025"},
      {number(std::nan("")), "NaN"},
      {number(-HUGE_VAL), "-inf"},
      {t, "true"},
      {f, "false"},
      {err, ""},
      {empty, ""},
      {i, "-9007199254740993"},
  };
  for (const auto& [c, want] : cases) EXPECT_EQ(spreadsheet::cell_text(c), want) << want;
}

TEST(Spreadsheet, HeaderRowSheetChoiceAndNotice) {
  // Alpha: two empty rows, then x | (blank) | name, data, a row of blanks.
  std::string alpha =
      R"(<row r="1"><c r="A1" t="s"><v>2</v></c></row>)"
      R"(<row r="3"><c r="A3" t="s"><v>0</v></c><c r="C3" t="inlineStr"><is><t>name</t></is></c></row>)"
      R"(<row r="4"><c r="A4"><v>1</v></c><c r="B4" s="1"><v>45000.5</v></c><c r="C4" t="s"><v>1</v></c></row>)"
      R"(<row r="5"><c r="A5" t="inlineStr"><is><t xml:space="preserve">   </t></is></c><c r="B5" t="e"><v>#N/A</v></c></row>)"
      R"(<row r="6"><c r="A6" t="b"><v>1</v></c><c r="B6" s="2"><v>1.5</v></c><c r="C6" t="str"><v>Tab_x0009_here</v></c></row>)";
  std::string beta = R"(<row><c t="inlineStr"><is><t>lon</t></is></c><c t="inlineStr"><is><t>lat</t></is></c></row>)"
                     R"(<row><c><v>10.75</v></c><c><v>59.91</v></c></row>)";
  auto book = xlsx({{"Alpha", alpha}, {"Beta", beta}},
                   {"<t>x</t>", "<r><t>Ål</t></r><r><t>esund</t></r><rPh><t>x</t></rPh>", "<t> </t>"});

  auto a = spreadsheet::read_sheet(book, std::nullopt);
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->sheet, "Alpha");
  EXPECT_EQ(a->header, (std::vector<std::string>{"x", "B", "name"}));
  ASSERT_EQ(a->rows.size(), 2u);
  EXPECT_EQ(a->rows[0], (std::vector<std::string>{"1", "2023-03-15T12:00:00", "Ålesund"}));
  EXPECT_EQ(a->rows[1], (std::vector<std::string>{"true", "36:00:00", "Tab\there"}));

  auto b = spreadsheet::read_layer(book, "towns", " beta ", {});
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(b->dataset.name, "towns Beta");
  ASSERT_EQ(b->dataset.size(), 1u);
  auto* p = std::get_if<Point>(&*b->dataset.features()[0].geometry);
  ASSERT_NE(p, nullptr);
  EXPECT_DOUBLE_EQ(p->x, 10.75);
  EXPECT_DOUBLE_EQ(p->y, 59.91);
  ASSERT_FALSE(b->notes.empty());
  EXPECT_EQ(b->notes.back(), "the workbook has more sheets (Alpha): add one with \"layer\"");

  auto g = spreadsheet::read_layer(book, "towns", "Gamma", {});
  ASSERT_FALSE(g);
  EXPECT_EQ(g.error(), "no sheet 'Gamma' (sheets: Alpha, Beta)");

  auto one = spreadsheet::read_layer(xlsx({{"Only", beta}}), "towns", std::nullopt, {});
  ASSERT_TRUE(one) << one.error();
  EXPECT_EQ(one->dataset.name, "towns");
  for (const auto& n : one->notes) EXPECT_EQ(n.find("more sheets"), std::string::npos) << n;
}

TEST(Spreadsheet, WorkbookCountingFrom1904) {
  std::string sheet = R"(<row r="1"><c r="A1" t="inlineStr"><is><t>when</t></is></c><c r="B1" t="inlineStr"><is><t>n</t></is></c></row>)"
                      R"(<row r="2"><c r="A2" s="1"><v>0</v></c><c r="B2" s="3"><v>2.50</v></c></row>)";
  auto t = spreadsheet::read_sheet(xlsx({{"S", sheet}}, {}, true), std::nullopt);
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(t->rows[0], (std::vector<std::string>{"1904-01-01", "2.5"}));
}

TEST(Spreadsheet, RefusalsWithTheirMessages) {
  auto cell = [](const std::string& ref, const std::string& v) {
    return R"(<c r=")" + ref + R"("><v>)" + v + "</v></c>";
  };
  struct Case {
    std::string name, bytes, want;
  };
  std::vector<Case> cases = {
      {"far cells", xlsx({{"Wide", "<row r=\"1\">" + cell("A1", "1") + "</row><row r=\"20000\">" + cell("BXX20000", "2") + "</row>"}}),
       "sheet 'Wide' is too large (cells from row 1 to 20000, column A to BXX)"},
      {"one column too many", xlsx({{"W", "<row r=\"1\">" + cell("A1", "1") + "</row><row r=\"4000\">" + cell("GJI4000", "2") + "</row>"}}),
       "sheet 'W' is too large (cells from row 1 to 4000, column A to GJI)"},
      {"checksum", xlsx({{"S", "<row>" + cell("A1", "1") + "</row>"}}, {}, false, 0),
       "spreadsheet: xl/worksheets/sheet1.xml is damaged (checksum mismatch)"},
      {"empty", xlsx({{"Blank", R"(<row r="2"><c r="B2" t="inlineStr"><is><t> </t></is></c></row>)"}}),
       "sheet 'Blank' is empty"},
      {"no sheets", xlsx({}), "the workbook has no sheets"},
      {"missing shared string", xlsx({{"S", R"(<row><c r="A1" t="s"><v>7</v></c></row>)"}}),
       "sheet 'S': cell A1 names shared string '7', which isn't there"},
      {"not a number", xlsx({{"S", "<row>" + cell("C9", "12,5") + "</row>"}}),
       "sheet 'S': cell C9 holds '12,5', which isn't a number"},
      {"bad reference", xlsx({{"S", "<row>" + cell("A99999999999", "1") + "</row>"}}), "sheet 'S': a cell named 'A99999999999'"},
      {"not a workbook", make_zip({{"readme.xml", "<a/>"}}), "spreadsheet: not a workbook (XLSX, XLSM, ODS or XLS)"},
      {"xlsb record past its part", make_zip({{"[Content_Types].xml", "<a/>"}, {"xl/workbook.bin", "\x9C\x01\x7F"}}),
       "spreadsheet: xl/workbook.bin: a record runs past the end of its part"},
      {"old excel garbage", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(600, '\0'), ""},
  };
  for (const auto& c : cases) {
    auto r = spreadsheet::read_sheet(c.bytes, std::nullopt);
    ASSERT_FALSE(r) << c.name;
    if (c.want.empty())
      EXPECT_TRUE(r.error().starts_with("spreadsheet: ")) << c.name << ": " << r.error();
    else
      EXPECT_EQ(r.error(), c.want) << c.name;
  }
  // Exactly 20,000,000 cells apart is still read.
  auto edge = spreadsheet::read_sheet(
      xlsx({{"W", "<row r=\"1\">" + cell("A1", "1") + "</row><row r=\"4000\">" + cell("GJH4000", "2") + "</row>"}}),
      std::nullopt);
  ASSERT_TRUE(edge) << edge.error();
  EXPECT_EQ(edge->header.size(), 5000u);
  EXPECT_EQ(edge->header[4999], "GJH");
}

std::string ods(const std::string& tables) {
  std::string content =
      R"(<?xml version="1.0" encoding="UTF-8"?><office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
      R"(xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0">)"
      R"(<office:body><office:spreadsheet>)" +
      tables + "</office:spreadsheet></office:body></office:document-content>";
  return make_zip({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet", false}, {"content.xml", content}});
}

TEST(Spreadsheet, OdsRepeatsAndValueKinds) {
  std::string t =
      R"(<table:table table:name="Målinger"><table:table-row><table:table-cell office:value-type="string"><text:p>a<text:s text:c="2"/>b</text:p><text:p>c</text:p></table:table-cell>)"
      R"(<table:table-cell office:value-type="string"><text:p>when</text:p></table:table-cell><table:table-cell office:value-type="string"><text:p>ok</text:p></table:table-cell>)"
      R"(<table:table-cell office:value-type="string"><text:p>span</text:p></table:table-cell></table:table-row>)"
      R"(<table:table-row-group><table:table-row table:number-rows-repeated="2"><table:table-cell office:value-type="percentage" office:value="0.125"/>)"
      R"(<table:table-cell office:value-type="date" office:date-value="2024-02-29T08:30:00"/><table:table-cell office:value-type="boolean" office:boolean-value="false"/>)"
      R"(<table:table-cell office:value-type="time" office:time-value="PT36H00M00S"/><table:table-cell table:number-columns-repeated="16380"/></table:table-row></table:table-row-group>)"
      R"(<table:table-row table:number-rows-repeated="1048570"><table:table-cell table:number-columns-repeated="1024"/></table:table-row></table:table>)";
  auto r = spreadsheet::read_sheet(ods(t), std::nullopt);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->sheet, "Målinger");
  EXPECT_EQ(r->header, (std::vector<std::string>{"a  b\nc", "when", "ok", "span"}));
  ASSERT_EQ(r->rows.size(), 2u);
  EXPECT_EQ(r->rows[1], (std::vector<std::string>{"0.125", "2024-02-29T08:30:00", "false", "PT36H00M00S"}));

  // A value repeated past the cell limit is refused before anything is built.
  std::string huge =
      R"(<table:table table:name="Big"><table:table-row table:number-rows-repeated="1048576"><table:table-cell table:number-columns-repeated="16384" office:value-type="float" office:value="1"/></table:table-row></table:table>)";
  auto big = spreadsheet::read_sheet(ods(huge), std::nullopt);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), "sheet 'Big': more than 20000000 cells");
  std::string wide = R"(<table:table table:name="Far"><table:table-row><table:table-cell office:value-type="float" office:value="1"/></table:table-row>)"
                     R"(<table:table-row table:number-rows-repeated="99999"/><table:table-row><table:table-cell table:number-columns-repeated="300"/>)"
                     R"(<table:table-cell office:value-type="float" office:value="2"/></table:table-row></table:table>)";
  auto far = spreadsheet::read_sheet(ods(wide), std::nullopt);
  ASSERT_FALSE(far);
  EXPECT_EQ(far.error(), "sheet 'Far' is too large (100001 \u00D7 301 cells)");
}

// Binary workbooks written by SheetJS (the xlsx package, 0.18.5), one with
// inline strings and one with a shared-string table; its own reading of
// them gave the serials 45000 and 45351.5 for the two dates.
TEST(Spreadsheet, XlsbWrittenBySheetJs) {
  for (const char* file : {"cities.xlsb", "cities-sst.xlsb"}) {
    std::ifstream in(fs::path(TOLVANE_FIXTURES) / "spreadsheet" / file, std::ios::binary);
    std::stringstream raw;
    raw << in.rdbuf();
    auto t = spreadsheet::read_sheet(raw.str(), std::nullopt);
    ASSERT_TRUE(t) << file << ": " << t.error();
    EXPECT_EQ(t->sheet_names, (std::vector<std::string>{"Byer", "Andre"}));
    EXPECT_EQ(t->header, (std::vector<std::string>{"name", "lon", "lat", "surveyed", "population", "note", "ok"}));
    ASSERT_EQ(t->rows.size(), 3u) << file;
    EXPECT_EQ(t->rows[0], (std::vector<std::string>{"Tromsø", "18.9553", "69.6492", "2023-03-15", "77544", "", "true"}));
    EXPECT_EQ(t->rows[1], (std::vector<std::string>{"München", "11.5755", "48.1374", "2024-02-29T12:00:00", "1512491",
                                                    "Bier, Brezen", "false"}));
    EXPECT_EQ(t->rows[2], (std::vector<std::string>{"東京", "139.6917", "35.6895", "1999-12-31", "13960000", "Edo", "true"}));
    auto other = spreadsheet::read_sheet(raw.str(), "andre");
    ASSERT_TRUE(other) << other.error();
    EXPECT_EQ(other->rows, (std::vector<std::vector<std::string>>{{"1.5"}}));
  }
}

// GDAL's XLSX and ODS writers make the workbooks; our reading of them must
// agree with ogrinfo's.
TEST(Spreadsheet, WorkbooksWrittenByGdal) {
  if (std::system("command -v ogr2ogr >/dev/null 2>&1") != 0) GTEST_SKIP() << "ogr2ogr is not installed";
  fs::path dir = fs::temp_directory_path() / ("tolvane-sheets-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "cities.csv") << "name,lon,lat,surveyed,population,note\n"
                                       "Tromsø,18.9553,69.6492,2023-03-15,77544,\n"
                                       "München,11.5755,48.1374,2024-02-29,1512491,\"Bier, Brezen\"\n"
                                       "東京,139.6917,35.6895,1999-12-31,13960000,Edo\n";
  std::ofstream(dir / "cities.csvt") << "\"String\",\"Real\",\"Real\",\"Date\",\"Integer\",\"String\"\n";
  for (const char* driver : {"XLSX", "ODS"}) {
    std::string ext = driver == std::string("XLSX") ? "xlsx" : "ods";
    fs::path book = dir / ("cities." + ext);
    std::string cmd = "ogr2ogr -f " + std::string(driver) + " '" + book.string() + "' '" + (dir / "cities.csv").string() + "' 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << driver;
    std::string out = (dir / "ogrinfo.txt").string();
    ASSERT_EQ(std::system(("ogrinfo -ro -al -q '" + book.string() + "' >'" + out + "' 2>&1").c_str()), 0);
    std::stringstream reference;
    reference << std::ifstream(out).rdbuf();
    std::stringstream raw;
    raw << std::ifstream(book, std::ios::binary).rdbuf();

    auto layer = spreadsheet::read_layer(raw.str(), "cities", std::nullopt, {});
    ASSERT_TRUE(layer) << driver << ": " << layer.error();
    const Dataset& d = layer->dataset;
    EXPECT_EQ(d.name, "cities");
    ASSERT_EQ(d.size(), 3u) << driver;
    auto field = [&](size_t row, const char* name) {
      auto i = d.field_index(name);
      return i ? text_of(d.features()[row].attrs[*i]) : std::string("<no field>");
    };
    for (size_t row = 0; row < 3; ++row) {
      for (const char* f : {"name", "population", "note"}) {
        std::string v = field(row, f);
        if (v.empty()) continue;
        EXPECT_NE(reference.str().find(std::string(f) + " (" + (f == std::string("population") ? "Integer" : "String") + ") = " + v),
                  std::string::npos)
            << driver << " " << f << " " << v << "\n" << reference.str();
      }
      std::string when = field(row, "surveyed");
      ASSERT_EQ(when.size(), 10u) << driver << " " << when;
      std::string slashed = when;
      slashed[4] = slashed[7] = '/';
      EXPECT_NE(reference.str().find("surveyed (Date) = " + slashed), std::string::npos) << driver << " " << when;
    }
    EXPECT_EQ(field(0, "name"), "Tromsø");
    EXPECT_EQ(field(2, "name"), "東京");
    EXPECT_EQ(field(1, "note"), "Bier, Brezen");
    EXPECT_EQ(field(0, "note"), "");
    EXPECT_EQ(field(1, "surveyed"), "2024-02-29");
    auto* p = std::get_if<Point>(&*d.features()[1].geometry);
    ASSERT_NE(p, nullptr);
    EXPECT_DOUBLE_EQ(p->x, 11.5755);
    EXPECT_DOUBLE_EQ(p->y, 48.1374);
  }
  fs::remove_all(dir);
}

}  // namespace
