#include <fmt/format.h>
#include <jpeglib.h>
#include <nlohmann/json.hpp>
#include <png.h>
#include <webp/decode.h>

#include <csetjmp>
#include <cstring>

#include "tiles/cache/tile_data.hpp"
#include "tiles/pmtiles/ranges.hpp"

namespace tolvane::tiles {
namespace {

constexpr uint32_t kMaxSide = 4096;
constexpr uint64_t kMaxPictureBytes = 100'663'296;

std::expected<Picture, std::string> checked(Picture p) {
  if (p.width == 0 || p.height == 0) return std::unexpected(std::string("an empty picture"));
  if (p.pixels.size() != uint64_t(p.width) * p.height * 4) return std::unexpected(std::string("a picture of the wrong size"));
  premultiply(p.pixels);
  return p;
}

std::expected<void, std::string> limits(uint64_t w, uint64_t h) {
  if (w > kMaxSide || h > kMaxSide)
    return std::unexpected(fmt::format("a picture of {} × {} is larger than 4096 × 4096", w, h));
  if (w * h * 4 > kMaxPictureBytes) return std::unexpected(std::string("a picture too large for memory"));
  return {};
}

std::expected<Picture, std::string> decode_png(std::span<const uint8_t> body) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, body.data(), body.size()))
    return std::unexpected(fmt::format("PNG: {}", image.message));
  if (auto ok = limits(image.width, image.height); !ok) {
    png_image_free(&image);
    return std::unexpected(ok.error());
  }
  image.format = PNG_FORMAT_RGBA;
  Picture p;
  p.width = image.width;
  p.height = image.height;
  p.pixels.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, p.pixels.data(), 0, nullptr)) {
    std::string msg = fmt::format("PNG: {}", image.message);
    png_image_free(&image);
    return std::unexpected(msg);
  }
  return p;
}

struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char text[JMSG_LENGTH_MAX];
};

void jpeg_fail(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<JpegError*>(cinfo->err);
  e->mgr.format_message(cinfo, e->text);
  std::longjmp(e->jump, 1);
}

std::expected<Picture, std::string> decode_jpeg(std::span<const uint8_t> body) {
  jpeg_decompress_struct cinfo{};
  JpegError err{};
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_fail;
  Picture p;
  std::vector<uint8_t> row;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return std::unexpected(fmt::format("JPEG: {}", err.text));
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, body.data(), static_cast<unsigned long>(body.size()));
  jpeg_read_header(&cinfo, TRUE);
  if (auto ok = limits(cinfo.image_width, cinfo.image_height); !ok) {
    jpeg_destroy_decompress(&cinfo);
    return std::unexpected(ok.error());
  }
  if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK) {
    jpeg_destroy_decompress(&cinfo);
    return std::unexpected(std::string("JPEG: CMYK pictures aren't supported"));
  }
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  p.width = cinfo.output_width;
  p.height = cinfo.output_height;
  p.pixels.resize(size_t(p.width) * p.height * 4);
  row.resize(size_t(p.width) * 3);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW r = row.data();
    uint32_t y = cinfo.output_scanline;
    jpeg_read_scanlines(&cinfo, &r, 1);
    uint8_t* out = p.pixels.data() + size_t(y) * p.width * 4;
    for (uint32_t x = 0; x < p.width; ++x) {
      out[4 * x] = row[3 * x];
      out[4 * x + 1] = row[3 * x + 1];
      out[4 * x + 2] = row[3 * x + 2];
      out[4 * x + 3] = 255;
    }
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return p;
}

std::expected<Picture, std::string> decode_webp(std::span<const uint8_t> body) {
  int w = 0, h = 0;
  if (!WebPGetInfo(body.data(), body.size(), &w, &h)) return std::unexpected(std::string("WebP: not a WebP picture"));
  if (auto ok = limits(uint64_t(w), uint64_t(h)); !ok) return std::unexpected(ok.error());
  Picture p;
  p.width = uint32_t(w);
  p.height = uint32_t(h);
  p.pixels.resize(size_t(w) * size_t(h) * 4);
  if (!WebPDecodeRGBAInto(body.data(), body.size(), p.pixels.data(), p.pixels.size(), w * 4))
    return std::unexpected(std::string("WebP: the picture doesn't decode"));
  return p;
}

}  // namespace

void premultiply(std::vector<uint8_t>& px) {
  for (size_t i = 0; i + 3 < px.size(); i += 4) {
    unsigned a = px[i + 3];
    if (a == 255) continue;
    for (int c = 0; c < 3; ++c) px[i + c] = uint8_t((px[i + c] * a + 127) / 255);
  }
}

std::expected<Picture, std::string> decode_picture(std::span<const uint8_t> body) {
  if (body.size() >= 12 && std::memcmp(body.data(), "TOLVANE-RGBA", 12) == 0) {
    auto u32 = [&](size_t at) -> uint32_t {
      if (body.size() < at + 4) return 0;
      return uint32_t(body[at]) | uint32_t(body[at + 1]) << 8 | uint32_t(body[at + 2]) << 16 | uint32_t(body[at + 3]) << 24;
    };
    Picture p;
    p.width = u32(12);
    p.height = u32(16);
    if (p.width < 1 || p.width > kMaxSide || p.height < 1 || p.height > kMaxSide ||
        body.size() - 20 != uint64_t(p.width) * p.height * 4)
      return std::unexpected(std::string("a picture of the wrong size"));
    p.pixels.assign(body.begin() + 20, body.end());
    premultiply(p.pixels);
    return p;
  }
  std::expected<Picture, std::string> p = std::unexpected(std::string("not a picture this program reads"));
  if (body.size() >= 8 && std::memcmp(body.data(), "\x89PNG\r\n\x1a\n", 8) == 0) p = decode_png(body);
  else if (body.size() >= 3 && body[0] == 0xFF && body[1] == 0xD8 && body[2] == 0xFF) p = decode_jpeg(body);
  else if (body.size() >= 12 && std::memcmp(body.data(), "RIFF", 4) == 0 && std::memcmp(body.data() + 8, "WEBP", 4) == 0)
    p = decode_webp(body);
  if (!p) return p;
  return checked(std::move(*p));
}

std::expected<TileData, std::string> decode_tile_body(std::span<const uint8_t> body, TileKind kind) {
  if (body.empty()) return Empty{};
  if (body.size() > kMaxTileBody) return std::unexpected(fmt::format("{} bytes is too large for a tile", body.size()));
  switch (kind) {
    case TileKind::Picture: {
      auto p = decode_picture(body);
      if (!p) return std::unexpected(p.error());
      return std::move(*p);
    }
    case TileKind::VectorTile: {
      auto tile = mvt::decode_tile_bytes(body);
      if (!tile) return std::unexpected(tile.error());
      return VectorTile{std::move(*tile)};
    }
    case TileKind::Json: {
      nlohmann::json v;
      try {
        v = nlohmann::json::parse(body.begin(), body.end());
      } catch (const nlohmann::json::exception& e) {
        return std::unexpected(fmt::format("not JSON: {}", e.what()));
      }
      return JsonDoc{std::make_shared<const nlohmann::json>(std::move(v))};
    }
  }
  return Empty{};
}

uint64_t tile_cost(const TileData& data) {
  struct Cost {
    uint64_t operator()(const Picture& p) const { return p.pixels.size(); }
    // An estimate of the decoded layers' memory: 48 bytes a property, 8 a vertex.
    uint64_t operator()(const VectorTile& v) const {
      uint64_t cost = 64;
      for (const auto& layer : v.tile.layers)
        for (const auto& f : layer.features) {
          cost += 48 * uint64_t(f.properties.size());
          for (const auto& part : f.parts) cost += 8 * uint64_t(part.size());
        }
      return cost;
    }
    uint64_t operator()(const JsonDoc&) const { return 65'536; }
    uint64_t operator()(const Empty&) const { return 64; }
  };
  return std::visit(Cost{}, data);
}

}  // namespace tolvane::tiles
