#include "data/formats/zarr/chunks.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>
#include <lz4.h>
#include <zlib.h>
#include <zstd.h>

#include "data/formats/zarr/metadata.hpp"

namespace tolvane::data::zarr {
namespace {

constexpr uint64_t kZstdReserve = 64ull << 20;

using Bytes = std::vector<uint8_t>;

uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t{p[3]} << 24); }

std::optional<uint64_t> product(std::span<const uint64_t> v) {
  uint64_t n = 1;
  for (uint64_t x : v)
    if (__builtin_mul_overflow(n, x, &n)) return std::nullopt;
  return n;
}

std::expected<Bytes, std::string> lz4_block(std::span<const uint8_t> in, uint64_t size) {
  if (in.size() > static_cast<uint64_t>(std::numeric_limits<int>::max()) ||
      size > static_cast<uint64_t>(std::numeric_limits<int>::max()))
    return std::unexpected(std::string("the block is too large for LZ4"));
  Bytes out(size, 0);
  int got = LZ4_decompress_safe(reinterpret_cast<const char*>(in.data()), reinterpret_cast<char*>(out.data()),
                                static_cast<int>(in.size()), static_cast<int>(size));
  if (got < 0) return std::unexpected(fmt::format("the block is damaged (LZ4 error at byte {})", -got));
  out.resize(std::min<uint64_t>(static_cast<uint64_t>(got), size));
  return out;
}

// One fill item in the given byte order.
Bytes fill_item(const ItemType& item, std::optional<double> fill, bool little_endian) {
  const double v = fill.value_or(0.0);
  const uint64_t w = item.size;
  if (w < 1 || w > 8) return {};
  uint64_t raw = 0;
  switch (item.kind) {
    case ZarrDataType::Kind::Signed: {
      int64_t i = 0;
      if (std::isnan(v)) i = 0;
      else if (v >= 9.2233720368547758e18) i = std::numeric_limits<int64_t>::max();
      else if (v <= -9.2233720368547758e18) i = std::numeric_limits<int64_t>::min();
      else i = static_cast<int64_t>(v);
      raw = static_cast<uint64_t>(i);
      break;
    }
    case ZarrDataType::Kind::Unsigned:
    case ZarrDataType::Kind::Boolean:
      if (std::isnan(v) || v <= 0) raw = 0;
      else if (v >= 1.8446744073709552e19) raw = std::numeric_limits<uint64_t>::max();
      else raw = static_cast<uint64_t>(v);
      break;
    case ZarrDataType::Kind::Float: {
      if (w == 8) {
        std::memcpy(&raw, &v, 8);
      } else {
        const float f = static_cast<float>(v);
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        if (w == 4) {
          raw = bits;
        } else {
          const uint32_t sign = (bits >> 16) & 0x8000u;
          const uint32_t e = (bits >> 23) & 0xffu;
          const uint32_t mant = bits & 0x7fffffu;
          uint32_t h;
          if (std::isnan(f)) h = sign | 0x7e00u;
          else if (e >= 143) h = sign | 0x7c00u;
          else if (e >= 113) h = sign | ((e - 112) << 10) | (mant >> 13);
          else if (e >= 102) h = sign | ((mant | 0x800000u) >> (126 - e));
          else h = sign;
          raw = h;
        }
      }
      break;
    }
  }
  Bytes out(w);
  for (uint64_t i = 0; i < w; ++i) out[i] = static_cast<uint8_t>(raw >> (8 * i));
  if (!little_endian) std::reverse(out.begin(), out.end());
  return out;
}

std::expected<CodecOutput, std::string> decode_shard(const ZarrCodec& step, std::span<const uint8_t> shard,
                                                     std::span<const uint64_t> shape, const ItemType& item,
                                                     std::optional<double> fill) {
  const auto& inner = step.inner_shape;
  if (inner.size() != shape.size() || std::ranges::count(inner, 0u) > 0)
    return std::unexpected(std::string("a shard's chunks don't fit it"));
  const size_t dims = shape.size();
  std::vector<uint64_t> per(dims);
  for (size_t d = 0; d < dims; ++d) per[d] = shape[d] / inner[d];
  auto count = product(per);
  if (!count) return std::unexpected(std::string("a shard too large"));
  const uint64_t n = *count;
  const bool crc = std::ranges::any_of(step.index, [](const ZarrCodec& c) { return c.kind == ZarrCodec::Kind::Crc32c; });
  if (n >= (uint64_t{1} << 60)) return std::unexpected(std::string("a shard's index is cut"));
  const uint64_t index_size = 16 * n + (crc ? 4 : 0);
  if (shard.size() < index_size) return std::unexpected(std::string("a shard's index is cut"));
  std::span<const uint8_t> index_bytes =
      step.index_at_end ? shard.subspan(shard.size() - index_size) : shard.subspan(0, index_size);
  const uint64_t index_shape[2] = {n, 2};
  ItemType index_item{8, ZarrDataType::Kind::Unsigned, true};
  auto index = decode_codecs(step.index, index_bytes, index_shape, index_item, std::nullopt);
  if (!index) return std::unexpected(index.error());
  bool inner_le = item.little_endian;
  for (const auto& c : step.inner)
    if (c.kind == ZarrCodec::Kind::Bytes) {
      inner_le = c.little_endian;
      break;
    }
  auto items = product(shape);
  uint64_t total = 0;
  if (!items || __builtin_mul_overflow(*items, item.size, &total)) return std::unexpected(std::string("a shard too large"));
  if (total > kMaxChunkBytes) return std::unexpected(std::string("a shard too large"));
  const Bytes one = fill_item(item, fill, inner_le);
  Bytes out;
  if (!one.empty()) {
    out.resize(total);
    for (uint64_t i = 0; i + one.size() <= total; i += one.size()) std::memcpy(out.data() + i, one.data(), one.size());
  }
  // C-order strides (in items) of the shard.
  std::vector<uint64_t> stride(dims, 1);
  for (size_t d = dims; d-- > 1;) stride[d - 1] = stride[d] * shape[d];
  const uint64_t row_items = dims ? inner[dims - 1] : 1;
  const uint64_t row_bytes = row_items * item.size;
  auto inner_items = product(inner);
  const uint64_t rows_per_chunk = (inner_items && row_items) ? *inner_items / row_items : 0;
  auto entry = [&](uint64_t i, int k) {
    uint64_t v = 0;
    const uint8_t* p = index->bytes.data() + (i * 2 + k) * 8;
    for (int b = 0; b < 8; ++b) v |= uint64_t{p[index->little_endian ? b : 7 - b]} << (8 * b);
    return v;
  };
  std::vector<uint64_t> pos(dims, 0);  // grid position of inner chunk i
  for (uint64_t i = 0; i < n; ++i) {
    if (i > 0)
      for (size_t d = dims; d-- > 0;) {
        if (++pos[d] < per[d]) break;
        pos[d] = 0;
      }
    const uint64_t off = entry(i, 0), len = entry(i, 1);
    if (off == UINT64_MAX && len == UINT64_MAX) continue;
    uint64_t end;
    if (__builtin_add_overflow(off, len, &end) || end > shard.size())
      return std::unexpected(std::string("a shard's chunk lies outside it"));
    auto dec = decode_codecs(step.inner, shard.subspan(off, len), inner, item, fill);
    if (!dec) return std::unexpected(dec.error());
    std::vector<uint64_t> within(dims, 0);  // row position inside the inner chunk (last dimension 0)
    for (uint64_t r = 0; r < rows_per_chunk; ++r) {
      if (r > 0)
        for (size_t d = dims - 1; d-- > 0;) {
          if (++within[d] < inner[d]) break;
          within[d] = 0;
        }
      uint64_t dst = 0;
      for (size_t d = 0; d < dims; ++d) dst += (pos[d] * inner[d] + within[d]) * stride[d];
      const uint64_t src = r * row_bytes;
      const uint64_t dst_bytes = dst * item.size;
      if (src + row_bytes > dec->bytes.size() || dst_bytes + row_bytes > out.size()) continue;
      std::memcpy(out.data() + dst_bytes, dec->bytes.data() + src, row_bytes);
    }
  }
  return CodecOutput{std::move(out), inner_le};
}

std::expected<uint64_t, std::string> gzip_header(std::span<const uint8_t> b) {
  if (b.size() < 3 || b[0] != 0x1f || b[1] != 0x8b || b[2] != 8) return std::unexpected(std::string("a chunk isn't gzip"));
  const uint8_t flags = b.size() > 3 ? b[3] : 0;
  uint64_t end = 10;
  const auto cut = [] { return std::unexpected(std::string("a cut gzip header")); };
  if (flags & 4) {
    if (b.size() < 12) return cut();
    end = 12 + (b[10] | (uint64_t{b[11]} << 8));
  }
  for (uint8_t f : {uint8_t{8}, uint8_t{16}}) {
    if (!(flags & f)) continue;
    if (end >= b.size()) return cut();
    auto zero = std::find(b.begin() + static_cast<ptrdiff_t>(end), b.end(), uint8_t{0});
    if (zero == b.end()) return cut();
    end = static_cast<uint64_t>(zero - b.begin()) + 1;
  }
  if (flags & 2) end += 2;
  if (end > b.size()) return cut();
  return end;
}

}  // namespace

std::string chunk_key(const ZarrArray& a, std::span<const uint64_t> grid) {
  std::string k = a.key_prefix;
  if (grid.empty() && a.version == 2) k.push_back('0');
  for (size_t i = 0; i < grid.size(); ++i) {
    if (i) k.push_back(a.separator);
    k += std::to_string(grid[i]);
  }
  while (!k.empty() && k.back() == '/') k.pop_back();
  if (!a.path.empty()) k = a.path + "/" + k;
  return k;
}

std::expected<DecodedChunk, std::string> decode_chunk(const ZarrArray& a, std::span<const uint8_t> stored) {
  auto count = product(a.chunks);
  if (!count) return std::unexpected(std::string("a chunk too large"));
  uint64_t bytes;
  if (__builtin_mul_overflow(*count, uint64_t{a.data_type.width}, &bytes) || bytes > kMaxChunkBytes)
    return std::unexpected(fmt::format("{}: chunks of {} values are too large to read", a.path, *count));
  ItemType item{a.data_type.width, a.data_type.kind, a.data_type.little_endian};
  auto out = decode_codecs(a.codecs, stored, a.chunks, item, a.fill_number);
  if (!out) return std::unexpected(a.path.empty() ? out.error() : fmt::format("{}: {}", a.path, out.error()));
  item.little_endian = out->little_endian;
  return DecodedChunk{std::move(out->bytes), item};
}

std::expected<CodecOutput, std::string> decode_codecs(const std::vector<ZarrCodec>& codecs,
                                                      std::span<const uint8_t> stored,
                                                      std::span<const uint64_t> shape, const ItemType& item,
                                                      std::optional<double> fill) {
  auto count = product(shape);
  uint64_t expected = 0;
  if (!count || __builtin_mul_overflow(*count, item.size, &expected))
    return std::unexpected(std::string("a chunk too large"));
  CodecOutput cur{Bytes(stored.begin(), stored.end()), item.little_endian};
  const uint64_t cap = std::max<uint64_t>(expected, 1);
  for (size_t s = codecs.size(); s-- > 0;) {
    const ZarrCodec& c = codecs[s];
    using K = ZarrCodec::Kind;
    std::expected<Bytes, std::string> next = Bytes{};
    switch (c.kind) {
      case K::Blosc: next = blosc_decompress(cur.bytes, expected); break;
      case K::Zlib: next = inflate(cur.bytes, true, cap); break;
      case K::Gzip: {
        auto h = gzip_header(cur.bytes);
        if (!h) return std::unexpected(h.error());
        next = inflate(std::span<const uint8_t>(cur.bytes).subspan(*h), false, cap);
        break;
      }
      case K::Zstd: next = zstd_decompress(cur.bytes, expected); break;
      case K::Lz4: {
        if (cur.bytes.size() < 4) return std::unexpected(std::string("a cut LZ4 chunk"));
        const uint64_t n = le32(cur.bytes.data());
        if (n > cap) return std::unexpected(std::string("an LZ4 chunk larger than its array's chunks"));
        auto got = lz4_block(std::span<const uint8_t>(cur.bytes).subspan(4), n);
        if (!got) return std::unexpected("an LZ4 chunk: " + got.error());
        next = std::move(*got);
        break;
      }
      case K::Shuffle: next = unshuffle_bytes(cur.bytes, c.element_size); break;
      case K::Crc32c:
        cur.bytes.resize(cur.bytes.size() > 4 ? cur.bytes.size() - 4 : 0);
        continue;
      case K::Bytes:
        cur.little_endian = c.little_endian;
        continue;
      case K::ShardingIndexed: {
        auto sh = decode_shard(c, cur.bytes, shape, item, fill);
        if (!sh) return std::unexpected(sh.error());
        cur = std::move(*sh);
        continue;
      }
      case K::Unsupported: return std::unexpected(c.message);
    }
    if (!next) return std::unexpected(next.error());
    cur.bytes = std::move(*next);
  }
  if (cur.bytes.size() < expected)
    return std::unexpected(fmt::format("a chunk holds {} bytes, not {}", cur.bytes.size(), expected));
  cur.bytes.resize(expected);
  return cur;
}

std::expected<std::vector<double>, std::string> chunk_values(const ZarrArray& a, std::span<const uint8_t> stored) {
  auto d = decode_chunk(a, stored);
  if (!d) return std::unexpected(d.error());
  ZarrDataType t = a.data_type;
  t.little_endian = d->item.little_endian;
  const uint64_t w = std::max<uint64_t>(t.width, 1);
  std::vector<double> out;
  out.reserve(d->bytes.size() / w);
  for (uint64_t i = 0; i + w <= d->bytes.size(); i += w)
    out.push_back(item_to_number(t, std::span<const uint8_t>(d->bytes).subspan(i, w)));
  return out;
}

std::expected<Bytes, std::string> blosc_decompress(std::span<const uint8_t> b, uint64_t expected) {
  const auto cut = [] { return std::unexpected(std::string("a cut blosc chunk")); };
  if (b.size() < 16) return cut();
  const uint8_t version = b[0], flags = b[2], typesize = b[3];
  const uint64_t n = le32(b.data() + 4), block = le32(b.data() + 8);
  if (n > std::max<uint64_t>(expected, 1))
    return std::unexpected(std::string("a blosc chunk larger than its array's chunks"));
  if (flags & 2) {
    if (b.size() - 16 < n) return cut();
    return Bytes(b.begin() + 16, b.begin() + 16 + static_cast<ptrdiff_t>(n));
  }
  Bytes out;
  if (n == 0 || block == 0) return out;
  out.reserve(n);
  const uint64_t blocks = (n + block - 1) / block;
  const uint64_t t = std::max<uint64_t>(typesize, 1);
  for (uint64_t i = 0; i < blocks; ++i) {
    const uint64_t bsize = i + 1 == blocks ? n - i * block : block;
    if (b.size() < 20 + 4 * i) return cut();
    uint64_t off = le32(b.data() + 16 + 4 * i);
    const bool short_last = bsize < block;
    const uint64_t splits = (short_last || (flags & 16) || typesize > 16 || block / t < 128) ? 1 : t;
    const uint64_t split_size = bsize / splits;
    Bytes joined;
    joined.reserve(bsize);
    for (uint64_t s = 0; s < splits; ++s) {
      const uint64_t want = s + 1 == splits ? bsize - split_size * (splits - 1) : split_size;
      if (off > b.size() || b.size() - off < 4) return cut();
      const int32_t csize = static_cast<int32_t>(le32(b.data() + off));
      if (csize < 0) return std::unexpected(std::string("a blosc stream of special values isn't read"));
      off += 4;
      if (b.size() - off < static_cast<uint64_t>(csize)) return cut();
      std::span<const uint8_t> src = b.subspan(off, static_cast<size_t>(csize));
      off += static_cast<uint64_t>(csize);
      if (static_cast<uint64_t>(csize) == want) {
        joined.insert(joined.end(), src.begin(), src.end());
        continue;
      }
      std::expected<Bytes, std::string> part = Bytes{};
      switch (flags >> 5) {
        case 0: return std::unexpected(std::string("blosc's own codec (blosclz) isn't read: use LZ4, zlib or zstd"));
        case 1: {
          auto got = lz4_block(src, want);
          if (!got) return std::unexpected("a blosc LZ4 block: " + got.error());
          part = std::move(*got);
          break;
        }
        case 2: return std::unexpected(std::string("snappy blosc chunks aren't read"));
        case 3: part = inflate(src, true, want); break;
        case 4: part = zstd_decompress(src, want); break;
        default: return std::unexpected(fmt::format("blosc codec {} isn't read", flags >> 5));
      }
      if (!part) return std::unexpected(part.error());
      joined.insert(joined.end(), part->begin(), part->begin() + static_cast<ptrdiff_t>(std::min<uint64_t>(part->size(), want)));
    }
    if (flags & 4) joined = unshuffle_bits(joined, t, version);
    else if ((flags & 1) && typesize > 1) joined = unshuffle_bytes(joined, typesize);
    out.insert(out.end(), joined.begin(), joined.end());
  }
  return out;
}

std::expected<Bytes, std::string> inflate(std::span<const uint8_t> in, bool zlib_header, uint64_t limit) {
  const auto bad = [] { return std::unexpected(std::string("a chunk doesn't inflate")); };
  z_stream z{};
  if (inflateInit2(&z, zlib_header ? 15 : -15) != Z_OK) return bad();
  struct End {
    z_stream* z;
    ~End() { inflateEnd(z); }
  } end{&z};
  Bytes out;
  const uint64_t room = limit + 1;  // one byte past the limit tells an over-long stream
  out.resize(std::min<uint64_t>(room, 1u << 16));
  size_t consumed = 0;
  int rc = Z_OK;
  while (true) {
    const size_t in_chunk = std::min<size_t>(in.size() - consumed, std::numeric_limits<uInt>::max());
    z.next_in = const_cast<Bytef*>(in.data() + consumed);
    z.avail_in = static_cast<uInt>(in_chunk);
    if (z.total_out >= out.size()) {
      if (out.size() >= room) return bad();
      out.resize(std::min<uint64_t>(room, out.size() * 2));
    }
    const size_t have = z.total_out;
    z.next_out = out.data() + have;
    z.avail_out = static_cast<uInt>(std::min<size_t>(out.size() - have, std::numeric_limits<uInt>::max()));
    rc = ::inflate(&z, Z_NO_FLUSH);
    consumed += in_chunk - z.avail_in;
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK && !(rc == Z_BUF_ERROR && z.avail_out == 0)) return bad();
    if (z.avail_out != 0 && consumed >= in.size()) return bad();  // the stream is cut
  }
  if (z.total_out > limit) return bad();
  out.resize(z.total_out);
  return out;
}

std::expected<Bytes, std::string> zstd_decompress(std::span<const uint8_t> in, uint64_t expected) {
  ZSTD_DStream* d = ZSTD_createDStream();
  if (!d) return std::unexpected(std::string("a zstd chunk: the decoder can't be made"));
  struct Free {
    ZSTD_DStream* d;
    ~Free() { ZSTD_freeDStream(d); }
  } guard{d};
  size_t rc = ZSTD_initDStream(d);
  if (ZSTD_isError(rc)) return std::unexpected(fmt::format("a zstd chunk: {}", ZSTD_getErrorName(rc)));
  const uint64_t room = expected + 1;
  Bytes out;
  out.reserve(std::min<uint64_t>(expected, kZstdReserve));
  ZSTD_inBuffer ib{in.data(), in.size(), 0};
  Bytes buf(1 << 16);
  while (out.size() < room) {
    ZSTD_outBuffer ob{buf.data(), static_cast<size_t>(std::min<uint64_t>(buf.size(), room - out.size())), 0};
    rc = ZSTD_decompressStream(d, &ob, &ib);
    if (ZSTD_isError(rc)) return std::unexpected(fmt::format("a zstd chunk: {}", ZSTD_getErrorName(rc)));
    out.insert(out.end(), buf.begin(), buf.begin() + static_cast<ptrdiff_t>(ob.pos));
    if (ob.pos == 0 && ib.pos >= ib.size) break;
    if (rc == 0 && ib.pos >= ib.size) break;
  }
  return out;
}

Bytes unshuffle_bytes(std::span<const uint8_t> in, uint64_t s) {
  if (s <= 1) return Bytes(in.begin(), in.end());
  const uint64_t len = in.size(), n = len / s;
  Bytes out(len);
  for (uint64_t i = 0; i < s; ++i)
    for (uint64_t j = 0; j < n; ++j) out[j * s + i] = in[i * n + j];
  for (uint64_t k = n * s; k < len; ++k) out[k] = in[k];
  return out;
}

Bytes unshuffle_bits(std::span<const uint8_t> in, uint64_t s, uint8_t version) {
  Bytes out(in.begin(), in.end());
  if (s == 0) return out;
  const uint64_t n = in.size() / s;
  uint64_t m;
  if (version < 3) m = n % 8 == 0 ? n : 0;
  else m = n - n % 8;
  if (m == 0) return out;
  const uint64_t plane = m / 8;
  for (uint64_t g = 0; g < m; ++g)
    for (uint64_t f = 0; f < s; ++f) {
      uint8_t v = 0;
      for (uint64_t b = 0; b < 8; ++b) {
        const uint8_t src = in[g / 8 + (8 * f + b) * plane];
        v |= static_cast<uint8_t>(((src >> (g % 8)) & 1u) << b);
      }
      out[g * s + f] = v;
    }
  return out;
}

std::expected<std::vector<double>, std::string> read_axis_values(const ZarrArray& a, const ChunkMap& chunks) {
  if (a.shape.empty()) return std::vector<double>{};
  const uint64_t len = a.shape[0];
  if (len > kMaxAxisValues) return std::unexpected(fmt::format("{} is too long", a.path));
  const uint64_t c = a.chunks.empty() || a.chunks[0] == 0 ? 1 : a.chunks[0];
  std::vector<double> out;
  out.reserve(len);
  const double missing = a.fill_number.value_or(std::numeric_limits<double>::quiet_NaN());
  for (uint64_t k = 0; k * c < len; ++k) {
    const uint64_t take = std::min(c, len - k * c);
    const uint64_t grid[1] = {k};
    auto it = chunks.find(chunk_key(a, grid));
    if (it == chunks.end()) {
      out.insert(out.end(), take, missing);
      continue;
    }
    auto v = chunk_values(a, it->second);
    if (!v) return std::unexpected(v.error());
    const uint64_t have = std::min<uint64_t>(take, v->size());
    out.insert(out.end(), v->begin(), v->begin() + static_cast<ptrdiff_t>(have));
    out.insert(out.end(), take - have, missing);
  }
  return out;
}

}  // namespace tolvane::data::zarr
