// Writes OpenStreetMap PBF files for the tests and the benchmark: protocol
// buffers by hand, blocks raw or zlib-compressed.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <zlib.h>

namespace pbf_bytes {

inline void varint(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}
inline uint64_t zz(int64_t v) { return (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63); }
inline void key(std::string& out, uint64_t field, int wire) { varint(out, (field << 3) | static_cast<uint64_t>(wire)); }
inline void uint_field(std::string& out, uint64_t field, uint64_t v) {
  key(out, field, 0);
  varint(out, v);
}
inline void bytes_field(std::string& out, uint64_t field, std::string_view b) {
  key(out, field, 2);
  varint(out, b.size());
  out.append(b);
}
inline std::string packed(const std::vector<uint64_t>& v) {
  std::string out;
  for (auto x : v) varint(out, x);
  return out;
}
inline std::string packed_delta(const std::vector<int64_t>& v) {
  std::string out;
  int64_t prev = 0;
  for (auto x : v) {
    varint(out, zz(x - prev));
    prev = x;
  }
  return out;
}

inline std::string zlib(std::string_view in) {
  uLongf size = compressBound(in.size());
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(in.data()), in.size(), 6);
  out.resize(size);
  return out;
}

// One framed block: length, BlobHeader, Blob.
inline std::string block(std::string_view type, std::string_view data, bool compress = true) {
  std::string blob;
  if (compress) {
    uint_field(blob, 2, data.size());
    bytes_field(blob, 3, zlib(data));
  } else {
    bytes_field(blob, 1, data);
  }
  std::string header;
  bytes_field(header, 1, type);
  uint_field(header, 3, blob.size());
  std::string out;
  uint32_t n = static_cast<uint32_t>(header.size());
  out.push_back(static_cast<char>(n >> 24));
  out.push_back(static_cast<char>(n >> 16));
  out.push_back(static_cast<char>(n >> 8));
  out.push_back(static_cast<char>(n));
  return out + header + blob;
}

inline std::string header_block(const std::vector<std::string>& features = {"OsmSchema-V0.6", "DenseNodes"}) {
  std::string hb;
  for (const auto& f : features) bytes_field(hb, 4, f);
  bytes_field(hb, 16, "tolvane tests");
  return block("OSMHeader", hb);
}

using Tags = std::vector<std::pair<std::string, std::string>>;

struct Node {
  int64_t id;
  double lon, lat;
  Tags tags;
};
struct Way {
  int64_t id;
  std::vector<int64_t> refs;
  Tags tags;
};
struct Member {
  int type;  // 0 node, 1 way, 2 relation
  int64_t id;
  std::string role;
};
struct Relation {
  int64_t id;
  std::vector<Member> members;
  Tags tags;
};

// A primitive block of strings, dense nodes, ways and relations (granularity 100).
class BlockWriter {
 public:
  uint64_t str(const std::string& s) {
    for (size_t i = 0; i < strings_.size(); ++i)
      if (strings_[i] == s) return i;
    strings_.push_back(s);
    return strings_.size() - 1;
  }
  void dense(const std::vector<Node>& nodes) {
    std::vector<int64_t> ids, lats, lons;
    std::vector<uint64_t> kv;
    bool tagged = false;
    for (const auto& n : nodes) {
      ids.push_back(n.id);
      lats.push_back(static_cast<int64_t>(std::llround(n.lat * 1e7)));
      lons.push_back(static_cast<int64_t>(std::llround(n.lon * 1e7)));
      for (const auto& [k, v] : n.tags) {
        kv.push_back(str(k));
        kv.push_back(str(v));
        tagged = true;
      }
      kv.push_back(0);
    }
    std::string d;
    bytes_field(d, 1, packed_delta(ids));
    bytes_field(d, 8, packed_delta(lats));
    bytes_field(d, 9, packed_delta(lons));
    if (tagged) bytes_field(d, 10, packed(kv));
    std::string g;
    bytes_field(g, 2, d);
    groups_.push_back(g);
  }
  void ways(const std::vector<Way>& ways) {
    std::string g;
    for (const auto& w : ways) {
      std::string m;
      uint_field(m, 1, static_cast<uint64_t>(w.id));
      std::vector<uint64_t> k, v;
      for (const auto& [a, b] : w.tags) k.push_back(str(a)), v.push_back(str(b));
      if (!k.empty()) bytes_field(m, 2, packed(k)), bytes_field(m, 3, packed(v));
      bytes_field(m, 8, packed_delta(w.refs));
      bytes_field(g, 3, m);
    }
    groups_.push_back(g);
  }
  void relations(const std::vector<Relation>& rels) {
    std::string g;
    for (const auto& r : rels) {
      std::string m;
      uint_field(m, 1, static_cast<uint64_t>(r.id));
      std::vector<uint64_t> k, v, roles, types;
      std::vector<int64_t> ids;
      for (const auto& [a, b] : r.tags) k.push_back(str(a)), v.push_back(str(b));
      for (const auto& mem : r.members)
        roles.push_back(str(mem.role)), ids.push_back(mem.id), types.push_back(static_cast<uint64_t>(mem.type));
      bytes_field(m, 2, packed(k));
      bytes_field(m, 3, packed(v));
      bytes_field(m, 8, packed(roles));
      bytes_field(m, 9, packed_delta(ids));
      bytes_field(m, 10, packed(types));
      bytes_field(g, 4, m);
    }
    groups_.push_back(g);
  }
  std::string bytes() const {
    std::string st;
    for (const auto& s : strings_) bytes_field(st, 1, s);
    std::string out;
    bytes_field(out, 1, st);
    for (const auto& g : groups_) bytes_field(out, 2, g);
    return out;
  }
  std::string framed(bool compress = true) const { return block("OSMData", bytes(), compress); }

 private:
  std::vector<std::string> strings_{""};
  std::vector<std::string> groups_;
};

}  // namespace pbf_bytes
