#include "data/formats/parquet/codec.hpp"

#include <cstring>

#include <brotli/decode.h>
#include <fmt/format.h>
#include <lz4.h>
#include <snappy.h>
#include <zlib.h>
#include <zstd.h>

namespace tolvane::data::parquet {
namespace {

std::expected<std::vector<uint8_t>, std::string> inflate_gzip(std::span<const uint8_t> in, size_t size) {
  std::vector<uint8_t> out(size);
  z_stream z{};
  if (inflateInit2(&z, 15 + 32) != Z_OK) return std::unexpected(std::string("gzip can't start"));
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = uInt(in.size());
  z.next_out = out.data();
  z.avail_out = uInt(size);
  int rc = inflate(&z, Z_FINISH);
  size_t made = size - z.avail_out;
  inflateEnd(&z);
  if (rc != Z_STREAM_END || made != size) return std::unexpected(std::string("a gzip page can't be decompressed"));
  return out;
}

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

std::expected<std::vector<uint8_t>, std::string> lz4_block(std::span<const uint8_t> in, size_t size) {
  std::vector<uint8_t> out(size);
  int n = LZ4_decompress_safe(reinterpret_cast<const char*>(in.data()), reinterpret_cast<char*>(out.data()),
                              int(in.size()), int(size));
  if (n < 0 || size_t(n) != size) return std::unexpected(std::string("an LZ4 page can't be decompressed"));
  return out;
}

// The older LZ4 codec: Hadoop's frames (big-endian sizes before each block)
// when they add up, else one plain block, as older writers made.
std::expected<std::vector<uint8_t>, std::string> lz4_hadoop(std::span<const uint8_t> in, size_t size) {
  std::vector<uint8_t> out;
  out.reserve(size);
  size_t pos = 0;
  bool framed = true;
  while (pos < in.size()) {
    if (in.size() - pos < 8) {
      framed = false;
      break;
    }
    uint32_t raw = be32(&in[pos]), packed = be32(&in[pos + 4]);
    pos += 8;
    if (packed > in.size() - pos || raw > size - out.size()) {
      framed = false;
      break;
    }
    auto block = lz4_block(in.subspan(pos, packed), raw);
    if (!block) {
      framed = false;
      break;
    }
    out.insert(out.end(), block->begin(), block->end());
    pos += packed;
  }
  if (framed && out.size() == size) return out;
  return lz4_block(in, size);
}

}  // namespace

std::expected<std::vector<uint8_t>, std::string> decompress(Codec codec, std::span<const uint8_t> in, size_t size) {
  if (in.size() > size_t(INT32_MAX) || size > size_t(INT32_MAX))
    return std::unexpected(std::string("a page is too large"));
  switch (codec) {
    case Codec::Uncompressed:
      if (in.size() != size) return std::unexpected(std::string("an uncompressed page's sizes disagree"));
      return std::vector<uint8_t>(in.begin(), in.end());
    case Codec::Snappy: {
      size_t n = 0;
      const char* p = reinterpret_cast<const char*>(in.data());
      if (!snappy::GetUncompressedLength(p, in.size(), &n) || n != size)
        return std::unexpected(std::string("a Snappy page's size disagrees with its header"));
      std::vector<uint8_t> out(size);
      if (!snappy::RawUncompress(p, in.size(), reinterpret_cast<char*>(out.data())))
        return std::unexpected(std::string("a Snappy page can't be decompressed"));
      return out;
    }
    case Codec::Gzip:
      return inflate_gzip(in, size);
    case Codec::Zstd: {
      std::vector<uint8_t> out(size);
      size_t n = ZSTD_decompress(out.data(), size, in.data(), in.size());
      if (ZSTD_isError(n) || n != size) return std::unexpected(std::string("a Zstandard page can't be decompressed"));
      return out;
    }
    case Codec::Brotli: {
      std::vector<uint8_t> out(size);
      size_t n = size;
      if (BrotliDecoderDecompress(in.size(), in.data(), &n, out.data()) != BROTLI_DECODER_RESULT_SUCCESS || n != size)
        return std::unexpected(std::string("a Brotli page can't be decompressed"));
      return out;
    }
    case Codec::Lz4Raw:
      return lz4_block(in, size);
    case Codec::Lz4:
      return lz4_hadoop(in, size);
    case Codec::Lzo:
      return std::unexpected(std::string("LZO-compressed pages aren't read"));
  }
  return std::unexpected(fmt::format("compression {} is unknown", int(codec)));
}

std::vector<uint8_t> snappy_compress(std::span<const uint8_t> in) {
  std::vector<uint8_t> out(snappy::MaxCompressedLength(in.size()));
  size_t n = 0;
  snappy::RawCompress(reinterpret_cast<const char*>(in.data()), in.size(), reinterpret_cast<char*>(out.data()), &n);
  out.resize(n);
  return out;
}

}  // namespace tolvane::data::parquet
