// PNG writing: rows filtered and deflated in bands of rows on all cores,
// joined into one zlib stream. Bands are fixed by the picture's size, not
// by the number of threads, so a picture always gives the same bytes.
#include "render/png.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include <tbb/parallel_for.h>
#include <zlib.h>

namespace tolvane::render::png {
namespace {

constexpr std::uint32_t kBandRows = 32;
constexpr std::size_t kWindow = 32768;
constexpr std::size_t kChunk = std::size_t{1} << 20;

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(std::uint8_t(v >> 24));
  out.push_back(std::uint8_t(v >> 16));
  out.push_back(std::uint8_t(v >> 8));
  out.push_back(std::uint8_t(v));
}

void put_chunk(std::vector<std::uint8_t>& out, const char (&type)[5], const std::uint8_t* data, std::size_t size) {
  put32(out, static_cast<std::uint32_t>(size));
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  if (size) out.insert(out.end(), data, data + size);
  put32(out, static_cast<std::uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
}

int paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// One row with its filter byte in front: of the five filters, the one whose
// bytes, read as signed, have the smallest sum of magnitudes (the usual
// choice of PNG writers).
void filter_row(const std::uint8_t* row, const std::uint8_t* prev, std::size_t n, std::uint8_t* out,
                std::array<std::vector<std::uint8_t>, 5>& trial) {
  constexpr std::size_t bpp = 4;
  std::array<std::uint64_t, 5> cost{};
  for (auto& t : trial) t.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const int x = row[i];
    const int a = i >= bpp ? row[i - bpp] : 0;
    const int b = prev ? prev[i] : 0;
    const int c = prev && i >= bpp ? prev[i - bpp] : 0;
    const std::uint8_t v[5] = {std::uint8_t(x), std::uint8_t(x - a), std::uint8_t(x - b), std::uint8_t(x - ((a + b) >> 1)),
                               std::uint8_t(x - paeth(a, b, c))};
    for (int f = 0; f < 5; ++f) {
      trial[f][i] = v[f];
      cost[f] += v[f] < 128 ? v[f] : 256 - v[f];
    }
  }
  int best = 0;
  for (int f = 1; f < 5; ++f)
    if (cost[f] < cost[best]) best = f;
  out[0] = std::uint8_t(best);
  std::memcpy(out + 1, trial[best].data(), n);
}

struct Band {
  std::vector<std::uint8_t> filtered, packed;
  uLong adler = 1;
  bool ok = true;
};

// Raw deflate of one band, primed with the end of the band before so the
// joined stream compresses as one; every band but the last ends on a byte
// boundary without closing the stream.
bool deflate_band(Band& band, const Band* before, bool last) {
  z_stream z{};
  if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_FILTERED) != Z_OK) return false;
  if (before) {
    const std::size_t keep = std::min(kWindow, before->filtered.size());
    deflateSetDictionary(&z, before->filtered.data() + before->filtered.size() - keep, static_cast<uInt>(keep));
  }
  band.packed.resize(deflateBound(&z, static_cast<uLong>(band.filtered.size())) + 64);
  z.next_in = band.filtered.data();
  z.avail_in = static_cast<uInt>(band.filtered.size());
  z.next_out = band.packed.data();
  z.avail_out = static_cast<uInt>(band.packed.size());
  const int r = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
  const bool ok = last ? r == Z_STREAM_END : r == Z_OK && z.avail_in == 0;
  band.packed.resize(band.packed.size() - z.avail_out);
  deflateEnd(&z);
  return ok;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, RenderError> encode_rgba(std::uint32_t width, std::uint32_t height,
                                                                  std::span<const std::uint8_t> rgba) {
  if (width == 0 || height == 0 || width > 0x7FFFFFFF / 4 || height > 0x7FFFFFFF ||
      rgba.size() < std::size_t(width) * height * 4) {
    return std::unexpected(RenderError{"PNG encoding failed: invalid image size"});
  }
  const std::size_t row_bytes = std::size_t(width) * 4;
  const std::size_t bands = (height + kBandRows - 1) / kBandRows;
  std::vector<Band> band(bands);
  try {
    tbb::parallel_for(std::size_t{0}, bands, [&](std::size_t b) {
      const std::size_t y0 = b * kBandRows, y1 = std::min<std::size_t>(height, y0 + kBandRows);
      Band& out = band[b];
      out.filtered.resize((y1 - y0) * (row_bytes + 1));
      std::array<std::vector<std::uint8_t>, 5> trial;
      for (std::size_t y = y0; y < y1; ++y)
        filter_row(rgba.data() + y * row_bytes, y ? rgba.data() + (y - 1) * row_bytes : nullptr, row_bytes,
                   out.filtered.data() + (y - y0) * (row_bytes + 1), trial);
      out.adler = adler32(1, out.filtered.data(), static_cast<uInt>(out.filtered.size()));
    });
    tbb::parallel_for(std::size_t{0}, bands, [&](std::size_t b) {
      band[b].ok = deflate_band(band[b], b ? &band[b - 1] : nullptr, b + 1 == bands);
    });
  } catch (const std::bad_alloc&) {
    return std::unexpected(RenderError{"PNG encoding failed"});
  }

  std::vector<std::uint8_t> stream{0x78, 0x9C};
  uLong adler = 1;
  for (std::size_t b = 0; b < bands; ++b) {
    if (!band[b].ok) return std::unexpected(RenderError{"PNG encoding failed"});
    stream.insert(stream.end(), band[b].packed.begin(), band[b].packed.end());
    adler = b ? adler32_combine(adler, band[b].adler, static_cast<z_off_t>(band[b].filtered.size())) : band[b].adler;
    band[b] = Band{};
  }
  put32(stream, static_cast<std::uint32_t>(adler));

  std::vector<std::uint8_t> out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<std::uint8_t> ihdr;
  put32(ihdr, width);
  put32(ihdr, height);
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA, deflate, adaptive filters, no interlace
  put_chunk(out, "IHDR", ihdr.data(), ihdr.size());
  for (std::size_t at = 0; at < stream.size(); at += kChunk)
    put_chunk(out, "IDAT", stream.data() + at, std::min(kChunk, stream.size() - at));
  put_chunk(out, "IEND", nullptr, 0);
  return out;
}

std::expected<std::vector<std::uint8_t>, RenderError> encode_pixmap(const Pixmap& pixmap) {
  std::vector<std::uint8_t> straight(pixmap.data().size());
  const auto src = pixmap.data();
  const std::size_t row = std::size_t(pixmap.width()) * 4;
  tbb::parallel_for(std::size_t{0}, std::size_t(pixmap.height()), [&](std::size_t y) {
    for (std::size_t i = y * row; i + 3 < src.size() && i < (y + 1) * row; i += 4) {
      const Rgba8 p = demultiply({src[i], src[i + 1], src[i + 2], src[i + 3]});
      straight[i] = p.r;
      straight[i + 1] = p.g;
      straight[i + 2] = p.b;
      straight[i + 3] = p.a;
    }
  });
  return encode_rgba(pixmap.width(), pixmap.height(), straight);
}

}  // namespace tolvane::render::png
