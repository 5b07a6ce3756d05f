#include "render/map/streamed_layer.hpp"

#include <unordered_set>

#include "render/map/thinning.hpp"

namespace tolvane::render {

namespace {

// The layer without its source, caches or features: what each batch is poured into.
map::Layer empty_working_copy(const map::Layer& layer) {
  map::Layer work = layer;
  work.source.reset();
  work.cache = map::LayerViewCache{};
  work.selection.clear();
  work.dataset.set_features({});
  return work;
}

}  // namespace

map::SharedSource batch_drawn_source(const map::Layer& layer) {
  if (layer.raster || !layer.source || !layer.source->source) return nullptr;
  const map::SourceLayer& s = *layer.source;
  if (!s.source->paints_completely()) return nullptr;
  // A view read that kept every feature it met is the whole picture already.
  if (s.view_state != map::ViewState::Sample) return nullptr;
  // Bins and extruded blocks need every feature at once: they keep the sample.
  if (layer.aggregation || layer.extrusion) return nullptr;
  return s.source;
}

std::expected<map::Layer, std::string> draw_in_batches(const map::Layer& layer, const map::StreamedSource& source,
                                                       const BatchDraw& draw) {
  // Selected features are known by id: the positions of the sample mean nothing to a batch.
  std::unordered_set<uint64_t> selected_ids;
  const auto& sample = layer.dataset.features();
  for (uint64_t i : layer.selection)
    if (i < sample.size()) selected_ids.insert(sample[i].id);
  if (layer.source) selected_ids.insert(layer.source->view_list.begin(), layer.source->view_list.end());

  map::Layer work = empty_working_copy(layer);
  map::Layer highlights = empty_working_copy(layer);
  std::vector<data::Feature> selected;
  const size_t nfields = layer.dataset.fields.size();
  std::string failed;
  auto read = read_source_complete(source, [&](std::span<const data::Feature> chunk)
                                               -> std::expected<void, data::DataError> {
    std::vector<data::Feature> batch(chunk.begin(), chunk.end());
    for (auto& f : batch)
      if (f.attrs.size() != nfields) f.attrs.resize(nfields);
    work.clear_view_caches();
    work.selection.clear();
    if (!selected_ids.empty())
      for (size_t i = 0; i < batch.size(); ++i)
        if (selected_ids.contains(batch[i].id)) {
          work.selection.push_back(i);
          selected.push_back(batch[i]);
        }
    work.dataset.set_features(std::move(batch));
    ++work.geometry_rev;
    auto ok = draw(work);
    work.clear_view_caches();
    work.dataset.set_features({});
    if (!ok) {
      failed = ok.error();
      return std::unexpected(data::DataError::message(failed));
    }
    return {};
  });
  if (!failed.empty()) return std::unexpected(failed);
  if (!read) return std::unexpected(read.error());
  highlights.dataset.set_features(std::move(selected));
  for (size_t i = 0; i < highlights.dataset.size(); ++i) highlights.selection.push_back(i);
  ++highlights.geometry_rev;
  return highlights;
}

}  // namespace tolvane::render
