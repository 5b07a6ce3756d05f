// The raster layer record: the source fields, the style with every colouring,
// stretch and mask form, the Zarr time binding, exact written forms and the
// reading errors.
#include <gtest/gtest.h>

#include <cmath>
#include <expected>
#include <string>
#include <vector>

#include "map/raster_part.hpp"
#include "map/records/raster_records.hpp"

namespace rec = tolvane::map::records;
using namespace tolvane::map;

namespace {

std::string text_of(const RasterLayer& l) {
  std::string out;
  rec::write_raster_layer(l, out);
  return out;
}

std::expected<RasterLayer, std::string> layer_from(std::string_view text) {
  RasterLayer l;
  if (auto e = rec::read_document(text, [&](rec::Reader& r) { l = rec::read_raster_layer(r); }))
    return std::unexpected(*e);
  return l;
}

template <class T, class Read>
std::expected<T, std::string> read_as(std::string_view text, Read read) {
  T v{};
  if (auto e = rec::read_document(text, [&](rec::Reader& r) { v = read(r); })) return std::unexpected(*e);
  return v;
}

// The message without " at line L column C".
std::string message(const std::string& e) { return e.substr(0, e.rfind(" at line ")); }

RasterStyle style_with(RasterRenderer renderer, Stretch stretch) {
  RasterStyle s;
  s.renderer = std::move(renderer);
  s.stretch = stretch;
  return s;
}

}  // namespace

TEST(RasterRecords, EveryColouringAndStretchRoundTripsToTheSameBytes) {
  Stretch custom;
  custom.kind = Stretch::Kind::Custom;
  custom.min = -12.5;
  custom.max = 4810.25;
  Stretch custom_bands = custom;
  custom_bands.bands = std::array<std::pair<double, double>, 3>{{{0, 255}, {3.5, 200}, {10, 250.75}}};
  Stretch sd;
  sd.kind = Stretch::Kind::StandardDeviation;
  sd.n = 2.5;
  Stretch minmax, equal;
  minmax.kind = Stretch::Kind::MinMax;
  equal.kind = Stretch::Kind::HistogramEqualize;
  const std::vector<Stretch> stretches = {Stretch::none(), minmax, custom, custom_bands,
                                          Stretch::percent_clip(2, 1.5), sd, equal};
  const std::vector<RasterRenderer> colourings = {
      {StretchRenderer{2, Ramp(BuiltInRamp::Terrain), true}},
      {RgbRenderer{3, 2, 1}},
      {ClassifyRenderer{0, ClassMethod::Quantile, Ramp(BuiltInRamp::Viridis), {120, 480.5, 1900}, 3}},
      {UniqueValuesRenderer{0, Ramp(BuiltInRamp::Harbour), {{1, {12, 80, 200, 255}}, {7, {250, 200, 0, 128}}}}},
      {ColormapRenderer{}},
      {ShadedReliefRenderer{0, std::nullopt, 315, 45, 1}},
      {ShadedReliefRenderer{1, Ramp::gray(), 270.5, 30, 2.5}},
  };
  for (size_t i = 0; i < colourings.size(); ++i) {
    for (const Stretch& s : stretches) {
      RasterLayer l;
      l.path = "/data/Höhenmodell Süd.tif";
      l.style = style_with(colourings[i], s);
      l.style.dra = i % 2 == 1;
      l.style.resampling = i % 2 ? Resampling::Bilinear : Resampling::Nearest;
      l.style.brightness = -20;
      l.style.contrast = 35.5;
      l.style.gamma = 0.8;
      l.style.rotation = -30;
      l.style.mask.values = {-9999, 0};
      l.style.mask.min = -500;
      l.style.mask.inside = true;
      const std::string first = text_of(l);
      auto back = layer_from(first);
      ASSERT_TRUE(back) << first << "\n" << back.error();
      EXPECT_EQ(back->style, l.style) << first;
      EXPECT_EQ(text_of(*back), first);
    }
  }
  // Every source field, the Zarr binding and the placement.
  RasterLayer full;
  full.path = "https://data.example.org/sst.zarr";
  full.file_name = "scan-1890.png";
  full.embedded = std::make_shared<const std::vector<uint8_t>>(std::vector<uint8_t>{0, 1, 2, 250, 251, 252, 253});
  full.subdataset = "sst";
  full.crs = "EPSG:32632";
  full.time_zarr = ZarrTime{"/stores/ocean.zarr", "sst", {{"depth", 2}, {"member", 0}}, "time", 12,
                            {730120.0, 730121.5, 730122}, "EPSG:4326"};
  full.placement = std::array<double, 4>{-9.5, 35.25, 4.75, 44.0};
  full.style = style_with({ColormapRenderer{}}, Stretch::none());
  const std::string first = text_of(full);
  auto back = layer_from(first);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->path, full.path);
  EXPECT_EQ(back->file_name, full.file_name);
  ASSERT_TRUE(back->embedded);
  EXPECT_EQ(*back->embedded, *full.embedded);
  EXPECT_EQ(back->subdataset, full.subdataset);
  EXPECT_EQ(back->crs, full.crs);
  EXPECT_EQ(back->time_zarr, full.time_zarr);
  EXPECT_EQ(back->placement, full.placement);
  EXPECT_EQ(text_of(*back), first);
  EXPECT_FALSE(back->data);
  EXPECT_FALSE(back->load_error);
}

TEST(RasterRecords, WrittenFormsKeepTheirKeysAndOrder) {
  RasterLayer l;
  l.path = "C:\\GIS\\dem.tif";
  l.style = style_with({ColormapRenderer{}}, Stretch::percent_clip(0.5, 0.5));
  l.style.mask.inside = true;  // a mask of "inside" alone hides nothing and is not written
  EXPECT_EQ(text_of(l),
            R"({"path":"C:\\GIS\\dem.tif","file_name":null,"style":{"renderer":"Colormap",)"
            R"("stretch":{"PercentClip":{"low":0.5,"high":0.5}},"dra":false,"resampling":"Nearest",)"
            R"("brightness":0.0,"contrast":0.0,"gamma":1.0,"rotation":0.0}})");

  // Uploaded bytes: "embedded" between "file_name" and the style; 1, 2 and 3
  // bytes take four characters each.
  const std::pair<std::vector<uint8_t>, const char*> uploads[] = {
      {{0x4d}, "TQ=="}, {{0x4d, 0x61}, "TWE="}, {{0x4d, 0x61, 0x6e}, "TWFu"}};
  for (const auto& [bytes, b64] : uploads) {
    RasterLayer u;
    u.file_name = "upload.tif";
    u.embedded = std::make_shared<const std::vector<uint8_t>>(bytes);
    u.style = style_with({ColormapRenderer{}}, Stretch::none());
    const std::string t = text_of(u);
    EXPECT_TRUE(t.starts_with(std::string(R"({"path":null,"file_name":"upload.tif","embedded":")") + b64 +
                              R"(","style":{"renderer":"Colormap","stretch":"None",)"))
        << t;
  }

  // Masks, custom stretches, grey relief and a NaN brightness.
  RasterStyle s = style_with({ShadedReliefRenderer{0, std::nullopt, 315, 45, 1}}, Stretch{});
  s.stretch.kind = Stretch::Kind::Custom;
  s.stretch.min = 10;
  s.stretch.max = 250;
  s.brightness = std::nan("");
  s.mask.values = {0, 255};
  std::string out;
  rec::write_raster_style(s, out);
  EXPECT_EQ(out, R"({"renderer":{"ShadedRelief":{"band":0,"ramp":null,"azimuth":315.0,"altitude":45.0,"z_factor":1.0}},)"
                 R"("stretch":{"Custom":{"min":10.0,"max":250.0}},"dra":false,"resampling":"Nearest",)"
                 R"("brightness":null,"contrast":0.0,"gamma":1.0,"rotation":0.0,)"
                 R"("mask":{"values":[0.0,255.0],"inside":false}})");
  s.stretch.bands = std::array<std::pair<double, double>, 3>{{{1, 2}, {3, 4}, {5, 6}}};
  out.clear();
  rec::write_stretch(s.stretch, out);
  EXPECT_EQ(out, R"({"Custom":{"min":10.0,"max":250.0,"bands":[[1.0,2.0],[3.0,4.0],[5.0,6.0]]}})");
  out.clear();
  Stretch mm;
  mm.kind = Stretch::Kind::MinMax;
  rec::write_stretch(mm, out);
  EXPECT_EQ(out, R"("MinMax")");
  out.clear();
  rec::write_raster_renderer({ClassifyRenderer{1, ClassMethod::HeadTailBreaks, Ramp(BuiltInRamp::Viridis), {5, 9}, 2}},
                             out);
  EXPECT_EQ(out, R"({"Classify":{"band":1,"method":"HeadTailBreaks","ramp":"Viridis","breaks":[5.0,9.0],"classes":2}})");

  // A Zarr binding leaves out an empty index and a zero offset.
  ZarrTime z{"s3://bucket/era5.zarr", "t2m", {}, "time", 0, {1.5, 2.5}, std::nullopt};
  out.clear();
  rec::write_zarr_time(z, out);
  EXPECT_EQ(out, R"({"store":"s3://bucket/era5.zarr","variable":"t2m","dim":"time","dates":[1.5,2.5]})");
  z.offset = 1;
  z.index = {{"level", 3}};
  z.crs = "EPSG:4326";
  out.clear();
  rec::write_zarr_time(z, out);
  EXPECT_EQ(out, R"({"store":"s3://bucket/era5.zarr","variable":"t2m","index":[["level",3]],"dim":"time",)"
                 R"("offset":1,"dates":[1.5,2.5],"crs":"EPSG:4326"})");
}

TEST(RasterRecords, ReadingDefaultsAndLenientValues) {
  auto l = layer_from(R"({"style": {"renderer": "Colormap"}})");
  ASSERT_TRUE(l) << l.error();
  EXPECT_FALSE(l->path || l->file_name || l->embedded || l->subdataset || l->crs || l->time_zarr || l->placement);
  EXPECT_TRUE(std::holds_alternative<ColormapRenderer>(l->style.renderer.v));
  EXPECT_EQ(l->style.stretch, Stretch::percent_clip(0.5, 0.5));
  EXPECT_FALSE(l->style.dra);
  EXPECT_EQ(l->style.resampling, Resampling::Nearest);
  EXPECT_EQ(l->style.brightness, 0);
  EXPECT_EQ(l->style.contrast, 0);
  EXPECT_EQ(l->style.gamma, 1);
  EXPECT_EQ(l->style.rotation, 0);
  EXPECT_TRUE(l->style.mask.empty());

  // Array form, {"Colormap": null}, unknown keys, kept out-of-range numbers,
  // mask values cleaned, an integer azimuth read as a float.
  l = layer_from(R"(["/d/a.tif", null, null, null, null, null, [1, 2, 3, 4],
      {"renderer": {"Colormap": null}, "opacity": 0.5, "gamma": 50, "rotation": -30,
       "mask": {"values": [255, 0, 254, 0, null]}}])");
  ASSERT_TRUE(l) << l.error();
  EXPECT_EQ(l->path, "/d/a.tif");
  EXPECT_EQ(l->placement, (std::array<double, 4>{1, 2, 3, 4}));
  EXPECT_TRUE(std::holds_alternative<ColormapRenderer>(l->style.renderer.v));
  EXPECT_EQ(l->style.gamma, 50);
  EXPECT_EQ(l->style.rotation, -30);
  EXPECT_EQ(l->style.mask.values, (std::vector<double>{0, 254, 255}));

  auto relief = read_as<RasterRenderer>(R"({"ShadedRelief": {"band": 0, "azimuth": 315, "altitude": 45,
      "z_factor": 1, "extra": {"deep": [1, 2]}}})", rec::read_raster_renderer);
  ASSERT_TRUE(relief) << relief.error();
  EXPECT_EQ(std::get<ShadedReliefRenderer>(relief->v), (ShadedReliefRenderer{0, std::nullopt, 315, 45, 1}));
  auto classify = read_as<RasterRenderer>(R"({"Classify": [0, "Manual", "Viridis", [1, 2]]})",
                                          rec::read_raster_renderer);
  ASSERT_TRUE(classify) << classify.error();
  EXPECT_EQ(std::get<ClassifyRenderer>(classify->v).classes, 0u);
  auto st = read_as<Stretch>(R"({"MinMax": null})", rec::read_stretch);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->kind, Stretch::Kind::MinMax);

  // "embedded": canonical base64 only; anything else leaves no bytes and the layer reads.
  const std::pair<const char*, std::optional<std::vector<uint8_t>>> embedded[] = {
      {"TWE=", std::vector<uint8_t>{'M', 'a'}}, {"TWE", std::nullopt}, {"TWF=", std::nullopt},
      {"not base64!", std::nullopt}, {"", std::vector<uint8_t>{}}};
  for (const auto& [text, bytes] : embedded) {
    auto e = layer_from(std::string(R"({"embedded":")") + text + R"(","style":{"renderer":"Colormap"}})");
    ASSERT_TRUE(e) << text << e.error();
    EXPECT_EQ(e->embedded ? std::optional(*e->embedded) : std::nullopt, bytes) << text;
  }
}

TEST(RasterRecords, ReadingErrorsNameTheRecordAndKey) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"path":"a.tif"})", "missing field `style`"},
      {R"([null,null,null,null,null,null,null])", "invalid length 7, expected struct RasterLayer with 8 elements"},
      {R"({"path":"a","path":"b","style":{"renderer":"Colormap"}})", "duplicate field `path`"},
      {R"("dem.tif")", "invalid type: string \"dem.tif\", expected struct RasterLayer"},
      {R"({"style":{}})", "missing field `renderer`"},
      {R"({"style":[]})", "invalid length 0, expected struct RasterStyle with 9 elements"},
      {R"({"style":{"renderer":"Stretch"}})", "invalid type: unit variant, expected struct variant"},
      {R"({"style":{"renderer":"Colormap","stretch":"PercentClip"}})",
       "invalid type: unit variant, expected struct variant"},
      {R"({"style":{"renderer":"Hillshade"}})",
       "unknown variant `Hillshade`, expected one of `Stretch`, `Rgb`, `Classify`, `UniqueValues`, `Colormap`, "
       "`ShadedRelief`"},
      {R"({"style":{"renderer":"Colormap","stretch":"Linear"}})",
       "unknown variant `Linear`, expected one of `None`, `MinMax`, `Custom`, `PercentClip`, `StandardDeviation`, "
       "`HistogramEqualize`"},
      {R"({"style":{"renderer":"Colormap","resampling":"nearest"}})",
       "unknown variant `nearest`, expected `Nearest` or `Bilinear`"},
      {R"({"style":{"renderer":"Colormap","mask":null}})", "invalid type: null, expected struct RasterMask"},
      {R"({"style":{"renderer":"Colormap","dra":"yes"}})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"style":{"renderer":{"Classify":{"band":0,"method":"Quantile","ramp":"Viridis"}}}})",
       "missing field `breaks`"},
      {R"({"style":{"renderer":{"Stretch":{"band":-1,"ramp":"Viridis","invert":false}}}})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"style":{"renderer":{"Stretch":{"band":1.5,"ramp":"Viridis","invert":false}}}})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"style":{"renderer":{"UniqueValues":{"band":0,"ramp":"Viridis","values":[[1,[256,0,0,255]]]}}}})",
       "invalid value: integer `256`, expected u8"},
      {R"({"style":{"renderer":{"UniqueValues":{"band":0,"ramp":"Viridis","values":[[1,[255,0,0]]]}}}})",
       "invalid length 3, expected an array of length 4"},
      {R"({"style":{"renderer":"Colormap"},"placement":[1,2,3]})", "invalid length 3, expected an array of length 4"},
      {R"({"time_zarr":{"offset":-1},"style":{"renderer":"Colormap"}})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"time_zarr":{"dates":["2001"]},"style":{"renderer":"Colormap"}})",
       "invalid type: string \"2001\", expected f64"},
      {R"({"style":{"renderer":{"Colormap":null,"Rgb":null}}})", "expected value"},
  };
  for (const auto& [text, want] : cases) {
    auto l = layer_from(text);
    ASSERT_FALSE(l) << text;
    EXPECT_EQ(message(l.error()), want) << text;
  }
}

TEST(RasterRecords, ZarrTimeTidiesAndNamesItsSlice) {
  ZarrTime z;
  z.store = std::string(5000, 'a') + "é";
  z.variable = "sst";
  z.dim = "time";
  for (int i = 0; i < 25000; ++i) z.dates.push_back(730000.0 + i);
  for (int i = 0; i < 40; ++i) z.index.push_back({"d" + std::to_string(i), static_cast<uint64_t>(i)});
  z.normalize();
  EXPECT_EQ(z.dates.size(), 20000u);
  EXPECT_EQ(z.index.size(), 32u);
  EXPECT_EQ(z.store.size(), 4096u);
  for (std::vector<double> dates : {std::vector<double>{1, 3, 2}, {1, 1}, {1, std::nan(""), 3}}) {
    ZarrTime t;
    t.dates = dates;
    t.normalize();
    EXPECT_TRUE(t.dates.empty());
  }
  ZarrTime k;
  k.variable = "sst";
  k.dim = "time";
  k.offset = 10;
  k.index = {{"time", 0}, {"depth", 2}};
  EXPECT_EQ(k.selection_key(3), "sst[time=13,depth=2]");
  k.offset = UINT64_MAX - 1;
  EXPECT_EQ(k.selection_key(3), "sst[time=18446744073709551615,depth=2]");
}
