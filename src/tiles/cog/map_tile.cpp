#include "tiles/cog/map_tile.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>

#include "tiles/cog/header.hpp"
#include "tiles/cog/ranges.hpp"
#include "tiles/cog/tiles.hpp"
#include "tiles/remote/markers.hpp"

namespace tolvane::tiles::cog {
namespace {

constexpr int kSize = 256;
constexpr double kWorld = 40075016.68557849;
constexpr double kHalf = 20037508.342789244;
constexpr double R = 6378137.0;

struct Pos {
  bool valid = false;
  double x = 0, y = 0;
};
struct Cell {
  bool valid = false;
  uint32_t tile = 0;
  uint64_t offset = 0;
};

Pos to_file(const CogHeader& h, double mx, double my) {
  if (h.projection->kind() == data::crs::Projection::Kind::WebMercator) return {true, mx, my};
  double lon = mx / R * 180 / M_PI;
  double lat = (2 * std::atan(std::exp(my / R)) - M_PI / 2) * 180 / M_PI;
  auto p = h.projection->forward(lon, lat);
  if (!p || !std::isfinite(p->first) || !std::isfinite(p->second)) return {};
  return {true, p->first, p->second};
}

struct Placement {
  std::vector<Cell> cells;
  std::vector<uint32_t> tiles;
  size_t level = 0;
};

void level_cells(const CogHeader& h, size_t level, const std::vector<Pos>& pixels, Placement& out) {
  const auto& full = h.info.levels[0];
  const auto& lv = h.info.levels[level];
  const auto& g = h.info.geotransform;
  double cw = g.cell_width * full.width / std::max<uint32_t>(lv.width, 1);
  double ch = g.cell_height * full.height / std::max<uint32_t>(lv.height, 1);
  uint32_t tw = std::max<uint32_t>(lv.tile_width, 1), th = std::max<uint32_t>(lv.tile_height, 1);
  uint32_t across = lv.width / tw + (lv.width % tw != 0);
  out.level = level;
  out.cells.assign(pixels.size(), Cell{});
  out.tiles.clear();
  for (size_t i = 0; i < pixels.size(); ++i) {
    if (!pixels[i].valid) continue;
    double gx = (pixels[i].x - g.origin_x) / cw, gy = (pixels[i].y - g.origin_y) / ch;
    if (!(gx >= 0 && gy >= 0 && gx < lv.width && gy < lv.height)) continue;
    uint32_t col = uint32_t(gx), row = uint32_t(gy);
    out.cells[i] = {true, col / tw + across * (row / th), uint64_t(col % tw) + uint64_t(tw) * (row % th)};
    out.tiles.push_back(out.cells[i].tile);
  }
  std::sort(out.tiles.begin(), out.tiles.end());
  out.tiles.erase(std::unique(out.tiles.begin(), out.tiles.end()), out.tiles.end());
}

uint8_t channel(float v, ValueRange r, bool dq) {
  float x = dq ? dequantize(v) : v;
  double t = std::clamp((double(x) - r.first) / (double(r.second) - r.first), 0.0, 1.0);
  return uint8_t(std::lround(t * 255));
}

void paint(std::shared_ptr<Placement> place, std::vector<uint64_t> bands, RangeAnswer ranges,
           bool dq, std::expected<TileGroups, std::string> got, FetchCompletion completion) {
  if (!got) return completion(std::unexpected(std::move(got.error())));
  std::map<uint32_t, const std::vector<std::pair<SharedTile, uint64_t>>*> by_tile;
  for (size_t k = 0; k < place->tiles.size() && k < got->size(); ++k) by_tile[place->tiles[k]] = &(*got)[k];
  bool colour = bands.size() > 2, alpha_band = bands.size() == 4;
  std::vector<uint8_t> px(size_t(kSize) * kSize * 4, 0);
  bool painted = false;
  auto range = [&](size_t k) { return k < ranges.size() ? ranges[k] : ValueRange{0, 255}; };
  for (size_t i = 0; i < place->cells.size(); ++i) {
    const Cell& c = place->cells[i];
    if (!c.valid) continue;
    auto it = by_tile.find(c.tile);
    if (it == by_tile.end()) continue;
    auto value = [&](size_t k) -> float {
      if (k >= it->second->size()) return NAN;
      const auto& [tile, b] = (*it->second)[k];
      if (b >= tile->bands.size() || c.offset >= tile->bands[b].size()) return NAN;
      return tile->bands[b][c.offset];
    };
    uint8_t* p = px.data() + i * 4;
    if (colour) {
      float r = value(0), g = value(1), b = value(2);
      if (!std::isfinite(r) || !std::isfinite(g) || !std::isfinite(b)) continue;
      uint8_t a = 255;
      if (alpha_band) {
        float av = value(3);
        if (!(av > 0)) continue;
        a = uint8_t(std::min(av, 255.0f));
      }
      p[0] = channel(r, range(0), dq), p[1] = channel(g, range(1), dq), p[2] = channel(b, range(2), dq), p[3] = a;
    } else {
      float v = value(0);
      if (!std::isfinite(v)) continue;
      p[0] = p[1] = p[2] = channel(v, range(0), dq);
      p[3] = 255;
    }
    painted = true;
  }
  if (painted) {
    // Close one-pixel gaps between valid cells with a neighbour's colour.
    std::vector<uint8_t> before = px;
    static constexpr int kN[8][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}, {-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x) {
        size_t i = size_t(y) * kSize + x;
        if (place->cells[i].valid || before[i * 4 + 3] != 0) continue;
        for (const auto& d : kN) {
          int nx = x + d[0], ny = y + d[1];
          if (nx < 0 || ny < 0 || nx >= kSize || ny >= kSize) continue;
          size_t j = size_t(ny) * kSize + nx;
          if (!place->cells[j].valid || before[j * 4 + 3] == 0) continue;
          std::memcpy(px.data() + i * 4, before.data() + j * 4, 4);
          break;
        }
      }
  }
  std::vector<uint8_t> body = {'T', 'O', 'L', 'V', 'A', 'N', 'E', '-', 'R', 'G', 'B', 'A'};
  for (uint32_t v : {uint32_t(kSize), uint32_t(kSize)})
    for (int k = 0; k < 4; ++k) body.push_back(uint8_t(v >> (8 * k)));
  body.insert(body.end(), px.begin(), px.end());
  completion(std::move(body));
}

void compose(const SharedHeader& h, const MapTileAddress& t, const std::string& base, const CogDisplayParams& params,
             RangeAnswer ranges, FetchCompletion completion) {
  double s = kWorld / std::pow(2.0, t.z);
  double min_x = t.x * s - kHalf, max_y = kHalf - t.y * s, max_x = min_x + s, min_y = max_y - s;
  double p = s / kSize;
  const auto& wb = h->web_mercator_bounds;
  if (max_x < wb[0] || wb[2] < min_x || max_y < wb[1] || wb[3] < min_y) return completion(remote::Bytes{});
  std::array<Pos, 17 * 17> grid;
  for (int r = 0; r < 17; ++r)
    for (int c = 0; c < 17; ++c) grid[size_t(r * 17 + c)] = to_file(*h, min_x + 16 * c * p, max_y - 16 * r * p);
  std::vector<Pos> pixels(size_t(kSize) * kSize);
  for (int row = 0; row < kSize; ++row)
    for (int col = 0; col < kSize; ++col) {
      int gc = std::min((col * 2 + 1) / 32, 15), gr = std::min((row * 2 + 1) / 32, 15);
      const Pos& A = grid[size_t(gr * 17 + gc)];
      const Pos& B = grid[size_t(gr * 17 + gc + 1)];
      const Pos& C = grid[size_t((gr + 1) * 17 + gc)];
      const Pos& D = grid[size_t((gr + 1) * 17 + gc + 1)];
      Pos& out = pixels[size_t(row) * kSize + col];
      if (A.valid && B.valid && C.valid && D.valid) {
        double tt = (col + 0.5) / 16 - gc, v = (row + 0.5) / 16 - gr;
        double tx = A.x + (B.x - A.x) * tt, ty = A.y + (B.y - A.y) * tt;
        double bx = C.x + (D.x - C.x) * tt, by = C.y + (D.y - C.y) * tt;
        out = {true, tx + (bx - tx) * v, ty + (by - ty) * v};
      } else {
        out = to_file(*h, min_x + (col + 0.5) * p, max_y - (row + 0.5) * p);
      }
    }
  double footprint = INFINITY;
  if (grid[0].valid && grid[16].valid) footprint = std::hypot(grid[16].x - grid[0].x, grid[16].y - grid[0].y) / kSize * 1.25;
  const auto& levels = h->info.levels;
  const auto& full = levels[0];
  size_t level = 0;
  for (size_t i = levels.size(); i-- > 1;) {
    double size = std::abs(h->info.geotransform.cell_width * full.width / std::max<uint32_t>(levels[i].width, 1));
    if (size <= footprint) {
      level = i;
      break;
    }
  }
  auto place = std::make_shared<Placement>();
  level_cells(*h, level, pixels, *place);
  while (place->tiles.size() > 16) {
    if (place->level + 1 < levels.size()) {
      level_cells(*h, place->level + 1, pixels, *place);
      continue;
    }
    if (place->tiles.size() >= 65) return completion(std::unexpected(std::string("too many GeoTIFF tiles for one map tile")));
    break;
  }
  if (place->tiles.empty()) return completion(remote::Bytes{});
  std::vector<uint64_t> bands = choose_bands(*h, params);
  bool dq = params.dequantize;
  fetch_tiles(h, base, place->level, place->tiles, bands,
              [h, place, bands, ranges = std::move(ranges), dq, completion = std::move(completion)](
                  std::expected<TileGroups, std::string> got) mutable {
                paint(place, bands, std::move(ranges), dq, std::move(got), std::move(completion));
              });
}

}  // namespace

std::optional<MapTileAddress> parse_map_tile_address(std::string_view address) {
  if (!address.starts_with("cog:")) return std::nullopt;
  std::string_view rest = address.substr(4);
  size_t at = rest.find('@');
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view tile = rest.substr(0, at);
  MapTileAddress t;
  t.address = std::string(rest.substr(at + 1));
  if (t.address.empty()) return std::nullopt;
  std::vector<std::string_view> parts;
  for (size_t from = 0;;) {
    size_t slash = tile.find('/', from);
    parts.push_back(tile.substr(from, slash == std::string_view::npos ? std::string_view::npos : slash - from));
    if (slash == std::string_view::npos) break;
    from = slash + 1;
  }
  if (parts.size() < 3) return std::nullopt;
  auto z = remote::parse_u64(parts[0]), x = remote::parse_u64(parts[1]), y = remote::parse_u64(parts[2]);
  if (!z || *z > 30 || !x || *x > UINT32_MAX || !y || *y > UINT32_MAX) return std::nullopt;
  t.z = uint8_t(*z);
  t.x = uint32_t(*x);
  t.y = uint32_t(*y);
  return t;
}

void render_map_tile(const std::string& tile_address, FetchCompletion completion) {
  auto t = parse_map_tile_address(tile_address);
  if (!t) return completion(std::unexpected(fmt::format("{}: not a COG tile address", tile_address)));
  auto [base_view, params] = parse_fragment_params(t->address);
  std::string base(base_view);
  request_header(base, [t = *t, base, params, completion = std::move(completion)](
                           std::expected<SharedHeader, std::string> h) mutable {
    if (!h) return completion(std::unexpected(std::move(h.error())));
    SharedHeader header = *h;
    value_ranges(header, base, params, [header, t, base, params, completion = std::move(completion)](RangeAnswer r) mutable {
      compose(header, t, base, params, std::move(r), std::move(completion));
    });
  });
}

}  // namespace tolvane::tiles::cog
