#include "render/picture/picture_cache.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <utility>
#include <vector>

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

std::shared_ptr<const Pixmap> load_image_file(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec || size == 0 || size > kMaxPictureFileBytes) return nullptr;
  std::ifstream in(path, std::ios::binary);
  if (!in) return nullptr;
  std::vector<uint8_t> bytes(size);
  in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(size));
  if (std::uint64_t(in.gcount()) != size) return nullptr;
  auto decoded = tiles::decode_picture(bytes);
  if (!decoded) return nullptr;
  auto pm = Pixmap::create(decoded->width, decoded->height);
  if (!pm || decoded->pixels.size() != pm->data().size()) return nullptr;
  std::memcpy(pm->data().data(), decoded->pixels.data(), decoded->pixels.size());
  return std::make_shared<const Pixmap>(std::move(*pm));
}

void draw_picture(Canvas& canvas, const DrawPictureRequest& r) {
  Cache& c = t_cache;
  Key key{r.id, r.path};
  auto it = c.entries.find(key);
  if (it == c.entries.end()) {
    c.make_room();
    ++c.reads;
    auto image = load_image_file(r.path);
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

}  // namespace tolvane::render::picture
