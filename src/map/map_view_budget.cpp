// Preparing every layer before a frame: the 128 MiB view budget shared evenly
// by the layers that read a source in place, discarding view reads that no
// longer fit or were made for another projection, starting and collecting
// view reads, and carrying cache work over from the copy drawn last.
#include <algorithm>

#include "map/map.hpp"
#include "map/source/layer_source.hpp"

namespace tolvane::map {
namespace {

void stop_view_reading(SourceLayer& s) {
  s.view_state = ViewState::Nothing;
  s.pending_view.reset();
  s.view_cache.reset();
  s.bytes_per_feature = 0;
}

uint64_t pieces_bytes(const Layer& l) {
  uint64_t n = 0;
  for (const auto& p : l.cache.detail_pieces) n = view_budget::sat_add(n, p->bytes);
  return n;
}

void discard_view_read(Layer& l) {
  std::vector<uint64_t> ids;
  const auto& feats = l.dataset.features();
  for (uint64_t i : l.selection)
    if (i < feats.size()) ids.push_back(feats[i].id);
  ids.insert(ids.end(), l.source->view_list.begin(), l.source->view_list.end());
  stop_view_reading(*l.source);
  l.source->view_list.clear();
  l.replace_features({});
  l.source->view_list = std::move(ids);
}

}  // namespace

bool refresh_view_features(Layer& l, const geom::Extent& view_box, bool wait) {
  if (!l.source) return false;
  SourceLayer& s = *l.source;
  auto pending = [&] { return s.pending_view || s.pending_open; };
  if (!s.source) {
    if (s.error) return false;
    if (!layer_source::read_layer(s)) return false;
    if (wait) layer_source::wait_for_open(s, std::chrono::seconds(60));
    if (!s.source) return pending();
  }
  SourceHeader h = s.source->header();
  if (l.dataset.fields.empty()) l.dataset.fields = h.fields;
  if (h.zm_dropped) l.dataset.zm_dropped = true;
  s.kept_field_count = l.dataset.fields.size();
  auto apply = [&](layer_source::ViewOutcome o, bool empty_on_error_state) {
    using K = layer_source::ViewOutcome::Kind;
    if (o.kind == K::Loaded) {
      l.replace_features(std::move(o.features.features));
    } else if (o.kind == K::Failed) {
      l.replace_features({});
    } else if (o.kind == K::NoRead && empty_on_error_state && l.source->error) {
      l.replace_features({});
    }
  };
  apply(layer_source::collect_view_load(s, wait), false);
  if (auto box = layer_source::view_box_to_load(*l.source, view_box)) {
    // A plain layer draws from its thinned copy and needs the projected list
    // only for labels, selection and the like, which build it when asked.
    const bool plain = !l.labels.enabled && l.selection.empty() && !l.graphics && !l.aggregation && !l.extrusion;
    layer_source::start_view_load(*l.source, *box, wait, !plain);
    apply(layer_source::collect_view_load(*l.source, wait), true);
  }
  return l.source->pending_view || l.source->pending_open;
}

bool Map::prepare_layers_for_view(const geom::Extent& view_box, double scale, bool read_view_only) {
  auto hidden = layers_hidden_by_groups(scale);
  uint64_t n = std::max<uint64_t>(
      1, static_cast<uint64_t>(std::count_if(layers.begin(), layers.end(), [](const Layer& l) { return l.source; })));
  uint64_t share = kMapViewBudget / n;
  bool again = false;
  for (auto& l : layers) {
    if (l.raster && l.raster->poll_read()) again = true;
    if (!l.source) continue;
    SourceLayer& s = *l.source;
    bool proj_changed = s.projection && !(*s.projection == projection);
    bool share_changed = s.view_budget_bytes != share;
    bool flag_changed = s.read_view_only != read_view_only;
    s.projection = projection;
    s.view_budget_bytes = share;
    s.read_view_only = read_view_only;
    if (proj_changed || share_changed || flag_changed) stop_view_reading(s);
    if (!proj_changed) {
      if (read_view_only) continue;
      uint64_t used = view_budget::sat_add(l.view_bytes_with_levels(), pieces_bytes(l));
      if (used <= share) continue;
    }
    discard_view_read(l);
  }
  for (auto& l : layers) {
    if (!l.source || !l.visible || !l.in_scale_range(scale) || hidden.contains(l.id)) continue;
    if (refresh_view_features(l, view_box, read_view_only)) again = true;
  }
  return again;
}

void Map::adopt_view_caches(const Map& previous) {
  for (auto& l : layers) {
    const Layer* p = previous.layer_by_id(l.id);
    if (!p) continue;
    if (l.dataset.shares_rows_with(p->dataset) && l.geometry_rev == p->geometry_rev && l.source && p->source &&
        l.source->source && l.source->source == p->source->source && l.source->source->paints_completely())
      l.source->error = p->source->error;
    l.adopt_view_caches(*p);
  }
}

}  // namespace tolvane::map
