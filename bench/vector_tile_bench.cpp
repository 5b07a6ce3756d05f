// Vector tiles: decoding a dense street tile (protocol buffers by hand), and
// painting a four-layer style over four such tiles onto a 1024 × 1024 canvas.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <random>

#include "render/canvas.hpp"
#include "render/style_surface.hpp"
#include "tiles/draw/painter.hpp"
#include "tiles/vector/mvt.hpp"

namespace {

using namespace tolvane;
using Bytes = std::vector<uint8_t>;

void varint(Bytes& b, uint64_t v) {
  while (v >= 0x80) b.push_back(uint8_t(v | 0x80)), v >>= 7;
  b.push_back(uint8_t(v));
}
void field(Bytes& b, uint32_t f, const Bytes& payload) {
  varint(b, (uint64_t(f) << 3) | 2);
  varint(b, payload.size());
  b.insert(b.end(), payload.begin(), payload.end());
}
uint32_t zz(int32_t d) { return uint32_t((d << 1) ^ (d >> 31)); }

// 3000 buildings (closed rings of 5-12 points), 2000 streets (4-30 points), 1000 POIs, with tags.
Bytes street_tile() {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> pos(0, 4095), step(-40, 40);
  auto layer = [&](const char* name, int count, int type) {
    Bytes l;
    varint(l, (15u << 3));
    varint(l, 2);
    field(l, 1, Bytes(name, name + std::strlen(name)));
    for (int i = 0; i < count; ++i) {
      Bytes f, tags, geom;
      varint(tags, 0), varint(tags, uint32_t(i % 7)), varint(tags, 1), varint(tags, 7 + uint32_t(i % 50));
      int x = pos(rng), y = pos(rng), cx = 0, cy = 0;
      auto move = [&](int nx, int ny) {
        varint(geom, zz(nx - cx)), varint(geom, zz(ny - cy));
        cx = nx, cy = ny;
      };
      if (type == 1) {
        varint(geom, 9), move(x, y);
      } else {
        int n = type == 2 ? 4 + i % 27 : 5 + i % 8;
        varint(geom, 9), move(x, y);
        varint(geom, (uint32_t(n - 1) << 3) | 2);
        for (int k = 1; k < n; ++k) move(x + step(rng) * k / 3, y + step(rng) * k / 3);
        if (type == 3) varint(geom, 15);
      }
      field(f, 2, tags);
      varint(f, 3 << 3), varint(f, uint32_t(type));
      field(f, 4, geom);
      field(l, 2, f);
    }
    for (const char* k : {"class", "name"}) field(l, 3, Bytes(k, k + std::strlen(k)));
    for (int v = 0; v < 57; ++v) {
      std::string s = v < 7 ? std::string("class") + char('a' + v) : "Straße " + std::to_string(v);
      Bytes val;
      field(val, 1, Bytes(s.begin(), s.end()));
      field(l, 4, val);
    }
    return l;
  };
  Bytes t;
  field(t, 3, layer("building", 3000, 3));
  field(t, 3, layer("transportation", 2000, 2));
  field(t, 3, layer("poi", 1000, 1));
  return t;
}

void BM_DecodeTile(benchmark::State& state) {
  Bytes bytes = street_tile();
  for (auto _ : state) {
    auto t = tiles::mvt::decode_tile(bytes);
    benchmark::DoNotOptimize(t);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_DecodeTile)->Unit(benchmark::kMillisecond);

void BM_PaintStyle(benchmark::State& state) {
  auto decoded = tiles::mvt::decode_tile(street_tile()).value();
  auto shared = std::make_shared<const tiles::TileData>(tiles::VectorTile{decoded});
  auto style = tiles::style::parse_style(nlohmann::json::parse(R"({"sources": {"v": {"type": "vector"}}, "layers": [
    {"type": "background", "paint": {"background-color": "#f8f4f0"}},
    {"type": "fill", "source": "v", "source-layer": "building", "paint": {"fill-color": ["match", ["get", "class"], "classa", "#d9d0c9", "#e0d8d0"], "fill-outline-color": "#c0b8b0"}},
    {"type": "line", "source": "v", "source-layer": "transportation", "filter": ["!=", "class", "classb"],
     "layout": {"line-join": "round"}, "paint": {"line-color": "#fff", "line-width": ["interpolate", ["exponential", 1.4], ["zoom"], 10, 1, 16, 6]}},
    {"type": "circle", "source": "v", "source-layer": "poi", "paint": {"circle-radius": 3, "circle-color": "#a05"}},
    {"type": "symbol", "source": "v", "source-layer": "poi", "layout": {"text-field": "{name}"}}]})"))
                   .value();
  const double world = tiles::draw::kWorldWidth, span = world / 4096;  // zoom 12 tiles, 512 pixels each
  std::vector<tiles::draw::TileEntry> entries;
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) {
      tiles::draw::TileEntry e;
      e.tile = shared;
      double minx = x * span, maxy = -y * span;
      e.data_bounds = e.cell_bounds = {minx, maxy - span, minx + span, maxy};
      e.data_zoom = 12;
      entries.push_back(e);
    }
  for (auto _ : state) {
    auto canvas = render::Canvas::create(1024, 1024).value();
    render::CanvasSurface surface(canvas);
    tiles::draw::PaintRequest req;
    req.surface = &surface;
    req.width = req.height = 1024;
    req.view_box = {0, -2 * span, 2 * span, 0};
    req.style = &style;
    req.view = {0, 0, span / 512, 1};
    req.tiles = [&](const tiles::draw::TileQuery&, bool&) { return entries; };
    tiles::draw::StyleDrawResult result;
    tiles::draw::paint_style_layer(req, result);
    benchmark::DoNotOptimize(result.symbols.size());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 4 * 6000);
}
BENCHMARK(BM_PaintStyle)->Unit(benchmark::kMillisecond);

}  // namespace
