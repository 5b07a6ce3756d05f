// The one adapter over zlib's C interface.
#include "render/zlib_codec.hpp"

#include <limits>

#include <zlib.h>

namespace tolvane::render::zlib {

struct StreamCompressor::State {
  z_stream zs{};
  bool ok = false;
  std::vector<std::uint8_t> out;
};

StreamCompressor::StreamCompressor(int level) : state_(std::make_unique<State>()) {
  state_->ok = deflateInit(&state_->zs, level) == Z_OK;
}

StreamCompressor::~StreamCompressor() {
  if (state_->ok) deflateEnd(&state_->zs);
}

bool StreamCompressor::write(std::span<const std::uint8_t> piece) {
  State& s = *state_;
  if (!s.ok) return false;
  std::size_t offset = 0;
  while (offset < piece.size()) {
    const std::size_t chunk = std::min<std::size_t>(piece.size() - offset, 1u << 30);
    s.zs.next_in = const_cast<Bytef*>(piece.data() + offset);
    s.zs.avail_in = static_cast<uInt>(chunk);
    while (s.zs.avail_in > 0) {
      std::uint8_t buf[16384];
      s.zs.next_out = buf;
      s.zs.avail_out = sizeof buf;
      if (deflate(&s.zs, Z_NO_FLUSH) == Z_STREAM_ERROR) {
        s.ok = false;
        return false;
      }
      s.out.insert(s.out.end(), buf, buf + (sizeof buf - s.zs.avail_out));
      if (s.zs.avail_out != 0 && s.zs.avail_in != 0) {
        s.ok = false;
        return false;
      }
    }
    offset += chunk;
  }
  return true;
}

std::expected<std::vector<std::uint8_t>, RenderError> StreamCompressor::finish() {
  State& s = *state_;
  if (!s.ok) return std::unexpected(RenderError{"compression failed"});
  s.zs.next_in = nullptr;
  s.zs.avail_in = 0;
  for (;;) {
    std::uint8_t buf[16384];
    s.zs.next_out = buf;
    s.zs.avail_out = sizeof buf;
    const int rc = deflate(&s.zs, Z_FINISH);
    s.out.insert(s.out.end(), buf, buf + (sizeof buf - s.zs.avail_out));
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      s.ok = false;
      return std::unexpected(RenderError{"compression failed"});
    }
  }
  deflateEnd(&s.zs);
  s.ok = false;
  return std::move(s.out);
}

std::expected<std::vector<std::uint8_t>, RenderError> compress(std::span<const std::uint8_t> data, int level) {
  StreamCompressor c(level);
  if (!c.write(data)) return std::unexpected(RenderError{"compression failed"});
  return c.finish();
}

std::expected<std::vector<std::uint8_t>, RenderError> inflate(std::span<const std::uint8_t> data,
                                                              std::size_t max_size) {
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return std::unexpected(RenderError{"decompression failed"});
  std::vector<std::uint8_t> out;
  std::size_t offset = 0;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    if (zs.avail_in == 0 && offset < data.size()) {
      const std::size_t chunk = std::min<std::size_t>(data.size() - offset, 1u << 30);
      zs.next_in = const_cast<Bytef*>(data.data() + offset);
      zs.avail_in = static_cast<uInt>(chunk);
      offset += chunk;
    }
    std::uint8_t buf[16384];
    zs.next_out = buf;
    zs.avail_out = sizeof buf;
    rc = ::inflate(&zs, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) {
      inflateEnd(&zs);
      return std::unexpected(RenderError{"corrupt compressed data"});
    }
    const std::size_t got = sizeof buf - zs.avail_out;
    if (out.size() + got > max_size) {
      inflateEnd(&zs);
      return std::unexpected(RenderError{"decompressed data too large"});
    }
    out.insert(out.end(), buf, buf + got);
    if (rc == Z_OK && got == 0 && zs.avail_in == 0 && offset >= data.size()) {
      inflateEnd(&zs);
      return std::unexpected(RenderError{"truncated compressed data"});
    }
  }
  inflateEnd(&zs);
  return out;
}

}  // namespace tolvane::render::zlib
