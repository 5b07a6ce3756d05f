#include "data/formats/tiff/decode.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>
#include <tuple>

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "data/formats/tiff/codecs.hpp"
#include "data/formats/tiff/jpeg.hpp"
#include "data/formats/tiff/lerc_webp.hpp"
#include "data/raster/cells.hpp"
#include "data/text.hpp"

namespace tolvane::data::tiff {

namespace {

DataError fail(std::string reason) { return DataError::message("GeoTIFF: " + std::move(reason)); }

int bps_of(const ImageInfo& in) { return in.bytes_per_sample(); }

uint64_t ceil_div(uint64_t a, uint64_t b) { return b == 0 ? 0 : (a + b - 1) / b; }

}  // namespace

const char* sample_type_word(SampleKind k) {
  switch (k) {
    case SampleKind::U8: return "UInt8";
    case SampleKind::U16: return "UInt16";
    case SampleKind::U32: return "UInt32";
    case SampleKind::U64: return "UInt64";
    case SampleKind::F16: return "Float16";
    case SampleKind::F32: return "Float32";
    case SampleKind::F64: return "Float64";
    case SampleKind::I8: return "Int8";
    case SampleKind::I16: return "Int16";
    case SampleKind::I32: return "Int32";
    case SampleKind::I64: return "Int64";
  }
  return "Float32";
}

float half_to_float(uint16_t h) {
  uint32_t sign = (h >> 15) & 1, exp = (h >> 10) & 0x1F, mant = h & 0x3FF;
  float v;
  if (exp == 0) {
    v = std::ldexp(static_cast<float>(mant), -24);
  } else if (exp == 31) {
    v = mant ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
  } else {
    v = std::ldexp(static_cast<float>(mant | 0x400), static_cast<int>(exp) - 25);
  }
  return sign ? -v : v;
}

std::expected<ImageInfo, DataError> image_info(const TiffFile& file, size_t index) {
  if (index >= file.directories().size()) return std::unexpected(fail("the file has no such image"));
  const Directory& d = file.directories()[index];
  ImageInfo in;
  in.directory = index;
  auto w = file.get_uint(d, 256), h = file.get_uint(d, 257);
  if (!w || !h) return std::unexpected(fail("the image has no width or height"));
  if (*w == 0 || *h == 0 || *w > UINT32_MAX || *h > UINT32_MAX)
    return std::unexpected(fail(fmt::format("an image of {} × {} pixels", *w, *h)));
  in.width = static_cast<uint32_t>(*w);
  in.height = static_cast<uint32_t>(*h);
  auto spp = file.get_uint(d, 277).value_or(1);
  if (spp == 0 || spp > 65535) spp = 1;
  in.samples_per_pixel = static_cast<uint16_t>(spp);
  auto bits = file.get_uints(d, 258).value_or(std::vector<uint64_t>{1});
  if (bits.empty()) bits = {1};
  for (uint64_t b : bits)
    if (b != bits[0]) return std::unexpected(fail("samples of different bit depths aren't supported"));
  if (bits[0] != 1 && bits[0] != 2 && bits[0] != 4 && bits[0] != 8 && bits[0] != 16 && bits[0] != 32 && bits[0] != 64)
    return std::unexpected(fail(fmt::format("{}-bit samples aren't supported", bits[0])));
  in.bits = static_cast<uint16_t>(bits[0]);
  auto fmts = file.get_uints(d, 339);
  in.sample_format = static_cast<uint16_t>(fmts && !fmts->empty() ? (*fmts)[0] : 1);
  switch (in.sample_format) {
    case 1: case 4:
      in.kind = in.bits <= 8 ? SampleKind::U8 : in.bits == 16 ? SampleKind::U16 : in.bits == 32 ? SampleKind::U32 : SampleKind::U64;
      break;
    case 2:
      if (in.bits < 8) return std::unexpected(fail(fmt::format("signed {}-bit samples aren't supported", in.bits)));
      in.kind = in.bits == 8 ? SampleKind::I8 : in.bits == 16 ? SampleKind::I16 : in.bits == 32 ? SampleKind::I32 : SampleKind::I64;
      break;
    case 3:
      if (in.bits <= 8) return std::unexpected(fail(fmt::format("{}-bit floating-point samples aren't supported", in.bits)));
      in.kind = in.bits == 16 ? SampleKind::F16 : in.bits == 32 ? SampleKind::F32 : SampleKind::F64;
      break;
    default:
      return std::unexpected(fail(fmt::format("sample format {} isn't supported", in.sample_format)));
  }
  in.compression = static_cast<uint16_t>(file.get_uint(d, 259).value_or(1));
  in.predictor = static_cast<uint16_t>(file.get_uint(d, 317).value_or(1));
  in.photometric = static_cast<uint16_t>(file.get_uint(d, 262).value_or(1));
  in.planar = file.get_uint(d, 284).value_or(1) == 2 && in.samples_per_pixel > 1;
  in.subfile_type = file.get_uint(d, 254).value_or(0);
  in.tiled = d.has(322);
  if (in.tiled) {
    uint64_t tw = file.get_uint(d, 322).value_or(256), th = file.get_uint(d, 323).value_or(256);
    if (tw == 0 || th == 0 || tw > 65536 || th > 65536)
      return std::unexpected(fail(fmt::format("tiles of {} × {} pixels aren't supported", tw, th)));
    in.chunk_width = static_cast<uint32_t>(tw);
    in.chunk_height = static_cast<uint32_t>(th);
  } else {
    in.chunk_width = in.width;
    uint64_t rps = file.get_uint(d, 278).value_or(in.height);
    in.chunk_height = static_cast<uint32_t>(std::clamp<uint64_t>(rps, 1, in.height));
  }
  in.chunks_across = static_cast<uint32_t>(ceil_div(in.width, in.chunk_width));
  in.chunks_down = static_cast<uint32_t>(ceil_div(in.height, in.chunk_height));
  in.chunks_per_plane = uint64_t{in.chunks_across} * in.chunks_down;
  in.planes = in.planar ? in.samples_per_pixel : 1;
  // Checked before multiplying, so a hostile size can't wrap the count.
  if (in.chunks_per_plane > kMaxValueBytes / 2 / in.planes)
    return std::unexpected(fail(fmt::format("an image of {} × {} chunks is too many to read", in.chunks_per_plane, in.planes)));
  uint64_t needed = in.chunks_per_plane * in.planes;
  // A table entry takes at least 2 bytes, so a file can't list more chunks than this.
  if (needed > kMaxValueBytes / 2)
    return std::unexpected(fail(fmt::format("an image of {} chunks is too many to read", needed)));
  auto offs = file.require_uints(d, in.tiled ? 324 : 273);
  if (!offs) return std::unexpected(offs.error());
  auto counts = file.require_uints(d, in.tiled ? 325 : 279);
  if (!counts) return std::unexpected(counts.error());
  if (offs->size() < needed || counts->size() < needed)
    return std::unexpected(fail(fmt::format("the chunk table holds {} entries where the image needs {}",
                                            std::min(offs->size(), counts->size()), needed)));
  in.offsets = std::move(*offs);
  in.byte_counts = std::move(*counts);
  if (in.chunk_row_bytes() * in.chunk_height > kMaxChunkBytes)
    return std::unexpected(fail("a chunk larger than 256 MiB isn't supported"));
  switch (in.compression) {
    case 1: case 5: case 8: case 32946: case 32773: case 50000: break;
    case 50001:
      if (in.bits != 8 || (in.chunk_samples_per_pixel() != 3 && in.chunk_samples_per_pixel() != 4))
        return std::unexpected(fail("WebP chunks hold 8-bit RGB or RGBA"));
      break;
    case 34887: {
      auto params = file.get_uints(d, 50674);
      in.lerc_extra = static_cast<uint16_t>(params && params->size() >= 2 ? (*params)[1] : 0);
      if (in.lerc_extra > 2) return std::unexpected(fail(fmt::format("LERC inside compression {} isn't supported", in.lerc_extra)));
      if (in.kind == SampleKind::F16 || in.kind == SampleKind::U64 || in.kind == SampleKind::I64)
        return std::unexpected(fail("LERC chunks of this sample type aren't supported"));
      break;
    }
    case 7: {
      if (in.bits != 8) return std::unexpected(fail("JPEG chunks of more than 8 bits aren't supported"));
      const auto& e = d.entries;
      if (auto it = e.find(347); it != e.end()) {
        // An empty tables tag says nothing; each strip then carries its own tables.
        if (it->second.count > 0 && it->second.count <= kMaxValueBytes) {
          std::vector<uint8_t> t(it->second.count);
          if (it->second.inline_value) {
            std::memcpy(t.data(), it->second.inline_bytes, t.size());
          } else if (!file.source().read_exact(it->second.value_field, t)) {
            return std::unexpected(fail("the JPEG tables lie outside the file"));
          }
          in.jpeg_tables = std::move(t);
        }
      }
      break;
    }
    default:
      return std::unexpected(fail(fmt::format("compression {} isn't supported", in.compression)));
  }
  if (in.predictor != 1 && in.predictor != 2 && in.predictor != 3)
    return std::unexpected(fail(fmt::format("predictor {} isn't supported", in.predictor)));
  if (in.bits < 8 && (in.predictor != 1 || (in.compression != 1 && in.compression != 5 && in.compression != 8 &&
                                              in.compression != 32946 && in.compression != 32773 && in.compression != 50000)))
    return std::unexpected(fail(fmt::format("{}-bit samples with predictor {} or compression {} aren't supported",
                                            in.bits, in.predictor, in.compression)));
  if (in.predictor == 3 && in.sample_format != 3)
    return std::unexpected(fail("the floating-point predictor on whole-number samples isn't supported"));
  return in;
}

std::expected<std::vector<uint8_t>, DataError> decode_chunk(const TiffFile& file, const ImageInfo& in,
                                                            uint64_t index) {
  if (index >= in.offsets.size()) return std::unexpected(fail(fmt::format("chunk {} doesn't exist", index)));
  uint64_t c = index % std::max<uint64_t>(in.chunks_per_plane, 1);
  uint64_t first_row = uint64_t{in.chunk_height} * (c / std::max<uint32_t>(in.chunks_across, 1));
  uint64_t data_rows = first_row >= in.height ? 0 : std::min<uint64_t>(in.height - first_row, in.chunk_height);
  uint64_t row_bytes = in.bits < 8 ? in.packed_row_bytes() : in.chunk_row_bytes();
  uint64_t rows = in.tiled ? in.chunk_height : data_rows;
  uint64_t expected = row_bytes * rows;
  uint64_t off = in.offsets[index], count = in.byte_counts[index];
  if (count > kMaxChunkBytes) return std::unexpected(fail(fmt::format("chunk {} is larger than 256 MiB", index)));
  if (auto size = file.source().size(); size && (off > *size || count > *size - off))
    return std::unexpected(fail(fmt::format("chunk {} lies past the end of the file", index)));
  std::vector<uint8_t> raw(count);
  if (auto r = file.source().read_exact(off, raw); !r) return std::unexpected(r.error());

  std::vector<uint8_t> out;
  std::string reason;
  // A chunk never written (sparse files store offset and length 0) holds zeros.
  if (count == 0) out.assign(expected, 0);
  else switch (in.compression) {
    case 1:
      out = std::move(raw);
      if (out.size() > expected) out.resize(expected);
      break;
    case 8: case 32946: {
      auto r = inflate_bytes(raw, expected);
      if (!r) reason = r.error(); else out = std::move(*r);
      break;
    }
    case 50000: {
      auto r = zstd_bytes(raw, expected);
      if (!r) reason = r.error(); else out = std::move(*r);
      break;
    }
    case 32773: {
      auto r = packbits_bytes(raw, expected);
      if (!r) reason = r.error(); else out = std::move(*r);
      break;
    }
    case 5: {
      auto r = lzw_bytes(raw, expected);
      if (r) {
        out = std::move(*r);
      } else {
        // Some writers end a stream with a stray code after the last byte
        // needed; keep what decoded when it fills the rows.
        out = lzw_decode_lenient(raw, expected);
        if (out.size() < row_bytes * data_rows) reason = r.error();
      }
      break;
    }
    case 50001: {
      auto r = webp_decode(raw, in.chunk_width, static_cast<uint32_t>(rows), static_cast<int>(in.chunk_samples_per_pixel()));
      if (!r) reason = r.error(); else out = std::move(*r);
      break;
    }
    case 34887: {
      std::vector<uint8_t> blob;
      if (in.lerc_extra == 0) {
        blob = std::move(raw);
      } else {
        // The LERC blob is at most a little larger than the samples it holds.
        auto r = in.lerc_extra == 1 ? inflate_bytes(raw, std::min<uint64_t>(expected * 2 + 65536, kMaxChunkBytes))
                                    : zstd_bytes(raw, std::min<uint64_t>(expected * 2 + 65536, kMaxChunkBytes));
        if (!r) {
          reason = r.error();
          break;
        }
        blob = std::move(*r);
      }
      unsigned type = 1;
      switch (in.kind) {
        case SampleKind::I8: type = 0; break;
        case SampleKind::U8: type = 1; break;
        case SampleKind::I16: type = 2; break;
        case SampleKind::U16: type = 3; break;
        case SampleKind::I32: type = 4; break;
        case SampleKind::U32: type = 5; break;
        case SampleKind::F32: type = 6; break;
        default: type = 7; break;
      }
      auto r = lerc_decode_chunk(blob, in.chunk_width, static_cast<uint32_t>(rows),
                                 static_cast<int>(in.chunk_samples_per_pixel()), type, static_cast<size_t>(bps_of(in)));
      if (!r) reason = r.error(); else out = std::move(*r);
      // LERC gives samples in host order with no predictor.
      if (!reason.empty()) break;
      if (out.size() < row_bytes * data_rows) break;
      out.resize(expected, 0);
      return out;
    }
    case 7: {
      auto r = jpeg_decode(in.jpeg_tables, raw, in.chunk_width, static_cast<uint32_t>(rows), in.chunk_height,
                           static_cast<int>(in.chunk_samples_per_pixel()), in.photometric == 6);
      if (!r) reason = r.error(); else out = std::move(*r);
      break;
    }
    default:
      reason = fmt::format("compression {} isn't supported", in.compression);
  }
  if (!reason.empty()) return std::unexpected(fail(fmt::format("chunk {}: {}", index, reason)));
  if (out.size() < row_bytes * data_rows)
    return std::unexpected(fail(fmt::format("chunk {} decodes to {} bytes where its rows need {}", index,
                                            out.size(), row_bytes * data_rows)));
  out.resize(expected, 0);
  if (in.bits < 8) {
    // Rows of packed samples, most significant bits first, each row starting on a byte.
    const uint64_t samples = uint64_t{in.chunk_width} * in.chunk_samples_per_pixel();
    const unsigned mask = (1u << in.bits) - 1;
    std::vector<uint8_t> unpacked(samples * rows);
    for (uint64_t r = 0; r < rows; ++r) {
      const uint8_t* src = out.data() + r * row_bytes;
      uint8_t* dst = unpacked.data() + r * samples;
      for (uint64_t i = 0; i < samples; ++i) {
        uint64_t bit = i * in.bits;
        dst[i] = static_cast<uint8_t>((src[bit / 8] >> (8 - in.bits - bit % 8)) & mask);
      }
    }
    return unpacked;
  }
  int bps = in.bytes_per_sample();
  if (in.predictor == 3) {
    // The byte planes give host (little-endian) order whatever the file's order.
    undo_float_predictor(out, row_bytes, static_cast<int>(in.chunk_samples_per_pixel()), bps);
    return out;
  }
  if (!file.header().little_endian && bps > 1) {
    for (size_t i = 0; i + bps <= out.size(); i += bps) std::reverse(out.begin() + i, out.begin() + i + bps);
  }
  if (in.predictor == 2)
    undo_horizontal_predictor(out, row_bytes, static_cast<int>(in.chunk_samples_per_pixel()), bps);
  return out;
}

NodataExact NodataExact::from_double(double v) {
  NodataExact n;
  if (!std::isfinite(v)) return n;
  n.present = true;
  n.real = v;
  if (std::trunc(v) == v && std::abs(v) < 1.7e38) {
    n.is_integer = true;
    n.integer = static_cast<__int128>(v);
  }
  n.f32 = static_cast<float>(v);
  n.f32_finite = std::isfinite(n.f32);
  return n;
}

NodataExact NodataExact::from_text(std::string_view raw) {
  std::string_view t = text::trim(raw);
  NodataExact n;
  // Whole numbers are kept exactly, beyond what a double holds.
  size_t i = 0;
  bool neg = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) neg = t[i++] == '-';
  if (i < t.size() && t.size() - i <= 38 &&
      std::all_of(t.begin() + static_cast<ptrdiff_t>(i), t.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    __int128 v = 0;
    for (; i < t.size(); ++i) v = v * 10 + (t[i] - '0');
    if (neg) v = -v;
    n.present = true;
    n.is_integer = true;
    n.integer = v;
    n.real = static_cast<double>(v);
    n.f32 = static_cast<float>(n.real);
    n.f32_finite = std::isfinite(n.f32);
    return n;
  }
  auto d = text::parse_number(t);
  if (!d) return n;
  n.present = true;
  n.real = *d;
  n.f32 = static_cast<float>(*d);
  n.f32_finite = std::isfinite(n.f32);
  return n;
}

namespace {

template <typename T>
T load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Whether the sample's Float32 form misrepresents it.
template <typename T>
bool inexact_sample(T v, float f, const NodataExact& nd) {
  if constexpr (std::is_floating_point_v<T>) {
    if (std::isnan(v)) return false;
  }
  if (nd.present && nd.f32_finite && f == nd.f32) {
    if constexpr (std::is_floating_point_v<T>) {
      return !(static_cast<double>(v) == nd.real);
    } else {
      if (nd.is_integer) return static_cast<__int128>(v) != nd.integer;
      return !(std::trunc(nd.real) == nd.real && static_cast<double>(v) == nd.real);
    }
  }
  if constexpr (std::is_floating_point_v<T>) {
    return static_cast<double>(f) != static_cast<double>(v);
  } else {
    if (!std::isfinite(f)) return true;
    long double back = static_cast<long double>(f);
    if constexpr (std::is_signed_v<T>) {
      if (back >= 9.2233720368547758e18L) return true;
      return static_cast<__int128>(back) != static_cast<__int128>(v);
    } else {
      if (back >= 1.8446744073709552e19L) return true;
      return static_cast<__int128>(back) != static_cast<__int128>(v);
    }
  }
}

struct Grid {
  const ImageInfo* in;
  uint32_t step;
  uint32_t out_w, out_h;
};

template <typename T, bool Check>
void place_typed(const Grid& g, const uint8_t* data, uint64_t plane, uint64_t c, std::vector<std::vector<float>>& bands,
                 const NodataExact& nd, std::vector<uint64_t>& counts) {
  const ImageInfo& in = *g.in;
  uint64_t first_row = uint64_t{in.chunk_height} * (c / in.chunks_across);
  uint64_t first_col = uint64_t{in.chunk_width} * (c % in.chunks_across);
  uint64_t rows = std::min<uint64_t>(in.height - first_row, in.chunk_height);
  uint64_t cols = std::min<uint64_t>(in.width - first_col, in.chunk_width);
  uint64_t s = in.chunk_samples_per_pixel();
  uint64_t row_bytes = in.chunk_row_bytes();
  size_t band_count = bands.size();
  uint64_t step = g.step;
  uint64_t r0 = ceil_div(first_row, step) * step;
  uint64_t x0 = ceil_div(first_col, step) * step;
  for (uint64_t r = r0; r < first_row + rows; r += step) {
    const uint8_t* row = data + (r - first_row) * row_bytes;
    float* dst_base = nullptr;
    uint64_t out_row = uint64_t{g.out_w} * (r / step);
    for (uint64_t x = x0; x < first_col + cols; x += step) {
      const uint8_t* px = row + (x - first_col) * s * sizeof(T);
      uint64_t out = out_row + x / step;
      for (uint64_t k = 0; k < s; ++k) {
        size_t band = in.planar ? static_cast<size_t>(plane) : static_cast<size_t>(k);
        if (band >= band_count) continue;
        T v = load<T>(px + k * sizeof(T));
        float f;
        if constexpr (std::is_same_v<T, uint16_t>) {
          f = in.kind == SampleKind::F16 ? half_to_float(v) : static_cast<float>(v);
        } else {
          f = static_cast<float>(v);
        }
        dst_base = bands[band].data();
        dst_base[out] = f;
        if constexpr (Check) {
          if (inexact_sample(v, f, nd)) ++counts[band];
        }
      }
    }
  }
}

void place_chunk(const Grid& g, const std::vector<uint8_t>& data, uint64_t plane, uint64_t c,
                 std::vector<std::vector<float>>& bands, const NodataExact& nd, std::vector<uint64_t>& counts) {
  const uint8_t* p = data.data();
  switch (g.in->kind) {
    case SampleKind::U8: place_typed<uint8_t, false>(g, p, plane, c, bands, nd, counts); break;
    case SampleKind::I8: place_typed<int8_t, false>(g, p, plane, c, bands, nd, counts); break;
    case SampleKind::U16: case SampleKind::F16: place_typed<uint16_t, false>(g, p, plane, c, bands, nd, counts); break;
    case SampleKind::I16: place_typed<int16_t, false>(g, p, plane, c, bands, nd, counts); break;
    case SampleKind::F32: place_typed<float, false>(g, p, plane, c, bands, nd, counts); break;
    case SampleKind::U32: place_typed<uint32_t, true>(g, p, plane, c, bands, nd, counts); break;
    case SampleKind::I32: place_typed<int32_t, true>(g, p, plane, c, bands, nd, counts); break;
    case SampleKind::U64: place_typed<uint64_t, true>(g, p, plane, c, bands, nd, counts); break;
    case SampleKind::I64: place_typed<int64_t, true>(g, p, plane, c, bands, nd, counts); break;
    case SampleKind::F64: place_typed<double, true>(g, p, plane, c, bands, nd, counts); break;
  }
}

template <typename T>
void tile_typed(const ImageInfo& in, const uint8_t* data, uint64_t c, const NodataExact& nd, TileCells& out,
                bool& any_mark) {
  uint64_t first_row = uint64_t{in.chunk_height} * (c / in.chunks_across);
  uint64_t first_col = uint64_t{in.chunk_width} * (c % in.chunks_across);
  uint64_t rows = first_row >= in.height ? 0 : std::min<uint64_t>(in.height - first_row, in.chunk_height);
  uint64_t cols = first_col >= in.width ? 0 : std::min<uint64_t>(in.width - first_col, in.chunk_width);
  uint64_t s = in.chunk_samples_per_pixel();
  for (uint64_t r = 0; r < rows; ++r) {
    const uint8_t* row = data + r * in.chunk_row_bytes();
    for (uint64_t x = 0; x < cols; ++x) {
      for (uint64_t k = 0; k < s; ++k) {
        T v = load<T>(row + (x * s + k) * sizeof(T));
        float f;
        if constexpr (std::is_same_v<T, uint16_t>) {
          f = in.kind == SampleKind::F16 ? half_to_float(v) : static_cast<float>(v);
        } else {
          f = static_cast<float>(v);
        }
        size_t cell = static_cast<size_t>(r * in.chunk_width + x);
        if (nd.present && nd.f32_finite && f == nd.f32) f = std::numeric_limits<float>::quiet_NaN();
        out.bands[k][cell] = f;
        if constexpr (!std::is_same_v<T, uint8_t> && !std::is_same_v<T, int8_t> && !std::is_same_v<T, uint16_t> &&
                      !std::is_same_v<T, int16_t> && !std::is_same_v<T, float>) {
          if (inexact_sample(v, static_cast<float>(v), nd)) {
            (*out.masks)[k][cell] = true;
            any_mark = true;
          }
        }
      }
    }
  }
}

}  // namespace

TileCells tile_cells(const ImageInfo& in, const std::vector<uint8_t>& chunk, uint64_t index, const NodataExact& nd) {
  TileCells out;
  uint64_t s = in.chunk_samples_per_pixel();
  size_t n = size_t{in.chunk_width} * in.chunk_height;
  out.bands.assign(s, std::vector<float>(n, std::numeric_limits<float>::quiet_NaN()));
  out.masks.emplace(s, std::vector<bool>(n, false));
  uint64_t c = index % std::max<uint64_t>(in.chunks_per_plane, 1);
  bool any = false;
  const uint8_t* p = chunk.data();
  switch (in.kind) {
    case SampleKind::U8: tile_typed<uint8_t>(in, p, c, nd, out, any); break;
    case SampleKind::I8: tile_typed<int8_t>(in, p, c, nd, out, any); break;
    case SampleKind::U16: case SampleKind::F16: tile_typed<uint16_t>(in, p, c, nd, out, any); break;
    case SampleKind::I16: tile_typed<int16_t>(in, p, c, nd, out, any); break;
    case SampleKind::F32: tile_typed<float>(in, p, c, nd, out, any); break;
    case SampleKind::U32: tile_typed<uint32_t>(in, p, c, nd, out, any); break;
    case SampleKind::I32: tile_typed<int32_t>(in, p, c, nd, out, any); break;
    case SampleKind::U64: tile_typed<uint64_t>(in, p, c, nd, out, any); break;
    case SampleKind::I64: tile_typed<int64_t>(in, p, c, nd, out, any); break;
    case SampleKind::F64: tile_typed<double>(in, p, c, nd, out, any); break;
  }
  if (!any) out.masks.reset();
  return out;
}

std::expected<DecodedBands, DataError> decode_bands(const TiffFile& file, const ImageInfo& in, uint32_t step,
                                                    const NodataExact& nodata, unsigned threads) {
  if (step == 0) step = 1;
  const uint64_t total = in.planes * in.chunks_per_plane;
  auto wanted = [&](uint64_t i) {
    uint64_t c = i % std::max<uint64_t>(in.chunks_per_plane, 1);
    uint64_t first_row = uint64_t{in.chunk_height} * (c / in.chunks_across);
    uint64_t first_col = uint64_t{in.chunk_width} * (c % in.chunks_across);
    uint64_t rows = std::min<uint64_t>(in.height - first_row, in.chunk_height);
    uint64_t cols = std::min<uint64_t>(in.width - first_col, in.chunk_width);
    return ceil_div(first_row, step) * step < first_row + rows && ceil_div(first_col, step) * step < first_col + cols;
  };
  // The rows a chunk decodes to: a tile's full height, a strip's data rows.
  auto decoded_rows = [&](uint64_t i) -> uint64_t {
    if (in.tiled) return in.chunk_height;
    uint64_t c = i % std::max<uint64_t>(in.chunks_per_plane, 1);
    uint64_t first_row = uint64_t{in.chunk_height} * (c / std::max<uint32_t>(in.chunks_across, 1));
    return std::min<uint64_t>(in.height - first_row, in.chunk_height);
  };

  // The chunks to decode, those that name the same stored bytes next to each
  // other: such a run is decoded once and placed at every position.
  // With a no-data value, a chunk never written stays no-data.
  std::vector<uint32_t> order;
  for (uint64_t i = 0; i < total; ++i)
    if (wanted(i) && !(nodata.present && in.byte_counts[i] == 0)) order.push_back(static_cast<uint32_t>(i));
  auto key = [&](uint32_t i) { return std::tuple{in.offsets[i], in.byte_counts[i], decoded_rows(i)}; };
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return key(a) < key(b); });
  auto starts_run = [&](size_t pos) { return pos == 0 || key(order[pos - 1]) != key(order[pos]); };

  // Chunks that share stored bytes cost nothing to decode again, but a table
  // that makes a few kilobytes stand for gigabytes of cells is forged: no
  // compression comes near a million to one.
  {
    const uint64_t row_bytes = in.bits < 8 ? in.packed_row_bytes() : in.chunk_row_bytes();
    uint64_t claimed = 0, stored = 0, chunks = 0, runs = 0;
    for (size_t pos = 0; pos < order.size(); ++pos) {
      uint32_t i = order[pos];
      if (in.byte_counts[i] == 0) continue;
      ++chunks;
      claimed += row_bytes * decoded_rows(i);
      if (starts_run(pos)) {
        ++runs;
        stored += in.byte_counts[i];
      }
    }
    if (runs < chunks && claimed > (uint64_t{256} << 20) && claimed / 1'000'000 > stored)
      return std::unexpected(fail(fmt::format(
          "{} chunks share {} stored bytes that would decode to {} bytes: the file's chunk table is damaged or forged",
          chunks, stored, claimed)));
  }

  DecodedBands out;
  out.width = static_cast<uint32_t>(ceil_div(in.width, step));
  out.height = static_cast<uint32_t>(ceil_div(in.height, step));
  size_t band_count = in.samples_per_pixel;
  for (size_t b = 0; b < band_count; ++b) {
    auto cells = raster::alloc_cells_filled(out.width, out.height, std::numeric_limits<float>::quiet_NaN());
    if (!cells) return std::unexpected(cells.error());
    out.bands.push_back(std::move(*cells));
  }
  out.inexact.assign(band_count, 0);
  out.type_word = sample_type_word(in.kind);
  Grid g{&in, step, out.width, out.height};

  // Decodes the run starting at `pos` and places it at every chunk of the run.
  auto decode_run = [&](size_t pos, std::vector<uint64_t>& counts) -> std::optional<DataError> {
    auto chunk = decode_chunk(file, in, order[pos]);
    if (!chunk) return chunk.error();
    for (size_t p = pos; p < order.size() && (p == pos || !starts_run(p)); ++p) {
      uint64_t i = order[p];
      place_chunk(g, *chunk, i / in.chunks_per_plane, i % in.chunks_per_plane, out.bands, nodata, counts);
    }
    return std::nullopt;
  };

  unsigned hw = threads ? threads : std::thread::hardware_concurrency();
  hw = std::min(hw, 16u);
  if (total < 16 || hw < 2) {
    for (size_t pos = 0; pos < order.size(); ++pos) {
      if (!starts_run(pos)) continue;
      if (auto e = decode_run(pos, out.inexact)) return std::unexpected(*e);
    }
    return out;
  }

  std::atomic<bool> stop{false};
  std::mutex error_mutex, count_mutex;
  std::optional<DataError> first_error;
  tbb::task_arena arena(static_cast<int>(hw));
  arena.execute([&] {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, order.size(), 1), [&](const tbb::blocked_range<size_t>& range) {
      std::vector<uint64_t> local(band_count, 0);
      for (size_t pos = range.begin(); pos != range.end(); ++pos) {
        if (stop.load(std::memory_order_relaxed)) return;
        if (!starts_run(pos)) continue;
        // Chunks cover disjoint cells, so placing needs no lock.
        if (auto e = decode_run(pos, local)) {
          std::lock_guard lock(error_mutex);
          stop = true;
          if (!first_error) first_error = std::move(*e);
          return;
        }
      }
      std::lock_guard lock(count_mutex);
      for (size_t b = 0; b < band_count; ++b) out.inexact[b] += local[b];
    });
  });
  if (first_error) return std::unexpected(*first_error);
  return out;
}

}  // namespace tolvane::data::tiff
