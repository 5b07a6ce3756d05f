#include "tiles/pmtiles/ranges.hpp"

#include <brotli/decode.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>
#include <zlib.h>
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <cerrno>
#include <cstring>

#include "data/text.hpp"
#include "data/utf8.hpp"

namespace tolvane::tiles::pmtiles {
namespace {

constexpr uint64_t kInflateCap = 33'554'432;
constexpr uint64_t kSectionCap = 67'108'864;

bool has_control(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    auto d = data::utf8::decode(s, i);
    if (d.cp < 0x20 || (d.cp >= 0x7F && d.cp <= 0x9F)) return true;
    i += d.len;
  }
  return false;
}

std::string_view without_file_scheme(std::string_view a) {
  if (a.size() >= 7 && a.starts_with("file://")) return a.substr(7);
  return a;
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::expected<Bytes, std::string> brotli(std::span<const uint8_t> in) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return std::unexpected(std::string("Brotli: out of memory"));
  Bytes out;
  size_t avail_in = in.size();
  const uint8_t* next_in = in.data();
  uint8_t buf[4096];
  BrotliDecoderResult r;
  do {
    size_t avail_out = sizeof buf;
    uint8_t* next_out = buf;
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.insert(out.end(), buf, next_out);
    if (out.size() > kSectionCap) {
      BrotliDecoderDestroyInstance(st);
      return std::unexpected(std::string("Brotli: too large once decompressed"));
    }
  } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  std::string error;
  if (r == BROTLI_DECODER_RESULT_ERROR)
    error = fmt::format("Brotli: {}", BrotliDecoderErrorString(BrotliDecoderGetErrorCode(st)));
  else if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT)
    error = "Brotli: the stream ends early";
  BrotliDecoderDestroyInstance(st);
  if (!error.empty()) return std::unexpected(error);
  return out;
}

std::expected<Bytes, std::string> zstd(std::span<const uint8_t> in) {
  Bytes out;
  ZSTD_DCtx* ctx = ZSTD_createDCtx();
  if (!ctx) return std::unexpected(std::string("Zstandard: out of memory"));
  ZSTD_DCtx_setParameter(ctx, ZSTD_d_windowLogMax, 25);
  size_t pos = 0;
  std::string error;
  while (pos < in.size()) {
    size_t left = in.size() - pos;
    if (left >= 4) {
      uint32_t magic;
      std::memcpy(&magic, in.data() + pos, 4);
      if ((magic & ~0xFu) == 0x184D2A50u) {
        if (left < 8) {
          error = "Zstandard: a cut frame";
          break;
        }
        uint32_t size;
        std::memcpy(&size, in.data() + pos + 4, 4);
        if (left < 8ull + size) {
          error = "Zstandard: a cut frame";
          break;
        }
        pos += 8ull + size;
        continue;
      }
    }
    ZSTD_DCtx_reset(ctx, ZSTD_reset_session_only);
    ZSTD_inBuffer ib{in.data() + pos, left, 0};
    uint8_t buf[65536];
    size_t r = 1;
    while (r != 0) {
      ZSTD_outBuffer ob{buf, sizeof buf, 0};
      r = ZSTD_decompressStream(ctx, &ob, &ib);
      if (ZSTD_isError(r)) {
        error = fmt::format("Zstandard: {}", ZSTD_getErrorName(r));
        break;
      }
      out.insert(out.end(), buf, buf + ob.pos);
      if (out.size() > kSectionCap) {
        error = "Zstandard: too large once decompressed";
        break;
      }
      if (r != 0 && ib.pos == ib.size && ob.pos < ob.size) {
        error = "Zstandard: a cut frame";
        break;
      }
    }
    if (!error.empty()) break;
    pos += ib.pos;
  }
  ZSTD_freeDCtx(ctx);
  if (!error.empty()) return std::unexpected(error);
  return out;
}

}  // namespace

bool is_local_address(std::string_view a) {
  if (a.starts_with("tolvane-s3:")) return false;
  auto starts = [&](std::string_view p) { return a.size() >= p.size() && data::text::iequals_ascii(a.substr(0, p.size()), p); };
  return !(starts("http://") || starts("https://") || starts("s3://"));
}

std::expected<void, std::string> check_local_path(std::string_view address) {
  bool had_scheme = address.size() >= 7 && address.starts_with("file://");
  std::string_view p = without_file_scheme(address);
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  bool full = had_scheme ? p.starts_with('/') : (p.starts_with('/') || (p.size() >= 2 && letter(p[0]) && p[1] == ':'));
  bool share = p.starts_with("\\\\") || p.starts_with("//");
  if (!full || share || has_control(p) || p.size() > 4096)
    return std::unexpected(fmt::format("'{}': a PMTiles file is given by its full path on this computer", p));
  if (p.size() < 8 || !data::text::iequals_ascii(p.substr(p.size() - 8), ".pmtiles"))
    return std::unexpected(fmt::format("'{}' isn't a .pmtiles file", p));
  return {};
}

std::expected<Bytes, std::string> read_local_range(std::string_view path_in, uint64_t offset, uint64_t length) {
  std::string path(without_file_scheme(path_in));
  Fd f;
  f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (f.fd < 0) return std::unexpected(fmt::format("{}: {}", path, std::strerror(errno)));
  Bytes out;
  out.reserve(std::min<uint64_t>(length, 16'777'216));
  uint8_t buf[65536];
  while (out.size() < length) {
    size_t want = size_t(std::min<uint64_t>(sizeof buf, length - out.size()));
    ssize_t n = ::pread(f.fd, buf, want, off_t(offset + out.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(fmt::format("{}: {}", path, std::strerror(errno)));
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

std::expected<Bytes, std::string> maybe_gunzip(std::span<const uint8_t> in) {
  bool gzip = in.size() >= 2 && in[0] == 0x1F && in[1] == 0x8B;
  bool zlib_header = in.size() >= 2 && (in[0] & 0x0F) == 8 && (in[0] >> 4) <= 7 && ((in[0] << 8) | in[1]) % 31 == 0;
  if (!gzip && !zlib_header) return Bytes(in.begin(), in.end());
  z_stream z{};
  if (inflateInit2(&z, gzip ? 15 + 16 : 15) != Z_OK) return std::unexpected(std::string("gzip: out of memory"));
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = uInt(std::min<size_t>(in.size(), UINT32_MAX));
  Bytes out;
  uint8_t buf[65536];
  int r;
  do {
    z.next_out = buf;
    z.avail_out = sizeof buf;
    r = inflate(&z, Z_NO_FLUSH);
    if (r != Z_OK && r != Z_STREAM_END) {
      std::string msg = fmt::format("gzip: {}", z.msg ? z.msg : (r == Z_BUF_ERROR ? "the stream ends early" : "bad data"));
      inflateEnd(&z);
      return std::unexpected(msg);
    }
    out.insert(out.end(), buf, buf + (sizeof buf - z.avail_out));
    if (out.size() > kInflateCap) {
      inflateEnd(&z);
      return std::unexpected(std::string("gzip: too large once decompressed"));
    }
  } while (r != Z_STREAM_END);
  inflateEnd(&z);
  return out;
}

std::expected<Bytes, std::string> decompress(Compression c, std::span<const uint8_t> bytes) {
  switch (c) {
    case Compression::None:
      return Bytes(bytes.begin(), bytes.end());
    case Compression::Gzip:
      return maybe_gunzip(bytes);
    case Compression::Brotli:
      return brotli(bytes);
    case Compression::Zstd:
      return zstd(bytes);
  }
  return Bytes(bytes.begin(), bytes.end());
}

}  // namespace tolvane::tiles::pmtiles
