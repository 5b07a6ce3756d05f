// Picture symbols: image files drawn scaled into a rectangle of the canvas.
// Decoded images are kept in a per-thread cache (32 pictures, 256 MiB,
// oldest out first), so every feature of a layer that uses one picture
// decodes it once; a file that cannot be read or decoded is remembered as
// such and not read again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "render/canvas.hpp"

namespace tolvane::map {
struct Layer;
}

namespace tolvane::render::picture {

inline constexpr size_t kMaxCachedPictures = 32;
inline constexpr uint64_t kMaxCachedPictureBytes = 268'435'456;
// Files larger than this are not read as pictures.
inline constexpr uint64_t kMaxPictureFileBytes = 67'108'864;

struct DrawPictureRequest {
  uint64_t id = 0;
  std::string path;
  // Two corners of the target rectangle, in either order (canvas pixels).
  float x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  float width = 0, height = 0;  // the size to draw
  float opacity = 1;
  // A picture kept as base64 text (graphics layers) instead of the file at `path`.
  std::string_view encoded;
};

// A PNG, JPEG or WebP file decoded into premultiplied pixels; null when it
// cannot be read or decoded.
std::shared_ptr<const Pixmap> load_image_file(const std::filesystem::path& path);

void draw_picture(Canvas& canvas, const DrawPictureRequest& request);

// The picture of a graphics layer's "picture" feature drawn into the device
// rectangle spanned by two corners.
void draw_in_rect(Canvas& canvas, const map::Layer& layer, size_t feature, float x0, float y0, float x1, float y1,
                  float opacity);

// This thread's cache, for tests: pictures held and files read so far.
size_t pictures_cached();
uint64_t picture_file_reads();
void clear_pictures();

}  // namespace tolvane::render::picture
