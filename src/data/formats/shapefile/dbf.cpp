#include "data/formats/shapefile/dbf.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "data/text.hpp"

namespace tolvane::data::shapefile {
namespace {

uint32_t u32_le(std::string_view b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + static_cast<size_t>(i)]);
  return v;
}

uint16_t u16_le(std::string_view b, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}

bool all_blank(std::string_view s) {
  for (char c : s)
    if (c != ' ' && c != '\0') return false;
  return true;
}

bool all_stars(std::string_view s) { return !s.empty() && s.find_first_not_of('*') == std::string_view::npos; }

std::string_view ascii_trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\0')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.remove_suffix(1);
  return s;
}

// A dBase number: optional sign, digits, one decimal point, optional exponent.
bool parse_number(std::string_view s, double& out) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  if (ec == std::errc::result_out_of_range) {
    out = (s[0] == '-') ? -HUGE_VAL : HUGE_VAL;
    return true;
  }
  return ec == std::errc() && end == s.data() + s.size();
}

// A whole number written without a point or exponent that fits in 64 bits:
// read exactly, as a double would round those past 2^53.
bool parse_whole(std::string_view s, int64_t& out) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty() || s.find_first_not_of("0123456789", s[0] == '-' ? 1 : 0) != std::string_view::npos) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

bool is_leap(uint32_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

bool valid_date(uint32_t y, uint32_t m, uint32_t d) {
  static constexpr uint32_t days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12 || d < 1) return false;
  uint32_t limit = days[m - 1] + ((m == 2 && is_leap(y)) ? 1 : 0);
  return d <= limit;
}

}  // namespace

uint8_t dbf_ldid(std::string_view bytes) { return bytes.size() >= 30 ? static_cast<uint8_t>(bytes[29]) : 0; }

FieldType dbf_field_type(char type) {
  switch (type) {
    case 'N': case 'F': case 'B': case 'Y': return FieldType::Double;
    case 'I': return FieldType::Integer;
    case 'L': return FieldType::Boolean;
    default: return FieldType::Text;
  }
}

std::expected<DbfTable, std::string> read_dbf_header(std::string_view bytes, const TextDecoder& decoder) {
  if (bytes.size() < 32) return std::unexpected(fmt::format("the file is {} bytes, too short for a header", bytes.size()));
  DbfTable t;
  const auto version = static_cast<unsigned char>(bytes[0]);
  t.record_count = u32_le(bytes, 4);
  t.header_length = u16_le(bytes, 8);
  t.record_length = u16_le(bytes, 10);
  t.ldid = dbf_ldid(bytes);
  if (t.header_length < 33)
    return std::unexpected(fmt::format("the header length {} is shorter than 33 bytes", t.header_length));
  if (t.header_length > bytes.size())
    return std::unexpected(fmt::format("the header length {} is past the end of the file", t.header_length));
  if (t.record_length == 0) return std::unexpected(std::string("the record length is 0"));
  const size_t slots = (t.header_length - 32) / 32;
  size_t used = 0;
  bool terminated = false;
  for (size_t i = 0; i < slots; ++i) {
    std::string_view d = bytes.substr(32 + 32 * i, 32);
    if (d[0] == '\x0D') {
      terminated = true;
      break;
    }
    DbfField f;
    std::string_view raw = d.substr(0, 11);
    raw = raw.substr(0, raw.find('\0'));
    f.name = decoder.decode(raw);
    char type = d[11];
    if (type >= 'a' && type <= 'z') type = static_cast<char>(type - 32);
    if (std::string_view("BCDFILMNTY").find(type) == std::string_view::npos || type == '\0')
      return std::unexpected(fmt::format("field {} has the unknown type {}", i + 1,
                                         (type >= 0x21 && type < 0x7F) ? fmt::format("'{}'", type)
                                                                       : fmt::format("0x{:02X}", static_cast<unsigned char>(type))));
    f.type = type;
    f.length = static_cast<uint8_t>(d[16]);
    f.decimals = static_cast<uint8_t>(d[17]);
    f.offset = used;
    used += f.length;
    t.fields.push_back(std::move(f));
  }
  (void)terminated;
  const bool foxpro = version == 0x30 || version == 0x31 || version == 0x32;
  if (foxpro && t.header_length < 32 + 32 * t.fields.size() + 1 + 263)
    return std::unexpected(fmt::format("the Visual FoxPro header of {} bytes is too short for its 263-byte backlink",
                                       t.header_length));
  if (used + 1 > t.record_length)
    return std::unexpected(
        fmt::format("the record length {} is shorter than its fields ({} bytes)", t.record_length, used + 1));
  return t;
}

uint64_t dbf_records_present(const DbfTable& t, uint64_t size) {
  if (size < t.header_length) return 0;
  uint64_t whole = (size - t.header_length) / t.record_length;
  return std::min<uint64_t>(whole, t.record_count);
}

uint64_t dbf_records_cut_off(const DbfTable& t, uint64_t size) {
  return t.record_count - dbf_records_present(t, size);
}

RowStatus read_dbf_row(std::string_view bytes, const DbfTable& t, uint64_t index, const TextDecoder& decoder,
                       std::vector<Value>& out) {
  out.clear();
  uint64_t at = t.header_length + index * t.record_length;
  if (at + t.record_length > bytes.size()) return RowStatus::Unreadable;
  std::string_view row = bytes.substr(static_cast<size_t>(at), t.record_length);
  if (row[0] == '*') return RowStatus::Deleted;
  out.reserve(t.fields.size());
  for (const DbfField& f : t.fields) {
    std::string_view v = row.substr(1 + f.offset, f.length);
    switch (f.type) {
      case 'C': {
        if (all_blank(v)) {
          out.emplace_back();
          break;
        }
        std::string text = decoder.decode(v);
        out.emplace_back(std::string(data::text::trim(text)));
        break;
      }
      case 'N': case 'F': {
        std::string_view s = ascii_trim(v);
        if (s.empty() || all_stars(s)) {
          out.emplace_back();
          break;
        }
        if (int64_t whole = 0; f.type == 'N' && parse_whole(s, whole)) {
          out.emplace_back(whole);
          break;
        }
        double d = 0;
        if (!parse_number(s, d)) return RowStatus::Unreadable;
        if (f.type == 'F') d = static_cast<double>(static_cast<float>(d));
        if (std::isfinite(d))
          out.emplace_back(d);
        else
          out.emplace_back();
        break;
      }
      case 'B': {
        if (v.size() < 8) return RowStatus::Unreadable;
        double d;
        std::memcpy(&d, v.data(), 8);
        out.emplace_back(d);
        break;
      }
      case 'Y': {
        if (v.size() < 8) return RowStatus::Unreadable;
        int64_t units;
        std::memcpy(&units, v.data(), 8);
        out.emplace_back(static_cast<double>(units) / 10000.0);
        break;
      }
      case 'I': {
        if (v.size() < 4) return RowStatus::Unreadable;
        int32_t i;
        std::memcpy(&i, v.data(), 4);
        out.emplace_back(int64_t{i});
        break;
      }
      case 'L': {
        char c = v.empty() ? ' ' : v[0];
        if (c == 'T' || c == 't' || c == 'Y' || c == 'y' || c == '1')
          out.emplace_back(true);
        else if (c == 'F' || c == 'f' || c == 'N' || c == 'n' || c == '0')
          out.emplace_back(false);
        else
          out.emplace_back();
        break;
      }
      case 'D': {
        std::string_view s = ascii_trim(v);
        // Writers store an empty date as eight zeros.
        if (s.size() < 8 || s.find_first_not_of('0') == std::string_view::npos) {
          out.emplace_back();
          break;
        }
        uint32_t parts[3] = {0, 0, 0};
        const size_t widths[3] = {4, 2, 2};
        size_t pos = 0;
        for (int k = 0; k < 3; ++k) {
          for (size_t j = 0; j < widths[k]; ++j, ++pos) {
            char c = s[pos];
            if (c < '0' || c > '9') return RowStatus::Unreadable;
            parts[k] = parts[k] * 10 + static_cast<uint32_t>(c - '0');
          }
        }
        if (!valid_date(parts[0], parts[1], parts[2])) return RowStatus::Unreadable;
        out.emplace_back(fmt::format("{:04}-{:02}-{:02}", parts[0], parts[1], parts[2]));
        break;
      }
      case 'T':
        if (v.size() < 8) return RowStatus::Unreadable;
        out.emplace_back();
        break;
      case 'M':
        // No memo file is read: a value that points into one can't be shown.
        if (v.size() == 4 || !all_blank(v)) return RowStatus::Unreadable;
        out.emplace_back(std::string());
        break;
      default: out.emplace_back(); break;
    }
  }
  return RowStatus::Ok;
}

}  // namespace tolvane::data::shapefile
