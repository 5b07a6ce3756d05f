#include "map/source/flatgeobuf_source.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "data/crs/epsg.hpp"
#include "data/formats/flatgeobuf/remote.hpp"
#include "data/reader_notes.hpp"
#include "data/text.hpp"

namespace tolvane::map {
namespace {

namespace fgb = data::fgb;

constexpr uint64_t kMaxView = 2000000;
constexpr uint64_t kHitEstimate = 16'384;
constexpr uint64_t kMaxHitEstimate = 268'435'456;
constexpr uint64_t kViewFetchBytes = 25'165'824;  // what one view by web address fetches of features

uint64_t sat_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
uint64_t sat_mul(uint64_t a, uint64_t b) { return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b; }

const std::string& waiting_text() {
  static const std::string text = data::remote::RemoteFile::waiting_error().fmt();
  return text;
}

std::expected<std::unique_ptr<fgb::ByteSource>, std::string> open_bytes(const FgbSource::Data& d) {
  if (const auto* path = std::get_if<std::string>(&d)) return fgb::file_source(*path);
  if (const auto* remote = std::get_if<FgbSource::Remote>(&d)) return fgb::remote_source(*remote);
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

std::expected<std::shared_ptr<const FgbSource>, data::DataError> FgbSource::open_address(Remote file,
                                                                                         const std::string& layer) {
  if (!file) return std::unexpected(data::DataError::message("FlatGeobuf: no file"));
  auto src = open(Data(std::move(file)), layer);
  if (src && !(*src)->indexed_)
    return std::unexpected(
        data::DataError::unsupported_file_type("a FlatGeobuf without a spatial index can't be read in place"));
  return src;
}

std::shared_ptr<data::remote::RemoteFile> FgbSource::remote_file() const {
  if (const auto* remote = std::get_if<Remote>(&data_)) return *remote;
  return nullptr;
}

std::expected<std::shared_ptr<const FgbSource>, data::DataError> FgbSource::open_file(const std::string& path,
                                                                                      const std::string& layer) {
  return open(Data(path), layer);
}

std::expected<ChunkRead, data::DataError> FgbSource::read_chunk(const std::optional<geom::Extent>& box,
                                                                uint64_t budget, const ChunkSink& sink) const {
  if (budget == 0) return std::unexpected(data::DataError::message(std::string(view_budget::kZeroChunkBudget)));
  if (std::holds_alternative<Remote>(data_))
    return std::unexpected(
        data::DataError::unsupported_file_type("a whole FlatGeobuf by its web address read a chunk at a time"));
  auto src = open_bytes(data_);
  if (!src) return std::unexpected(data::DataError::message(src.error()));
  auto h = fgb::read_header(**src);
  if (!h) return std::unexpected(wrap(h.error()));
  Reading rd{*h, column_map_, info_.fields.size(), crs_};
  view_budget::FeatureBatcher batcher(budget, sink);
  auto hand_on = [&](const fgb::RawFeature& raw, uint64_t id) -> std::expected<void, data::DataError> {
    auto f = rd.decode(raw, id);
    if (!f || (box && !data::geometry::bbox_intersects(*f->geometry, box))) return {};
    return batcher.push(std::move(*f));
  };
  if (box && indexed_ && h->features_count == info_.total.value_or(0)) {
    auto hits = fgb::search_index(**src, *h, data::crs::project_lon_lat_extent(crs_, *box));
    if (!hits) return std::unexpected(wrap(hits.error()));
    for (const auto& hit : *hits) {
      auto raw = fgb::read_feature_at(**src, *h, hit.offset);
      if (!raw) return std::unexpected(wrap(raw.error()));
      if (auto r = hand_on(*raw, hit.index + 1); !r) return std::unexpected(r.error());
    }
  } else {
    uint64_t off = 0, pos = 0;
    const uint64_t section = (*src)->size() - h->features_start;
    while (off < section && (h->features_count == 0 || pos < h->features_count)) {
      auto raw = fgb::read_feature_at(**src, *h, off);
      if (!raw) return std::unexpected(wrap(raw.error()));
      off += raw->bytes.size();
      if (auto r = hand_on(*raw, ++pos); !r) return std::unexpected(r.error());
    }
  }
  if (auto r = batcher.finish(); !r) return std::unexpected(r.error());
  return ChunkRead{batcher.delivered(), rd.left_out, true};
}

// By web address: the index picks the features of the box; when there are
// more than the view may take, whole blocks of neighbouring hits are kept,
// every o-th block, and o doubles until the kept features' estimated bytes
// fit what one view fetches. The kept features are all asked for before
// any is read, so one round of fetching serves them.
SourceResult FgbSource::read_remote_view(const ViewQuery& q) const {
  const Remote& file = std::get<Remote>(data_);
  auto src = fgb::remote_source(file);
  auto h = fgb::read_header(*src);
  if (!h) return std::unexpected(wrap(h.error()).fmt());
  const uint64_t cap = std::min(q.limit, kMaxView);
  constexpr double kMax = std::numeric_limits<double>::max();
  const geom::Extent search = q.box ? data::crs::project_lon_lat_extent(crs_, *q.box) : geom::Extent{-kMax, -kMax, kMax, kMax};
  auto found = fgb::search_remote_index(*file, info_.total.value_or(0), search);
  if (!found) return std::unexpected(found.error() == waiting_text() ? found.error() : wrap(found.error()).fmt());
  const auto& hits = found->hits;
  const uint64_t n = hits.size();
  uint64_t o = q.limit == 0 ? UINT64_MAX : std::max<uint64_t>(1, n / cap + (n % cap ? 1 : 0));
  uint64_t b = std::min<uint64_t>(cap / 256, 512);
  if (b == 0) b = 1;
  std::vector<uint64_t> estimate(n, kHitEstimate);
  for (uint64_t i = 0; i + 1 < n; ++i)
    if (hits[i + 1].index == hits[i].index + 1 && hits[i + 1].offset > hits[i].offset)
      estimate[i] = std::min(hits[i + 1].offset - hits[i].offset, kMaxHitEstimate);
  auto selected = [&](uint64_t i) { return o == 1 || (i / b) % o == 0; };
  for (;;) {
    uint64_t bytes = 0;
    for (uint64_t i = 0; i < n; ++i)
      if (selected(i)) bytes = sat_add(bytes, estimate[i]);
    if (o >= n || bytes <= kViewFetchBytes) break;
    o = sat_mul(o, 2);
  }
  bool missing = false;
  for (uint64_t i = 0; i < n; ++i)
    if (selected(i) && !file->read_at(sat_add(found->features_start, hits[i].offset), estimate[i], false)) missing = true;
  if (missing) return std::unexpected(waiting_text());

  Reading rd{*h, column_map_, info_.fields.size(), crs_};
  ViewFeatures out;
  for (uint64_t i = 0; i < n; ++i) {
    if (!selected(i)) continue;
    auto raw = fgb::read_feature_at(*src, *h, hits[i].offset);
    if (!raw) return std::unexpected(wrap(raw.error()).fmt());
    auto f = rd.decode(*raw, hits[i].index + 1);
    if (!f || !data::geometry::bbox_intersects(*f->geometry, q.box)) continue;
    out.features.push_back(std::move(*f));
    if (out.features.size() >= std::max<uint64_t>(cap, 1)) break;
  }
  out.total = sat_mul(n, found->multiplier);
  out.second = rd.left_out;
  out.complete = o == 1 && found->multiplier == 1;
  return out;
}

SourceResult FgbSource::read_view(const ViewQuery& q) const {
  if (std::holds_alternative<Remote>(data_)) return read_remote_view(q);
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
