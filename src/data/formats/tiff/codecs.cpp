#include "data/formats/tiff/codecs.hpp"

#include <zlib.h>
#include <zstd.h>

#include <cstring>
#include <memory>

namespace tolvane::data::tiff {

std::expected<std::vector<uint8_t>, std::string> inflate_bytes(std::span<const uint8_t> in, size_t limit) {
  std::vector<uint8_t> out(limit);
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return std::unexpected(std::string("deflate: can't start"));
  size_t in_pos = 0, out_pos = 0;
  int rc = Z_OK;
  while (rc == Z_OK && out_pos < limit) {
    uInt in_step = static_cast<uInt>(std::min<size_t>(in.size() - in_pos, 1u << 30));
    uInt out_step = static_cast<uInt>(std::min<size_t>(limit - out_pos, 1u << 30));
    z.next_in = const_cast<Bytef*>(in.data() + in_pos);
    z.avail_in = in_step;
    z.next_out = out.data() + out_pos;
    z.avail_out = out_step;
    rc = inflate(&z, Z_NO_FLUSH);
    in_pos += in_step - z.avail_in;
    out_pos += out_step - z.avail_out;
    if (rc == Z_BUF_ERROR && z.avail_in == 0) break;  // input ran out
  }
  inflateEnd(&z);
  if (rc == Z_DATA_ERROR || rc == Z_MEM_ERROR || rc == Z_NEED_DICT || rc == Z_STREAM_ERROR)
    return std::unexpected(std::string("deflate data is damaged"));
  out.resize(out_pos);
  return out;
}

std::expected<std::vector<uint8_t>, std::string> zstd_bytes(std::span<const uint8_t> in, size_t limit) {
  std::vector<uint8_t> out(limit);
  ZSTD_DCtx* ctx = ZSTD_createDCtx();
  if (!ctx) return std::unexpected(std::string("Zstandard: can't start"));
  ZSTD_inBuffer ib{in.data(), in.size(), 0};
  ZSTD_outBuffer ob{out.data(), out.size(), 0};
  size_t rc = 1;
  while (ib.pos < ib.size && ob.pos < ob.size) {
    rc = ZSTD_decompressStream(ctx, &ob, &ib);
    if (ZSTD_isError(rc)) break;
    if (rc == 0) {
      if (ib.pos >= ib.size) break;
      continue;  // a next frame may follow
    }
  }
  ZSTD_freeDCtx(ctx);
  if (ZSTD_isError(rc)) return std::unexpected(std::string("Zstandard data is damaged"));
  out.resize(ob.pos);
  return out;
}

std::expected<std::vector<uint8_t>, std::string> packbits_bytes(std::span<const uint8_t> in, size_t limit) {
  std::vector<uint8_t> out;
  out.reserve(limit);
  size_t i = 0;
  while (i < in.size() && out.size() < limit) {
    auto n = static_cast<int8_t>(in[i++]);
    if (n >= 0) {
      size_t len = static_cast<size_t>(n) + 1;
      if (i + len > in.size()) return std::unexpected(std::string("PackBits data is cut short"));
      len = std::min(len, limit - out.size());
      out.insert(out.end(), in.begin() + static_cast<ptrdiff_t>(i), in.begin() + static_cast<ptrdiff_t>(i + len));
      i += static_cast<size_t>(n) + 1;
    } else if (n != -128) {
      if (i >= in.size()) return std::unexpected(std::string("PackBits data is cut short"));
      size_t len = std::min<size_t>(static_cast<size_t>(1 - n), limit - out.size());
      out.insert(out.end(), len, in[i++]);
    }
  }
  return out;
}

namespace {

// TIFF LZW: MSB-first codes, 9 to 12 bits, the width growing one code early.
struct Lzw {
  static constexpr int kClear = 256, kEnd = 257;
  uint16_t prefix[4096];
  uint8_t suffix[4096];
  uint8_t first[4096];
  uint16_t length[4096];

  // Returns false on a bad code.
  bool run(std::span<const uint8_t> in, size_t limit, std::vector<uint8_t>& out) {
    for (int i = 0; i < 256; ++i) {
      prefix[i] = 0;
      suffix[i] = first[i] = static_cast<uint8_t>(i);
      length[i] = 1;
    }
    int next = 258, width = 9, old = -1;
    uint64_t bitbuf = 0;
    int bits = 0;
    size_t pos = 0;
    uint8_t stack[4096];
    while (out.size() < limit) {
      while (bits < width && pos < in.size()) {
        bitbuf = (bitbuf << 8) | in[pos++];
        bits += 8;
      }
      if (bits < width) return true;  // input ended without the end code
      int code = static_cast<int>((bitbuf >> (bits - width)) & ((1u << width) - 1));
      bits -= width;
      if (code == kClear) {
        next = 258;
        width = 9;
        old = -1;
        continue;
      }
      if (code == kEnd) return true;
      if (old < 0) {
        if (code > 255) return false;
        out.push_back(static_cast<uint8_t>(code));
        old = code;
        continue;
      }
      int emit = code;
      uint8_t tail = 0;
      if (code < next) {
        tail = first[code];
      } else if (code == next) {
        tail = first[old];
      } else {
        return false;
      }
      if (next < 4096) {
        prefix[next] = static_cast<uint16_t>(old);
        suffix[next] = tail;
        first[next] = first[old];
        length[next] = static_cast<uint16_t>(length[old] + 1);
        ++next;
      }
      // Emit the string of `emit`.
      int n = 0;
      int c = emit;
      while (c > 255 && n < 4095) {
        stack[n++] = suffix[c];
        c = prefix[c];
      }
      stack[n++] = static_cast<uint8_t>(c);
      for (int k = n - 1; k >= 0 && out.size() < limit; --k) out.push_back(stack[k]);
      old = code;
      if (next + 1 >= (1 << width) && width < 12) ++width;
    }
    return true;
  }
};

}  // namespace

std::expected<std::vector<uint8_t>, std::string> lzw_bytes(std::span<const uint8_t> in, size_t limit) {
  std::vector<uint8_t> out;
  out.reserve(limit);
  auto lzw = std::make_unique<Lzw>();
  if (!lzw->run(in, limit, out)) return std::unexpected(std::string("LZW data holds a bad code"));
  return out;
}

std::vector<uint8_t> lzw_decode_lenient(std::span<const uint8_t> in, size_t limit) {
  std::vector<uint8_t> out;
  if (limit == 0) return out;
  out.reserve(limit);
  auto lzw = std::make_unique<Lzw>();
  (void)lzw->run(in, limit, out);
  return out;
}

void undo_horizontal_predictor(std::span<uint8_t> data, size_t row_bytes, int spp, int bps) {
  if (row_bytes == 0) return;
  size_t stride = static_cast<size_t>(spp) * bps;
  for (size_t r = 0; r + row_bytes <= data.size(); r += row_bytes) {
    uint8_t* row = data.data() + r;
    switch (bps) {
      case 1:
        for (size_t i = stride; i < row_bytes; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - stride]);
        break;
      case 2:
        for (size_t i = stride; i + 2 <= row_bytes; i += 2) {
          uint16_t a, b;
          std::memcpy(&a, row + i - stride, 2);
          std::memcpy(&b, row + i, 2);
          b = static_cast<uint16_t>(a + b);
          std::memcpy(row + i, &b, 2);
        }
        break;
      case 4:
        for (size_t i = stride; i + 4 <= row_bytes; i += 4) {
          uint32_t a, b;
          std::memcpy(&a, row + i - stride, 4);
          std::memcpy(&b, row + i, 4);
          b += a;
          std::memcpy(row + i, &b, 4);
        }
        break;
      case 8:
        for (size_t i = stride; i + 8 <= row_bytes; i += 8) {
          uint64_t a, b;
          std::memcpy(&a, row + i - stride, 8);
          std::memcpy(&b, row + i, 8);
          b += a;
          std::memcpy(row + i, &b, 8);
        }
        break;
      default:
        break;
    }
  }
}

void undo_float_predictor(std::span<uint8_t> data, size_t row_bytes, int spp, int bps, bool le_host) {
  if (row_bytes == 0 || bps <= 0) return;
  std::vector<uint8_t> tmp(row_bytes);
  size_t s = static_cast<size_t>(spp);
  for (size_t r = 0; r + row_bytes <= data.size(); r += row_bytes) {
    uint8_t* row = data.data() + r;
    for (size_t i = s; i < row_bytes; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - s]);
    std::memcpy(tmp.data(), row, row_bytes);
    size_t n = row_bytes / bps;
    for (size_t k = 0; k < n; ++k) {
      for (int b = 0; b < bps; ++b) {
        // Byte plane b holds the b-th most significant byte of each sample.
        uint8_t v = tmp[b * n + k];
        size_t dst = le_host ? k * bps + (bps - 1 - b) : k * bps + b;
        row[dst] = v;
      }
    }
  }
}

std::vector<uint8_t> deflate_bytes(std::span<const uint8_t> in, int level) {
  uLongf cap = compressBound(static_cast<uLong>(in.size()));
  std::vector<uint8_t> out(cap);
  if (compress2(out.data(), &cap, in.data(), static_cast<uLong>(in.size()), level) != Z_OK) return {};
  out.resize(cap);
  return out;
}

}  // namespace tolvane::data::tiff
