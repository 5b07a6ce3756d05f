#include "tiles/picture/tile_pictures.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <thread>

#include "tiles/cache/tile_cache.hpp"
#include "tiles/draw/clip_margin.hpp"
#include "tiles/draw/failed_tiles.hpp"
#include "tiles/draw/style_view.hpp"
#include "tiles/style/sprites.hpp"

namespace tolvane::tiles::picture {

namespace {

using SpriteKey = std::vector<const void*>;

struct Key {
  const void* source = nullptr;
  uint32_t x = 0, y = 0;
  uint8_t z = 0;
  int32_t zoom_key = 0;
  float ratio = 1;
  auto operator<=>(const Key&) const = default;
};

struct Entry {
  bool provisional = false;
  uint64_t generation = 0;
  std::optional<SpriteKey> sprite_key;
  std::weak_ptr<const style::StyleDocument> source;
  SharedTile picture;
  uint64_t bytes = 0;
  uint64_t stamp = 0;
  std::vector<std::pair<std::string, uint64_t>> failures;  // source tiles missing from it
};

struct Cache {
  std::mutex mutex;
  std::map<Key, Entry> entries;
  uint64_t bytes = 0;
  uint64_t uses = 0;
};

Cache& cache() {
  static Cache* c = new Cache;
  return *c;
}

// Held in a function so that a maker set during static initialisation stays.
struct MakerSlot {
  std::mutex mutex;
  SurfaceMaker maker;
};
MakerSlot& maker_slot() {
  static MakerSlot* slot = new MakerSlot;
  return *slot;
}
std::atomic<uint64_t> g_rendered{0};
thread_local RenderBudget* t_budget = nullptr;

SurfaceMaker maker() {
  std::lock_guard lock(maker_slot().mutex);
  return maker_slot().maker;
}

// A picture-tile substitute: one or more cached pictures and where they go.
struct Piece {
  Key key;
  draw::MapBox covers{};
  draw::MapBox clip{};
};

struct Best {
  Key key;
  uint32_t distance = 0;
};

using TileId = std::tuple<uint32_t, uint32_t, uint8_t>;

// Per tile, the cached picture of this source nearest zoom key k (within two
// levels), the higher pixel ratio winning a tie.
std::map<TileId, Best> substitute_index(const Cache& c, const void* source, int32_t k) {
  std::map<TileId, Best> out;
  for (const auto& [key, e] : c.entries) {
    if (key.source != source || key.zoom_key == k) continue;
    auto live = e.source.lock();
    if (!live || live.get() != source) continue;
    const uint32_t d = uint32_t(std::abs(int64_t(key.zoom_key) - k));
    if (d > 512) continue;
    TileId id{key.x, key.y, key.z};
    auto it = out.find(id);
    if (it == out.end() || d < it->second.distance || (d == it->second.distance && key.ratio > it->second.key.ratio))
      out[id] = Best{key, d};
  }
  return out;
}

draw::MapBox box_of(int64_t column, uint32_t row, uint8_t z) {
  auto b = tile_box(column, row, std::min<uint8_t>(z, 30));
  return {b.min_x, b.min_y, b.max_x, b.max_y};
}

bool meets(const draw::MapBox& a, const draw::MapBox& b) {
  return a[0] <= b[2] && b[0] <= a[2] && a[1] <= b[3] && b[1] <= a[3];
}

int64_t floor_div(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Stand-ins for one tile: the same tile at another zoom key, an ancestor up to
// three levels up, or all four children that meet the view.
std::vector<Piece> find_substitute(const std::map<TileId, Best>& index, const TileCoord& t, const draw::MapBox& view) {
  const draw::MapBox own = box_of(t.column, t.y, t.z);
  if (auto it = index.find({t.x, t.y, t.z}); it != index.end()) return {Piece{it->second.key, own, own}};
  for (int i = 1; i <= 3; ++i) {
    if (t.z < i) break;
    const uint8_t z = uint8_t(t.z - i);
    if (auto it = index.find({t.x >> i, t.y >> i, z}); it != index.end())
      return {Piece{it->second.key, box_of(floor_div(t.column, int64_t(1) << i), t.y >> i, z), own}};
  }
  if (t.z >= 30) return {};
  std::vector<Piece> kids;
  bool complete = true;
  const uint8_t z = uint8_t(t.z + 1);
  const uint32_t xs[2] = {2 * t.x, 2 * t.x + 1};
  const uint32_t ys[2] = {2 * t.y, 2 * t.y + 1};
  for (int q = 0; q < 4; ++q) {
    const uint32_t cx = xs[q & 1], cy = ys[q >> 1];
    const int64_t column = 2 * t.column + (q & 1);
    const draw::MapBox b = box_of(column, cy, z);
    auto it = index.find({cx, cy, z});
    if (it != index.end()) {
      kids.push_back(Piece{it->second.key, b, b});
    } else if (meets(b, view)) {
      complete = false;
    }
  }
  if (!complete || kids.empty()) return {};
  return kids;
}

// Does the style draw anything a picture would show at this zoom?
bool pictured(const style::StyleDocument& style, float zoom) {
  for (const auto& layer : style.layers) {
    if (!layer.visible || !(layer.minzoom <= zoom && zoom < layer.maxzoom) || !layer.source) continue;
    const style::StyleSource* src = style.source(*layer.source);
    if (!src) continue;
    using K = style::LayerKind;
    switch (layer.kind) {
      case K::Fill:
      case K::Line:
      case K::Circle:
      case K::FillExtrusion:
        if (src->kind == style::SourceKind::Vector) return true;
        break;
      case K::Hillshade:
        if (src->kind == style::SourceKind::RasterDem) return true;
        break;
      case K::ColorRelief:
        if (src->kind == style::SourceKind::RasterDem && layer.color_relief_ramp(zoom)) return true;
        break;
      default: break;
    }
  }
  return false;
}

SpriteKey sprite_identity(const sprite::SpriteSet& set) {
  SpriteKey k;
  for (const auto& [id, sheet] : set) k.push_back(sheet.get());
  return k;
}

unsigned processors() { return std::max(1u, std::thread::hardware_concurrency()); }

}  // namespace

void set_surface_maker(SurfaceMaker m) {
  std::lock_guard lock(maker_slot().mutex);
  maker_slot().maker = std::move(m);
}

bool has_surface_maker() {
  std::lock_guard lock(maker_slot().mutex);
  return bool(maker_slot().maker);
}

ScopedRenderBudget::ScopedRenderBudget(RenderBudget& budget) : previous_(t_budget) { t_budget = &budget; }
ScopedRenderBudget::~ScopedRenderBudget() { t_budget = previous_; }
RenderBudget* current_budget() { return t_budget; }

std::optional<TilePicture> render_tile(const style::StyleDocument& style, const TileCoord& tile, uint32_t size,
                                       double mpp, float ratio, float margin, const draw::SpriteOutcome* sprites) {
  if (size == 0 || size > 0x1FFFFFFF) return std::nullopt;
  SurfaceMaker make = maker();
  if (!make) return std::nullopt;
  auto surface = make(size);
  if (!surface) return std::nullopt;
  const draw::MapBox own = box_of(int64_t(tile.x), tile.y, tile.z);
  const double grow = double(ratio) * margin * mpp;
  draw::PaintRequest req;
  req.surface = surface.get();
  req.width = size;
  req.height = size;
  req.view_box = {own[0] - grow, own[1] - grow, own[2] + grow, own[3] + grow};
  req.style = &style;
  req.view = draw::PaintView{own[0], own[3], mpp, ratio};
  req.pass = draw::PaintPass::NoSymbols;
  req.tiles = draw::cache_tile_lister();
  if (sprites) {
    draw::SpriteOutcome given = *sprites;
    req.sprites = [given](const std::vector<style::SpriteRef>&, bool) { return given; };
  }
  draw::StyleDrawResult result;
  draw::FailedTiles failed;
  {
    draw::FailedTilesScope scope(&failed);
    draw::paint_style_layer(req, result);
  }
  g_rendered.fetch_add(1);
  Picture pic = surface->take();
  if (pic.width != size || pic.height != size) return std::nullopt;
  return TilePicture{std::make_shared<const TileData>(std::move(pic)), result.incomplete, failed.kinds()};
}

std::vector<std::optional<TilePicture>> render_tiles(const style::StyleDocument& style,
                                                     const std::vector<TileCoord>& tiles, uint32_t size, double mpp,
                                                     float ratio, float margin, const draw::SpriteOutcome* sprites) {
  std::vector<std::optional<TilePicture>> out(tiles.size());
  const size_t workers = std::min<size_t>({tiles.size(), size_t(processors()), 16});
  if (workers < 2) {
    for (size_t i = 0; i < tiles.size(); ++i) out[i] = render_tile(style, tiles[i], size, mpp, ratio, margin, sprites);
    return out;
  }
  std::atomic<size_t> next{0};
  {
    std::vector<std::jthread> pool;
    for (size_t w = 0; w < workers; ++w)
      pool.emplace_back([&] {
        for (size_t i; (i = next.fetch_add(1)) < tiles.size();)
          out[i] = render_tile(style, tiles[i], size, mpp, ratio, margin, sprites);
      });
  }
  return out;
}

std::optional<std::vector<DrawItem>> tile_pictures(const std::shared_ptr<const style::StyleDocument>& style,
                                                   double mpp, float ratio, const draw::MapBox& view,
                                                   const std::optional<draw::MapBox>& preferred, bool& provisional) {
  if (!style || !has_surface_maker()) return std::nullopt;
  // 1. Applicability.
  if (!(ratio > 0) || !std::isfinite(ratio) || !(mpp > 0) || !std::isfinite(mpp)) return std::nullopt;
  if (!(view[0] <= view[2] && view[1] <= view[3]) || view[2] - view[0] > kHalfWorld) return std::nullopt;
  // 2. View zoom.
  double vz = std::log2(kWorldWidth / (mpp * double(ratio) * 512.0));
  vz = std::isnan(vz) ? 0.0 : std::clamp(vz, 0.0, 24.0);
  // 3. Something a picture would show.
  if (!pictured(*style, float(vz))) return std::nullopt;
  // 4. Tile zoom and picture side.
  const int32_t k = int32_t(std::lround(256.0 * vz));
  const double q = k / 256.0;
  const double f = std::floor(q);
  const double b = 1.0 + std::clamp(std::round(std::log2(double(ratio))), 0.0, 3.0);
  const uint8_t Z = uint8_t(std::clamp(f + b, 0.0, 255.0));
  const uint32_t side =
      uint32_t(std::clamp(std::round(std::exp2(q - f - b) * 512.0 * double(ratio)), 16.0, 2048.0));
  const double t = kWorldWidth / std::ldexp(1.0, std::min<int>(Z, 30));
  // 5. Sprite sheets, when a pattern is painted.
  const float zf = float(vz);
  bool patterns = false;
  float margin = 0;
  for (const auto& layer : style->layers) {
    if (!layer.visible || !(layer.minzoom <= zf && zf < layer.maxzoom)) continue;
    if (style::pattern_property(layer)) patterns = true;
    margin = std::max(margin, draw::clip_margin(layer, zf));
  }
  std::optional<SpriteKey> sprite_key;
  bool sprite_loading = false;
  std::optional<draw::SpriteOutcome> sprites;
  if (patterns) {
    auto o = style::load_sprites(style->sprites, ratio >= 1.5f);
    if (o.load == draw::SpriteLoad::Pending) {
      sprite_loading = true;
    } else {
      sprite_key = o.load == draw::SpriteLoad::Loaded ? sprite_identity(o.set) : SpriteKey{};
    }
    sprites = std::move(o);
  }
  // 6. Tile count.
  const double cols = std::ceil((view[2] - view[0]) / t) + 1, rows = std::ceil((view[3] - view[1]) / t) + 1;
  if (!(cols * rows <= kMaxPictureTiles)) return std::nullopt;
  // 7. The cover, nearest the centre first.
  std::vector<TileCoord> tiles = tile_cover(geom::Extent{view[0], view[1], view[2], view[3]}, Z);
  if (preferred) {
    auto p = tile_cover(geom::Extent{(*preferred)[0], (*preferred)[1], (*preferred)[2], (*preferred)[3]}, Z);
    if (!p.empty() && p.size() < kMaxPictureTiles) tiles = std::move(p);
  }
  const void* source = style.get();
  const uint64_t generation = TileCache::generation();
  Cache& c = cache();
  // 8. Cached pictures.
  std::vector<std::optional<Piece>> found(tiles.size());
  std::vector<size_t> to_draw;
  uint64_t stamp;
  {
    std::lock_guard lock(c.mutex);
    stamp = ++c.uses;
    for (size_t i = 0; i < tiles.size(); ++i) {
      const TileCoord& tile = tiles[i];
      const draw::MapBox own = box_of(tile.column, tile.y, Z);
      const bool visible = meets(own, view);
      Key key{source, tile.x, tile.y, Z, k, ratio};
      auto it = c.entries.find(key);
      bool usable = false;
      if (it != c.entries.end()) {
        auto live = it->second.source.lock();
        usable = live && live.get() == source;
      }
      if (usable && visible) {
        const Entry& e = it->second;
        const bool stale = (e.provisional && e.generation != generation) ||
                           (!e.sprite_key && sprite_key) ||
                           (e.sprite_key && !sprite_loading && (!sprite_key || *sprite_key != *e.sprite_key));
        usable = !stale;
      }
      if (usable) {
        it->second.stamp = stamp;
        found[i] = Piece{key, own, own};
        if (visible && (it->second.provisional || sprite_loading)) provisional = true;
      } else if (visible) {
        to_draw.push_back(i);
      }
    }
  }
  // 9-10. The render budget decides about stand-ins.
  RenderBudget* budget = current_budget();
  const bool substitutes = budget && budget->mode != 2;
  const bool has_deadline = budget && budget->deadline.has_value();
  const auto deadline = has_deadline ? *budget->deadline : std::chrono::steady_clock::time_point{};
  std::map<size_t, std::vector<Piece>> stand_ins;
  std::vector<size_t> drawing = to_draw;
  if (substitutes && !to_draw.empty()) {
    const double cx = (view[0] + view[2]) / 2, cy = (view[1] + view[3]) / 2;
    auto distance = [&](size_t i) {
      auto bx = box_of(tiles[i].column, tiles[i].y, Z);
      return std::hypot((bx[0] + bx[2]) / 2 - cx, (bx[1] + bx[3]) / 2 - cy);
    };
    std::stable_sort(to_draw.begin(), to_draw.end(), [&](size_t a, size_t b) { return distance(a) < distance(b); });
    {
      std::lock_guard lock(c.mutex);
      auto index = substitute_index(c, source, k);
      for (size_t i : to_draw) {
        auto pieces = find_substitute(index, tiles[i], view);
        if (!pieces.empty()) stand_ins[i] = std::move(pieces);
      }
    }
    drawing.clear();
    for (size_t i : to_draw)
      if (budget->mode == 1 || !stand_ins.contains(i)) drawing.push_back(i);
  }
  // 11. Drawing, never under the cache lock.
  const double picture_mpp = t / side;
  const draw::SpriteOutcome* sprite_arg = sprites ? &*sprites : nullptr;
  std::vector<std::optional<TilePicture>> drawn(tiles.size());
  auto draw_list = [&](size_t from, size_t to) {
    std::vector<TileCoord> list;
    for (size_t n = from; n < to; ++n) list.push_back(tiles[drawing[n]]);
    auto pictures = render_tiles(*style, list, side, picture_mpp, ratio, margin, sprite_arg);
    for (size_t n = from; n < to; ++n) drawn[drawing[n]] = std::move(pictures[n - from]);
  };
  if (!has_deadline) {
    draw_list(0, drawing.size());
  } else {
    for (size_t done = 0; done < drawing.size();) {
      if (done > 0 && std::chrono::steady_clock::now() >= deadline) break;
      const size_t chunk = std::min<size_t>({size_t(processors()), drawing.size() - done, 16});
      draw_list(done, done + chunk);
      done += chunk;
    }
  }
  // 12-14. Insert what was drawn, stand-ins for the rest, then the byte budget.
  std::vector<DrawItem> out, pieces_out;
  {
    std::lock_guard lock(c.mutex);
    bool inserted = false;
    for (size_t i : to_draw) {
      if (!drawn[i]) continue;
      Key key{source, tiles[i].x, tiles[i].y, Z, k, ratio};
      const uint64_t bytes = uint64_t(side) * side * 4;
      Entry e{drawn[i]->provisional, generation, sprite_key, style, drawn[i]->picture, bytes, stamp,
              std::move(drawn[i]->failures)};
      if (auto it = c.entries.find(key); it != c.entries.end()) {
        c.bytes -= it->second.bytes;
        it->second = std::move(e);
      } else {
        c.entries.emplace(key, std::move(e));
      }
      c.bytes += bytes;
      inserted = true;
      if (drawn[i]->provisional || sprite_loading) provisional = true;
      const draw::MapBox own = box_of(tiles[i].column, tiles[i].y, Z);
      found[i] = Piece{key, own, own};
    }
    for (size_t i : to_draw) {
      if (found[i]) continue;
      if (budget && (budget->mode != 0 || !stand_ins.contains(i))) budget->status = std::max(budget->status, 1);
      auto s = stand_ins.find(i);
      if (s == stand_ins.end()) continue;
      for (const Piece& p : s->second) {
        auto it = c.entries.find(p.key);
        if (it == c.entries.end()) continue;
        it->second.stamp = stamp;
        pieces_out.push_back(DrawItem{it->second.picture, p.covers, p.clip, p.key.z});
        provisional = true;
      }
    }
    for (size_t i = 0; i < tiles.size(); ++i) {
      if (!found[i]) continue;
      auto it = c.entries.find(found[i]->key);
      if (it == c.entries.end()) continue;
      out.push_back(DrawItem{it->second.picture, found[i]->covers, found[i]->clip, Z});
      for (const auto& [message, n] : it->second.failures) draw::note_failed_tile(message, n);
    }
    if (inserted) {
      for (auto it = c.entries.begin(); it != c.entries.end();) {
        if (it->second.source.expired()) {
          c.bytes -= it->second.bytes;
          it = c.entries.erase(it);
        } else {
          ++it;
        }
      }
      if (c.bytes > kPictureCacheBytes) {
        std::vector<std::pair<uint64_t, Key>> order;
        for (const auto& [key, e] : c.entries) order.emplace_back(e.stamp, key);
        std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [s, key] : order) {
          if (c.bytes <= kPictureCacheBytes) break;
          auto it = c.entries.find(key);
          c.bytes -= it->second.bytes;
          c.entries.erase(it);
        }
      }
    }
  }
  if (budget && budget->status < 0) budget->status = 0;
  out.insert(out.end(), pieces_out.begin(), pieces_out.end());
  return out;
}

void clear_cache() {
  Cache& c = cache();
  std::lock_guard lock(c.mutex);
  c.entries.clear();
  c.bytes = 0;
}

size_t cached_pictures() {
  Cache& c = cache();
  std::lock_guard lock(c.mutex);
  return c.entries.size();
}

uint64_t cached_bytes() {
  Cache& c = cache();
  std::lock_guard lock(c.mutex);
  return c.bytes;
}

uint64_t pictures_rendered() { return g_rendered.load(); }

}  // namespace tolvane::tiles::picture
