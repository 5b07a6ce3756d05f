#include "data/formats/las/header.hpp"

#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "data/crs/epsg.hpp"
#include "data/text.hpp"
#include "data/utf8.hpp"

namespace tolvane::data::las {
namespace {

constexpr size_t kMaxVlrs = 1000;
constexpr uint64_t kMaxVlrData = 1'048'576;
constexpr uint16_t kMinRecord[11] = {20, 28, 26, 34, 57, 63, 30, 36, 38, 59, 67};

template <class T>
T le(std::string_view s, size_t at) {
  T v;
  std::memcpy(&v, s.data() + at, sizeof(T));
  return v;
}

std::string repaired(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    auto d = utf8::decode(s, i);
    if (d.cp == 0xFFFD)
      out += "\xEF\xBF\xBD";
    else
      out.append(s.substr(i, d.len));
    i += d.len;
  }
  while (!out.empty() && out.back() == '\0') out.pop_back();
  return out;
}

// The horizontal part of a compound system's WKT, or the whole text.
std::string horizontal_part(const std::string& text) {
  std::string up = text::ascii_upper(text);
  if (!up.starts_with("COMPD_CS") && !up.starts_with("COMPOUNDCRS")) return text;
  size_t at = std::string::npos;
  for (const char* k : {"PROJCS[", "GEOGCS[", "PROJCRS[", "GEOGCRS[", "GEODCRS["}) at = std::min(at, up.find(k));
  if (at == std::string::npos) return text;
  int depth = 0;
  bool quoted = false;
  for (size_t i = at; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') quoted = !quoted;
    if (quoted) continue;
    if (c == '[') ++depth;
    if (c == ']' && --depth == 0) return text.substr(at, i - at + 1);
  }
  return text;
}

}  // namespace

DataError unreadable(std::string_view piece) { return DataError::message(fmt::format("not a readable LAS file ({})", piece)); }

std::expected<LasHeader, DataError> read_header(std::string_view b) {
  const size_t n = std::min<size_t>(b.size(), 375);
  if (n < 4 || b.substr(0, 4) != "LASF") return std::unexpected(unreadable("no LASF signature"));
  if (n < 26) return std::unexpected(unreadable("version"));
  LasHeader h;
  h.version_major = static_cast<uint8_t>(b[24]);
  h.version_minor = static_cast<uint8_t>(b[25]);
  if (h.version_major != 1 || h.version_minor > 4)
    return std::unexpected(DataError::unsupported_file_type(fmt::format("LAS {}.{}", h.version_major, h.version_minor)));
  if (n < 96) return std::unexpected(unreadable("header size"));
  h.header_size = le<uint16_t>(b, 94);
  if (n < 100) return std::unexpected(unreadable("point offset"));
  h.point_offset = le<uint32_t>(b, 96);
  if (n < 105) return std::unexpected(unreadable("point format"));
  auto format_byte = static_cast<uint8_t>(b[104]);
  h.point_format = format_byte & 0x3F;
  if (h.point_format > 10)
    return std::unexpected(DataError::unsupported_file_type(fmt::format("LAS point format {}", h.point_format)));
  if (n < 107) return std::unexpected(unreadable("record length"));
  h.record_length = le<uint16_t>(b, 105);
  if (h.record_length < kMinRecord[h.point_format]) return std::unexpected(unreadable("records shorter than their format"));
  if (n < 111) return std::unexpected(unreadable("point count"));
  h.point_count = le<uint32_t>(b, 107);
  if (h.version_minor >= 4 && h.header_size >= 375 && n >= 255) {
    if (uint64_t big = le<uint64_t>(b, 247); big != 0) h.point_count = big;
  }
  auto f64 = [&](size_t at, double& out) {
    if (at + 8 > n) return false;
    out = le<double>(b, at);
    return std::isfinite(out);
  };
  if (!f64(131, h.scale_x) || !f64(139, h.scale_y) || !f64(147, h.scale_z))
    return std::unexpected(unreadable("scale, offset or bounds"));
  if (h.scale_x == 0 || h.scale_y == 0 || h.scale_z == 0) return std::unexpected(unreadable("a zero scale"));
  if (!f64(155, h.offset_x) || !f64(163, h.offset_y) || !f64(171, h.offset_z) || !f64(187, h.min_x) ||
      !f64(203, h.min_y) || !f64(219, h.min_z) || !f64(179, h.max_x) || !f64(195, h.max_y) || !f64(211, h.max_z))
    return std::unexpected(unreadable("scale, offset or bounds"));
  if (h.header_size < 227 || h.header_size > h.point_offset) return std::unexpected(unreadable("header size"));
  h.compressed = format_byte > 63;
  return h;
}

std::expected<std::vector<Vlr>, DataError> read_vlrs(const ReadAt& read, uint64_t start, uint64_t count, bool extended,
                                                     bool bounded, uint32_t point_offset) {
  const size_t head = extended ? 60 : 54;
  std::vector<Vlr> out;
  uint64_t pos = start;
  for (uint64_t k = 0; k < std::min<uint64_t>(count, kMaxVlrs); ++k) {
    auto h = read(pos, head);
    if (!h) return std::unexpected(h.error());
    if (h->size() < head) break;
    Vlr v;
    v.user_id = repaired(std::string_view(*h).substr(2, 16));
    v.record_id = le<uint16_t>(*h, 18);
    uint64_t len = extended ? le<uint64_t>(*h, 20) : le<uint16_t>(*h, 20);
    uint64_t data_at = pos + head;
    uint64_t next = len > std::numeric_limits<uint64_t>::max() - data_at ? std::numeric_limits<uint64_t>::max()
                                                                         : data_at + len;
    pos = next;
    if (bounded && next > point_offset) continue;
    bool kept = v.record_id == 2112 || (v.user_id == "laszip encoded" && v.record_id == 22204) ||
                (v.user_id == "LASF_Projection" && v.record_id == 34735);
    if (!kept || len > kMaxVlrData) continue;
    auto d = read(data_at, static_cast<size_t>(len));
    if (!d) return std::unexpected(d.error());
    if (d->size() < len)
      return std::unexpected(
          DataError::from_io(IoError::with_message(std::errc::io_error, "failed to fill whole buffer")));
    v.data = std::move(*d);
    out.push_back(std::move(v));
  }
  return out;
}

std::expected<std::vector<Vlr>, DataError> read_vlrs_bytes(std::string_view bytes, uint64_t start, uint64_t count,
                                                           bool extended, bool bounded, uint32_t point_offset) {
  ReadAt read = [bytes](uint64_t at, size_t n) -> std::expected<std::string, DataError> {
    if (at >= bytes.size()) return std::string();
    return std::string(bytes.substr(at, n));
  };
  return read_vlrs(read, start, count, extended, bounded, point_offset);
}

std::expected<std::optional<Crs>, std::string> read_crs(const std::vector<Vlr>& vlrs) {
  for (const auto& v : vlrs) {
    if (v.record_id != 2112) continue;
    std::string text(data::text::trim(repaired(v.data)));
    if (!text.empty()) {
      auto c = Crs::parse(horizontal_part(text));
      if (!c) return std::unexpected(c.error());
      return std::optional<Crs>(*c);
    }
    break;
  }
  std::optional<uint32_t> code;
  for (const auto& v : vlrs) {
    if (v.user_id != "LASF_Projection" || v.record_id != 34735) continue;
    const std::string& d = v.data;
    if (d.size() > 7 && le<uint16_t>(d, 6) != 0) {
      for (size_t k = 0; k < 256; ++k) {
        size_t at = 8 + 8 * k;
        if (at + 8 > d.size()) break;
        uint16_t id = le<uint16_t>(d, at), location = le<uint16_t>(d, at + 2), value = le<uint16_t>(d, at + 6);
        if (location != 0 || value == 0 || value == 32767) continue;
        if (id == 3072) code = value;
        else if (id == 2048 && !code) code = value;
      }
    }
    break;
  }
  if (!code) return std::optional<Crs>();
  auto c = crs::from_epsg_code(*code);
  if (!c) return std::unexpected(fmt::format("EPSG:{} isn't a coordinate system Tarnwick converts", *code));
  return std::optional<Crs>(*c);
}

}  // namespace tolvane::data::las
