#include "data/formats/shapefile/dbf_layout.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>

#include <fmt/format.h>

#include "data/formats/csv/records.hpp"
#include "data/text.hpp"

namespace tolvane::data::shapefile {
namespace {

DataError fail(std::string_view text) { return DataError::message(fmt::format("Shapefile: {}", text)); }

std::string_view trimmed(std::string_view b) {
  b = b.substr(0, b.find('\0'));
  while (!b.empty() && b.front() == ' ') b.remove_prefix(1);
  while (!b.empty() && b.back() == ' ') b.remove_suffix(1);
  return b;
}

std::optional<double> number_text(std::string_view t) {
  if (t.empty() || t.find_first_not_of('*') == std::string_view::npos) return std::nullopt;
  if (!csv::is_valid_utf8(t)) return std::nullopt;
  auto n = text::parse_number(t);
  if (!n || !std::isfinite(*n)) return std::nullopt;
  return n;
}

}  // namespace

std::expected<DbfLayout, DataError> read_dbf_layout(const std::filesystem::path& dbf) {
  std::ifstream in(dbf, std::ios::binary);
  if (!in) return std::unexpected(DataError::from_io(IoError::from_os(errno ? errno : ENOENT)));
  char header[32];
  in.read(header, 32);
  if (in.gcount() != 32) return std::unexpected(fail("the .dbf header is cut short"));
  auto u16 = [&](size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(header[at]) | static_cast<unsigned char>(header[at + 1]) << 8);
  };
  DbfLayout l;
  l.row_count = static_cast<uint32_t>(u16(4) | u16(6) << 16);
  l.header_length = u16(8);
  l.row_length = u16(10);
  l.ldid = static_cast<uint8_t>(header[29]);
  if (l.header_length < 33 || l.row_length == 0) return std::unexpected(fail("the .dbf header is damaged"));
  size_t offset = 0;
  for (uint32_t i = 0; i < (l.header_length - 32) / 32; ++i) {
    char d[32];
    in.read(d, 1);
    if (in.gcount() != 1 || d[0] == '\x0D') break;
    in.read(d + 1, 31);
    if (in.gcount() != 31) return std::unexpected(fail("the .dbf header is cut short"));
    DbfFieldSpec f;
    f.offset = offset;
    f.length = static_cast<uint8_t>(d[16]);
    char t = d[11];
    if (t >= 'a' && t <= 'z') t = static_cast<char>(t - 32);
    f.type = t;
    const auto decimals = static_cast<uint8_t>(d[17]);
    if (t == 'I' || (t == 'N' && f.length <= 18 && decimals == 0))
      f.kind = FieldType::Integer;
    else if (t == 'N' || t == 'F' || t == 'O' || t == 'Y')
      f.kind = FieldType::Double;
    else if (t == 'L')
      f.kind = FieldType::Boolean;
    std::string_view raw(d, 11);
    f.name = std::string(raw.substr(0, raw.find('\0')));  // raw until decoded
    offset += f.length;
    l.fields.push_back(std::move(f));
  }
  if (offset + 1 > l.row_length) return std::unexpected(fail("the .dbf's fields are wider than its rows"));
  return l;
}

void name_dbf_fields(DbfLayout& layout, std::string_view, const TextDecoder& decoder) {
  for (auto& f : layout.fields) f.name = std::string(text::trim(decoder.decode(f.name)));
}

Value decode_dbf_value(const DbfFieldSpec& spec, std::string_view b, const TextDecoder& decoder) {
  switch (spec.type) {
    case 'D': {
      std::string_view t = trimmed(b);
      if (t.size() < 8) return Value();
      for (size_t i = 0; i < 8; ++i)
        if (t[i] < '0' || t[i] > '9') return Value();
      return Value(fmt::format("{}-{}-{}", t.substr(0, 4), t.substr(4, 2), t.substr(6, 2)));
    }
    case 'N': case 'F': {
      std::string_view t = trimmed(b);
      if (spec.kind == FieldType::Integer && csv::is_valid_utf8(t)) {
        std::string_view digits = t;
        if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
        int64_t v = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
        if (!digits.empty() && ec == std::errc() && end == digits.data() + digits.size() &&
            !(digits[0] == '-' && t[0] == '+'))
          return Value(v);
      }
      auto n = number_text(t);
      if (!n) return Value();
      if (spec.kind == FieldType::Integer && std::trunc(*n) == *n && std::fabs(*n) < 9e15)
        return Value(static_cast<int64_t>(*n));
      return Value(*n);
    }
    case 'I': {
      if (b.size() < 4) return Value();
      int32_t v;
      std::memcpy(&v, b.data(), 4);
      return Value(int64_t{v});
    }
    case 'L': {
      std::string_view t = trimmed(b);
      if (t.empty()) return Value();
      char c = t[0];
      if (c == '0' || c == 'F' || c == 'N' || c == 'f' || c == 'n') return Value(false);
      if (c == '1' || c == 'T' || c == 'Y' || c == 't' || c == 'y') return Value(true);
      return Value();
    }
    case 'O': case 'Y': {
      if (b.size() < 8) return Value();
      double d;
      std::memcpy(&d, b.data(), 8);
      return std::isfinite(d) ? Value(d) : Value();
    }
    case '@': case 'B': case 'G': case 'M': case 'P': case 'T': return Value();
    default: {
      std::string_view t = trimmed(b);
      if (t.empty()) return Value();
      std::string s = decoder.decode(t);
      if (s.empty()) return Value();
      return Value(std::move(s));
    }
  }
}

std::vector<Value> decode_dbf_row(const DbfLayout& layout, std::string_view row, const TextDecoder& decoder) {
  std::vector<Value> out;
  out.reserve(layout.fields.size());
  for (const auto& f : layout.fields) {
    std::string_view bytes;
    size_t start = 1 + f.offset;
    if (start + f.length <= row.size()) bytes = row.substr(start, f.length);
    out.push_back(decode_dbf_value(f, bytes, decoder));
  }
  return out;
}

}  // namespace tolvane::data::shapefile
