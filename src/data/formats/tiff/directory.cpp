#include "data/formats/tiff/directory.hpp"

#include <bit>
#include <cstring>
#include <set>

#include <fmt/format.h>

namespace tolvane::data::tiff {

namespace {
DataError fail(std::string reason) { return DataError::message("GeoTIFF: " + std::move(reason)); }
}  // namespace

int type_size(uint16_t type) {
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;   // BYTE ASCII SBYTE UNDEFINED
    case 3: case 8: return 2;                   // SHORT SSHORT
    case 4: case 9: case 11: case 13: return 4; // LONG SLONG FLOAT IFD
    case 5: case 10: case 12: case 16: case 17: case 18: return 8;  // RATIONAL SRATIONAL DOUBLE LONG8 SLONG8 IFD8
    default: return 0;
  }
}

uint64_t TiffFile::read_number(const uint8_t* p, int n) const {
  uint64_t v = 0;
  bool le = header_.little_endian;
  for (int i = 0; i < n; ++i) v |= uint64_t{p[le ? i : n - 1 - i]} << (8 * i);
  return v;
}

std::expected<TiffFile, DataError> TiffFile::open(TiffByteSource source) {
  TiffFile f;
  f.source_ = std::move(source);
  uint8_t head[16];
  auto n = f.source_.read_at(0, std::span(head, 16));
  if (!n) return std::unexpected(n.error());
  if (*n < 8) return std::unexpected(fail("not a TIFF file"));
  if (head[0] == 'I' && head[1] == 'I') {
    f.header_.little_endian = true;
  } else if (head[0] == 'M' && head[1] == 'M') {
    f.header_.little_endian = false;
  } else {
    return std::unexpected(fail("not a TIFF file"));
  }
  uint64_t version = f.read_number(head + 2, 2);
  if (version == 42) {
    f.header_.first_offset = f.read_number(head + 4, 4);
  } else if (version == 43) {
    if (*n < 16 || f.read_number(head + 4, 2) != 8) return std::unexpected(fail("not a TIFF file"));
    f.header_.big_tiff = true;
    f.header_.first_offset = f.read_number(head + 8, 8);
  } else {
    return std::unexpected(fail("not a TIFF file"));
  }
  const bool big = f.header_.big_tiff;
  const int count_size = big ? 8 : 2, entry_size = big ? 20 : 12, field = big ? 8 : 4;
  std::set<uint64_t> seen;
  uint64_t next = f.header_.first_offset;
  if (next == 0) return std::unexpected(fail("the file holds no image"));
  while (next != 0) {
    if (!seen.insert(next).second) break;  // a loop in the chain: keep what was read
    if (f.dirs_.size() >= kMaxDirectories) break;
    uint8_t cb[8];
    auto ok = f.source_.read_exact(next, std::span(cb, count_size));
    if (!ok) {
      if (f.dirs_.empty()) return std::unexpected(fail("the first image directory lies outside the file"));
      break;
    }
    uint64_t count = f.read_number(cb, count_size);
    if (count == 0 || count > 4096) {
      if (f.dirs_.empty()) return std::unexpected(fail(fmt::format("an image directory of {} entries", count)));
      break;
    }
    std::vector<uint8_t> bytes(count * entry_size + field);
    if (auto r = f.source_.read_exact(next + count_size, bytes); !r) {
      if (f.dirs_.empty()) return std::unexpected(r.error());
      break;
    }
    Directory d;
    d.offset = next;
    for (uint64_t i = 0; i < count; ++i) {
      const uint8_t* e = bytes.data() + i * entry_size;
      auto tag = static_cast<uint16_t>(f.read_number(e, 2));
      Entry en;
      en.type = static_cast<uint16_t>(f.read_number(e + 2, 2));
      en.count = f.read_number(e + 4, field);
      std::memcpy(en.inline_bytes, e + 4 + field, field);
      en.value_field = f.read_number(e + 4 + field, field);
      int ts = type_size(en.type);
      en.inline_value = ts > 0 && en.count <= static_cast<uint64_t>(field / ts);
      d.entries.emplace(tag, en);  // the first entry of a repeated tag wins
    }
    next = f.read_number(bytes.data() + count * entry_size, field);
    f.dirs_.push_back(std::move(d));
  }
  return f;
}

std::expected<std::vector<uint8_t>, DataError> TiffFile::raw_value(const Entry& e) const {
  int ts = type_size(e.type);
  if (ts == 0) return std::unexpected(fail(fmt::format("a tag value of unknown type {}", e.type)));
  if (e.count > kMaxValueBytes / static_cast<uint64_t>(ts))
    return std::unexpected(fail("a tag value larger than 64 MiB"));
  uint64_t len = e.count * static_cast<uint64_t>(ts);
  std::vector<uint8_t> out(len);
  if (e.inline_value) {
    // A count of zero leaves nothing to copy into a buffer that may be null.
    if (len > 0) std::memcpy(out.data(), e.inline_bytes, len);
    return out;
  }
  if (auto size = source_.size(); size && (e.value_field > *size || len > *size - e.value_field))
    return std::unexpected(fail("a tag value lies past the end of the file"));
  if (auto r = source_.read_exact(e.value_field, out); !r) return std::unexpected(r.error());
  return out;
}

std::expected<std::vector<uint64_t>, DataError> TiffFile::require_uints(const Directory& d, uint16_t tag) const {
  auto it = d.entries.find(tag);
  if (it == d.entries.end()) return std::unexpected(fail(fmt::format("tag {} is missing", tag)));
  const Entry& e = it->second;
  if (e.type != 1 && e.type != 3 && e.type != 4 && e.type != 16 && e.type != 13 && e.type != 18)
    return std::unexpected(fail(fmt::format("tag {} doesn't hold whole numbers", tag)));
  auto raw = raw_value(e);
  if (!raw) return std::unexpected(raw.error());
  int ts = type_size(e.type);
  std::vector<uint64_t> out(e.count);
  for (uint64_t i = 0; i < e.count; ++i) out[i] = read_number(raw->data() + i * ts, ts);
  return out;
}

std::optional<std::vector<uint64_t>> TiffFile::get_uints(const Directory& d, uint16_t tag) const {
  auto v = require_uints(d, tag);
  if (!v) return std::nullopt;
  return std::move(*v);
}

std::optional<uint64_t> TiffFile::get_uint(const Directory& d, uint16_t tag) const {
  auto it = d.entries.find(tag);
  if (it == d.entries.end() || it->second.count == 0) return std::nullopt;
  const Entry& e = it->second;
  int ts = type_size(e.type);
  if (e.type != 1 && e.type != 3 && e.type != 4 && e.type != 16) return std::nullopt;
  if (e.inline_value) return read_number(e.inline_bytes, ts);
  uint8_t b[8];
  if (!source_.read_exact(e.value_field, std::span(b, ts))) return std::nullopt;
  return read_number(b, ts);
}

std::optional<std::vector<double>> TiffFile::get_doubles(const Directory& d, uint16_t tag) const {
  auto it = d.entries.find(tag);
  if (it == d.entries.end()) return std::nullopt;
  const Entry& e = it->second;
  auto raw = raw_value(e);
  if (!raw) return std::nullopt;
  int ts = type_size(e.type);
  std::vector<double> out(e.count);
  for (uint64_t i = 0; i < e.count; ++i) {
    uint64_t v = read_number(raw->data() + i * ts, ts);
    switch (e.type) {
      case 12: out[i] = std::bit_cast<double>(v); break;
      case 11: out[i] = std::bit_cast<float>(static_cast<uint32_t>(v)); break;
      case 1: case 3: case 4: case 16: out[i] = static_cast<double>(v); break;
      default: return std::nullopt;
    }
  }
  return out;
}

std::optional<std::string> TiffFile::get_ascii(const Directory& d, uint16_t tag) const {
  auto it = d.entries.find(tag);
  if (it == d.entries.end() || it->second.type != 2) return std::nullopt;
  auto raw = raw_value(it->second);
  if (!raw) return std::nullopt;
  std::string s(raw->begin(), raw->end());
  while (!s.empty() && s.back() == '\0') s.pop_back();
  return s;
}

}  // namespace tolvane::data::tiff
