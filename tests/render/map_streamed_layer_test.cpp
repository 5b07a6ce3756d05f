// A Shapefile larger than its share of the view memory is drawn whole, a
// batch at a time, instead of as a thinned sample: the same pixels as the same
// lines held in memory, and ink wherever GDAL's rasteriser puts some.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include <fmt/format.h>

#include "data/formats/shapefile/write.hpp"
#include "map/map.hpp"
#include "map/source/shapefile_source.hpp"
#include "render/map/frame.hpp"
#include "tool_check.hpp"

namespace map_streamed_layer_test {

using namespace tolvane;
using namespace tolvane::render;
namespace fs = std::filesystem;

constexpr double kR = 6378137.0;
constexpr double kDegToRad = 0.017453292519943295;
constexpr uint32_t kWidth = 800, kHeight = 600;
// A view keeps at most this many features of a layer read in place (250,000
// outside tests); more make it an even sample.
constexpr uint64_t kViewLimit = 2000;
constexpr int kLines = 15000;

const Rgba8 kWhite{255, 255, 255, 255};

// Random walks of 10 vertices over 5..15 E, 40..47.5 N. Two long texts per
// line make the whole read go in two 8 MiB batches while the vertices stay
// under the count from which layers in memory are drawn from thinned copies.
data::Dataset walks() {
  data::Dataset d("walks", data::GeometryKind::Polyline,
                  {{"name", data::FieldType::Text, {}}, {"a", data::FieldType::Text, {}}, {"b", data::FieldType::Text, {}}});
  std::mt19937 rng(52);
  std::uniform_real_distribution<double> lon(5, 15), lat(40, 47.5), step(-0.03, 0.03);
  for (int i = 0; i < kLines; ++i) {
    data::Line l;
    double x = lon(rng), y = lat(rng);
    for (int k = 0; k < 10; ++k) l.push_back({x += step(rng), y += step(rng)});
    d.push_feature(data::MultiLineString{{l}}, {data::Value("w" + std::to_string(i)),
                                                data::Value(std::string(250, 'a' + char(i % 26))),
                                                data::Value(std::string(250, 'z' - char(i % 26)))});
  }
  return d;
}

// A 150 x 100 grid of squares with gaps, over the same area; rings run
// clockwise, as a Shapefile keeps them, so both layers trace the same paths.
data::Dataset squares() {
  data::Dataset d("squares", data::GeometryKind::Polygon, {{"n", data::FieldType::Integer, {}}});
  for (int r = 0; r < 100; ++r)
    for (int c = 0; c < 150; ++c) {
      const double x = 5 + c * 10.0 / 150, y = 40 + r * 7.5 / 100, e = 0.04;
      d.push_feature(data::MultiPolygon{{{{{x, y}, {x, y + e}, {x + e, y + e}, {x + e, y}, {x, y}}}}},
                     {data::Value(int64_t(r * 150 + c))});
    }
  return d;
}

struct Fixture {
  fs::path dir;
  fs::path shp;
  data::Dataset lines = walks();
  map::Map m = map::Map::create("m");
  // 10 degrees of longitude over the frame's width, centred on 10 E, 43.75 N.
  RenderView view{double(kWidth), double(kHeight), 1, 10 * kDegToRad * kR,
                  kR * std::log(std::tan(M_PI / 4 + 43.75 * kDegToRad / 2)), 10 * kDegToRad * kR / kWidth, 0, 0, 0};

  Fixture() {
    dir = fs::temp_directory_path() / ("tolvane-streamed-layer-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir / "cache");
    ::setenv("TOLVANE_SHP_CACHE", (dir / "cache").c_str(), 1);
    shp = write_shapefile(lines, "walks");
    m.basemap = map::Basemap::Blank;
    m.graticule.settings = "off";
  }
  ~Fixture() {
    ::unsetenv("TOLVANE_SHP_CACHE");
    fs::remove_all(dir);
  }

  fs::path write_shapefile(const data::Dataset& d, const std::string& name) {
    auto out = data::shapefile::write(d, data::Crs::wgs84());
    EXPECT_TRUE(out);
    for (const auto& [ext, bytes] : out->members) std::ofstream(dir / (name + "." + ext), std::ios::binary) << bytes;
    return dir / (name + ".shp");
  }

  static map::Symbol stroke() {
    map::Symbol s;
    s.fill = {0, 0, 0, 0};
    s.stroke = {200, 40, 40, 160};
    s.stroke_width = 0.7f;
    return s;
  }

  map::Layer& style(map::Layer& l) {
    l.renderer = map::Renderer{map::SingleRenderer{stroke()}};
    l.labels.enabled = false;
    return l;
  }

  map::Layer& add_shapefile(const fs::path& file, const std::string& name) {
    auto src = map::shapefile::open_source(file, name, std::nullopt);
    EXPECT_TRUE(src) << (src ? "" : src.error().fmt());
    map::SourceLayer rec;
    rec.path = file.string();
    rec.source = *src;
    rec.view_feature_limit = kViewLimit;
    m.layers.insert(m.layers.begin(), map::Layer::from_source(m.allocate_id(), rec));
    return style(m.layers.front());
  }
  map::Layer& add_shapefile() { return add_shapefile(shp, "walks"); }

  map::Layer& add_in_memory(const data::Dataset& d) {
    m.layers.insert(m.layers.begin(), map::Layer::new_for_table(m.allocate_id(), d));
    return style(m.layers.front());
  }
  map::Layer& add_in_memory() { return add_in_memory(lines); }

  RenderedFrame frame() {
    auto f = render_map(m, view, true, false, false);
    EXPECT_TRUE(f) << (f ? "" : f.error());
    return std::move(*f);
  }
  Pixmap render() { return std::move(frame().canvas.pixmap()); }
};

TEST(StreamedLayer, ShapefileOverItsViewShareDrawsTheSamePixelsAsTheLinesInMemory) {
  Fixture whole;
  whole.add_in_memory();
  Pixmap expected = whole.render();

  Fixture in_place;
  map::Layer& l = in_place.add_shapefile();
  Pixmap got = in_place.render();
  // The view holds a thinned sample only: otherwise this shows nothing.
  EXPECT_LE(l.dataset.size(), kViewLimit);
  ASSERT_EQ(got.width(), expected.width());
  ASSERT_EQ(got.height(), expected.height());
  size_t differ = 0, ink = 0;
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x) {
      differ += !(got.pixel(x, y) == expected.pixel(x, y));
      ink += !(expected.pixel(x, y) == kWhite);
    }
  EXPECT_EQ(differ, 0u);
  EXPECT_GT(ink, size_t(kWidth) * kHeight / 10);
}

TEST(StreamedLayer, ShapefileOverItsViewShareHasInkWhereGdalRasterisesItsLines) {
  Fixture fx;
  fx.add_shapefile();
  Pixmap got = fx.render();

  // GDAL draws the same file, turned into Web Mercator, onto the frame's grid.
  const fs::path merc = fx.dir / "merc.shp", grid = fx.dir / "grid.bin";
  const double half_w = kWidth / 2.0 * fx.view.resolution, half_h = kHeight / 2.0 * fx.view.resolution;
  auto to_merc = tolvane::render::testing::run("ogr2ogr -t_srs EPSG:3857 '" + merc.string() + "' '" + fx.shp.string() + "'");
  ASSERT_EQ(to_merc.status, 0) << to_merc.output;
  auto burn = tolvane::render::testing::run(fmt::format("gdal_rasterize -q -burn 1 -ot Byte -of ENVI -te {:.6f} {:.6f} {:.6f} {:.6f} -ts {} {} '{}' '{}'",
                                       fx.view.center_x - half_w, fx.view.center_y - half_h,
                                       fx.view.center_x + half_w, fx.view.center_y + half_h, kWidth, kHeight,
                                       merc.string(), grid.string()));
  ASSERT_EQ(burn.status, 0) << burn.output;
  std::ifstream in(grid, std::ios::binary);
  std::vector<char> cells((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(cells.size(), size_t(kWidth) * kHeight);
  size_t burnt = 0, blank = 0;
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x) {
      if (!cells[size_t(y) * kWidth + x]) continue;
      ++burnt;
      blank += got.pixel(x, y) == kWhite;
    }
  EXPECT_GT(burnt, size_t(kWidth) * kHeight / 10);
  // A thinned sample leaves most of them blank.
  EXPECT_LT(blank, burnt / 200) << blank << " of " << burnt << " cells GDAL burns are blank";
}

size_t differing_pixels(const Pixmap& a, const Pixmap& b) {
  size_t n = 0;
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x) n += !(a.pixel(x, y) == b.pixel(x, y));
  return n;
}

TEST(StreamedLayer, SelectionAndLabelsOfABatchDrawnShapefileMatchTheLinesInMemory) {
  Fixture in_place;
  map::Layer& l = in_place.add_shapefile();
  l.labels.enabled = true;
  l.labels.base.field = "name";
  in_place.frame();  // reads the view's sample
  ASSERT_GT(l.dataset.size(), 10u);
  // Two features of the sample, drawn early in the file's order: their
  // highlights must lie over every later line.
  const auto name_of = [](const data::Feature& f) { return std::get<std::string>(f.attrs[0].v); };
  const std::string first = name_of(l.dataset.features()[0]), second = name_of(l.dataset.features()[3]);
  l.selection = {0, 3};
  RenderedFrame got = in_place.frame();

  Fixture whole;
  map::Layer& w = whole.add_in_memory();
  w.labels.enabled = true;
  w.labels.base.field = "name";
  for (size_t i = 0; i < w.dataset.size(); ++i) {
    const std::string n = name_of(w.dataset.features()[i]);
    if (n == first || n == second) w.selection.push_back(i);
  }
  ASSERT_EQ(w.selection.size(), 2u);
  RenderedFrame expected = whole.frame();

  EXPECT_EQ(differing_pixels(got.canvas.pixmap(), expected.canvas.pixmap()), 0u);
  ASSERT_EQ(got.labels.placed.size(), expected.labels.placed.size());
  EXPECT_GT(got.labels.placed.size(), 10u);
  for (size_t i = 0; i < got.labels.placed.size(); ++i) {
    EXPECT_EQ(got.labels.placed[i].text, expected.labels.placed[i].text) << i;
    EXPECT_EQ(got.labels.placed[i].x, expected.labels.placed[i].x) << i;
    EXPECT_EQ(got.labels.placed[i].y, expected.labels.placed[i].y) << i;
  }
  // The layer itself keeps its sample and its selection for identify and selection tools.
  EXPECT_LE(l.dataset.size(), kViewLimit);
  EXPECT_EQ(l.selection, (std::vector<uint64_t>{0, 3}));
}

TEST(StreamedLayer, AShapefileMaskOverItsViewShareMasksWithEveryPolygon) {
  // A filled box over the whole view, shown only inside the squares of the mask layer.
  data::Dataset cover("cover", data::GeometryKind::Polygon, {});
  cover.push_feature(data::MultiPolygon{{{{{0, 35}, {20, 35}, {20, 50}, {0, 50}, {0, 35}}}}}, {});
  auto masked = [&](Fixture& fx, map::Layer& mask_layer) {
    mask_layer.name = "grid";
    map::Layer& c = fx.add_in_memory(cover);
    map::Symbol s;
    s.fill = {20, 90, 200, 255};
    s.stroke = {0, 0, 0, 0};
    c.renderer = map::Renderer{map::SingleRenderer{s}};
    c.mask = "GRID";
    return fx.render();
  };
  const data::Dataset grid = squares();
  Fixture in_place;
  map::Layer& g = in_place.add_shapefile(in_place.write_shapefile(grid, "grid"), "grid");
  in_place.frame();
  EXPECT_LE(g.dataset.size(), kViewLimit);
  Pixmap got = masked(in_place, g);
  Fixture whole;
  Pixmap expected = masked(whole, whole.add_in_memory(grid));
  EXPECT_EQ(differing_pixels(got, expected), 0u);
}

}  // namespace map_streamed_layer_test
