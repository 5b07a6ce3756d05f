#include "data/formats/osm/decode.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>
#include <zlib.h>

#include "data/utf8.hpp"

namespace tolvane::data::osm {
namespace {

using Kind = WireField::Kind;

DataError unreadable(std::string_view piece) {
  return DataError::message(fmt::format("not a readable OSM PBF file: {}", piece));
}

// Little-endian groups of seven bits; false when cut off or longer than ten bytes.
bool read_varint(std::string_view s, uint64_t& pos, uint64_t& out) {
  uint64_t v = 0;
  for (int k = 0; k < 10; ++k) {
    if (pos >= s.size()) return false;
    auto b = static_cast<uint8_t>(s[pos++]);
    if (k < 9)
      v |= static_cast<uint64_t>(b & 0x7F) << (7 * k);
    else
      v |= static_cast<uint64_t>(b & 0x01) << 63;
    if (!(b & 0x80)) {
      out = v;
      return true;
    }
  }
  return false;
}

int64_t zigzag(uint64_t u) { return static_cast<int64_t>(u >> 1) ^ -static_cast<int64_t>(u & 1); }

int64_t sat_add(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return r;
}
int64_t sat_mul(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_mul_overflow(a, b, &r))
    return ((a < 0) != (b < 0)) ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  return r;
}
int32_t sat32(int64_t v) {
  if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

std::string repaired(std::string_view s) {
  bool ascii = true;
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
  if (ascii) return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto d = utf8::decode(s, i);
    if (d.cp == 0xFFFD && !(d.len == 3 && s.substr(i, 3) == "\xEF\xBF\xBD"))
      out += "\xEF\xBF\xBD";
    else
      out.append(s.substr(i, d.len));
    i += d.len;
  }
  return out;
}

// Zigzag-decoded running sums (64-bit wrapping).
std::expected<std::vector<int64_t>, DataError> read_delta(std::string_view bytes) {
  auto raw = read_packed_varints(bytes);
  if (!raw) return std::unexpected(raw.error());
  std::vector<int64_t> out;
  out.reserve(raw->size());
  uint64_t acc = 0;
  for (uint64_t u : *raw) {
    acc += static_cast<uint64_t>(zigzag(u));
    out.push_back(static_cast<int64_t>(acc));
  }
  return out;
}

struct Block {
  std::vector<std::string> strings;
  int64_t granularity = 100;
  int64_t lat_offset = 0;
  int64_t lon_offset = 0;
};

std::vector<OsmTag> make_tags(const Block& b, const std::vector<uint64_t>& keys, const std::vector<uint64_t>& values) {
  std::vector<OsmTag> tags;
  size_t n = std::min(keys.size(), values.size());
  for (size_t i = 0; i < n; ++i) {
    if (keys[i] >= b.strings.size() || values[i] >= b.strings.size()) continue;
    const std::string& k = b.strings[keys[i]];
    if (is_ignored_key(k)) continue;
    tags.push_back(OsmTag{k, b.strings[values[i]]});
  }
  return tags;
}

int64_t nano(const Block& b, int64_t offset, int64_t v) { return sat_add(offset, sat_mul(b.granularity, v)); }

std::expected<void, DataError> read_node(std::string_view msg, const Block& b, OsmData& data) {
  FieldCursor c{msg, 0};
  int64_t id = 0, lat = 0, lon = 0;
  std::vector<uint64_t> keys, values;
  for (;;) {
    auto f = next_field(c);
    if (!f) return std::unexpected(f.error());
    if (f->kind == Kind::End) break;
    if (f->kind == Kind::Varint) {
      if (f->number == 1) id = zigzag(f->value);
      else if (f->number == 8) lat = zigzag(f->value);
      else if (f->number == 9) lon = zigzag(f->value);
    } else if (f->kind == Kind::Bytes && (f->number == 2 || f->number == 3)) {
      auto list = read_packed_varints(f->bytes);
      if (!list) return std::unexpected(list.error());
      (f->number == 2 ? keys : values) = std::move(*list);
    }
  }
  add_node(data, id, nano(b, b.lat_offset, lat), nano(b, b.lon_offset, lon), make_tags(b, keys, values));
  return {};
}

std::expected<void, DataError> read_dense(std::string_view msg, const Block& b, OsmData& data) {
  FieldCursor c{msg, 0};
  std::vector<int64_t> ids, lats, lons;
  std::vector<uint64_t> kv;
  for (;;) {
    auto f = next_field(c);
    if (!f) return std::unexpected(f.error());
    if (f->kind == Kind::End) break;
    if (f->kind != Kind::Bytes) continue;
    if (f->number == 1 || f->number == 8 || f->number == 9) {
      auto list = read_delta(f->bytes);
      if (!list) return std::unexpected(list.error());
      (f->number == 1 ? ids : f->number == 8 ? lats : lons) = std::move(*list);
    } else if (f->number == 10) {
      auto list = read_packed_varints(f->bytes);
      if (!list) return std::unexpected(list.error());
      kv = std::move(*list);
    }
  }
  size_t n = std::min({ids.size(), lats.size(), lons.size()});
  size_t k = 0;
  bool exhausted = kv.empty();
  for (size_t i = 0; i < n; ++i) {
    std::vector<OsmTag> tags;
    while (!exhausted) {
      if (k >= kv.size()) {
        exhausted = true;
        break;
      }
      uint64_t key = kv[k++];
      if (key == 0) break;
      if (k >= kv.size()) {
        exhausted = true;
        break;
      }
      uint64_t value = kv[k++];
      if (key < b.strings.size() && value < b.strings.size() && !is_ignored_key(b.strings[key]))
        tags.push_back(OsmTag{b.strings[key], b.strings[value]});
    }
    add_node(data, ids[i], nano(b, b.lat_offset, lats[i]), nano(b, b.lon_offset, lons[i]), std::move(tags));
  }
  return {};
}

std::expected<void, DataError> read_way(std::string_view msg, const Block& b, OsmData& data) {
  FieldCursor c{msg, 0};
  int64_t id = 0;
  std::vector<uint64_t> keys, values;
  std::vector<int64_t> refs, lats, lons;
  for (;;) {
    auto f = next_field(c);
    if (!f) return std::unexpected(f.error());
    if (f->kind == Kind::End) break;
    if (f->kind == Kind::Varint && f->number == 1) {
      id = static_cast<int64_t>(f->value);
    } else if (f->kind == Kind::Bytes && (f->number == 2 || f->number == 3)) {
      auto list = read_packed_varints(f->bytes);
      if (!list) return std::unexpected(list.error());
      (f->number == 2 ? keys : values) = std::move(*list);
    } else if (f->kind == Kind::Bytes && (f->number == 8 || f->number == 9 || f->number == 10)) {
      auto list = read_delta(f->bytes);
      if (!list) return std::unexpected(list.error());
      (f->number == 8 ? refs : f->number == 9 ? lats : lons) = std::move(*list);
    }
  }
  if (data.ways.size() >= kMaxWays || data.way_refs + refs.size() > kMaxWayRefs) {
    data.too_large = true;
    return {};
  }
  OsmWay way;
  if (!lats.empty() && lats.size() == refs.size() && lons.size() == refs.size()) {
    way.coords.reserve(refs.size());
    for (size_t i = 0; i < refs.size(); ++i)
      way.coords.push_back(Point{static_cast<double>(nano(b, b.lon_offset, lons[i])) * 1e-9,
                                 static_cast<double>(nano(b, b.lat_offset, lats[i])) * 1e-9});
  }
  data.way_refs += refs.size();
  way.refs = std::move(refs);
  way.tags = make_tags(b, keys, values);
  way.id = id;
  data.ways.push_back(std::move(way));
  return {};
}

std::expected<void, DataError> read_relation(std::string_view msg, const Block& b, OsmData& data) {
  FieldCursor c{msg, 0};
  int64_t id = 0;
  std::vector<uint64_t> keys, values, roles, types;
  std::vector<int64_t> members;
  for (;;) {
    auto f = next_field(c);
    if (!f) return std::unexpected(f.error());
    if (f->kind == Kind::End) break;
    if (f->kind == Kind::Varint && f->number == 1) {
      id = static_cast<int64_t>(f->value);
    } else if (f->kind == Kind::Bytes && (f->number == 2 || f->number == 3 || f->number == 8 || f->number == 10)) {
      auto list = read_packed_varints(f->bytes);
      if (!list) return std::unexpected(list.error());
      (f->number == 2 ? keys : f->number == 3 ? values : f->number == 8 ? roles : types) = std::move(*list);
    } else if (f->kind == Kind::Bytes && f->number == 9) {
      auto list = read_delta(f->bytes);
      if (!list) return std::unexpected(list.error());
      members = std::move(*list);
    }
  }
  if (data.relations.size() >= kMaxRelations) {
    data.too_large = true;
    return {};
  }
  OsmRelation rel;
  rel.tags = make_tags(b, keys, values);
  if (rel.tags.empty()) return {};
  const OsmTag* type = nullptr;
  for (const auto& t : rel.tags)
    if (t.key == "type") {
      type = &t;
      break;
    }
  if (!type || (type->value != "boundary" && type->value != "multipolygon")) return {};
  size_t n = std::min<size_t>({roles.size(), members.size(), types.size(), kMaxMembers});
  rel.members.reserve(n);
  for (size_t i = 0; i < n; ++i)
    rel.members.push_back(
        OsmMember{types[i], members[i], roles[i] < b.strings.size() ? b.strings[roles[i]] : std::string()});
  rel.id = id;
  data.relations.push_back(std::move(rel));
  return {};
}

std::expected<void, DataError> read_group(std::string_view msg, const Block& b, OsmData& data) {
  FieldCursor c{msg, 0};
  for (;;) {
    auto f = next_field(c);
    if (!f) return std::unexpected(f.error());
    if (f->kind == Kind::End) return {};
    if (f->kind != Kind::Bytes) continue;
    std::expected<void, DataError> r;
    switch (f->number) {
      case 1: r = read_node(f->bytes, b, data); break;
      case 2: r = read_dense(f->bytes, b, data); break;
      case 3: r = read_way(f->bytes, b, data); break;
      case 4: r = read_relation(f->bytes, b, data); break;
      default: break;
    }
    if (!r) return r;
  }
}

std::expected<std::string, DataError> inflate_block(std::string_view in) {
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return std::unexpected(unreadable("a damaged or oversized compressed block"));
  std::string out;
  out.resize(std::min<size_t>(kMaxBlock + 1, std::max<size_t>(in.size() * 4, 4096)));
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  size_t have = 0;
  int rc = Z_OK;
  for (;;) {
    if (have == out.size()) {
      if (out.size() > kMaxBlock) break;
      out.resize(std::min<size_t>(kMaxBlock + 1, out.size() * 2));
    }
    zs.next_out = reinterpret_cast<Bytef*>(out.data() + have);
    zs.avail_out = static_cast<uInt>(out.size() - have);
    rc = inflate(&zs, Z_NO_FLUSH);
    have = out.size() - zs.avail_out;
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK) break;
    if (zs.avail_out != 0 && zs.avail_in == 0) {
      rc = Z_DATA_ERROR;  // input ended before the stream did
      break;
    }
  }
  inflateEnd(&zs);
  if (rc != Z_STREAM_END || have > kMaxBlock) return std::unexpected(unreadable("a damaged or oversized compressed block"));
  out.resize(have);
  return out;
}

std::expected<void, DataError> read_header_block(std::string_view msg) {
  FieldCursor c{msg, 0};
  for (;;) {
    auto f = next_field(c);
    if (!f) return std::unexpected(f.error());
    if (f->kind == Kind::End) return {};
    if (f->kind != Kind::Bytes || f->number != 4) continue;
    std::string feature = repaired(f->bytes);
    bool known = false;
    for (std::string_view k : {"DenseNodes", "Has_Metadata", "OsmSchema-V0.6", "LocationsOnWays", "Sort.Type_then_ID",
                               "HistoricalInformation"})
      if (feature == k) known = true;
    if (!known) return std::unexpected(DataError::unsupported_file_type(fmt::format("OSM PBF feature '{}'", feature)));
  }
}

}  // namespace

bool looks_like_pbf(std::string_view bytes) {
  if (bytes.size() < 64) return false;
  size_t at = bytes.substr(0, 64).find("OSMHeader");
  return at != std::string_view::npos && at >= 4 && at <= 55;
}

std::expected<WireField, DataError> next_field(FieldCursor& c) {
  if (c.pos >= c.bytes.size()) return WireField{};
  uint64_t key = 0;
  if (!read_varint(c.bytes, c.pos, key)) return std::unexpected(unreadable("a field key"));
  WireField f;
  f.number = key >> 3;
  switch (key & 7) {
    case 0:
      if (!read_varint(c.bytes, c.pos, f.value)) return std::unexpected(unreadable("a varint"));
      f.kind = Kind::Varint;
      return f;
    case 1:
      if (c.bytes.size() - c.pos < 8) return std::unexpected(unreadable("a 64-bit field"));
      c.pos += 8;
      f.kind = Kind::Skipped;
      return f;
    case 2: {
      uint64_t len = 0;
      if (!read_varint(c.bytes, c.pos, len)) return std::unexpected(unreadable("a length"));
      if (len > c.bytes.size() - c.pos) return std::unexpected(unreadable("a length past the end"));
      f.kind = Kind::Bytes;
      f.bytes = c.bytes.substr(c.pos, len);
      c.pos += len;
      return f;
    }
    case 5:
      if (c.bytes.size() - c.pos < 4) return std::unexpected(unreadable("a 32-bit field"));
      c.pos += 4;
      f.kind = Kind::Skipped;
      return f;
    default:
      return std::unexpected(unreadable("a field of an unknown wire type"));
  }
}

std::expected<std::vector<uint64_t>, DataError> read_packed_varints(std::string_view bytes) {
  std::vector<uint64_t> out;
  out.reserve(std::min(bytes.size(), kMaxPacked));
  uint64_t pos = 0;
  while (pos < bytes.size()) {
    uint64_t v = 0;
    if (!read_varint(bytes, pos, v)) break;
    if (out.size() >= kMaxPacked)
      return std::unexpected(
          DataError::message(fmt::format("an OSM PBF block holds a list of more than {} values", kMaxPacked)));
    out.push_back(v);
  }
  return out;
}

bool is_ignored_key(std::string_view key) {
  for (std::string_view k : {"ele", "time", "note", "todo", "fixme", "FIXME", "source", "created_by", "converted_by"})
    if (key == k) return true;
  return key.size() >= 10 && key.starts_with("openGeoDB:");
}

void add_node(OsmData& data, int64_t id, int64_t lat_nano, int64_t lon_nano, std::vector<OsmTag> tags) {
  if (data.nodes.size() >= kMaxNodes)
    data.too_large = true;
  else
    data.nodes.push_back(OsmNode{id, sat32(lon_nano / 100), sat32(lat_nano / 100)});
  if (tags.empty()) return;
  if (data.points.size() >= kMaxPoints) {
    data.too_large = true;
    return;
  }
  data.points.push_back(OsmPoint{static_cast<double>(lon_nano) * 1e-9, static_cast<double>(lat_nano) * 1e-9, id,
                                 std::move(tags)});
}

std::expected<void, DataError> read_primitive_block(std::string_view block, OsmData& data) {
  Block b;
  std::vector<std::string_view> groups;
  FieldCursor c{block, 0};
  for (;;) {
    auto f = next_field(c);
    if (!f) return std::unexpected(f.error());
    if (f->kind == Kind::End) break;
    if (f->kind == Kind::Bytes && f->number == 1) {
      FieldCursor st{f->bytes, 0};
      for (;;) {
        auto s = next_field(st);
        if (!s) return std::unexpected(s.error());
        if (s->kind == Kind::End) break;
        if (s->kind == Kind::Bytes && s->number == 1) b.strings.push_back(repaired(s->bytes));
      }
    } else if (f->kind == Kind::Bytes && f->number == 2) {
      groups.push_back(f->bytes);
    } else if (f->kind == Kind::Varint && f->number == 17) {
      auto g = static_cast<int64_t>(f->value);
      b.granularity = g == 0 ? 1 : g < 0 ? 100 : g;
    } else if (f->kind == Kind::Varint && f->number == 19) {
      b.lat_offset = static_cast<int64_t>(f->value);
    } else if (f->kind == Kind::Varint && f->number == 20) {
      b.lon_offset = static_cast<int64_t>(f->value);
    }
  }
  for (auto g : groups)
    if (auto r = read_group(g, b, data); !r) return r;
  return {};
}

std::expected<OsmData, DataError> decode_file(std::string_view bytes) {
  OsmData data;
  bool header_seen = false;
  uint64_t pos = 0;
  while (pos < bytes.size()) {
    if (bytes.size() - pos < 4) return std::unexpected(unreadable("a block length"));
    uint32_t hlen = (static_cast<uint32_t>(static_cast<uint8_t>(bytes[pos])) << 24) |
                    (static_cast<uint32_t>(static_cast<uint8_t>(bytes[pos + 1])) << 16) |
                    (static_cast<uint32_t>(static_cast<uint8_t>(bytes[pos + 2])) << 8) |
                    static_cast<uint32_t>(static_cast<uint8_t>(bytes[pos + 3]));
    pos += 4;
    if (hlen > kMaxBlockHeader) return std::unexpected(unreadable("a block header too large"));
    if (hlen > bytes.size() - pos) return std::unexpected(unreadable("a block header past the end"));
    FieldCursor hc{bytes.substr(pos, hlen), 0};
    pos += hlen;
    std::string type;
    uint64_t blob_size = 0;
    for (;;) {
      auto f = next_field(hc);
      if (!f) return std::unexpected(f.error());
      if (f->kind == Kind::End) break;
      if (f->kind == Kind::Bytes && f->number == 1) type = repaired(f->bytes);
      else if (f->kind == Kind::Varint && f->number == 3) blob_size = f->value;
    }
    if (blob_size > std::numeric_limits<uint64_t>::max() - pos) return std::unexpected(unreadable("a blob size"));
    if (pos + blob_size > bytes.size()) return std::unexpected(unreadable("a blob past the end"));
    FieldCursor bc{bytes.substr(pos, blob_size), 0};
    pos += blob_size;
    std::string_view raw;
    std::string_view zdata;
    enum { None, Raw, Zlib } which = None;
    for (;;) {
      auto f = next_field(bc);
      if (!f) return std::unexpected(f.error());
      if (f->kind == Kind::End) break;
      if (f->number == 4 || f->number == 6 || f->number == 7)
        return std::unexpected(
            DataError::unsupported_file_type("OSM PBF blocks compressed with LZMA, LZ4 or Zstandard"));
      if (f->kind != Kind::Bytes) continue;
      if (f->number == 1) {
        raw = f->bytes;
        which = Raw;
      } else if (f->number == 3) {
        zdata = f->bytes;
        which = Zlib;
      }
    }
    if (which == None) return std::unexpected(unreadable("an empty block"));
    std::string inflated;
    std::string_view data_bytes = raw;
    if (which == Zlib) {
      auto z = inflate_block(zdata);
      if (!z) return std::unexpected(z.error());
      inflated = std::move(*z);
      data_bytes = inflated;
    }
    if (type == "OSMData") {
      if (auto r = read_primitive_block(data_bytes, data); !r) return std::unexpected(r.error());
    } else if (type == "OSMHeader") {
      if (auto r = read_header_block(data_bytes); !r) return std::unexpected(r.error());
      header_seen = true;
    }
  }
  if (!header_seen) return std::unexpected(unreadable("no OSMHeader block"));
  return data;
}

}  // namespace tolvane::data::osm
