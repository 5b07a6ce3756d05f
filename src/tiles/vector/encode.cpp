#include "tiles/vector/encode.hpp"

#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tolvane::tiles::mvt {
namespace {

void varint(std::vector<uint8_t>& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<uint8_t>(v));
}

int64_t coordinate(float f) {
  if (std::isnan(f)) return 0;
  double r = std::round(static_cast<double>(f));
  if (r < -1e9) r = -1e9;
  if (r > 1e9) r = 1e9;
  return static_cast<int64_t>(r);
}

uint32_t zigzag(int64_t d) { return static_cast<uint32_t>((static_cast<uint64_t>(d) << 1) ^ static_cast<uint64_t>(d >> 63)); }

std::vector<uint32_t> commands(const Feature& f) {
  std::vector<uint32_t> c;
  int64_t cx = 0, cy = 0;
  auto delta = [&](const TilePoint& p) {
    int64_t x = coordinate(p.x), y = coordinate(p.y);
    c.push_back(zigzag(x - cx));
    c.push_back(zigzag(y - cy));
    cx = x;
    cy = y;
  };
  switch (f.geom_type) {
    case GeomType::Point: {
      size_t n = 0;
      for (const auto& part : f.parts) n += part.size();
      if (n == 0) break;
      c.push_back(static_cast<uint32_t>(n * 8 + 1));
      for (const auto& part : f.parts)
        for (const auto& p : part) delta(p);
      break;
    }
    case GeomType::LineString:
    case GeomType::Polygon: {
      const bool ring = f.geom_type == GeomType::Polygon;
      for (const auto& part : f.parts) {
        size_t n = part.size();
        if (ring && n > 0 && part.front().x == part.back().x && part.front().y == part.back().y) --n;
        if (n < (ring ? 3u : 2u)) continue;
        c.push_back(9);
        delta(part[0]);
        c.push_back(static_cast<uint32_t>((n - 1) * 8 + 2));
        for (size_t i = 1; i < n; ++i) delta(part[i]);
        if (ring) c.push_back(15);
      }
      break;
    }
    default:
      break;
  }
  return c;
}

std::string value_message(const Value& v) {
  std::vector<uint8_t> out;
  if (const bool* b = std::get_if<bool>(&v)) {
    out = {0x38, static_cast<uint8_t>(*b ? 1 : 0)};
  } else if (const double* d = std::get_if<double>(&v)) {
    if (std::trunc(*d) == *d && std::fabs(*d) < 9e15) {
      out.push_back(0x30);
      int64_t i = static_cast<int64_t>(*d);
      varint(out, (static_cast<uint64_t>(i) << 1) ^ static_cast<uint64_t>(i >> 63));
    } else {
      out.push_back(0x19);
      uint64_t bits;
      std::memcpy(&bits, d, 8);
      for (int k = 0; k < 8; ++k) out.push_back(static_cast<uint8_t>(bits >> (8 * k)));
    }
  } else {
    const auto& s = std::get<std::string>(v);
    out.push_back(0x0A);
    varint(out, s.size());
    out.insert(out.end(), s.begin(), s.end());
  }
  return std::string(out.begin(), out.end());
}

std::span<const uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

struct Table {
  std::unordered_map<std::string, uint32_t> index;
  std::vector<std::string> order;
  uint32_t add(std::string s) {
    auto [it, fresh] = index.try_emplace(s, static_cast<uint32_t>(order.size()));
    if (fresh) order.push_back(std::move(s));
    return it->second;
  }
};

std::vector<uint8_t> layer_message(const Layer& l) {
  std::vector<uint8_t> out{0x78, 0x02};
  write_bytes_field(out, 1, bytes_of(l.name));
  Table keys, values;
  std::vector<uint8_t> feature, packed;
  for (const Feature& f : l.features) {
    auto cmds = commands(f);
    if (cmds.empty()) continue;
    feature.clear();
    if (f.id) {
      feature.push_back(0x08);
      varint(feature, *f.id);
    }
    if (!f.properties.empty()) {
      packed.clear();
      for (const auto& [k, v] : f.properties) {
        varint(packed, keys.add(k));
        varint(packed, values.add(value_message(v)));
      }
      write_bytes_field(feature, 2, packed);
    }
    feature.push_back(0x18);
    feature.push_back(static_cast<uint8_t>(f.geom_type));
    packed.clear();
    for (uint32_t c : cmds) varint(packed, c);
    write_bytes_field(feature, 4, packed);
    write_bytes_field(out, 2, feature);
  }
  for (const auto& k : keys.order) write_bytes_field(out, 3, bytes_of(k));
  for (const auto& v : values.order) write_bytes_field(out, 4, bytes_of(v));
  out.push_back(0x28);
  varint(out, l.extent);
  return out;
}

}  // namespace

void write_bytes_field(std::vector<uint8_t>& out, uint32_t field, std::span<const uint8_t> bytes) {
  out.push_back(static_cast<uint8_t>(field * 8 + 2));
  varint(out, bytes.size());
  out.insert(out.end(), bytes.begin(), bytes.end());
}

std::vector<uint8_t> encode_tile(const Tile& tile) {
  std::vector<uint8_t> out;
  for (const Layer& l : tile.layers) write_bytes_field(out, 3, layer_message(l));
  return out;
}

}  // namespace tolvane::tiles::mvt
