#include "render/gif_animation.hpp"

#include <cstring>

#include <gif_lib.h>
#include <png.h>

namespace tolvane::render::gif {
namespace {

int write_bytes(GifFileType* file, const GifByteType* data, int n) {
  auto* out = static_cast<std::vector<uint8_t>*>(file->UserData);
  out->insert(out->end(), data, data + n);
  return n;
}

std::string gif_error(int code) {
  const char* text = GifErrorString(code);
  return text ? std::string("GIF: ") + text : std::string("GIF: writing failed");
}

struct Decoded {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;
};

std::expected<Decoded, std::string> decode_png(std::span<const uint8_t> bytes) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
    return std::unexpected(std::string("PNG: ") + image.message);
  image.format = PNG_FORMAT_RGBA;
  Decoded out;
  out.width = image.width;
  out.height = image.height;
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
    std::string message = std::string("PNG: ") + image.message;
    png_image_free(&image);
    return std::unexpected(message);
  }
  return out;
}

}  // namespace

struct Animation::State {
  std::vector<uint8_t> bytes;
  GifFileType* file = nullptr;
  uint32_t width = 0, height = 0;
  bool finished = false;

  ~State() {
    if (file) {
      int err = 0;
      EGifCloseFile(file, &err);
    }
  }
};

Animation::Animation() : state_(std::make_unique<State>()) {}
Animation::~Animation() = default;

std::expected<void, std::string> Animation::add_png_frame(std::span<const uint8_t> png, uint16_t delay) {
  State& st = *state_;
  if (st.finished) return std::unexpected(std::string("GIF: the animation is finished"));
  auto frame = decode_png(png);
  if (!frame) return std::unexpected(frame.error());
  if (frame->width == 0 || frame->height == 0 || frame->width > 65535 || frame->height > 65535)
    return std::unexpected(std::string("GIF: a frame is larger than a GIF holds"));
  if (!st.file) {
    int err = 0;
    st.file = EGifOpen(&st.bytes, &write_bytes, &err);
    if (!st.file) return std::unexpected(gif_error(err));
    EGifSetGifVersion(st.file, true);
    st.width = frame->width;
    st.height = frame->height;
    if (EGifPutScreenDesc(st.file, static_cast<int>(st.width), static_cast<int>(st.height), 8, 0, nullptr) != GIF_OK)
      return std::unexpected(gif_error(st.file->Error));
    // NETSCAPE2.0 looping block with a count of 0: repeat endlessly.
    static const GifByteType kApp[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
    static const GifByteType kLoop[] = {1, 0, 0};
    if (EGifPutExtensionLeader(st.file, APPLICATION_EXT_FUNC_CODE) != GIF_OK ||
        EGifPutExtensionBlock(st.file, sizeof kApp, kApp) != GIF_OK ||
        EGifPutExtensionBlock(st.file, sizeof kLoop, kLoop) != GIF_OK || EGifPutExtensionTrailer(st.file) != GIF_OK)
      return std::unexpected(gif_error(st.file->Error));
  }
  if (frame->width != st.width || frame->height != st.height)
    return std::unexpected(std::string("GIF: every frame must have the size of the first"));

  // Translucent pixels are laid on white, as a viewer without a page shows them.
  const size_t n = static_cast<size_t>(st.width) * st.height;
  std::vector<GifByteType> r(n), g(n), b(n), index(n);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* p = &frame->rgba[i * 4];
    const unsigned a = p[3];
    r[i] = static_cast<GifByteType>((p[0] * a + 255 * (255 - a) + 127) / 255);
    g[i] = static_cast<GifByteType>((p[1] * a + 255 * (255 - a) + 127) / 255);
    b[i] = static_cast<GifByteType>((p[2] * a + 255 * (255 - a) + 127) / 255);
  }
  int colours = 256;
  std::vector<GifColorType> palette(256);
  if (GifQuantizeBuffer(st.width, st.height, &colours, r.data(), g.data(), b.data(), index.data(), palette.data()) !=
      GIF_OK)
    return std::unexpected(std::string("GIF: the frame's colours could not be reduced"));
  std::unique_ptr<ColorMapObject, void (*)(ColorMapObject*)> map(GifMakeMapObject(256, palette.data()),
                                                                 &GifFreeMapObject);
  if (!map) return std::unexpected(std::string("GIF: out of memory"));

  GraphicsControlBlock gcb{};
  gcb.DisposalMode = DISPOSE_DO_NOT;
  gcb.UserInputFlag = false;
  gcb.DelayTime = delay;
  gcb.TransparentColor = NO_TRANSPARENT_COLOR;
  GifByteType ext[4];
  EGifGCBToExtension(&gcb, ext);
  if (EGifPutExtension(st.file, GRAPHICS_EXT_FUNC_CODE, 4, ext) != GIF_OK ||
      EGifPutImageDesc(st.file, 0, 0, static_cast<int>(st.width), static_cast<int>(st.height), false, map.get()) !=
          GIF_OK)
    return std::unexpected(gif_error(st.file->Error));
  for (uint32_t y = 0; y < st.height; ++y)
    if (EGifPutLine(st.file, &index[static_cast<size_t>(y) * st.width], static_cast<int>(st.width)) != GIF_OK)
      return std::unexpected(gif_error(st.file->Error));
  return {};
}

std::expected<std::vector<uint8_t>, std::string> Animation::finish() {
  State& st = *state_;
  if (!st.file) return std::unexpected(std::string("GIF: no frame was added"));
  int err = 0;
  GifFileType* file = st.file;
  st.file = nullptr;
  st.finished = true;
  if (EGifCloseFile(file, &err) != GIF_OK) return std::unexpected(gif_error(err));
  return std::move(st.bytes);
}

}  // namespace tolvane::render::gif
