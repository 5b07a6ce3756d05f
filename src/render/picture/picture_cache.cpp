#include "render/picture/picture_cache.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <utility>
#include <vector>

#include "map/graphics.hpp"
#include "render/base64.hpp"
#include "tiles/cache/tile_data.hpp"

namespace tolvane::render::picture {

namespace {

using Key = std::pair<uint64_t, std::string>;

struct Cache {
  std::map<Key, std::shared_ptr<const Pixmap>> entries;
  std::deque<Key> order;
  uint64_t reads = 0;

  uint64_t bytes() const {
    uint64_t sum = 0;
    for (const auto& [k, p] : entries)
      if (p) sum += uint64_t(p->width()) * p->height() * 4;
    return sum;
  }
  void make_room() {
    while (!order.empty() && (entries.size() > kMaxCachedPictures - 1 || bytes() > kMaxCachedPictureBytes)) {
      entries.erase(order.front());
      order.pop_front();
    }
  }
};

thread_local Cache t_cache;

}  // namespace

namespace {

std::shared_ptr<const Pixmap> to_pixmap(std::span<const uint8_t> bytes) {
  auto decoded = tiles::decode_picture(bytes);
  if (!decoded) return nullptr;
  auto pm = Pixmap::create(decoded->width, decoded->height);
  if (!pm || decoded->pixels.size() != pm->data().size()) return nullptr;
  std::memcpy(pm->data().data(), decoded->pixels.data(), decoded->pixels.size());
  return std::make_shared<const Pixmap>(std::move(*pm));
}

std::shared_ptr<const Pixmap> decode_encoded(std::string_view text) {
  if (text.size() / 4 * 3 > kMaxPictureFileBytes) return nullptr;
  auto bytes = base64_decode(text);
  if (!bytes || bytes->empty()) return nullptr;
  return to_pixmap(*bytes);
}

// FNV-1a: the id of a picture kept as text.
uint64_t text_id(std::string_view text) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char ch : text) h = (h ^ ch) * 1099511628211ull;
  return h;
}

}  // namespace

std::shared_ptr<const Pixmap> load_image_file(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec || size == 0 || size > kMaxPictureFileBytes) return nullptr;
  std::ifstream in(path, std::ios::binary);
  if (!in) return nullptr;
  std::vector<uint8_t> bytes(size);
  in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(size));
  if (std::uint64_t(in.gcount()) != size) return nullptr;
  return to_pixmap(bytes);
}

void draw_picture(Canvas& canvas, const DrawPictureRequest& r) {
  Cache& c = t_cache;
  Key key{r.id, r.path};
  auto it = c.entries.find(key);
  if (it == c.entries.end()) {
    c.make_room();
    ++c.reads;
    auto image = r.encoded.empty() ? load_image_file(r.path) : decode_encoded(r.encoded);
    it = c.entries.emplace(key, std::move(image)).first;
    c.order.push_back(key);
  }
  const std::shared_ptr<const Pixmap>& image = it->second;
  if (!image) return;
  const float sx = r.width / float(image->width()), sy = r.height / float(image->height());
  const Affine t{sx, 0, 0, sy, std::min(r.x0, r.x1), std::min(r.y0, r.y1)};
  if (!t.is_finite() || !std::isfinite(r.opacity)) return;
  canvas.draw_pixmap(0, 0, *image, PixmapPaint{std::clamp(r.opacity, 0.0f, 1.0f), RasterBlend::SourceOver,
                                               FilterQuality::Bilinear},
                     t);
}

size_t pictures_cached() { return t_cache.entries.size(); }
uint64_t picture_file_reads() { return t_cache.reads; }
void clear_pictures() { t_cache = Cache{}; }

void draw_in_rect(Canvas& canvas, const map::Layer& layer, size_t feature, float x0, float y0, float x1, float y1,
                  float opacity) {
  const std::string* image = map::graphics::picture_image(layer, feature);
  if (!image || image->empty()) return;
  DrawPictureRequest r;
  r.id = text_id(*image);
  r.path = "graphics picture";
  r.encoded = *image;
  r.x0 = x0, r.x1 = x1, r.y0 = y0, r.y1 = y1;
  r.width = std::fabs(x1 - x0);
  r.height = std::fabs(y1 - y0);
  r.opacity = opacity;
  draw_picture(canvas, r);
}

}  // namespace tolvane::render::picture
