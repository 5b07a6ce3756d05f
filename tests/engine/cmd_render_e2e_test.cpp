// `tolvane-cli render` and `run` from data file to picture file, through the
// real program, with the pictures read back by outside decoders.
#include <fcntl.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "png_picture.hpp"
#include "run_cli.hpp"

namespace cmd_render_e2e_test {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string kCities = TOLVANE_FIXTURES "/cities.geojson";
// Three buoys off West Africa and one inland: the markers sit near the left,
// right and bottom edges of a fitted view.
const std::string kEdge = R"({"type":"FeatureCollection","features":[
{"type":"Feature","properties":{"name":"Boia Oeste"},"geometry":{"type":"Point","coordinates":[-30,0]}},
{"type":"Feature","properties":{"name":"Lac Édouard"},"geometry":{"type":"Point","coordinates":[30,0]}},
{"type":"Feature","properties":{"name":"Boia Sul"},"geometry":{"type":"Point","coordinates":[0,-15]}}]})";

using tolvane::engine::testing::Outcome;
using tolvane::engine::testing::slurp;

using tolvane::engine::testing::decode_png;
using tolvane::engine::testing::Picture;

// Centres of the default orange point markers in a picture, left to right.
std::vector<std::pair<double, double>> marker_centres(const Picture& pic) {
  struct Blob {
    double sx = 0, sy = 0, n = 0;
  };
  std::vector<Blob> blobs;
  for (uint32_t y = 0; y < pic.height; ++y)
    for (uint32_t x = 0; x < pic.width; ++x) {
      const uint8_t* p = pic.at(x, y);
      if (std::abs(p[0] - 224) > 24 || std::abs(p[1] - 123) > 24 || std::abs(p[2] - 57) > 24) continue;
      Blob* near = nullptr;
      for (Blob& b : blobs)
        if (std::hypot(b.sx / b.n - x, b.sy / b.n - y) < 40) near = &b;
      if (!near) near = &blobs.emplace_back();
      near->sx += x, near->sy += y, near->n += 1;
    }
  std::vector<std::pair<double, double>> out;
  for (const Blob& b : blobs) out.emplace_back(b.sx / b.n, b.sy / b.n);
  std::sort(out.begin(), out.end());
  return out;
}

bool have_tools() {
  return std::system("command -v pdftoppm >/dev/null && command -v pdfinfo >/dev/null && "
                     "command -v rsvg-convert >/dev/null") == 0;
}

// The PDF's first page size in points, as pdfinfo reads it.
std::pair<double, double> pdf_page_points(const fs::path& pdf) {
  fs::path info = pdf;
  info += ".info";
  std::system(("pdfinfo '" + pdf.string() + "' > '" + info.string() + "' 2>/dev/null").c_str());
  std::string text = slurp(info);
  double w = 0, h = 0;
  if (auto at = text.find("Page size:"); at != std::string::npos)
    std::sscanf(text.c_str() + at, "Page size: %lf x %lf", &w, &h);
  return {w, h};
}

// The SVG's width and height attributes in millimetres (0 when not in mm).
std::pair<double, double> svg_size_mm(const std::string& svg) {
  auto attr = [&](const std::string& name) {
    auto at = svg.find(" " + name + "=\"");
    if (at == std::string::npos) return 0.0;
    size_t start = at + name.size() + 3, end = svg.find('"', start);
    std::string v = svg.substr(start, end - start);
    return v.ends_with("mm") ? std::stod(v) : 0.0;
  };
  return {attr("width"), attr("height")};
}

// A PDF or SVG drawn into pixels by poppler or librsvg at a number of pixels per inch.
std::optional<Picture> rasterise(const fs::path& doc, int ppi) {
  const std::string d = doc.string(), r = std::to_string(ppi);
  const std::string cmd = doc.extension() == ".pdf"
                              ? "pdftoppm -png -singlefile -r " + r + " '" + d + "' '" + d + "'"
                              : "rsvg-convert -d " + r + " -p " + r + " -o '" + d + ".png' '" + d + "'";
  if (std::system((cmd + " 2>/dev/null").c_str()) != 0) return std::nullopt;
  return decode_png(d + ".png");
}

class RenderE2E : public ::testing::Test {
 protected:
  fs::path dir = fs::temp_directory_path() / ("tolvane-render-e2e-" + std::to_string(getpid()));
  void SetUp() override { fs::create_directories(dir); }
  void TearDown() override { fs::remove_all(dir); }

  Outcome cli(const std::vector<std::string>& args) { return tolvane::engine::testing::run_cli(args, dir, &dir); }

  std::string file(const std::string& name, const std::string& bytes) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return (dir / name).string();
  }
};

TEST_F(RenderE2E, RendersAPngWithTheResultAndTheNotice) {
  auto r = cli({"render", kCities, "map.png"});
  ASSERT_EQ(r.code, 0) << r.err;
  json result = json::parse(r.out);
  EXPECT_EQ(result["path"], "map.png");
  EXPECT_EQ(result["bytes"].get<uint64_t>(), fs::file_size(dir / "map.png"));
  EXPECT_EQ(r.out, result.dump(2) + "\n");
  EXPECT_NE(r.err.find("tolvane-cli: Exported map.png\n"), std::string::npos) << r.err;
  auto pic = decode_png(dir / "map.png");
  ASSERT_TRUE(pic);
  EXPECT_EQ(pic->width, 1600u);
  EXPECT_EQ(pic->height, 900u);
}

TEST_F(RenderE2E, SizeAndDpiOptions) {
  struct Case {
    std::vector<std::string> options;
    uint32_t w, h;
  } cases[] = {
      {{"--width", "640", "--height", "360"}, 640, 360},
      {{"--width", "5", "--height", "2"}, 16, 16},
      {{"--width", "9000", "--height", "20"}, 8000, 20},
      {{"--width", "300", "--height", "200", "--dpi", "192"}, 600, 400},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"render", kCities, "sized.png"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    auto r = cli(args);
    ASSERT_EQ(r.code, 0) << r.err;
    auto pic = decode_png(dir / "sized.png");
    ASSERT_TRUE(pic);
    EXPECT_EQ(pic->width, c.w);
    EXPECT_EQ(pic->height, c.h);
  }
}

TEST_F(RenderE2E, FeaturesAppearWhereTheyLie) {
  // The same view with the layer shown and hidden: what differs is the four
  // points, west and east of the centre column, north and south of the
  // centre row, and nothing at the centre itself.
  const std::string shown = R"(share.exportMap={"path":"shown.png","width":800,"height":450})";
  const std::string hidden = R"(share.exportMap={"path":"hidden.png","width":800,"height":450})";
  ASSERT_EQ(cli({"run", "--data", kCities, "--cmd", shown}).code, 0);
  auto h = cli({"run", "--data", kCities, "--cmd", R"(layer.visibility={"visible":false})", "--cmd", hidden});
  ASSERT_EQ(h.code, 0) << h.err;
  auto a = decode_png(dir / "shown.png"), b = decode_png(dir / "hidden.png");
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a->width, b->width);
  long min_x = 1 << 30, max_x = -1, min_y = 1 << 30, max_y = -1, centre = 0, count = 0;
  for (uint32_t y = 0; y < a->height; ++y)
    for (uint32_t x = 0; x < a->width; ++x) {
      if (std::memcmp(a->at(x, y), b->at(x, y), 4) == 0) continue;
      ++count;
      min_x = std::min<long>(min_x, x), max_x = std::max<long>(max_x, x);
      min_y = std::min<long>(min_y, y), max_y = std::max<long>(max_y, y);
      if (std::abs(long(x) - 400) < 60 && std::abs(long(y) - 225) < 60) ++centre;
    }
  ASSERT_GT(count, 4);
  EXPECT_EQ(centre, 0);
  EXPECT_NEAR((min_x + max_x) / 2.0, 400, 3);
  EXPECT_NEAR((min_y + max_y) / 2.0, 225, 3);
  EXPECT_GT(max_x - min_x, 400);  // lon -60..60 spans most of the width
  EXPECT_GT(max_y - min_y, 250);
}

TEST_F(RenderE2E, ALayerReadInPlaceDrawsAsTheSameLayerReadWhole) {
  const std::string add = R"(layer.addData={"path":")" + kCities + R"(","stream":STREAM})";
  auto run = [&](const std::string& stream, const std::string& out) {
    std::string a = add;
    a.replace(a.find("STREAM"), 6, stream);
    return cli({"run", "--cmd", a, "--cmd", "map.zoomFull={}", "--cmd",
                R"(share.exportMap={"path":")" + out + R"(","width":400,"height":300})"});
  };
  auto in_place = run("true", "in_place.png");
  ASSERT_EQ(in_place.code, 0) << in_place.err;
  EXPECT_NE(in_place.err.find("read in place a view at a time"), std::string::npos) << in_place.err;
  ASSERT_EQ(run("false", "whole.png").code, 0);
  auto a = decode_png(dir / "in_place.png"), b = decode_png(dir / "whole.png");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->rgba, b->rgba);
}

TEST_F(RenderE2E, PdfAndSvgOpenInOutsideReaders) {
  ASSERT_EQ(cli({"render", kCities, "map.pdf", "--width", "400", "--height", "300"}).code, 0);
  ASSERT_EQ(cli({"render", kCities, "map.svg", "--width", "400", "--height", "300"}).code, 0);
  if (std::system("command -v pdftoppm >/dev/null && command -v rsvg-convert >/dev/null") != 0)
    GTEST_SKIP() << "pdftoppm or rsvg-convert missing";
  std::string d = dir.string();
  EXPECT_EQ(std::system(("pdftoppm -png -r 48 '" + d + "/map.pdf' '" + d + "/page' 2>/dev/null").c_str()), 0);
  EXPECT_EQ(std::system(("rsvg-convert -o '" + d + "/svg.png' '" + d + "/map.svg' 2>/dev/null").c_str()), 0);
  auto svg = decode_png(dir / "svg.png");
  ASSERT_TRUE(svg);
  EXPECT_EQ(svg->width, 400u);
}

TEST_F(RenderE2E, EveryFormatAndDpiPutsEachFeatureAtTheSamePlaceOnPaper) {
  if (!have_tools()) GTEST_SKIP() << "pdftoppm, pdfinfo or rsvg-convert missing";
  const std::string data = file("edge.geojson", kEdge);
  // An 800 x 450 view is 8.333 x 4.6875 inches on paper in every format at every dpi.
  std::vector<std::pair<double, double>> reference;  // inches from the top left
  for (int dpi : {96, 300, 600})
    for (std::string ext : {"png", "pdf", "svg"}) {
      const std::string name = "map" + std::to_string(dpi) + "." + ext;
      auto r = cli({"render", data, name, "--width", "800", "--height", "450", "--dpi", std::to_string(dpi)});
      ASSERT_EQ(r.code, 0) << r.err;
      double ppi = 96;
      std::optional<Picture> pic;
      if (ext == "png") {
        ppi = 96 * std::clamp(dpi / 96.0, 0.5, 6.0);  // the raster's pixel ratio stops at 6
        pic = decode_png(dir / name);
        ASSERT_TRUE(pic) << name;
        EXPECT_EQ(pic->width, uint32_t(std::lround(800 * ppi / 96))) << name;
      } else {
        if (ext == "pdf") {
          auto [w, h] = pdf_page_points(dir / name);
          EXPECT_NEAR(w, 600, 0.01) << name;
          EXPECT_NEAR(h, 337.5, 0.01) << name;
        } else {
          auto [w, h] = svg_size_mm(slurp(dir / name));
          EXPECT_NEAR(w, 800 * 25.4 / 96, 0.001) << name;
          EXPECT_NEAR(h, 450 * 25.4 / 96, 0.001) << name;
        }
        pic = rasterise(dir / name, 96);
        ASSERT_TRUE(pic) << name;
      }
      auto centres = marker_centres(*pic);
      ASSERT_EQ(centres.size(), 3u) << name;
      for (auto& [x, y] : centres) x = (x + 0.5) / ppi, y = (y + 0.5) / ppi;
      if (reference.empty()) {
        reference = centres;
        // West and east buoys share the equator's row and mirror about the middle.
        EXPECT_NEAR(reference[0].second, reference[2].second, 0.01);
        EXPECT_NEAR((reference[0].first + reference[2].first) / 2, 800 / 96.0 / 2, 0.01);
        EXPECT_GT(reference[1].second, reference[0].second + 1);  // 15 degrees south, lower down
        continue;
      }
      for (size_t i = 0; i < 3; ++i) {
        EXPECT_NEAR(centres[i].first, reference[i].first, 0.012) << name << " marker " << i;
        EXPECT_NEAR(centres[i].second, reference[i].second, 0.012) << name << " marker " << i;
      }
    }
}

TEST_F(RenderE2E, VectorPagesKeepTheViewsSizePastTheRasterCap) {
  if (!have_tools()) GTEST_SKIP() << "pdftoppm, pdfinfo or rsvg-convert missing";
  const std::string data = file("edge.geojson", kEdge);
  struct Case {
    std::string width, height, dpi;
    double page_w, page_h;  // points: three quarters of the view's pixels
  } cases[] = {
      {"1600", "900", "600", 1200, 675},     // 9600 device pixels across
      {"5000", "3000", "300", 3750, 2250},   // past the cap both ways
      {"333", "777", "300", 249.75, 582.75}, // sizes that do not round to whole device pixels
  };
  for (const auto& c : cases) {
    const std::string label = c.width + "x" + c.height + "@" + c.dpi;
    std::vector<std::vector<std::pair<double, double>>> found;
    for (std::string ext : {"pdf", "svg"}) {
      const std::string name = "cap." + ext;
      auto r = cli({"render", data, name, "--width", c.width, "--height", c.height, "--dpi", c.dpi});
      ASSERT_EQ(r.code, 0) << r.err;
      if (ext == "pdf") {
        auto [w, h] = pdf_page_points(dir / name);
        EXPECT_NEAR(w, c.page_w, 0.005) << label;
        EXPECT_NEAR(h, c.page_h, 0.005) << label;
      } else {
        auto [w, h] = svg_size_mm(slurp(dir / name));
        EXPECT_NEAR(w, c.page_w * 25.4 / 72, 0.001) << label;
        EXPECT_NEAR(h, c.page_h * 25.4 / 72, 0.001) << label;
      }
      // At 72 pixels per inch one pixel is one point.
      auto pic = rasterise(dir / name, 72);
      ASSERT_TRUE(pic) << label << " " << ext;
      auto centres = marker_centres(*pic);
      ASSERT_EQ(centres.size(), 3u) << label << " " << ext;
      EXPECT_NEAR((centres[0].first + centres[2].first + 1) / 2, c.page_w / 2, 1.0) << label << " " << ext;
      found.push_back(centres);
    }
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_NEAR(found[0][i].first, found[1][i].first, 1.0) << label << " marker " << i;
      EXPECT_NEAR(found[0][i].second, found[1][i].second, 1.0) << label << " marker " << i;
    }
  }
}

TEST_F(RenderE2E, BadInputFilesFailWithoutOutput) {
  struct Case {
    std::string path;
  } cases[] = {
      {(dir / "missing.geojson").string()},
      {file("empty.geojson", "")},
      {file("cut.geojson", R"({"type":"FeatureCollection","features":[{"type":"Feature","geometry":{"type":"Po)")},
      {file("noise.geojson", std::string("\x00\x01\xff\xfe\x89PNG\r\n", 10))},
  };
  for (const auto& c : cases) {
    auto r = cli({"render", c.path, "out.png"});
    EXPECT_EQ(r.code, 1) << c.path;
    EXPECT_EQ(r.err.rfind("tolvane-cli: layer.addData: ", 0), 0u) << r.err;
    EXPECT_TRUE(r.out.empty());
    EXPECT_FALSE(fs::exists(dir / "out.png"));
  }
}

TEST_F(RenderE2E, RunReportsBadCommandsInTheSystemsWords) {
  struct Case {
    std::string cmd, error;
  } cases[] = {
      {R"(share.exportMap={"path":)", "tolvane-cli: share.exportMap: bad JSON: "},
      {R"(layer.visibility={"layer":"nope"})", "tolvane-cli: layer.visibility: no layer named 'nope'"},
      {R"(map.nosuch={})", "tolvane-cli: map.nosuch: "},
  };
  for (const auto& c : cases) {
    auto r = cli({"run", "--data", kCities, "--cmd", c.cmd});
    EXPECT_EQ(r.code, 1) << c.cmd;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
  }
}

}  // namespace cmd_render_e2e_test
