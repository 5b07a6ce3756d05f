// gzip and zlib unwrapping of vector tiles, with a 32 MiB output cap. Failures
// name the inflater's status the way tile errors have always named them.
#include <zlib.h>

#include <fmt/format.h>

#include "tiles/vector/mvt.hpp"

namespace tolvane::tiles::mvt {
namespace {

using Bytes = std::vector<uint8_t>;

// raw = true: a bare deflate stream; false: a zlib stream with its Adler-32.
std::expected<Bytes, std::string> inflate_stream(std::span<const uint8_t> in, bool raw, const char* label) {
  z_stream z{};
  if (inflateInit2(&z, raw ? -15 : 15) != Z_OK) return std::unexpected(fmt::format("{}: BadParam", label));
  Bytes out;
  const uint8_t* next = in.data();
  size_t left = in.size();
  uint8_t buf[65536];
  int r = Z_OK;
  const char* status = nullptr;
  for (;;) {
    if (z.avail_in == 0 && left > 0) {
      uInt chunk = uInt(std::min<size_t>(left, 1u << 30));
      z.next_in = const_cast<Bytef*>(next);
      z.avail_in = chunk;
      next += chunk;
      left -= chunk;
    }
    z.next_out = buf;
    z.avail_out = sizeof buf;
    r = inflate(&z, Z_NO_FLUSH);
    size_t produced = sizeof buf - z.avail_out;
    if (out.size() + produced > kInflateCap) {
      status = "HasMoreOutput";
      break;
    }
    out.insert(out.end(), buf, buf + produced);
    if (r == Z_STREAM_END) break;
    if (r == Z_DATA_ERROR) {
      status = (z.msg && std::string_view(z.msg) == "incorrect data check") ? "Adler32Mismatch" : "Failed";
      break;
    }
    if (r == Z_MEM_ERROR || r == Z_STREAM_ERROR || r == Z_NEED_DICT) {
      status = r == Z_NEED_DICT ? "Failed" : "BadParam";
      break;
    }
    if (r == Z_BUF_ERROR || (produced == 0 && z.avail_in == 0 && left == 0)) {
      status = "FailedCannotMakeProgress";
      break;
    }
  }
  inflateEnd(&z);
  if (status) return std::unexpected(fmt::format("{}: {}", label, status));
  return out;
}

bool is_zlib(std::span<const uint8_t> b) {
  return b.size() >= 2 && (b[0] & 0x8F) == 0x08 && ((unsigned(b[0]) << 8) | b[1]) % 31 == 0;
}

bool is_gzip(std::span<const uint8_t> b) { return b.size() >= 2 && b[0] == 0x1F && b[1] == 0x8B; }

}  // namespace

std::expected<Bytes, std::string> gunzip(std::span<const uint8_t> in) {
  if (in.size() < 3 || in[2] != 8) return std::unexpected(std::string("unsupported gzip compression method"));
  const std::string truncated = "truncated gzip header";
  if (in.size() == 3) return std::unexpected(truncated);
  uint8_t flags = in[3];
  size_t header = 10;
  if (flags & 0x04) {
    if (in.size() <= 11) return std::unexpected(truncated);
    header = 12 + (size_t(in[10]) | (size_t(in[11]) << 8));
  }
  for (uint8_t flag : {uint8_t(0x08), uint8_t(0x10)}) {
    if (!(flags & flag)) continue;
    size_t i = header;
    while (i < in.size() && in[i] != 0) ++i;
    if (i >= in.size()) return std::unexpected(truncated);
    header = i + 1;
  }
  if (flags & 0x02) header += 2;
  if (header > in.size()) return std::unexpected(truncated);
  return inflate_stream(in.subspan(header), true, "gzip");
}

std::expected<Bytes, std::string> decompress_tile(std::span<const uint8_t> in) {
  if (is_gzip(in)) return gunzip(in);
  if (is_zlib(in)) return inflate_stream(in, false, "zlib");
  return Bytes(in.begin(), in.end());
}

std::expected<Tile, std::string> decode_tile_bytes(std::span<const uint8_t> in) {
  if (!is_gzip(in) && !is_zlib(in)) return decode_tile(in);
  auto plain = decompress_tile(in);
  if (!plain) return std::unexpected(plain.error());
  return decode_tile(*plain);
}

}  // namespace tolvane::tiles::mvt
