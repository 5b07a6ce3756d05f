#include "data/formats/flatgeobuf/writer.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "data/crs/crs.hpp"
#include "data/formats/flatgeobuf/flatgeobuf_generated.h"
#include "data/formats/flatgeobuf/reader.hpp"

namespace tolvane::data::fgb {
namespace {

namespace fb = schema;

constexpr uint16_t kNodeEntries = 16;

struct Node {
  double minx, miny, maxx, maxy;
  uint64_t offset;
};

// The classic 16-bit Hilbert curve index of (x, y).
uint32_t hilbert(uint32_t x, uint32_t y) {
  uint32_t a = x ^ y, b = 0xFFFF ^ a, c = 0xFFFF ^ (x | y), d = x & (y ^ 0xFFFF);
  uint32_t A = a | (b >> 1), B = (a >> 1) ^ a, C = ((c >> 1) ^ (b & (d >> 1))) ^ c, D = ((a & (c >> 1)) ^ (d >> 1)) ^ d;
  a = A; b = B; c = C; d = D;
  A = (a & (a >> 2)) ^ (b & (b >> 2));
  B = (a & (b >> 2)) ^ (b & ((a ^ b) >> 2));
  C ^= (a & (c >> 2)) ^ (b & (d >> 2));
  D ^= (b & (c >> 2)) ^ ((a ^ b) & (d >> 2));
  a = A; b = B; c = C; d = D;
  A = (a & (a >> 4)) ^ (b & (b >> 4));
  B = (a & (b >> 4)) ^ (b & ((a ^ b) >> 4));
  C ^= (a & (c >> 4)) ^ (b & (d >> 4));
  D ^= (b & (c >> 4)) ^ ((a ^ b) & (d >> 4));
  a = A; b = B; c = C; d = D;
  C ^= (a & (c >> 8)) ^ (b & (d >> 8));
  D ^= (b & (c >> 8)) ^ ((a ^ b) & (d >> 8));
  a = C ^ (C >> 1);
  b = D ^ (D >> 1);
  uint32_t i0 = x ^ y, i1 = b | (0xFFFF ^ (i0 | a));
  auto spread = [](uint32_t v) {
    v = (v | (v << 8)) & 0x00FF00FF;
    v = (v | (v << 4)) & 0x0F0F0F0F;
    v = (v | (v << 2)) & 0x33333333;
    v = (v | (v << 1)) & 0x55555555;
    return v;
  };
  return (spread(i1) << 1) | spread(i0);
}

// 1 Point, 2 MultiPoint, 3 lines, 4 polygons: the header type chosen over all.
uint8_t header_type(const Dataset& ds) {
  if (ds.geometry_type == GeometryKind::Table) return fb::GeometryType_Unknown;
  bool multi = false;
  for (const auto& f : ds.features()) {
    if (!f.geometry) continue;
    std::visit([&](const auto& g) {
      using T = std::decay_t<decltype(g)>;
      if constexpr (std::is_same_v<T, MultiPoint>) multi |= g.points.size() != 1;
      if constexpr (std::is_same_v<T, MultiLineString>) multi |= g.lines.size() != 1;
      if constexpr (std::is_same_v<T, MultiPolygon>) multi |= g.polygons.size() != 1;
    }, *f.geometry);
  }
  switch (ds.geometry_type) {
    case GeometryKind::Point: return multi ? fb::GeometryType_MultiPoint : fb::GeometryType_Point;
    case GeometryKind::Polyline: return multi ? fb::GeometryType_MultiLineString : fb::GeometryType_LineString;
    default: return multi ? fb::GeometryType_MultiPolygon : fb::GeometryType_Polygon;
  }
}

// The geometry's points as one part: the flat coordinates and the ring or line
// ends. A single part needs no ends, except in a MultiLineString, which
// readers (GDAL among them) refuse without them.
void flatten(const std::vector<std::vector<Point>>& parts, std::vector<double>& xy, std::vector<uint32_t>& ends,
             bool keep_single_end = false) {
  for (const auto& p : parts) {
    for (const auto& pt : p) {
      xy.push_back(pt.x);
      xy.push_back(pt.y);
    }
    ends.push_back(uint32_t(xy.size() / 2));
  }
  if (ends.size() == 1 && !keep_single_end) ends.clear();
}

// None when the geometry doesn't fit the header's type.
std::optional<flatbuffers::Offset<fb::Geometry>> build_geometry(flatbuffers::FlatBufferBuilder& b, const Geometry& g,
                                                                uint8_t type) {
  std::vector<double> xy;
  std::vector<uint32_t> ends;
  if (const auto* p = std::get_if<Point>(&g)) {
    if (type != fb::GeometryType_Point && type != fb::GeometryType_MultiPoint) return std::nullopt;
    xy = {p->x, p->y};
    return fb::CreateGeometryDirect(b, nullptr, &xy);
  }
  if (const auto* mp = std::get_if<MultiPoint>(&g)) {
    if (type == fb::GeometryType_Point && mp->points.size() == 1) {
      xy = {mp->points[0].x, mp->points[0].y};
      return fb::CreateGeometryDirect(b, nullptr, &xy);
    }
    if (type != fb::GeometryType_MultiPoint || mp->points.empty()) return std::nullopt;
    for (const auto& pt : mp->points) xy.insert(xy.end(), {pt.x, pt.y});
    return fb::CreateGeometryDirect(b, nullptr, &xy);
  }
  if (const auto* ml = std::get_if<MultiLineString>(&g)) {
    if (type != fb::GeometryType_LineString && type != fb::GeometryType_MultiLineString) return std::nullopt;
    if (ml->lines.empty()) return std::nullopt;
    flatten(ml->lines, xy, ends, type == fb::GeometryType_MultiLineString);
    return fb::CreateGeometryDirect(b, ends.empty() ? nullptr : &ends, &xy);
  }
  const auto& mpoly = std::get<MultiPolygon>(g);
  if (mpoly.polygons.empty()) return std::nullopt;
  if (type == fb::GeometryType_Polygon && mpoly.polygons.size() == 1) {
    flatten(mpoly.polygons[0], xy, ends);
    return fb::CreateGeometryDirect(b, ends.empty() ? nullptr : &ends, &xy);
  }
  if (type != fb::GeometryType_MultiPolygon) return std::nullopt;
  std::vector<flatbuffers::Offset<fb::Geometry>> parts;
  for (const auto& poly : mpoly.polygons) {
    xy.clear();
    ends.clear();
    flatten(poly, xy, ends);
    parts.push_back(fb::CreateGeometryDirect(b, ends.empty() ? nullptr : &ends, &xy, nullptr, nullptr, nullptr,
                                             nullptr, fb::GeometryType_Polygon));
  }
  return fb::CreateGeometryDirect(b, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  fb::GeometryType_Unknown, &parts);
}

void put(std::vector<uint8_t>& out, const void* p, size_t n) {
  const auto* c = static_cast<const uint8_t*>(p);
  out.insert(out.end(), c, c + n);
}

std::vector<uint8_t> properties(const Feature& f, const std::vector<Field>& fields) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < fields.size() && i < f.attrs.size(); ++i) {
    const Value& v = f.attrs[i];
    if (v.is_null()) continue;
    uint16_t col = uint16_t(i);
    put(out, &col, 2);
    switch (fields[i].ty) {
      case FieldType::Integer: {
        int64_t x = v.as_int() ? *v.as_int() : v.as_bool() ? int64_t(*v.as_bool()) : int64_t(v.is_number().value_or(0));
        put(out, &x, 8);
        break;
      }
      case FieldType::Double: {
        double x = v.as_float() ? *v.as_float() : v.is_number().value_or(std::nan(""));
        put(out, &x, 8);
        break;
      }
      case FieldType::Boolean: {
        uint8_t x = v.as_bool() ? uint8_t(*v.as_bool()) : uint8_t(v.is_number().value_or(0) != 0);
        put(out, &x, 1);
        break;
      }
      case FieldType::Text: {
        std::string s = v.as_text() ? *v.as_text() : v.fmt();
        uint32_t n = uint32_t(s.size());
        put(out, &n, 4);
        put(out, s.data(), s.size());
        break;
      }
    }
  }
  return out;
}

uint8_t column_type(FieldType t) {
  switch (t) {
    case FieldType::Integer: return fb::ColumnType_Long;
    case FieldType::Double: return fb::ColumnType_Double;
    case FieldType::Boolean: return fb::ColumnType_Bool;
    default: return fb::ColumnType_String;
  }
}

int32_t epsg_of(const Crs& crs) {
  switch (crs.kind) {
    case Crs::Kind::Wgs84: return 4326;
    case Crs::Kind::WebMercator: return 3857;
    case Crs::Kind::Epsg: return int32_t(crs.code);
    default: return 0;
  }
}

// The packed R-tree over boxes already in file order, leaves holding the
// features' offsets in the feature section.
std::vector<Node> build_tree(size_t count, const std::function<std::pair<geom::Extent, uint64_t>(size_t)>& leaf,
                             const std::vector<std::pair<uint64_t, uint64_t>>& levels) {
  std::vector<Node> nodes(levels.front().second);
  for (size_t i = 0; i < count; ++i) {
    auto [b, offset] = leaf(i);
    nodes[levels.front().first + i] = Node{b.min_x, b.min_y, b.max_x, b.max_y, offset};
  }
  for (size_t l = 1; l < levels.size(); ++l) {
    auto [clo, chi] = levels[l - 1];
    auto [lo, hi] = levels[l];
    for (uint64_t j = lo; j < hi; ++j) {
      uint64_t first = clo + (j - lo) * kNodeEntries;
      Node n{INFINITY, INFINITY, -INFINITY, -INFINITY, first};
      for (uint64_t c = first; c < std::min(first + kNodeEntries, chi); ++c) {
        n.minx = std::min(n.minx, nodes[c].minx);
        n.miny = std::min(n.miny, nodes[c].miny);
        n.maxx = std::max(n.maxx, nodes[c].maxx);
        n.maxy = std::max(n.maxy, nodes[c].maxy);
      }
      nodes[j] = n;
    }
  }
  return nodes;
}

std::string node_bytes(const std::vector<Node>& nodes) {
  std::string bytes;
  bytes.reserve(nodes.size() * 40);
  for (const auto& n : nodes) {
    char rec[40];
    std::memcpy(rec, &n.minx, 8);
    std::memcpy(rec + 8, &n.miny, 8);
    std::memcpy(rec + 16, &n.maxx, 8);
    std::memcpy(rec + 24, &n.maxy, 8);
    std::memcpy(rec + 32, &n.offset, 8);
    bytes.append(rec, 40);
  }
  return bytes;
}

uint32_t scale16(double v, double lo, double span) {
  if (!(span > 0)) return 0;
  double s = std::floor(65535.0 * (v - lo) / span);
  return s > 0 ? uint32_t(std::min(s, 65535.0)) : 0u;
}

std::string_view type_name(uint8_t t) {
  return t <= fb::GeometryType_MAX ? std::string_view(fb::EnumNameGeometryType(fb::GeometryType(t))) : "Unknown";
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

std::expected<uint64_t, DataError> write_features(const std::string& name, GeometryKind kind,
                                                  const std::vector<Field>& fields, const Crs& crs,
                                                  const ByteSink& out, const FeatureFeed& feed) {
  if (kind == GeometryKind::Table)
    return std::unexpected(DataError::unsupported_file_type("a table without geometry as FlatGeobuf"));
  if (fields.size() > 65535) return std::unexpected(DataError::message("FlatGeobuf holds at most 65,535 fields"));
  uint8_t type = kind == GeometryKind::Polyline ? fb::GeometryType_MultiLineString
                 : kind == GeometryKind::Polygon ? fb::GeometryType_MultiPolygon
                                                 : fb::GeometryType_Unknown;
  std::unique_ptr<std::FILE, FileCloser> staging(std::tmpfile());
  if (!staging) return std::unexpected(DataError::message(fmt::format("FlatGeobuf: {}", std::strerror(errno))));
  struct Item {
    geom::Extent box;
    uint64_t offset;
    uint32_t length;
  };
  std::vector<Item> items;
  uint64_t left_out = 0, at = 0;
  flatbuffers::FlatBufferBuilder fbb(1024);
  const FeatureSink sink = [&](std::span<const Feature> batch) -> std::expected<void, DataError> {
    for (const Feature& f : batch) {
      if (!f.geometry) {
        ++left_out;
        continue;
      }
      const uint8_t own = std::holds_alternative<Point>(*f.geometry)        ? fb::GeometryType_Point
                          : std::holds_alternative<MultiPoint>(*f.geometry) ? fb::GeometryType_MultiPoint
                          : std::holds_alternative<MultiLineString>(*f.geometry) ? fb::GeometryType_MultiLineString
                                                                                 : fb::GeometryType_MultiPolygon;
      if (type == fb::GeometryType_Unknown) type = own;
      if (own != type)
        return std::unexpected(DataError::message(
            fmt::format("FlatGeobuf: processing geometry `Cannot mix geometry types - expected type `{}`, actual type `{}``",
                        type_name(type), type_name(own))));
      fbb.Clear();
      auto g = build_geometry(fbb, *f.geometry, type);
      if (!g) {  // an empty multi-part geometry
        ++left_out;
        continue;
      }
      auto props = properties(f, fields);
      fbb.FinishSizePrefixed(fb::CreateFeatureDirect(fbb, *g, props.empty() ? nullptr : &props));
      if (std::fwrite(fbb.GetBufferPointer(), 1, fbb.GetSize(), staging.get()) != fbb.GetSize())
        return std::unexpected(DataError::message(fmt::format("FlatGeobuf: {}", std::strerror(errno))));
      items.push_back(Item{geometry::bbox(*f.geometry), at, uint32_t(fbb.GetSize())});
      at += fbb.GetSize();
    }
    return {};
  };
  if (auto r = feed(sink); !r) return std::unexpected(r.error());

  geom::Extent ext;
  for (const auto& it : items)
    if (it.box.is_valid()) ext.merge(it.box);
  // Descending Hilbert order of the box centres; equal values keep their order.
  std::vector<std::pair<uint32_t, uint32_t>> order;
  order.reserve(items.size());
  const double w = ext.max_x - ext.min_x, h = ext.max_y - ext.min_y;
  for (size_t i = 0; i < items.size(); ++i) {
    const auto& b = items[i].box;
    order.emplace_back(hilbert(scale16((b.min_x + b.max_x) / 2, ext.min_x, w), scale16((b.min_y + b.max_y) / 2, ext.min_y, h)),
                       uint32_t(i));
  }
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });

  fbb.Clear();
  std::vector<flatbuffers::Offset<fb::Column>> cols;
  for (const auto& f : fields) cols.push_back(fb::CreateColumnDirect(fbb, f.name.c_str(), fb::ColumnType(column_type(f.ty))));
  std::vector<double> envelope{ext.min_x, ext.min_y, ext.max_x, ext.max_y};
  const int32_t code = epsg_of(crs);
  auto wkt = crs.to_wkt();
  auto crs_table = fb::CreateCrsDirect(fbb, code != 0 ? "EPSG" : nullptr, code, nullptr, nullptr, wkt ? wkt->c_str() : nullptr);
  auto header = fb::CreateHeaderDirect(fbb, name.c_str(), &envelope, fb::GeometryType(type), false, false, false, false,
                                       // No features, no index: other readers refuse a tree of none.
                                       &cols, items.size(), items.empty() ? uint16_t(0) : kNodeEntries, crs_table);
  fbb.FinishSizePrefixed(header);

  auto put = [&](const void* p, size_t n) -> std::expected<void, DataError> {
    auto r = out(std::span<const uint8_t>(static_cast<const uint8_t*>(p), n));
    if (!r) return std::unexpected(DataError::message(fmt::format("FlatGeobuf: {}", r.error())));
    return {};
  };
  const uint8_t magic[8] = {'f', 'g', 'b', 3, 'f', 'g', 'b', 0};
  if (auto r = put(magic, 8); !r) return std::unexpected(r.error());
  if (auto r = put(fbb.GetBufferPointer(), fbb.GetSize()); !r) return std::unexpected(r.error());
  if (!items.empty()) {
    auto levels = index_levels(items.size(), kNodeEntries);
    if (!levels) return std::unexpected(DataError::message(fmt::format("FlatGeobuf: {}", levels.error())));
    std::vector<uint64_t> offsets(items.size());
    uint64_t running = 0;
    for (size_t k = 0; k < order.size(); ++k) {
      offsets[k] = running;
      running += items[order[k].second].length;
    }
    auto nodes = build_tree(items.size(), [&](size_t k) { return std::make_pair(items[order[k].second].box, offsets[k]); },
                            *levels);
    const std::string tree = node_bytes(nodes);
    if (auto r = put(tree.data(), tree.size()); !r) return std::unexpected(r.error());
    std::vector<uint8_t> buf;
    for (const auto& [key, i] : order) {
      const Item& it = items[i];
      buf.resize(it.length);
      if (std::fseek(staging.get(), long(it.offset), SEEK_SET) != 0 ||
          std::fread(buf.data(), 1, buf.size(), staging.get()) != buf.size())
        return std::unexpected(DataError::message(fmt::format("FlatGeobuf: {}", std::strerror(errno))));
      if (auto r = put(buf.data(), buf.size()); !r) return std::unexpected(r.error());
    }
  }
  return left_out;
}

std::expected<Written, DataError> write_dataset(const Dataset& ds, const Crs& crs) {
  if (ds.fields.size() > 65535) return std::unexpected(DataError::message("FlatGeobuf holds at most 65,535 fields"));
  Written out;
  const uint8_t type = header_type(ds);

  // Each feature's bytes, size-prefixed, and its box.
  struct Item {
    std::string bytes;
    geom::Extent box;
  };
  std::vector<Item> items;
  items.reserve(ds.size());
  bool all_boxed = type != fb::GeometryType_Unknown;
  flatbuffers::FlatBufferBuilder fbb(1024);
  for (const auto& f : ds.features()) {
    fbb.Clear();
    flatbuffers::Offset<fb::Geometry> geo;
    geom::Extent box;
    if (f.geometry && type != fb::GeometryType_Unknown) {
      auto g = build_geometry(fbb, *f.geometry, type);
      if (!g) {
        ++out.left_out;
        continue;
      }
      geo = *g;
      box = geometry::bbox(*f.geometry);
    }
    if (!box.is_valid()) all_boxed = false;
    auto props = properties(f, ds.fields);
    auto feat = fb::CreateFeatureDirect(fbb, geo, props.empty() ? nullptr : &props);
    fbb.FinishSizePrefixed(feat);
    items.push_back(Item{std::string(reinterpret_cast<const char*>(fbb.GetBufferPointer()), fbb.GetSize()), box});
  }

  geom::Extent ext;
  for (const auto& it : items)
    if (it.box.is_valid()) ext.merge(it.box);
  const bool index = all_boxed && !items.empty();
  if (index) {
    double w = ext.max_x - ext.min_x, hgt = ext.max_y - ext.min_y;
    std::vector<std::pair<uint32_t, size_t>> keys;
    for (size_t i = 0; i < items.size(); ++i) {
      const auto& b = items[i].box;
      auto scale = [](double v, double lo, double span) {
        return span > 0 ? uint32_t(std::floor(65535.0 * (v - lo) / span)) : 0u;
      };
      keys.emplace_back(hilbert(scale((b.min_x + b.max_x) / 2, ext.min_x, w), scale((b.min_y + b.max_y) / 2, ext.min_y, hgt)), i);
    }
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Item> sorted;
    sorted.reserve(items.size());
    for (auto& k : keys) sorted.push_back(std::move(items[k.second]));
    items = std::move(sorted);
  }

  // Header.
  fbb.Clear();
  std::vector<flatbuffers::Offset<fb::Column>> cols;
  for (const auto& f : ds.fields)
    cols.push_back(fb::CreateColumnDirect(fbb, f.name.c_str(), fb::ColumnType(column_type(f.ty))));
  std::vector<double> envelope;
  if (ext.is_valid()) envelope = {ext.min_x, ext.min_y, ext.max_x, ext.max_y};
  flatbuffers::Offset<fb::Crs> crs_table;
  if (type != fb::GeometryType_Unknown) {
    auto wkt = crs.to_wkt();
    crs_table = fb::CreateCrsDirect(fbb, "EPSG", epsg_of(crs), nullptr, nullptr, wkt ? wkt->c_str() : nullptr);
  }
  auto header = fb::CreateHeaderDirect(fbb, ds.name.c_str(), envelope.empty() ? nullptr : &envelope,
                                       fb::GeometryType(type), false, false, false, false, &cols, items.size(),
                                       index ? kNodeEntries : uint16_t(0), crs_table);
  fbb.FinishSizePrefixed(header);

  std::string& bytes = out.bytes;
  const char magic[8] = {'f', 'g', 'b', 3, 'f', 'g', 'b', 1};
  bytes.append(magic, 8);
  bytes.append(reinterpret_cast<const char*>(fbb.GetBufferPointer()), fbb.GetSize());

  if (index) {
    auto levels = index_levels(items.size(), kNodeEntries);
    if (!levels) return std::unexpected(DataError::message(levels.error()));
    std::vector<uint64_t> offsets(items.size());
    uint64_t offset = 0;
    for (size_t i = 0; i < items.size(); ++i) {
      offsets[i] = offset;
      offset += items[i].bytes.size();
    }
    auto nodes = build_tree(items.size(), [&](size_t i) { return std::make_pair(items[i].box, offsets[i]); }, *levels);
    bytes += node_bytes(nodes);
  }
  for (const auto& it : items) bytes += it.bytes;
  return out;
}

}  // namespace tolvane::data::fgb
