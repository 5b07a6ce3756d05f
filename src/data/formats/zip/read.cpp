#include "data/formats/zip/read.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <zlib.h>

namespace tolvane::data::zip {
namespace {

constexpr std::string_view kNotZip = "not a zip archive (or a damaged one)";
constexpr std::string_view kZip64 = "the archive uses ZIP64, which can't be read yet";

uint16_t u16(std::string_view d, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(d[at]) | (static_cast<unsigned char>(d[at + 1]) << 8));
}
uint32_t u32(std::string_view d, size_t at) { return u16(d, at) | (static_cast<uint32_t>(u16(d, at + 2)) << 16); }
uint64_t u64(std::string_view d, size_t at) { return u32(d, at) | (static_cast<uint64_t>(u32(d, at + 4)) << 32); }

// UTF-8 with every invalid sequence replaced by U+FFFD.
std::string decode_name(std::string_view raw) {
  std::string out;
  size_t i = 0;
  while (i < raw.size()) {
    auto b = static_cast<unsigned char>(raw[i]);
    size_t len = b < 0x80 ? 1 : (b >= 0xC2 && b <= 0xDF) ? 2 : (b >= 0xE0 && b <= 0xEF) ? 3 : (b >= 0xF0 && b <= 0xF4) ? 4 : 0;
    bool ok = len > 0 && i + len <= raw.size();
    for (size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(raw[i + k]) & 0xC0) == 0x80;
    if (ok && len >= 3) {
      auto b1 = static_cast<unsigned char>(raw[i + 1]);
      if (b == 0xE0 && b1 < 0xA0) ok = false;
      if (b == 0xED && b1 >= 0xA0) ok = false;
      if (b == 0xF0 && b1 < 0x90) ok = false;
      if (b == 0xF4 && b1 >= 0x90) ok = false;
    }
    if (!ok) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    out.append(raw.substr(i, len));
    i += len;
  }
  return out;
}

bool is_zip64(std::string_view d, size_t end_record) {
  if (end_record < 20) return false;
  size_t loc = end_record - 20;
  if (u32(d, loc) != 0x07064b50 || u32(d, loc + 4) != 0 || u32(d, loc + 16) != 1) return false;
  uint64_t rec = u64(d, loc + 8);
  if (rec > d.size() || d.size() - rec < 12) return false;
  if (u32(d, rec) != 0x06064b50) return false;
  uint64_t size = u64(d, rec + 4);
  return size >= 44 && size <= loc && rec + 12 + size == loc;
}

// Raw deflate into exactly `expected` bytes at most; false when the stream is
// invalid or wants to produce more.
bool inflate_raw(std::string_view in, size_t expected, std::string& out) {
  // Deflate expands at most 1032 to 1, so a stream can't fill more than that:
  // a larger size in the header takes no memory before the size check fails.
  constexpr size_t kMaxRatio = 1032;
  if (in.size() < (SIZE_MAX - kMaxRatio) / kMaxRatio) expected = std::min(expected, (in.size() + 1) * kMaxRatio);
  out.assign(expected, '\0');
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return false;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  size_t in_left = in.size(), out_left = expected;
  int rc = Z_OK;
  while (true) {
    uInt in_step = static_cast<uInt>(std::min<size_t>(in_left, 1u << 30));
    uInt out_step = static_cast<uInt>(std::min<size_t>(out_left, 1u << 30));
    z.avail_in = in_step;
    z.avail_out = out_step;
    rc = inflate(&z, Z_NO_FLUSH);
    in_left -= in_step - z.avail_in;
    out_left -= out_step - z.avail_out;
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) break;
    if (out_left == 0) {
      // Full: the stream must end here, producing nothing further.
      char probe;
      z.next_out = reinterpret_cast<Bytef*>(&probe);
      z.avail_in = static_cast<uInt>(std::min<size_t>(in_left, 1u << 30));
      z.avail_out = 1;
      rc = inflate(&z, Z_NO_FLUSH);
      if (z.avail_out == 0) rc = Z_DATA_ERROR;
      break;
    }
    if (rc == Z_BUF_ERROR) break;
  }
  inflateEnd(&z);
  if (rc != Z_STREAM_END) return false;
  out.resize(expected - out_left);
  return true;
}

}  // namespace

bool has_zip_signature(std::string_view bytes) { return bytes.size() > 3 && bytes.substr(0, 4) == std::string_view("PK\x03\x04", 4); }

std::expected<std::vector<Member>, std::string> read_members(std::string_view d, const MemberFilter& filter,
                                                             uint64_t budget) {
  auto fail = [](std::string_view m) { return std::unexpected(std::string(m)); };
  budget = std::min(budget, kMaxBudget);
  if (d.size() < 22) return fail(kNotZip);
  size_t lowest = d.size() > 65'557 ? d.size() - 65'557 : 0;
  size_t end = std::string_view::npos;
  for (size_t at = d.size() - 22;; --at) {
    if (u32(d, at) == 0x06054b50) {
      end = at;
      break;
    }
    if (at == lowest) break;
  }
  if (end == std::string_view::npos) return fail(kNotZip);
  if (is_zip64(d, end)) return fail(kZip64);
  if (u32(d, end + 12) == 0xFFFFFFFF || u32(d, end + 16) == 0xFFFFFFFF) return fail(kZip64);
  uint32_t count = u16(d, end + 10);
  size_t at = u32(d, end + 16);

  std::vector<Member> out;
  for (uint32_t n = 0; n < count; ++n) {
    if (at > d.size() || d.size() - at < 4 || u32(d, at) != 0x02014b50) return fail(kNotZip);
    if (d.size() - at < 46) return fail(kNotZip);
    uint16_t flags = u16(d, at + 8), method = u16(d, at + 10);
    uint32_t crc = u32(d, at + 16), csize = u32(d, at + 20), usize = u32(d, at + 24);
    size_t name_len = u16(d, at + 28), extra = u16(d, at + 30), comment = u16(d, at + 32);
    uint32_t local = u32(d, at + 42);
    if (d.size() - at - 46 < name_len) return fail(kNotZip);
    std::string name = decode_name(d.substr(at + 46, name_len));
    at += 46 + name_len + extra + comment;
    if (name.ends_with('/') || !filter(name)) continue;
    if (flags & 1) return std::unexpected(fmt::format("{} is encrypted; its contents can't be read", name));
    if (csize == 0xFFFFFFFF || usize == 0xFFFFFFFF || local == 0xFFFFFFFF) return fail(kZip64);
    if (uint64_t{local} + 30 > d.size()) return fail(kNotZip);
    uint64_t data_at = uint64_t{local} + 30 + u16(d, local + 26) + u16(d, local + 28);
    if (data_at + csize > d.size()) return fail(kNotZip);
    if (usize > kMaxBudget || usize > budget) return std::unexpected(fmt::format("{} is too large", name));
    budget -= usize;
    std::string_view stored = d.substr(data_at, csize);
    Member m{name, {}};
    if (method == 0) {
      if (csize != usize) return std::unexpected(fmt::format("{} is damaged (wrong size)", name));
      m.bytes.assign(stored);
    } else if (method == 8) {
      if (!inflate_raw(stored, usize, m.bytes)) return std::unexpected(fmt::format("{} is damaged", name));
    } else {
      return std::unexpected(fmt::format("{} uses an unsupported compression ({})", name, method));
    }
    if (m.bytes.size() != usize) return std::unexpected(fmt::format("{} is damaged (wrong size)", name));
    uLong sum = crc32(0L, Z_NULL, 0);
    for (size_t off = 0; off < m.bytes.size(); off += 1u << 30) {
      size_t step = std::min<size_t>(m.bytes.size() - off, 1u << 30);
      sum = crc32(sum, reinterpret_cast<const Bytef*>(m.bytes.data() + off), static_cast<uInt>(step));
    }
    if (sum != crc) return std::unexpected(fmt::format("{} is damaged (checksum mismatch)", name));
    out.push_back(std::move(m));
  }
  return out;
}

}  // namespace tolvane::data::zip
