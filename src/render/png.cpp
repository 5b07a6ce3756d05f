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

// Deflates `n` bytes into the band's output, growing it as needed; the
// compressed bytes do not depend on how much room each call has.
bool deflate_into(z_stream& z, std::vector<std::uint8_t>& out, std::size_t& used, const std::uint8_t* in,
                  std::size_t n, int flush) {
  z.next_in = const_cast<std::uint8_t*>(in);
  z.avail_in = static_cast<uInt>(n);
  for (;;) {
    if (used == out.size()) out.resize(std::max<std::size_t>(out.size() * 2, 65536));
    z.next_out = out.data() + used;
    z.avail_out = static_cast<uInt>(out.size() - used);
    const int r = deflate(&z, flush);
    used = out.size() - z.avail_out;
    if (r == Z_STREAM_ERROR) return false;
    if (flush == Z_FINISH) {
      if (r == Z_STREAM_END) return true;
      if (r != Z_OK && r != Z_BUF_ERROR) return false;
      continue;
    }
    if (r != Z_OK && r != Z_BUF_ERROR) return false;
    // Done once the input is taken and, for a flush, the output had room left.
    if (z.avail_in == 0 && z.avail_out != 0) return true;
  }
}

// One band: its rows filtered and deflated as raw deflate, primed with the
// filtered end of the band before (worked out again here, so bands need
// nothing from each other) so the joined stream compresses as one; every
// band but the last ends on a byte boundary without closing the stream.
// Rows go through one at a time, so a band holds two straight rows, one
// filtered row and the priming window, never its whole rows.
void pack_band(Band& band, const RowSource& rows, std::uint32_t width, std::uint32_t height, std::size_t y0,
               std::size_t y1) {
  const std::size_t row_bytes = std::size_t(width) * 4, line = row_bytes + 1;
  const std::size_t lead = y0 == 0 ? 0 : std::min<std::size_t>(y0, (kWindow + line - 1) / line);
  const std::size_t first = y0 - lead;  // first row filtered
  std::vector<std::uint8_t> two(2 * row_bytes, 0);
  std::uint8_t* prev = two.data();  // the row above (zeros above the first row)
  std::uint8_t* cur = two.data() + row_bytes;
  if (first > 0) rows(first - 1, prev);
  std::array<std::vector<std::uint8_t>, 5> trial;
  std::vector<std::uint8_t> primer(lead * line);
  for (std::size_t y = first; y < y0; ++y) {
    rows(y, cur);
    filter_row(cur, prev, row_bytes, primer.data() + (y - first) * line, trial);
    std::swap(prev, cur);
  }
  band.size = (y1 - y0) * line;

  z_stream z{};
  if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_FILTERED) != Z_OK) {
    band.ok = false;
    return;
  }
  if (lead) {
    const std::size_t keep = std::min(kWindow, primer.size());
    deflateSetDictionary(&z, primer.data() + primer.size() - keep, static_cast<uInt>(keep));
  }
  primer = {};
  const bool last = y1 == height;
  std::vector<std::uint8_t> filtered(line);
  std::size_t used = 0;
  for (std::size_t y = y0; y < y1 && band.ok; ++y) {
    rows(y, cur);
    filter_row(cur, prev, row_bytes, filtered.data(), trial);
    std::swap(prev, cur);
    band.adler = adler32(band.adler, filtered.data(), static_cast<uInt>(line));
    const int flush = y + 1 < y1 ? Z_NO_FLUSH : last ? Z_FINISH : Z_SYNC_FLUSH;
    band.ok = deflate_into(z, band.packed, used, filtered.data(), line, flush);
  }
  band.packed.resize(used);
  band.packed.shrink_to_fit();
  deflateEnd(&z);
}

// Bytes [at, at + n) of the zlib stream: the two header bytes, the bands in
// order, then the four Adler-32 bytes.
struct StreamPieces {
  const std::vector<Band>& bands;
  std::array<std::uint8_t, 2> head{0x78, 0x9C};
  std::array<std::uint8_t, 4> tail{};

  std::size_t size() const {
    std::size_t n = head.size() + tail.size();
    for (const auto& b : bands) n += b.packed.size();
    return n;
  }
  // Calls f(pointer, length) for each piece of the range, in order.
  template <class F>
  void each(std::size_t at, std::size_t n, F&& f) const {
    auto take = [&](const std::uint8_t* data, std::size_t len) {
      if (n == 0) return;
      if (at >= len) {
        at -= len;
        return;
      }
      const std::size_t k = std::min(n, len - at);
      f(data + at, k);
      n -= k;
      at = 0;
    };
    take(head.data(), head.size());
    for (const auto& b : bands) take(b.packed.data(), b.packed.size());
    take(tail.data(), tail.size());
  }
};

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

  uLong adler = 1;
  for (std::size_t b = 0; b < bands; ++b) {
    if (!band[b].ok) return std::unexpected(RenderError{"PNG encoding failed"});
    adler = b ? adler32_combine(adler, band[b].adler, static_cast<z_off_t>(band[b].size)) : band[b].adler;
  }
  StreamPieces stream{band};
  for (int i = 0; i < 4; ++i) stream.tail[i] = std::uint8_t(adler >> (24 - 8 * i));
  const std::size_t stream_size = stream.size();
  const std::size_t chunks = (stream_size + kChunk - 1) / kChunk;

  // The file is written straight from the bands into a buffer of its exact size.
  std::vector<std::uint8_t> out;
  out.reserve(8 + 25 + stream_size + 12 * chunks + 12);
  out.insert(out.end(), {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'});
  std::vector<std::uint8_t> ihdr;
  put32(ihdr, width);
  put32(ihdr, height);
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA, deflate, adaptive filters, no interlace
  put_chunk(out, "IHDR", ihdr.data(), ihdr.size());
  for (std::size_t at = 0; at < stream_size; at += kChunk) {
    const std::size_t n = std::min(kChunk, stream_size - at);
    put32(out, static_cast<std::uint32_t>(n));
    const std::size_t start = out.size();
    out.insert(out.end(), {'I', 'D', 'A', 'T'});
    stream.each(at, n, [&](const std::uint8_t* data, std::size_t len) { out.insert(out.end(), data, data + len); });
    put32(out, static_cast<std::uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
  }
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
