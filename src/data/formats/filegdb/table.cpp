#include "data/formats/filegdb/table.hpp"

#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "data/date.hpp"
#include "data/io/text_decoding.hpp"
#include "data/utf8.hpp"

namespace tolvane::data::filegdb {
namespace {

template <class T>
std::optional<T> take(Cursor& c) {
  if (c.left() < sizeof(T)) return std::nullopt;
  T v;
  std::memcpy(&v, c.bytes.data() + c.at, sizeof(T));
  c.at += sizeof(T);
  return v;
}

bool skip(Cursor& c, size_t n) {
  if (c.left() < n) return false;
  c.at += n;
  return true;
}

std::string utf16le(std::string_view b) {
  std::string out;
  size_t n = b.size() / 2;
  for (size_t i = 0; i < n; ++i) {
    char32_t u = static_cast<unsigned char>(b[2 * i]) | static_cast<unsigned char>(b[2 * i + 1]) << 8;
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
      char32_t lo = static_cast<unsigned char>(b[2 * i + 2]) | static_cast<unsigned char>(b[2 * i + 3]) << 8;
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        utf8::append(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        ++i;
        continue;
      }
    }
    utf8::append(out, (u >= 0xD800 && u <= 0xDFFF) ? U'\uFFFD' : u);
  }
  return out;
}

std::optional<std::string> utf16_field(Cursor& c) {
  auto n = take<uint8_t>(c);
  if (!n || c.left() < 2u * *n) return std::nullopt;
  std::string s = utf16le(c.bytes.substr(c.at, 2u * *n));
  c.at += 2u * *n;
  return s;
}

DataError unreadable_table(std::string_view what) { return DataError::message(fmt::format("unreadable table ({})", what)); }
DataError unreadable_index(std::string_view what) {
  return DataError::message(fmt::format("unreadable row index ({})", what));
}
DataError unknown_field() {
  return DataError::unsupported_file_type("a field this reader doesn't know (a raster field?)");
}

bool finite_pos(double v) { return std::isfinite(v) && v > 0; }

std::optional<std::string> date_text(double days, int what) {
  double ms = (days - 25569.0) * 86'400'000.0;
  if (!std::isfinite(ms) || std::fabs(ms) >= 1e16) return std::nullopt;
  auto c = dates::civil_from_epoch_ms(ms);
  int sec = static_cast<int>(std::floor(c.seconds));
  if (what == 0) return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", c.year, c.month, c.day, c.hour, c.minute, sec);
  if (what == 1) return fmt::format("{:04}-{:02}-{:02}", c.year, c.month, c.day);
  return fmt::format("{:02}:{:02}:{:02}", c.hour, c.minute, sec);
}

}  // namespace

std::optional<uint64_t> read_varuint(Cursor& c) {
  uint64_t v = 0;
  for (int i = 0; i < 10; ++i) {
    if (c.left() < 1) return std::nullopt;
    auto b = static_cast<unsigned char>(c.bytes[c.at++]);
    if (i == 9 && b > 1) return std::nullopt;
    v |= static_cast<uint64_t>(b & 0x7F) << (7 * i);
    if (!(b & 0x80)) return v;
  }
  return std::nullopt;
}

std::optional<int64_t> read_varint(Cursor& c) {
  if (c.left() < 1) return std::nullopt;
  auto b = static_cast<unsigned char>(c.bytes[c.at++]);
  const bool negative = b & 0x40;
  uint64_t v = b & 0x3F;
  int shift = 6;
  bool more = b & 0x80;
  for (int i = 1; more; ++i) {
    if (i >= 10 || c.left() < 1) return std::nullopt;
    b = static_cast<unsigned char>(c.bytes[c.at++]);
    if (i == 9 && (b & 0x7E)) return std::nullopt;
    v |= static_cast<uint64_t>(b & 0x7F) << shift;
    shift += 7;
    more = b & 0x80;
    if (i == 9 && more) return std::nullopt;
  }
  auto s = static_cast<int64_t>(v & 0x7FFFFFFFFFFFFFFFull);
  return negative ? -s : s;
}

std::optional<uint64_t> read_count(Cursor& c, uint64_t element_size) {
  auto n = read_varuint(c);
  if (!n) return std::nullopt;
  uint64_t room = std::max<uint64_t>(1, c.left() / std::max<uint64_t>(1, element_size));
  if (*n > 16'777'216 || *n > room) return std::nullopt;
  return n;
}

std::expected<TableSchema, DataError> read_fields(std::string_view table) {
  if (table.size() < 40) return std::unexpected(unreadable_table("header"));
  int64_t f;
  std::memcpy(&f, table.data() + 32, 8);
  if (f < 0) return std::unexpected(unreadable_table("header"));
  const auto F = static_cast<uint64_t>(f);
  if (table.size() < F + 12 || F + 12 < F) return std::unexpected(unreadable_table("field header"));
  Cursor c{table, static_cast<size_t>(F + 8)};
  uint32_t word = *take<uint32_t>(c);
  if (table.size() < F + 14) return std::unexpected(unreadable_table("field count"));
  uint16_t count = *take<uint16_t>(c);
  if (count > 4096) return std::unexpected(unreadable_table("field count"));
  TableSchema s;
  s.geometry_code = static_cast<uint8_t>(word & 0xFF);
  s.utf8 = word & 0x100;
  s.has_m = word & (1u << 30);
  s.has_z = word & (1u << 31);
  switch (s.geometry_code) {
    case 0: s.geometry = TableGeometry::None; break;
    case 1: s.geometry = TableGeometry::Point; break;
    case 2: s.geometry = TableGeometry::MultiPoint; break;
    case 3: s.geometry = TableGeometry::Polyline; break;
    case 4: s.geometry = TableGeometry::Polygon; break;
    case 9: s.geometry = TableGeometry::MultiPatch; break;
    default: s.geometry = TableGeometry::Other; break;
  }
  for (uint16_t i = 0; i < count; ++i) {
    FieldDescription fd;
    auto name = utf16_field(c);
    if (!name) return std::unexpected(unknown_field());
    auto alias = utf16_field(c);
    if (!alias) return std::unexpected(unknown_field());
    fd.name = std::move(*name);
    fd.alias = std::move(*alias);
    auto type = take<uint8_t>(c);
    if (!type) return std::unexpected(unknown_field());
    fd.type = *type;
    uint8_t flags = 0;
    switch (fd.type) {
      case 4: {
        if (!skip(c, 4)) return std::unexpected(unknown_field());
        auto fl = take<uint8_t>(c);
        auto len = fl ? read_varuint(c) : std::nullopt;
        if (!len) return std::unexpected(unknown_field());
        flags = *fl;
        if ((flags & 0x04) && !skip(c, static_cast<size_t>(std::min<uint64_t>(*len, SIZE_MAX)))) return std::unexpected(unknown_field());
        break;
      }
      case 6:
        if (!skip(c, 2)) return std::unexpected(unknown_field());
        flags = 0;
        break;
      case 7: {
        if (!skip(c, 1)) return std::unexpected(unknown_field());
        auto fl = take<uint8_t>(c);
        auto w = fl ? take<int16_t>(c) : std::nullopt;
        if (!w || *w < 0 || c.left() < static_cast<size_t>(*w)) return std::unexpected(unknown_field());
        flags = *fl;
        SpatialReference sr;
        sr.wkt = utf16le(c.bytes.substr(c.at, static_cast<size_t>(*w)));
        c.at += static_cast<size_t>(*w);
        auto g = take<uint8_t>(c);
        auto xo = take<double>(c), yo = take<double>(c), sc = take<double>(c);
        if (!g || !xo || !yo || !sc) return std::unexpected(unknown_field());
        sr.x_origin = *xo, sr.y_origin = *yo, sr.xy_scale = *sc;
        if ((*g & 0x04) && !skip(c, 16)) return std::unexpected(unknown_field());
        if (*g & 0x02) {
          auto zo = take<double>(c), zs = take<double>(c);
          if (!zo || !zs) return std::unexpected(unknown_field());
          sr.z_origin = *zo, sr.z_scale = *zs;
        }
        size_t tolerances = 8 + ((*g & 0x02) ? 8 : 0) + ((*g & 0x04) ? 8 : 0);
        if (!skip(c, tolerances + 32)) return std::unexpected(unknown_field());
        if (s.has_z && !skip(c, 16)) return std::unexpected(unknown_field());
        if (s.has_m && !skip(c, 16)) return std::unexpected(unknown_field());
        if (!skip(c, 1)) return std::unexpected(unknown_field());
        auto grids = take<int32_t>(c);
        if (!grids || *grids < 0 || *grids > 3 || !skip(c, 8u * static_cast<size_t>(*grids)))
          return std::unexpected(unknown_field());
        const bool valid = std::isfinite(sr.x_origin) && std::isfinite(sr.y_origin) && finite_pos(sr.xy_scale) &&
                           (!(*g & 0x02) || (std::isfinite(sr.z_origin) && finite_pos(sr.z_scale)));
        if (!valid) return std::unexpected(unknown_field());
        if (!s.spatial_reference) s.spatial_reference = std::move(sr);
        break;
      }
      case 8: case 10: case 11: case 12: {
        if (!skip(c, 1)) return std::unexpected(unknown_field());
        auto fl = take<uint8_t>(c);
        if (!fl) return std::unexpected(unknown_field());
        flags = *fl;
        break;
      }
      case 0: case 1: case 2: case 3: case 5: case 13: case 14: case 15: case 16: {
        if (!skip(c, 1)) return std::unexpected(unknown_field());
        auto fl = take<uint8_t>(c);
        auto len = fl ? take<uint8_t>(c) : std::nullopt;
        if (!len) return std::unexpected(unknown_field());
        flags = *fl;
        if ((flags & 0x04) && !skip(c, *len)) return std::unexpected(unknown_field());
        break;
      }
      default: return std::unexpected(unknown_field());
    }
    fd.nullable = fd.type != 6 && (flags & 0x01);
    if (fd.nullable) fd.null_bit = s.nullable_count++;
    s.fields.push_back(std::move(fd));
  }
  return s;
}

std::expected<std::vector<RowIndexEntry>, DataError> read_row_index(std::string_view ix) {
  auto i32 = [&](size_t at) {
    int32_t v;
    std::memcpy(&v, ix.data() + at, 4);
    return v;
  };
  if (ix.size() < 12 || i32(4) < 0) return std::unexpected(unreadable_index("header"));
  if (ix.size() < 16) return std::unexpected(unreadable_index("offset size"));
  const int32_t width = i32(12);
  if (width < 4 || width > 6) return std::unexpected(unreadable_index("offset size"));
  const auto W = static_cast<uint64_t>(width);
  const auto B = static_cast<uint64_t>(i32(4));
  const uint64_t T = 16 + B * 1024 * W;
  if (ix.size() < T) return std::unexpected(unreadable_index("block count"));
  const int32_t version = i32(0);
  if (version != 3 && version != 4)
    return std::unexpected(DataError::unsupported_file_type(fmt::format("row index version {}", version)));
  uint64_t R = 0;
  std::string_view bitmap;
  bool has_bitmap = false;
  if (version == 3) {
    if (i32(8) < 0) return std::unexpected(unreadable_index("row count"));
    R = static_cast<uint64_t>(i32(8));
    if (ix.size() >= T + 4) {
      int32_t n = i32(static_cast<size_t>(T));
      if (n > 0) {
        uint64_t need = T + 4 + 12 + uint64_t(n) * 4;
        if (ix.size() < need) return std::unexpected(unreadable_index("bitmap"));
        bitmap = ix.substr(static_cast<size_t>(T + 16), static_cast<size_t>(uint64_t(n) * 4));
        has_bitmap = true;
      }
    }
  } else {
    if (ix.size() < T + 8) return std::unexpected(unreadable_index("row count"));
    int64_t r;
    std::memcpy(&r, ix.data() + T, 8);
    if (r < 0) return std::unexpected(unreadable_index("row count"));
    R = static_cast<uint64_t>(r);
    if (ix.size() < T + 12) return std::unexpected(unreadable_index("trailer"));
    if (i32(static_cast<size_t>(T + 8)) != 0)
      return std::unexpected(DataError::unsupported_file_type("a row index with missing blocks"));
  }
  const uint64_t logical = has_bitmap ? std::min<uint64_t>(bitmap.size() * 8, (R + 1023) / 1024)
                                      : (std::min<uint64_t>(B * 1024, R) + 1023) / 1024;
  std::vector<RowIndexEntry> out;
  uint64_t physical = 0;
  for (uint64_t i = 0; i < logical && physical < B; ++i) {
    if (has_bitmap && !(static_cast<unsigned char>(bitmap[i / 8]) & (1u << (i % 8)))) continue;
    const uint64_t j = physical++;
    for (uint64_t v = 0; v < 1024; ++v) {
      const uint64_t k = i * 1024 + v;
      if (k >= R) break;
      const uint64_t at = 16 + (j * 1024 + v) * W;
      if (at + W > ix.size()) break;
      uint64_t off = 0;
      for (uint64_t b = 0; b < W; ++b) off |= static_cast<uint64_t>(static_cast<unsigned char>(ix[at + b])) << (8 * b);
      if (off) out.push_back(RowIndexEntry{k + 1, off});
    }
  }
  return out;
}

std::optional<std::vector<RowValue>> read_row(const TableSchema& s, std::string_view table, uint64_t offset) {
  if (offset > table.size() || table.size() - offset < 4) return std::nullopt;
  int32_t size;
  std::memcpy(&size, table.data() + offset, 4);
  if (size < 0 || table.size() - offset - 4 < static_cast<uint64_t>(size)) return std::nullopt;
  std::string_view row = table.substr(static_cast<size_t>(offset + 4), static_cast<size_t>(size));
  const size_t bitmap = (s.nullable_count + 7) / 8;
  if (row.size() < bitmap) return std::nullopt;
  Cursor c{row, bitmap};
  std::vector<RowValue> out;
  out.reserve(s.fields.size());
  auto text = [&](std::string_view b) { return s.utf8 ? io::utf8_lossy(b) : utf16le(b); };
  for (const auto& f : s.fields) {
    RowValue rv;
    if (f.nullable && (static_cast<unsigned char>(row[f.null_bit / 8]) & (1u << (f.null_bit % 8)))) {
      out.push_back(std::move(rv));
      continue;
    }
    switch (f.type) {
      case 0: { auto v = take<int16_t>(c); if (!v) return std::nullopt; rv.value = Value(int64_t{*v}); break; }
      case 1: { auto v = take<int32_t>(c); if (!v) return std::nullopt; rv.value = Value(int64_t{*v}); break; }
      case 2: {
        auto v = take<float>(c);
        if (!v) return std::nullopt;
        if (std::isfinite(*v)) rv.value = Value(static_cast<double>(*v));
        break;
      }
      case 3: {
        auto v = take<double>(c);
        if (!v) return std::nullopt;
        if (std::isfinite(*v)) rv.value = Value(*v);
        break;
      }
      case 4: case 12: case 7: case 8: {
        auto n = read_varuint(c);
        if (!n || *n > c.left()) return std::nullopt;
        if (f.type == 4 || f.type == 12) rv.value = Value(text(row.substr(c.at, static_cast<size_t>(*n))));
        if (f.type == 7) rv.blob = std::make_pair(static_cast<size_t>(offset + 4 + c.at), static_cast<size_t>(*n));
        c.at += static_cast<size_t>(*n);
        break;
      }
      case 5: case 14: case 15: {
        auto v = take<double>(c);
        if (!v) return std::nullopt;
        if (auto t = date_text(*v, f.type == 5 ? 0 : f.type == 14 ? 1 : 2)) rv.value = Value(std::move(*t));
        break;
      }
      case 16: {
        auto v = take<double>(c);
        auto m = v ? take<int16_t>(c) : std::nullopt;
        if (!m) return std::nullopt;
        if (auto t = date_text(*v, 0)) {
          int off = std::abs(static_cast<int>(*m));
          rv.value = Value(fmt::format("{}{}{:02}:{:02}", *t, *m >= 0 ? '+' : '-', off / 60, off % 60));
        }
        break;
      }
      case 6: break;
      case 10: case 11: {
        if (c.left() < 16) return std::nullopt;
        auto b = [&](int i) { return static_cast<unsigned char>(row[c.at + static_cast<size_t>(i)]); };
        rv.value = Value(fmt::format("{{{:02X}{:02X}{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}}}",
                                     b(3), b(2), b(1), b(0), b(5), b(4), b(7), b(6), b(8), b(9), b(10), b(11), b(12),
                                     b(13), b(14), b(15)));
        c.at += 16;
        break;
      }
      case 13: { auto v = take<int64_t>(c); if (!v) return std::nullopt; rv.value = Value(*v); break; }
      default: return std::nullopt;
    }
    out.push_back(std::move(rv));
  }
  return out;
}

}  // namespace tolvane::data::filegdb
