#include "render/picture/picture_cache.hpp"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "map/map.hpp"
#include "render/base64.hpp"
#include "render/map/frame.hpp"
#include "render/png.hpp"

namespace tolvane::render::picture {
namespace {

namespace fs = std::filesystem;

struct Folder {
  fs::path dir = fs::temp_directory_path() / ("tolvane-picture-" + std::to_string(::getpid()));
  Folder() { fs::create_directories(dir); }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // A 4 x 2 picture: left half opaque red, right half opaque blue.
  std::string png(const std::string& name) const {
    std::vector<uint8_t> rgba;
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 4; ++x) {
        const bool left = x < 2;
        rgba.insert(rgba.end(), {uint8_t(left ? 255 : 0), 0, uint8_t(left ? 0 : 255), 255});
      }
    auto bytes = png::encode_rgba(4, 2, rgba);
    fs::path p = dir / name;
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()), std::streamsize(bytes->size()));
    return p.string();
  }
};

DrawPictureRequest request(uint64_t id, std::string path, float x0, float y0, float x1, float y1) {
  return {id, std::move(path), x0, x1, y0, y1, std::abs(x1 - x0), std::abs(y1 - y0), 1};
}

}  // namespace

TEST(PictureCache, DecodesOncePerPictureAndDrawsIntoTheRectangle) {
  clear_pictures();
  Folder f;
  const std::string flag = f.png("flag.png");
  auto canvas = Canvas::create(100, 100);
  for (int i = 0; i < 1000; ++i) draw_picture(*canvas, request(7, flag, 10, 10, 50, 30));
  EXPECT_EQ(picture_file_reads(), 1u);
  EXPECT_EQ(pictures_cached(), 1u);
  // Stretched to 40 x 20: red left of x = 30, blue right of it, nothing outside.
  EXPECT_EQ(canvas->pixmap().pixel(15, 20), (Rgba8{255, 0, 0, 255}));
  EXPECT_EQ(canvas->pixmap().pixel(45, 20), (Rgba8{0, 0, 255, 255}));
  EXPECT_EQ(canvas->pixmap().pixel(60, 20).a, 0);
  EXPECT_EQ(canvas->pixmap().pixel(15, 35).a, 0);

  // Corners given in reverse order draw from the smaller corner.
  auto reversed = Canvas::create(100, 100);
  draw_picture(*reversed, request(7, flag, 50, 30, 10, 10));
  EXPECT_EQ(reversed->pixmap().pixel(15, 20), (Rgba8{255, 0, 0, 255}));
  EXPECT_EQ(picture_file_reads(), 1u);
}

TEST(PictureCache, MissingFilesAreTriedOnceAndTheOldestPictureGoesFirst) {
  clear_pictures();
  Folder f;
  auto canvas = Canvas::create(20, 20);
  const std::string missing = (f.dir / "gone.png").string();
  draw_picture(*canvas, request(1, missing, 0, 0, 10, 10));
  draw_picture(*canvas, request(1, missing, 0, 0, 10, 10));
  EXPECT_EQ(picture_file_reads(), 1u);
  EXPECT_EQ(canvas->pixmap().pixel(5, 5).a, 0);
  // Not a picture at all: also remembered as nothing.
  const fs::path text = f.dir / "notes.png";
  std::ofstream(text) << "plain text";
  draw_picture(*canvas, request(2, text.string(), 0, 0, 10, 10));
  draw_picture(*canvas, request(2, text.string(), 0, 0, 10, 10));
  EXPECT_EQ(picture_file_reads(), 2u);

  clear_pictures();
  const std::string flag = f.png("flag.png");
  for (uint64_t id = 0; id < 32; ++id) draw_picture(*canvas, request(id, flag, 0, 0, 10, 10));
  EXPECT_EQ(pictures_cached(), 32u);
  draw_picture(*canvas, request(32, flag, 0, 0, 10, 10));  // the 33rd evicts id 0
  EXPECT_EQ(pictures_cached(), 32u);
  const uint64_t reads = picture_file_reads();
  draw_picture(*canvas, request(31, flag, 0, 0, 10, 10));
  EXPECT_EQ(picture_file_reads(), reads);
  draw_picture(*canvas, request(0, flag, 0, 0, 10, 10));
  EXPECT_EQ(picture_file_reads(), reads + 1);
  // The same id under another path is another picture.
  draw_picture(*canvas, request(31, f.png("other.png"), 0, 0, 10, 10));
  EXPECT_EQ(picture_file_reads(), reads + 2);
}

TEST(PictureCache, GraphicsPicturesDrawDecodedOnceAcrossFrames) {
  map::Map m = map::Map::create("m");
  m.basemap = map::Basemap::Blank;
  map::Layer& pics = *m.layer_by_id(m.add_graphics_layer("Bilder"));
  std::vector<data::Value> row(pics.dataset.fields.size());
  for (size_t i = 0; i < row.size(); ++i) {
    if (pics.dataset.fields[i].name == "kind") row[i] = data::Value("picture");
    if (pics.dataset.fields[i].name == "image") {
      Folder f;
      std::ifstream in(f.png("p.png"), std::ios::binary);
      std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      row[i] = data::Value(base64_encode(bytes));
    }
  }
  // Two to six degrees east, one degree either side of the equator.
  data::Ring ring{{2, -1}, {6, -1}, {6, 1}, {2, 1}, {2, -1}};
  pics.dataset.push_feature(data::Geometry{data::MultiPolygon{{{ring}}}}, row);
  // 200 x 100 pixels, 0.1 degree a pixel round (0, 0): the picture spans x 120..160 and y 40..60.
  RenderView view{200, 100, 1, 0, 0, 0.1 * 6378137.0 * 0.017453292519943295, 0, 0, 0};
  clear_pictures();
  const uint64_t reads = picture_file_reads();
  std::optional<Pixmap> first;
  for (int frame = 0; frame < 3; ++frame) {
    auto f = render_map(m, view, false, false, false);
    ASSERT_TRUE(f) << f.error();
    if (!first) first.emplace(std::move(f->canvas).into_pixmap());
  }
  EXPECT_EQ(picture_file_reads(), reads + 1) << "decoded once for three frames";
  auto px = [&](uint32_t x, uint32_t y) { return &first->data()[(size_t(y) * first->width() + x) * 4]; };
  EXPECT_EQ(px(130, 50)[0], 255);
  EXPECT_EQ(px(130, 50)[2], 0);
  EXPECT_EQ(px(150, 50)[2], 255);
  EXPECT_EQ(px(150, 50)[0], 0);
  auto same = [&](const uint8_t* a, const uint8_t* b) { return std::equal(a, a + 4, b); };
  EXPECT_TRUE(same(px(110, 50), px(10, 10))) << "nothing left of the picture";
  EXPECT_TRUE(same(px(130, 30), px(10, 10))) << "nothing above it";
}

}  // namespace tolvane::render::picture
