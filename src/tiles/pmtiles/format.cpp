#include "tiles/pmtiles/format.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <cstring>

namespace tolvane::tiles::pmtiles {
namespace {

uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

void put_u64(uint8_t* at, uint64_t v) {
  for (int i = 0; i < 8; ++i) at[i] = uint8_t(v >> (8 * i));
}
void put_i32(uint8_t* at, int32_t v) {
  auto u = uint32_t(v);
  for (int i = 0; i < 4; ++i) at[i] = uint8_t(u >> (8 * i));
}

}  // namespace

std::expected<PmtilesHeader, std::string> decode_header(std::span<const uint8_t> b) {
  if (b.size() < 7 || std::memcmp(b.data(), "PMTiles", 7) != 0) return std::unexpected(std::string("not a PMTiles archive"));
  unsigned version = b.size() > 7 ? b[7] : 0;
  if (version != 3) return std::unexpected(fmt::format("PMTiles version {} isn't read (only 3)", version));
  const std::string truncated = "a truncated PMTiles header";
  auto u64 = [&](size_t at) -> std::optional<uint64_t> {
    if (b.size() < at + 8) return std::nullopt;
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | b[at + size_t(i)];
    return v;
  };
  PmtilesHeader h;
  uint64_t* fields[] = {&h.root_offset,     &h.root_length, &h.metadata_offset, &h.metadata_length,
                        &h.leaf_offset,     &h.leaf_length, &h.data_offset,     &h.data_length,
                        &h.addressed_tiles, &h.tile_entries, &h.tile_contents};
  for (size_t i = 0; i < std::size(fields); ++i) {
    auto v = u64(8 + 8 * i);
    if (!v) return std::unexpected(truncated);
    *fields[i] = *v;
  }
  if (b.size() < 97) return std::unexpected(truncated);
  h.clustered = b[96] == 1;
  auto compression = [&](size_t at, const char* what) -> std::expected<Compression, std::string> {
    uint8_t code = b[at];
    if (code <= 1) return Compression::None;
    if (code <= 4) return Compression(code - 1);
    return std::unexpected(fmt::format("unknown {} compression {}", what, code));
  };
  if (b.size() < 98) return std::unexpected(truncated);
  auto ic = compression(97, "directories");
  if (!ic) return std::unexpected(ic.error());
  h.internal_compression = *ic;
  if (b.size() < 99) return std::unexpected(truncated);
  auto tc = compression(98, "tiles");
  if (!tc) return std::unexpected(tc.error());
  h.tile_compression = *tc;
  if (b.size() < 118) return std::unexpected(truncated);
  h.tile_type = b[99] >= 6 ? 0 : b[99];
  h.max_zoom = std::min<uint8_t>(b[101], 30);
  h.min_zoom = std::min(b[100], h.max_zoom);
  h.metadata_length = std::min(h.metadata_length, kMaxMetadata);
  for (int i = 0; i < 4; ++i) {
    uint32_t u = uint32_t(b[102 + 4 * i]) | uint32_t(b[103 + 4 * i]) << 8 | uint32_t(b[104 + 4 * i]) << 16 |
                 uint32_t(b[105 + 4 * i]) << 24;
    h.bounds[size_t(i)] = double(int32_t(u)) / 10'000'000.0;
  }
  return h;
}

int32_t encode_degrees(double d, double limit) {
  if (std::isnan(d)) return 0;
  d = std::clamp(d, -limit, limit);
  double v = std::round(d * 10'000'000.0);
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return int32_t(v);
}

std::array<uint8_t, kHeaderSize> encode_header(const PmtilesHeader& h) {
  std::array<uint8_t, kHeaderSize> out{};
  std::memcpy(out.data(), "PMTiles", 7);
  out[7] = 3;
  uint64_t fields[] = {h.root_offset,     h.root_length, h.metadata_offset, h.metadata_length,
                       h.leaf_offset,     h.leaf_length, h.data_offset,     h.data_length,
                       h.addressed_tiles, h.tile_entries, h.tile_contents};
  for (size_t i = 0; i < std::size(fields); ++i) put_u64(out.data() + 8 + 8 * i, fields[i]);
  out[96] = h.clustered ? 1 : 0;
  out[97] = uint8_t(uint8_t(h.internal_compression) + 1);
  out[98] = uint8_t(uint8_t(h.tile_compression) + 1);
  out[99] = h.tile_type;
  out[100] = h.min_zoom;
  out[101] = h.max_zoom;
  put_i32(out.data() + 102, encode_degrees(h.bounds[0], 180));
  put_i32(out.data() + 106, encode_degrees(h.bounds[1], 90));
  put_i32(out.data() + 110, encode_degrees(h.bounds[2], 180));
  put_i32(out.data() + 114, encode_degrees(h.bounds[3], 90));
  out[118] = h.center_zoom;
  put_i32(out.data() + 119, encode_degrees(h.center_lon, 180));
  put_i32(out.data() + 123, encode_degrees(h.center_lat, 90));
  return out;
}

std::expected<uint64_t, std::string> read_varint(std::span<const uint8_t> b, size_t& pos) {
  uint64_t v = 0;
  for (int i = 0; i < 10; ++i) {
    if (pos >= b.size()) return std::unexpected(std::string("a truncated directory"));
    uint8_t byte = b[pos++];
    if (i == 9) {
      if (byte & 0x80) return std::unexpected(std::string("a varint too long"));
      v |= uint64_t(byte & 1) << 63;
      return v;
    }
    v |= uint64_t(byte & 0x7F) << (7 * i);
    if (!(byte & 0x80)) return v;
  }
  return v;
}

void write_varint(std::vector<uint8_t>& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(uint8_t(v | 0x80));
    v >>= 7;
  }
  out.push_back(uint8_t(v));
}

std::expected<Directory, std::string> parse_directory(std::span<const uint8_t> b) {
  size_t pos = 0;
  auto n = read_varint(b, pos);
  if (!n) return std::unexpected(n.error());
  if (*n > 1'048'576 || 4 * *n > b.size()) return std::unexpected(std::string("a directory with more entries than it can hold"));
  Directory d;
  d.resize(size_t(*n));
  uint64_t id = 0;
  for (auto& e : d) {
    auto delta = read_varint(b, pos);
    if (!delta) return std::unexpected(delta.error());
    if (*delta > UINT64_MAX - id) return std::unexpected(std::string("tile ids overflow"));
    id += *delta;
    e.tile_id = id;
  }
  for (auto& e : d) {
    auto v = read_varint(b, pos);
    if (!v) return std::unexpected(v.error());
    e.run_length = *v;
  }
  for (auto& e : d) {
    auto v = read_varint(b, pos);
    if (!v) return std::unexpected(v.error());
    e.length = *v;
  }
  for (size_t i = 0; i < d.size(); ++i) {
    auto v = read_varint(b, pos);
    if (!v) return std::unexpected(v.error());
    if (*v == 0) d[i].offset = i == 0 ? 0 : saturating_add(d[i - 1].offset, d[i - 1].length);
    else d[i].offset = *v - 1;
  }
  return d;
}

std::vector<uint8_t> write_directory(const Directory& entries) {
  std::vector<uint8_t> out;
  write_varint(out, entries.size());
  uint64_t last = 0;
  for (const auto& e : entries) {
    write_varint(out, e.tile_id - last);
    last = e.tile_id;
  }
  for (const auto& e : entries) write_varint(out, e.run_length);
  for (const auto& e : entries) write_varint(out, e.length);
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i > 0 && entries[i].offset == entries[i - 1].offset + entries[i - 1].length) write_varint(out, 0);
    else write_varint(out, entries[i].offset + 1);
  }
  return out;
}

uint64_t tile_id(uint8_t z, uint32_t x_in, uint32_t y_in) {
  uint64_t base = ((uint64_t(1) << (2 * z)) - 1) / 3;
  uint64_t x = x_in, y = y_in, sum = 0;
  for (int k = int(z) - 1; k >= 0; --k) {
    uint64_t s = uint64_t(1) << k;
    uint64_t rx = (x & s) ? 1 : 0;
    uint64_t ry = (y & s) ? 1 : 0;
    sum += s * s * ((3 * rx) ^ ry);
    x &= s - 1;
    y &= s - 1;
    if (ry == 0) {
      if (rx == 1) {
        uint64_t nx = s - 1 - y, ny = s - 1 - x;
        x = nx;
        y = ny;
      } else {
        std::swap(x, y);
      }
    }
  }
  return base + sum;
}

}  // namespace tolvane::tiles::pmtiles
