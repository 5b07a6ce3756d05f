// Tying a layer to the data its source delivers: a layer for an opened
// source, new feature lists that keep the selection by feature id, attaching
// a repaired source, and the whole table or open source for processing.
#include <algorithm>
#include <unordered_set>

#include "map/layer.hpp"
#include "map/paths.hpp"
#include "map/source/layer_source.hpp"

namespace tolvane::map {
namespace {

// The header's coordinate system, unset when it does not parse or is WGS 84.
std::optional<data::Crs> header_crs(const SourceHeader& h) {
  if (!h.crs_text) return std::nullopt;
  auto crs = data::Crs::parse(*h.crs_text);
  if (!crs || *crs == data::Crs::wgs84()) return std::nullopt;
  return *crs;
}

std::optional<std::string> source_text_of(const SourceLayer& s) {
  if (s.path) return s.path;
  if (s.file_name) return s.file_name;
  if (s.postgis) return s.postgis->database;
  if (s.mysql) return s.mysql->database;
  if (s.sqlserver) return s.sqlserver->database;
  return std::nullopt;
}

}  // namespace

Layer Layer::from_source(uint32_t id, SourceLayer src) {
  data::Dataset ds;
  if (src.source) {
    SourceHeader h = src.source->header();
    ds = data::Dataset(h.name, h.geometry_type, h.fields);
    ds.crs = header_crs(h);
  } else {
    ds = data::Dataset("layer", data::GeometryKind::Table, {});
  }
  ds.crs_incomplete = false;
  ds.source = source_text_of(src);
  Layer l = new_for_table(id, std::move(ds));
  l.features_from_source = true;
  l.source = std::move(src);
  return l;
}

void Layer::replace_features(std::vector<data::Feature> features) {
  std::unordered_set<uint64_t> keep;
  const auto& old = dataset.features();
  for (uint64_t i : selection)
    if (i < old.size()) keep.insert(old[i].id);
  if (source) {
    keep.insert(source->view_list.begin(), source->view_list.end());
    source->view_list.clear();
  }
  clear_view_caches();
  size_t nfields = dataset.fields.size();
  bool refit = false;
  for (auto& f : features)
    if (f.attrs.size() != nfields) {
      f.attrs.resize(nfields);
      refit = true;
    }
  dataset.set_features(std::move(features));
  features_from_source = true;
  if (source) ++source->replace_count;
  selection.clear();
  if (!keep.empty()) {
    const auto& now = dataset.features();
    for (size_t i = 0; i < now.size(); ++i)
      if (keep.contains(now[i].id)) selection.push_back(i);
  }
  ++geometry_rev;
  if (source) ++view_read_revs;
  if (source && source->view_cache) {
    ViewCacheEntry entry = std::move(*source->view_cache);
    source->view_cache.reset();
    if (entry.projected && entry.projected->size() == dataset.size()) {
      cache.proj_geometries = entry.projected;
      cache.proj_bounds = entry.boxes ? entry.boxes : std::make_shared<BoxList>();
      cache.vertex_count = entry.vertex_count;
      cache.proj_rev = geometry_rev;
      cache.proj_key = entry.projection_id;
      auto& memo = *cache.byte_memo;
      std::lock_guard lock(memo.mutex);
      auto rows = dataset.shared_rows();
      uint64_t fb = refit ? view_budget::feature_list_bytes(*rows) : entry.feature_bytes;
      memo.entries[rows.get()] = ByteMemo::Entry{std::static_pointer_cast<const void>(rows), fb};
      memo.entries[entry.projected.get()] =
          ByteMemo::Entry{std::static_pointer_cast<const void>(entry.projected), entry.projected_bytes};
    }
  }
}

void Layer::attach_source(SourceLayer src) {
  selection.clear();
  if (src.source) {
    SourceHeader h = src.source->header();
    dataset.fields = h.fields;
    dataset.crs = header_crs(h);
    dataset.zm_dropped = h.zm_dropped;
  }
  source = std::move(src);
  dataset.source = local_source_path();
  replace_features({});
}

std::expected<std::optional<SourceLayer>, std::string> Layer::open_source_copy() const {
  if (!source) return std::optional<SourceLayer>{};
  SourceLayer copy = *source;
  if (copy.source) return std::optional<SourceLayer>{std::move(copy)};
  if (auto r = layer_source::read_layer(copy); !r) return std::unexpected(r.error());
  layer_source::wait_for_open(copy, std::chrono::seconds(30));
  if (copy.source) return std::optional<SourceLayer>{std::move(copy)};
  return std::unexpected(copy.error.value_or(std::string(kSourceStillOpening)));
}

std::expected<data::Dataset, std::string> Layer::load_full_table() const {
  auto read = load_full_table_counted();
  if (!read) return std::unexpected(read.error());
  return std::move(read->dataset);
}

std::expected<WholeTable, std::string> Layer::load_full_table_counted() const {
  auto opened = open_source_copy();
  if (!opened) return std::unexpected(opened.error());
  if (!*opened) return WholeTable{dataset, 0};  // shares the feature list, never copies it
  auto read = layer_source::read_whole_table(**opened);
  if (!read) return std::unexpected(read.error());
  WholeTable out = std::move(*read);
  out.dataset.name = name;
  if (!dataset.fields.empty()) out.dataset.fields = dataset.fields;
  out.dataset.source = dataset.source;
  return out;
}

std::expected<std::optional<StreamedExport>, std::string> Layer::streamed_export_source() const {
  auto opened = open_source_copy();
  if (!opened) return std::unexpected(opened.error());
  if (!*opened || !(*opened)->source->can_read_chunks()) return std::optional<StreamedExport>{};
  const auto& src = (*opened)->source;
  SourceHeader h = src->header();
  StreamedExport out;
  out.source = src;
  out.name = name;
  out.fields = dataset.fields.empty() ? h.fields : dataset.fields;
  out.crs = header_crs(h);
  out.zm_dropped = h.zm_dropped || dataset.zm_dropped;
  out.source_text = dataset.source;
  return std::optional<StreamedExport>{std::move(out)};
}

}  // namespace tolvane::map
