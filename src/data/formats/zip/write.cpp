#include "data/formats/zip/write.hpp"

#include <zlib.h>

#include <cstdint>
#include <algorithm>
#include <optional>

namespace tolvane::data::zip {
namespace {

constexpr const char* kTooLarge = "the archive is too large for a zip file";

void le16(std::string& b, uint32_t v) {
  b.push_back(static_cast<char>(v & 0xFF));
  b.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void le32(std::string& b, uint32_t v) {
  le16(b, v & 0xFFFF);
  le16(b, v >> 16);
}

uint32_t crc_of(const std::string& data) {
  uLong sum = crc32(0L, Z_NULL, 0);
  for (size_t off = 0; off < data.size(); off += 1u << 30) {
    size_t step = std::min<size_t>(data.size() - off, 1u << 30);
    sum = crc32(sum, reinterpret_cast<const Bytef*>(data.data() + off), static_cast<uInt>(step));
  }
  return static_cast<uint32_t>(sum);
}

// Raw deflate at level 6; none when zlib fails.
std::optional<std::string> deflate_raw(const std::string& data) {
  z_stream z{};
  if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::nullopt;
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  size_t in_left = data.size(), out_left = out.size();
  int rc = Z_OK;
  constexpr size_t kStep = 1u << 30;
  while (rc == Z_OK) {
    uInt in_now = static_cast<uInt>(std::min(in_left, kStep)), out_now = static_cast<uInt>(std::min(out_left, kStep));
    z.avail_in = in_now;
    z.avail_out = out_now;
    rc = deflate(&z, in_left <= kStep ? Z_FINISH : Z_NO_FLUSH);
    in_left -= in_now - z.avail_in;
    out_left -= out_now - z.avail_out;
    if (rc == Z_BUF_ERROR && out_left > 0) rc = Z_OK;
  }
  size_t produced = out.size() - out_left;
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return std::nullopt;
  out.resize(produced);
  return out;
}

}  // namespace

std::expected<std::string, std::string> write_archive(const std::vector<Member>& members) {
  if (members.size() > 65'535) return std::unexpected(std::string(kTooLarge));
  std::string out, central;
  for (const auto& m : members) {
    if (m.name.size() > 65'535 || m.bytes.size() > 0xFFFFFFFFull) return std::unexpected(std::string(kTooLarge));
    if (out.size() > 0xFFFFFFFFull) return std::unexpected(std::string(kTooLarge));
    const uint32_t crc = crc_of(m.bytes);
    auto packed = deflate_raw(m.bytes);
    const bool deflated = packed && packed->size() < m.bytes.size();
    const std::string& stored = deflated ? *packed : m.bytes;
    const auto offset = static_cast<uint32_t>(out.size());
    auto header = [&](std::string& b, bool central_entry) {
      le32(b, central_entry ? 0x02014b50 : 0x04034b50);
      if (central_entry) le16(b, 20);  // made by: version 2.0, MS-DOS
      le16(b, 20);
      le16(b, 0x0800);  // names are UTF-8
      le16(b, deflated ? 8 : 0);
      le16(b, 0);
      le16(b, 0x0021);  // 1980-01-01
      le32(b, crc);
      le32(b, static_cast<uint32_t>(stored.size()));
      le32(b, static_cast<uint32_t>(m.bytes.size()));
      le16(b, static_cast<uint32_t>(m.name.size()));
      le16(b, 0);
      if (central_entry) {
        le16(b, 0);  // comment
        le16(b, 0);  // disk
        le16(b, 0);  // internal attributes
        le32(b, 0);  // external attributes
        le32(b, offset);
      }
      b += m.name;
    };
    header(out, false);
    out += stored;
    header(central, true);
  }
  if (out.size() > 0xFFFFFFFFull || central.size() > 0xFFFFFFFFull) return std::unexpected(std::string(kTooLarge));
  const auto central_at = static_cast<uint32_t>(out.size());
  out += central;
  le32(out, 0x06054b50);
  le32(out, 0);
  le16(out, static_cast<uint32_t>(members.size()));
  le16(out, static_cast<uint32_t>(members.size()));
  le32(out, static_cast<uint32_t>(central.size()));
  le32(out, central_at);
  le16(out, 0);
  return out;
}

}  // namespace tolvane::data::zip
