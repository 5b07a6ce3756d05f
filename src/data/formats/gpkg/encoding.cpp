#include "data/formats/gpkg/encoding.hpp"

#include <bit>
#include <cmath>
#include <cstring>

#include "data/io/text_decoding.hpp"

namespace tolvane::data::gpkg {
namespace {

void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void put_f64(std::vector<uint8_t>& out, double d) {
  uint64_t bits = std::bit_cast<uint64_t>(d);
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(bits >> (8 * i)));
}

double get_f64(std::span<const uint8_t> b, size_t off, bool little) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) {
    uint64_t byte = b[off + static_cast<size_t>(i)];
    v |= little ? byte << (8 * i) : byte << (8 * (7 - i));
  }
  return std::bit_cast<double>(v);
}

Value text_as(std::string_view bytes, FieldType ty) {
  std::string text = io::utf8_lossy(bytes);
  if (ty == FieldType::Text) return Value(std::move(text));
  return Value::parse_as(text, ty);
}

}  // namespace

std::vector<uint8_t> encode_geometry(std::span<const uint8_t> wkb, const geom::Extent& box, int32_t srs_id) {
  std::vector<uint8_t> out;
  out.reserve(wkb.size() + 40);
  out.push_back('G');
  out.push_back('P');
  out.push_back(0);
  const bool has_box = box.min_x <= box.max_x && box.min_y <= box.max_y;
  out.push_back(has_box ? 0x03 : 0x11);
  put_u32(out, static_cast<uint32_t>(srs_id));
  if (has_box) {
    put_f64(out, box.min_x);
    put_f64(out, box.max_x);
    put_f64(out, box.min_y);
    put_f64(out, box.max_y);
  }
  out.insert(out.end(), wkb.begin(), wkb.end());
  return out;
}

sqlite::SqlValue value_to_sql(const Value& v, FieldType ty) {
  auto finite_or_null = [](double d) -> sqlite::SqlValue {
    if (std::isfinite(d)) return d;
    return sqlite::SqlNull{};
  };
  if (v.is_null()) return sqlite::SqlNull{};
  if (auto* i = v.as_int()) return *i;
  if (auto* b = v.as_bool()) return int64_t{*b ? 1 : 0};
  if (auto* d = v.as_float()) return finite_or_null(*d);
  const std::string& t = *v.as_text();
  if (ty == FieldType::Text) return t;
  Value parsed = Value::parse_as(t, ty);
  if (auto* i = parsed.as_int()) return *i;
  if (auto* b = parsed.as_bool()) return int64_t{*b ? 1 : 0};
  if (auto* d = parsed.as_float()) return finite_or_null(*d);
  return sqlite::SqlNull{};
}

Value value_from_sql(const sqlite::RawValue& v, FieldType ty) {
  using T = sqlite::RawValue::Type;
  switch (v.type) {
    case T::Integer:
      if (ty == FieldType::Double) return Value(static_cast<double>(v.i));
      if (ty == FieldType::Boolean) return Value(v.i != 0);
      return Value(v.i);
    case T::Real:
      if (ty == FieldType::Integer && v.d - std::trunc(v.d) == 0.0 && std::fabs(v.d) < 9e15)
        return Value(static_cast<int64_t>(v.d));
      return Value(v.d);
    case T::Text:
      return text_as(v.text(), ty);
    default:
      return Value();
  }
}

Value value_from_sql(const sqlite::SqlValue& v, FieldType ty) {
  const auto r = sqlite::RawValue::of(v);
  if (r.type == sqlite::RawValue::Type::Null || r.type == sqlite::RawValue::Type::Blob) return Value();
  return value_from_sql(r, ty);
}

DataError prefix_error(const sqlite::SqlError& e) { return DataError::message("GeoPackage: " + e.text); }

std::optional<size_t> header_length(uint8_t flags) {
  static constexpr size_t kLen[5] = {8, 40, 56, 56, 72};
  uint8_t code = (flags >> 1) & 7;
  if (code > 4) return std::nullopt;
  return kLen[code];
}

bool blob_flagged_empty(std::span<const uint8_t> blob) {
  return blob.size() >= 4 && blob[0] == 'G' && blob[1] == 'P' && (blob[3] & 0x10) != 0;
}

std::optional<BlobHeader> parse_blob_header(std::span<const uint8_t> b) {
  if (b.size() < 2) return std::nullopt;
  if (b[0] != 'G' || b[1] != 'P') return BlobHeader{0, std::nullopt};
  if (b.size() < 4) return std::nullopt;
  const uint8_t flags = b[3];
  auto len = header_length(flags);
  if (!len || (flags & 0x10)) return std::nullopt;
  if (b.size() < *len) return std::nullopt;
  BlobHeader h{*len, std::nullopt};
  if (*len > 8) {
    const bool little = flags & 1;
    geom::Extent e{get_f64(b, 8, little), get_f64(b, 24, little), get_f64(b, 16, little), get_f64(b, 32, little)};
    if (e.min_x <= e.max_x && e.min_y <= e.max_y) h.envelope = e;
  }
  return h;
}

bool blob_has_zm(std::span<const uint8_t> b) {
  size_t off = 0;
  if (b.size() >= 2 && b[0] == 'G' && b[1] == 'P') {
    if (b.size() < 4) return false;
    auto len = header_length(b[3]);
    if (!len || (b[3] & 0x10) || b.size() < *len) return false;
    off = *len;
  }
  if (b.size() < off + 5) return false;
  const uint8_t order = b[off];
  if (order > 1) return false;
  uint32_t type = 0;
  for (int i = 0; i < 4; ++i) {
    uint32_t byte = b[off + 1 + static_cast<size_t>(i)];
    type |= order == 1 ? byte << (8 * i) : byte << (8 * (3 - i));
  }
  return type > 0x3FFFFFFF || (type & 0x0FFFFFF8u) >= 1000;
}

bool boxes_intersect(const geom::Extent& a, const geom::Extent& b) {
  auto ok = [](const geom::Extent& e) { return e.max_x >= e.min_x && e.max_y >= e.min_y; };
  if (!ok(a) || !ok(b)) return false;
  return a.max_y >= b.min_y && a.min_y <= b.max_y && a.max_x >= b.min_x && a.min_x <= b.max_x;
}

}  // namespace tolvane::data::gpkg
