// Mapbox Vector Tile protocol buffers read by hand, in place. Features are
// remembered as byte ranges and decoded once their layer's keys and values
// are all known; everything below the layer level degrades instead of failing.
#include <cmath>
#include <cstring>
#include <limits>

#include "data/utf8.hpp"
#include "tiles/vector/mvt.hpp"

namespace tolvane::tiles::mvt {
namespace {

using Span = std::span<const uint8_t>;

struct Reader {
  Span b;
  size_t pos = 0;
  bool done() const { return pos >= b.size(); }
  std::optional<uint64_t> varint() {
    uint64_t v = 0;
    for (int i = 0; i < 10; ++i) {
      if (pos >= b.size()) return std::nullopt;
      uint8_t c = b[pos++];
      v |= uint64_t(c & 0x7F) << (7 * i);
      if (!(c & 0x80)) return v;
    }
    return std::nullopt;
  }
  // A length-delimited payload that fits in what is left.
  std::optional<Span> bytes() {
    auto n = varint();
    if (!n || *n > b.size() - pos) return std::nullopt;
    Span s = b.subspan(pos, size_t(*n));
    pos += size_t(*n);
    return s;
  }
  std::optional<Span> fixed(size_t n) {
    if (n > b.size() - pos) return std::nullopt;
    Span s = b.subspan(pos, n);
    pos += n;
    return s;
  }
  bool skip(uint32_t wire) {
    switch (wire) {
      case 0: return varint().has_value();
      case 1: return fixed(8).has_value();
      case 2: return bytes().has_value();
      case 5: return fixed(4).has_value();
      default: return false;
    }
  }
};

struct Key {
  uint64_t field;
  uint32_t wire;
};

// None when the key is malformed (unreadable, field 0 or 2^32 and above).
std::optional<Key> read_key(Reader& r) {
  auto k = r.varint();
  if (!k) return std::nullopt;
  uint64_t field = *k >> 3;
  if (field == 0 || field >= (uint64_t(1) << 32)) return std::nullopt;
  return Key{field, uint32_t(*k & 7)};
}

std::string lossy_text(Span s) {
  std::string_view raw(reinterpret_cast<const char*>(s.data()), s.size());
  if (data::utf8::is_valid(raw)) return std::string(raw);
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size();) {
    auto d = data::utf8::decode(raw, i);
    data::utf8::append(out, d.cp);
    i += d.len;
  }
  return out;
}

uint64_t le(Span s) {
  uint64_t v = 0;
  for (size_t i = 0; i < s.size(); ++i) v |= uint64_t(s[i]) << (8 * i);
  return v;
}

std::optional<Value> decode_value(Span bytes) {
  Reader r{bytes};
  std::optional<Value> out;
  while (!r.done()) {
    auto key = read_key(r);
    if (!key) return std::nullopt;
    auto [field, wire] = *key;
    if (field == 1 && wire == 2) {
      auto s = r.bytes();
      if (!s) return std::nullopt;
      out = lossy_text(*s);
    } else if (field == 2 && wire == 5) {
      auto s = r.fixed(4);
      if (!s) return std::nullopt;
      uint32_t u = uint32_t(le(*s));
      float f;
      std::memcpy(&f, &u, 4);
      out = double(f);
    } else if (field == 3 && wire == 1) {
      auto s = r.fixed(8);
      if (!s) return std::nullopt;
      uint64_t u = le(*s);
      double d;
      std::memcpy(&d, &u, 8);
      out = d;
    } else if ((field >= 4 && field <= 7) && wire == 0) {
      auto v = r.varint();
      if (!v) return std::nullopt;
      if (field == 4) out = double(int64_t(*v));
      else if (field == 5) out = double(*v);
      else if (field == 6) out = double(int64_t(*v >> 1) ^ -int64_t(*v & 1));
      else out = *v != 0;
    } else if (!r.skip(wire)) {
      return std::nullopt;
    }
  }
  return out;
}

// A repeated unsigned 32-bit field, one varint or packed; each cut to 32 bits.
bool read_packed_u32(uint32_t wire, Reader& r, std::vector<uint32_t>& out) {
  if (wire == 0) {
    auto v = r.varint();
    if (!v) return false;
    out.push_back(uint32_t(*v));
    return true;
  }
  if (wire != 2) return false;
  auto s = r.bytes();
  if (!s) return false;
  Reader inner{*s};
  while (!inner.done()) {
    auto v = inner.varint();
    if (!v) return false;
    out.push_back(uint32_t(*v));
  }
  return true;
}

int64_t saturating_add(int64_t a, int64_t d) {
  int64_t out;
  if (__builtin_add_overflow(a, d, &out)) return d > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return out;
}

int32_t zigzag32(uint32_t n) { return int32_t(n >> 1) ^ -int32_t(n & 1); }

// Geometry commands into parts; false drops the feature.
bool decode_geometry(GeomType type, const std::vector<uint32_t>& cmds, std::vector<Part>& parts) {
  int64_t cx = 0, cy = 0;
  Part current;
  size_t i = 0;
  auto take_point = [&]() -> std::optional<TilePoint> {
    if (cmds.size() - i < 2) return std::nullopt;
    cx = saturating_add(cx, zigzag32(cmds[i]));
    cy = saturating_add(cy, zigzag32(cmds[i + 1]));
    i += 2;
    return TilePoint{float(cx), float(cy)};
  };
  while (i < cmds.size()) {
    uint32_t cmd = cmds[i] & 7, count = cmds[i] >> 3;
    ++i;
    if (cmd == 1) {
      if (type == GeomType::Point) {
        for (uint32_t k = 0; k < count; ++k) {
          auto p = take_point();
          if (!p) return false;
          parts.push_back(Part{*p});
        }
        continue;
      }
      if (count != 1) return false;
      if (type == GeomType::LineString && current.size() >= 2) parts.push_back(std::move(current));
      current.clear();
      auto p = take_point();
      if (!p) return false;
      current.push_back(*p);
    } else if (cmd == 2) {
      if (type == GeomType::Point || current.empty()) return false;
      for (uint32_t k = 0; k < count; ++k) {
        auto p = take_point();
        if (!p) return false;
        current.push_back(*p);
      }
    } else if (cmd == 7) {
      if (type != GeomType::Polygon || count != 1) return false;
      if (current.size() >= 3) {
        current.push_back(current.front());
        parts.push_back(std::move(current));
      }
      current.clear();
    } else {
      return false;
    }
  }
  if (type == GeomType::LineString && current.size() >= 2) parts.push_back(std::move(current));
  return true;
}

// Every problem drops the feature; the property budget is the tile's.
std::optional<Feature> decode_feature(Span bytes, const std::vector<std::string>& keys,
                                      const std::vector<std::optional<Value>>& values, uint64_t& budget) {
  Reader r{bytes};
  Feature f;
  uint64_t type = 0;
  std::vector<uint32_t> tags, geometry;
  while (!r.done()) {
    auto key = read_key(r);
    if (!key) return std::nullopt;
    auto [field, wire] = *key;
    if (field == 1 && wire == 0) {
      auto v = r.varint();
      if (!v) return std::nullopt;
      f.id = *v;
    } else if (field == 3 && wire == 0) {
      auto v = r.varint();
      if (!v) return std::nullopt;
      type = *v;
    } else if (field == 2) {
      if (!read_packed_u32(wire, r, tags)) return std::nullopt;
    } else if (field == 4) {
      if (!read_packed_u32(wire, r, geometry)) return std::nullopt;
    } else if (!r.skip(wire)) {
      return std::nullopt;
    }
  }
  if (type < 1 || type > 3) return std::nullopt;
  f.geom_type = GeomType(type);
  if (!decode_geometry(f.geom_type, geometry, f.parts) || f.parts.empty()) return std::nullopt;
  for (size_t t = 0; t + 1 < tags.size(); t += 2) {
    uint32_t k = tags[t], v = tags[t + 1];
    if (k >= keys.size() || v >= values.size() || !values[v]) continue;
    const Value& value = *values[v];
    uint64_t cost = keys[k].size() + 16;
    if (auto* s = std::get_if<std::string>(&value)) cost += s->size();
    else cost += 8;
    if (budget < cost) break;
    budget -= cost;
    f.properties.emplace_back(keys[k], value);
  }
  return f;
}

std::expected<Layer, std::string> decode_layer(Span bytes, uint64_t& budget) {
  Reader r{bytes};
  Layer layer;
  std::vector<Span> features;
  std::vector<std::string> keys;
  std::vector<std::optional<Value>> values;
  while (!r.done()) {
    auto key = read_key(r);
    if (!key) return std::unexpected(std::string("malformed layer field key"));
    auto [field, wire] = *key;
    if (field == 1 && wire == 2) {
      auto s = r.bytes();
      if (!s) return std::unexpected(std::string("truncated layer name"));
      layer.name = lossy_text(*s);
    } else if (field == 2 && wire == 2) {
      auto s = r.bytes();
      if (!s) return std::unexpected(std::string("truncated feature"));
      if (features.size() < kMaxLayerEntries) features.push_back(*s);
    } else if (field == 3 && wire == 2) {
      auto s = r.bytes();
      if (!s) return std::unexpected(std::string("truncated key"));
      if (keys.size() < kMaxLayerEntries) keys.push_back(lossy_text(*s));
    } else if (field == 4 && wire == 2) {
      auto s = r.bytes();
      if (!s) return std::unexpected(std::string("truncated value"));
      if (values.size() < kMaxLayerEntries) values.push_back(decode_value(*s));
    } else if (field == 5 && wire == 0) {
      auto v = r.varint();
      if (!v) return std::unexpected(std::string("truncated extent"));
      layer.extent = (*v >= 1 && *v <= 4'294'967'295u) ? uint32_t(*v) : 4096;
    } else if (!r.skip(wire)) {
      return std::unexpected(std::string("malformed layer field"));
    }
  }
  layer.features.reserve(features.size());
  for (Span s : features)
    if (auto f = decode_feature(s, keys, values, budget)) layer.features.push_back(std::move(*f));
  return layer;
}

}  // namespace

std::expected<Tile, std::string> decode_tile(Span bytes) {
  Reader r{bytes};
  Tile tile;
  uint64_t budget = kPropertyBudget;
  while (!r.done()) {
    auto key = read_key(r);
    if (!key) return std::unexpected(std::string("malformed field key"));
    if (key->field == 3 && key->wire == 2) {
      auto s = r.bytes();
      if (!s) return std::unexpected(std::string("truncated layer"));
      if (tile.layers.size() >= kMaxLayers) continue;
      auto layer = decode_layer(*s, budget);
      if (!layer) return std::unexpected(layer.error());
      tile.layers.push_back(std::move(*layer));
    } else if (!r.skip(key->wire)) {
      return std::unexpected(std::string("malformed tile field"));
    }
  }
  return tile;
}

const Layer* find_layer(const Tile& tile, std::string_view name) {
  for (const auto& l : tile.layers)
    if (l.name == name) return &l;
  return nullptr;
}

}  // namespace tolvane::tiles::mvt
