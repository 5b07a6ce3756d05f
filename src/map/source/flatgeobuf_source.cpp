#include "map/source/flatgeobuf_source.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "data/crs/epsg.hpp"
#include "data/reader_notes.hpp"
#include "data/text.hpp"

namespace tolvane::map {
namespace {

namespace fgb = data::fgb;

constexpr uint64_t kMaxView = 2000000;

std::expected<std::unique_ptr<fgb::ByteSource>, std::string> open_bytes(const FgbSource::Data& d) {
  if (const auto* path = std::get_if<std::string>(&d)) return fgb::file_source(*path);
  return fgb::bytes_source(std::get<FgbSource::Bytes>(d));
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = char(x - 32);
    if (y >= 'a' && y <= 'z') y = char(y - 32);
    if (x != y) return false;
  }
  return true;
}

data::Crs header_crs(const fgb::Header& h, std::vector<std::string>& notes) {
  if (!h.has_crs) return data::Crs::wgs84();
  bool epsg = !h.crs_org || ascii_iequals(*h.crs_org, "EPSG");
  if (!epsg) notes.push_back(fmt::format("its coordinate system is defined by {}, not EPSG; read as longitude/latitude", *h.crs_org));
  if (epsg && h.crs_code > 0) {
    auto crs = data::crs::from_epsg_code(uint32_t(h.crs_code));
    if (!crs) {
      notes.push_back(fmt::format("unknown coordinate system EPSG:{}; read as longitude/latitude", h.crs_code));
      return data::Crs::wgs84();
    }
    return *crs;
  }
  if (h.crs_wkt && h.crs_wkt->find("WGS 84") == std::string::npos && h.crs_wkt->find("WGS84") == std::string::npos)
    notes.push_back("its coordinate system has no EPSG code; read as longitude/latitude");
  return data::Crs::wgs84();
}

bool blank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

data::DataError wrap(const std::string& e) { return data::DataError::message(fmt::format("FlatGeobuf: {}", e)); }

// Collects an even sample: a candidate every stride features; when the list
// is full it keeps every second one and doubles the stride.
struct Sample {
  uint64_t limit;
  uint64_t stride;
  uint64_t counter = 0;
  std::vector<data::Feature> list;
  bool candidate() { return counter++ % stride == 0; }
  void push(data::Feature f) {
    if (list.size() >= limit) {
      view_budget::keep_every_second(list);
      stride *= 2;
      if ((counter - 1) % stride != 0) return;
    }
    list.push_back(std::move(f));
  }
};

struct Reading {
  const fgb::Header& h;
  const std::vector<int>& column_map;
  size_t fields;
  const data::crs::CrsTransform& crs;
  uint64_t left_out = 0;

  // The feature in longitude/latitude, or none (counted when undecodable).
  std::optional<data::Feature> decode(const fgb::RawFeature& raw, uint64_t id) {
    auto d = fgb::decode_feature(raw.body(), h, column_map, fields);
    if (!d || !d->geometry) {
      ++left_out;
      return std::nullopt;
    }
    auto g = data::crs::transform_geometry(crs, std::move(*d->geometry));
    if (!g) {
      ++left_out;
      return std::nullopt;
    }
    return data::Feature{id, std::move(*g), std::move(d->values)};
  }
};

}  // namespace

std::expected<std::shared_ptr<const FgbSource>, data::DataError> FgbSource::open(Data data, const std::string& layer) {
  auto src = open_bytes(data);
  if (!src) return std::unexpected(data::DataError::message(src.error()));
  auto h = fgb::read_header(**src);
  if (!h) return std::unexpected(wrap(h.error()));
  SourceHeader info;
  info.format = "FlatGeobuf";
  auto crs = header_crs(*h, info.notes);
  data::crs::CrsTransform t = data::crs::source_transform(crs, info.notes);
  std::vector<int> map;
  std::vector<std::string> left;
  for (const auto& c : h->columns) {
    auto ty = fgb::field_type_of(c.type);
    if (!ty) {
      map.push_back(-1);
      left.push_back(fmt::format("{} ({})", c.name, "binary"));
      continue;
    }
    map.push_back(int(info.fields.size()));
    info.fields.push_back(data::Field{c.name, *ty, std::nullopt});
  }
  info.geometry_type = fgb::kind_of(h->geometry_type);
  if (h->envelope.size() >= 4)
    info.extent = data::crs::transform_extent(t, geom::Extent{h->envelope[0], h->envelope[1], h->envelope[2], h->envelope[3]});
  if (h->features_count) info.total = h->features_count;
  info.name = blank(h->name) ? layer : h->name;
  info.crs_text = t.crs.code_text();
  bool indexed = h->features_count != 0 && h->index_node_size == 16;
  if (!left.empty()) {
    std::string items;
    for (size_t i = 0; i < left.size() && i < 12; ++i) items += (i ? ", " : "") + left[i];
    if (left.size() > 12) items += fmt::format(" and {} more", left.size() - 12);
    info.notes.push_back(left.size() == 1
                             ? fmt::format("1 column of a type Tarnwick has no field for was left out: {}", items)
                             : fmt::format("{} columns of types Tarnwick has no field for were left out: {}",
                                           left.size(), items));
  }
  if (h->has_z || h->has_m) {
    info.zm_dropped = true;
    info.notes.push_back(data::io::zm_dropped_note(info.total));
  }
  if (info.geometry_type == data::GeometryKind::Table) {
    // Guess from the first features that hold a geometry.
    uint64_t off = 0;
    for (int i = 0; i < 16; ++i) {
      auto raw = fgb::read_feature_at(**src, *h, off);
      if (!raw) break;
      off += raw->bytes.size();
      auto d = fgb::decode_feature(raw->body(), *h, map, info.fields.size());
      if (!d || !d->geometry) continue;
      info.geometry_type = std::holds_alternative<data::Point>(*d->geometry) ||
                                   std::holds_alternative<data::MultiPoint>(*d->geometry)
                               ? data::GeometryKind::Point
                           : std::holds_alternative<data::MultiLineString>(*d->geometry) ? data::GeometryKind::Polyline
                                                                                         : data::GeometryKind::Polygon;
      break;
    }
  }
  return std::make_shared<const FgbSource>(std::move(data), std::move(info), std::move(map), std::move(t), indexed);
}

std::expected<std::shared_ptr<const FgbSource>, data::DataError> FgbSource::from_bytes(Bytes bytes,
                                                                                       const std::string& layer) {
  if (!bytes) return std::unexpected(data::DataError::message("FlatGeobuf: no bytes"));
  return open(Data(std::move(bytes)), layer);
}

std::expected<std::shared_ptr<const FgbSource>, data::DataError> FgbSource::open_file(const std::string& path,
                                                                                      const std::string& layer) {
  return open(Data(path), layer);
}

SourceResult FgbSource::read_view(const ViewQuery& q) const {
  auto src = open_bytes(data_);
  if (!src) return std::unexpected(src.error());
  auto h = fgb::read_header(**src);
  if (!h) return std::unexpected(wrap(h.error()).fmt());
  const uint64_t g = std::max<uint64_t>(1, std::min(q.limit, kMaxView));
  Reading rd{*h, column_map_, info_.fields.size(), crs_};
  ViewFeatures out;

  std::optional<geom::Extent> box = q.box;
  if (box && indexed_ && h->features_count == info_.total.value_or(0)) {
    auto projected = data::crs::project_lon_lat_extent(crs_, *box);
    auto hits = fgb::search_index(**src, *h, projected);
    if (!hits) return std::unexpected(wrap(hits.error()).fmt());
    uint64_t total = hits->size();
    Sample s{g, std::max<uint64_t>(1, (total + g - 1) / g)};
    for (const auto& hit : *hits) {
      if (!s.candidate()) continue;
      auto raw = fgb::read_feature_at(**src, *h, hit.offset);
      if (!raw) return std::unexpected(wrap(raw.error()).fmt());
      auto f = rd.decode(*raw, hit.index + 1);
      if (!f) continue;
      if (!data::geometry::bbox_intersects(*f->geometry, box)) continue;
      s.push(std::move(*f));
    }
    out.features = std::move(s.list);
    out.total = total;
    out.complete = s.stride == 1;
    return out;
  }

  uint64_t total = box ? 0 : h->features_count;
  Sample s{g, box || total == 0 ? 1 : std::max<uint64_t>(1, (total + g - 1) / g)};
  uint64_t off = 0, pos = 0;
  const uint64_t section = (*src)->size() - h->features_start;
  while (off < section && (h->features_count == 0 || pos < h->features_count)) {
    auto raw = fgb::read_feature_at(**src, *h, off);
    if (!raw) return std::unexpected(wrap(raw.error()).fmt());
    off += raw->bytes.size();
    uint64_t id = ++pos;
    if (!box && !s.candidate()) continue;
    auto f = rd.decode(*raw, id);
    if (!f) continue;
    if (box) {
      if (!data::geometry::bbox_intersects(*f->geometry, box)) continue;
      if (!s.candidate()) continue;
    }
    s.push(std::move(*f));
  }
  out.features = std::move(s.list);
  out.total = box || total == 0 ? s.counter : total;
  out.complete = s.stride == 1;
  return out;
}

}  // namespace tolvane::map
