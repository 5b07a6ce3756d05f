// PNG writing: rows filtered and deflated in bands of rows on all cores,
// joined into one zlib stream. Bands are fixed by the picture's size, not
// by the number of threads, so a picture always gives the same bytes.
#include "render/png.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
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

// Magnitude of a filtered byte read as signed.
inline std::uint32_t magnitude(std::uint8_t v) { return static_cast<std::uint32_t>(std::abs(int(std::int8_t(v)))); }

std::uint64_t cost_of(const std::uint8_t* v, std::size_t n) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += magnitude(v[i]);
  return sum;
}

// One row with its filter byte in front: of the five filters, the one whose
// bytes, read as signed, have the smallest sum of magnitudes (the usual
// choice of PNG writers). `prev` is the row above, zeros for the first row.
// Each filter is its own straight loop, which the compiler turns into vector
// code.
void filter_row(const std::uint8_t* row, const std::uint8_t* prev, std::size_t n, std::uint8_t* out,
                std::array<std::vector<std::uint8_t>, 5>& trial) {
  constexpr std::size_t bpp = 4;
  for (auto& t : trial) t.resize(n);
  std::uint8_t* sub = trial[1].data();
  std::uint8_t* up = trial[2].data();
  std::uint8_t* avg = trial[3].data();
  std::uint8_t* pae = trial[4].data();
  const std::size_t head = std::min(bpp, n);
  for (std::size_t i = 0; i < head; ++i) {
    sub[i] = row[i];
    avg[i] = std::uint8_t(row[i] - (prev[i] >> 1));
    pae[i] = std::uint8_t(row[i] - prev[i]);  // with a = c = 0 the predictor is b
  }
  for (std::size_t i = head; i < n; ++i) sub[i] = std::uint8_t(row[i] - row[i - bpp]);
  for (std::size_t i = 0; i < n; ++i) up[i] = std::uint8_t(row[i] - prev[i]);
  for (std::size_t i = head; i < n; ++i) avg[i] = std::uint8_t(row[i] - ((row[i - bpp] + prev[i]) >> 1));
  for (std::size_t i = head; i < n; ++i) {
    const int a = row[i - bpp], b = prev[i], c = prev[i - bpp];
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    const int predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
    pae[i] = std::uint8_t(row[i] - predicted);
  }
  const std::uint64_t cost[5] = {cost_of(row, n), cost_of(sub, n), cost_of(up, n), cost_of(avg, n), cost_of(pae, n)};
  int best = 0;
  for (int f = 1; f < 5; ++f)
    if (cost[f] < cost[best]) best = f;
  out[0] = std::uint8_t(best);
  std::memcpy(out + 1, best == 0 ? row : trial[best].data(), n);
}

struct Band {
  std::vector<std::uint8_t> packed;
  uLong adler = 1;
  std::size_t size = 0;  // filtered bytes
  bool ok = true;
};

// Straight-alpha row y into `out` (width x 4 bytes).
using RowSource = std::function<void(std::size_t y, std::uint8_t* out)>;

// One band: its rows filtered and deflated as raw deflate, primed with the
// filtered end of the band before (worked out again here, so bands need
// nothing from each other) so the joined stream compresses as one; every
// band but the last ends on a byte boundary without closing the stream.
void pack_band(Band& band, const RowSource& rows, std::uint32_t width, std::uint32_t height, std::size_t y0,
               std::size_t y1) {
  const std::size_t row_bytes = std::size_t(width) * 4, line = row_bytes + 1;
  const std::size_t lead = y0 == 0 ? 0 : std::min<std::size_t>(y0, (kWindow + line - 1) / line);
  const std::size_t first = y0 - lead;  // first row filtered
  // Straight rows from the one above `first` (filters look one row up).
  const std::size_t top = first == 0 ? 0 : first - 1;
  std::vector<std::uint8_t> straight((y1 - top) * row_bytes);
  for (std::size_t y = top; y < y1; ++y) rows(y, straight.data() + (y - top) * row_bytes);
  std::vector<std::uint8_t> filtered((y1 - first) * line);
  std::array<std::vector<std::uint8_t>, 5> trial;
  const std::vector<std::uint8_t> zeros(first == 0 ? row_bytes : 0, 0);
  for (std::size_t y = first; y < y1; ++y)
    filter_row(straight.data() + (y - top) * row_bytes, y ? straight.data() + (y - 1 - top) * row_bytes : zeros.data(),
               row_bytes, filtered.data() + (y - first) * line, trial);
  straight = {};
  const std::uint8_t* own = filtered.data() + lead * line;
  band.size = (y1 - y0) * line;
  band.adler = adler32(1, own, static_cast<uInt>(band.size));

  z_stream z{};
  if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_FILTERED) != Z_OK) {
    band.ok = false;
    return;
  }
  if (lead) {
    const std::size_t keep = std::min(kWindow, lead * line);
    deflateSetDictionary(&z, own - keep, static_cast<uInt>(keep));
  }
  const bool last = y1 == height;
  band.packed.resize(deflateBound(&z, static_cast<uLong>(band.size)) + 64);
  z.next_in = const_cast<std::uint8_t*>(own);
  z.avail_in = static_cast<uInt>(band.size);
  z.next_out = band.packed.data();
  z.avail_out = static_cast<uInt>(band.packed.size());
  const int r = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
  band.ok = last ? r == Z_STREAM_END : r == Z_OK && z.avail_in == 0;
  band.packed.resize(band.packed.size() - z.avail_out);
  band.packed.shrink_to_fit();
  deflateEnd(&z);
}

std::expected<std::vector<std::uint8_t>, RenderError> encode_rows(std::uint32_t width, std::uint32_t height,
                                                                  const RowSource& rows) {
  const std::size_t bands = (height + kBandRows - 1) / kBandRows;
  std::vector<Band> band(bands);
  try {
    tbb::parallel_for(std::size_t{0}, bands, [&](std::size_t b) {
      pack_band(band[b], rows, width, height, b * kBandRows, std::min<std::size_t>(height, (b + 1) * kBandRows));
    });
  } catch (const std::bad_alloc&) {
    return std::unexpected(RenderError{"PNG encoding failed"});
  }

  std::vector<std::uint8_t> stream{0x78, 0x9C};
  uLong adler = 1;
  for (std::size_t b = 0; b < bands; ++b) {
    if (!band[b].ok) return std::unexpected(RenderError{"PNG encoding failed"});
    stream.insert(stream.end(), band[b].packed.begin(), band[b].packed.end());
    adler = b ? adler32_combine(adler, band[b].adler, static_cast<z_off_t>(band[b].size)) : band[b].adler;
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

}  // namespace

std::expected<std::vector<std::uint8_t>, RenderError> encode_rgba(std::uint32_t width, std::uint32_t height,
                                                                  std::span<const std::uint8_t> rgba) {
  if (width == 0 || height == 0 || width > 0x7FFFFFFF / 4 || height > 0x7FFFFFFF ||
      rgba.size() < std::size_t(width) * height * 4) {
    return std::unexpected(RenderError{"PNG encoding failed: invalid image size"});
  }
  const std::size_t row_bytes = std::size_t(width) * 4;
  return encode_rows(width, height, [&](std::size_t y, std::uint8_t* out) {
    std::memcpy(out, rgba.data() + y * row_bytes, row_bytes);
  });
}

// Rows are demultiplied as each band needs them, never as a whole copy.
std::expected<std::vector<std::uint8_t>, RenderError> encode_pixmap(const Pixmap& pixmap) {
  const std::uint32_t width = pixmap.width(), height = pixmap.height();
  if (width == 0 || height == 0 || width > 0x7FFFFFFF / 4 || height > 0x7FFFFFFF ||
      pixmap.data().size() < std::size_t(width) * height * 4) {
    return std::unexpected(RenderError{"PNG encoding failed: invalid image size"});
  }
  const auto src = pixmap.data();
  const std::size_t row_bytes = std::size_t(width) * 4;
  return encode_rows(width, height, [&](std::size_t y, std::uint8_t* out) {
    const std::uint8_t* in = src.data() + y * row_bytes;
    for (std::size_t i = 0; i < row_bytes; i += 4) {
      const Rgba8 p = demultiply({in[i], in[i + 1], in[i + 2], in[i + 3]});
      out[i] = p.r;
      out[i + 1] = p.g;
      out[i + 2] = p.b;
      out[i + 3] = p.a;
    }
  });
}

}  // namespace tolvane::render::png
