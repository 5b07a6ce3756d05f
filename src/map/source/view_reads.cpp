// Background view reads: which box to read for a view, starting the read on
// its own thread (or as a job of a web file, or here when the caller must
// have it at once), and collecting its result into the source record.
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>

#include <fmt/format.h>

#include "data/diagnostics/history.hpp"
#include "data/source/remote_file.hpp"
#include "map/source/layer_source.hpp"

namespace tolvane::map {
namespace {

bool contains(const geom::Extent& outer, const geom::Extent& inner) {
  return outer.min_x <= inner.min_x && outer.min_y <= inner.min_y && outer.max_x >= inner.max_x &&
         outer.max_y >= inner.max_y;
}

double area(const geom::Extent& b) { return (b.max_x - b.min_x) * (b.max_y - b.min_y); }

geom::Extent clamp_world(geom::Extent b) {
  b.min_x = std::clamp(b.min_x, -180.0, 180.0);
  b.max_x = std::clamp(b.max_x, -180.0, 180.0);
  b.min_y = std::clamp(b.min_y, -90.0, 90.0);
  b.max_y = std::clamp(b.max_y, -90.0, 90.0);
  return b;
}

// Empty after clamping: no area left (a view wholly outside the world
// clamps onto its edge).
bool empty_box(const geom::Extent& b) { return !(b.min_x < b.max_x && b.min_y < b.max_y); }

void put(PendingViewRead& slot, ViewLoadResult result) {
  std::lock_guard lock(slot.slot.mutex);
  if (!slot.slot.broken) slot.slot.state = std::move(result);
}

ViewLoadResult run_guarded(const render_lod::ViewLoadRequest& req) {
  try {
    return render_lod::load_view_features(req);
  } catch (...) {
    return std::unexpected(std::string(layer_source::kReadFailed));
  }
}

}  // namespace

namespace layer_source {

std::optional<geom::Extent> view_box_to_load(const SourceLayer& s, const geom::Extent& view) {
  if (!view.is_valid()) return std::nullopt;
  geom::Extent v = clamp_world(view);
  if (empty_box(v)) return std::nullopt;
  if (s.view_state == ViewState::Sample || s.view_state == ViewState::Complete) {
    bool complete = s.view_state == ViewState::Complete;
    if (s.source && complete && s.loaded_box.is_valid()) {
      geom::Extent e = s.source->header().extent;
      if (e.is_valid() && contains(s.loaded_box, e)) return std::nullopt;
    }
    if (s.loaded_box.is_valid() && contains(s.loaded_box, v) && (complete || area(v) * 6 > area(s.loaded_box)))
      return std::nullopt;
  }
  if (s.pending_view) return std::nullopt;
  double hw = std::max((v.max_x - v.min_x) / 2, 0.0);
  double hh = std::max((v.max_y - v.min_y) / 2, 0.0);
  geom::Extent grown = clamp_world({v.min_x - hw, v.min_y - hh, v.max_x + hw, v.max_y + hh});
  if (empty_box(grown)) return geom::Extent::empty();
  return grown;
}

void start_view_load(SourceLayer& s, const geom::Extent& box, bool run_here, bool keep_projected) {
  s.view_cache.reset();
  if (!s.source) return;
  auto remote = s.source->remote_file();
  uint64_t limit = s.view_feature_limit ? s.view_feature_limit : (remote ? 60000 : 250000);
  render_lod::ViewLoadRequest req{s.source,           ViewQuery{box, limit}, s.budget(),
                                  s.projection,       s.bytes_per_feature,   s.read_view_only,
                                  s.kept_field_count,   keep_projected};
  auto slot = std::make_shared<PendingViewRead>();
  slot->box = box;
  if (remote) {
    // Passes of the read: each runs the load, fetches the byte ranges it
    // missed and runs it again; the last pass's answer fills the slot.
    auto read = std::make_shared<data::remote::Read<ViewLoad>>([req]() -> std::expected<ViewLoad, data::DataError> {
      auto r = run_guarded(req);
      if (!r) return std::unexpected(data::DataError::message(r.error()));
      return std::move(*r);
    });
    data::remote::Reply<ViewLoad> reply = [slot](std::expected<ViewLoad, data::DataError> r) {
      if (r) put(*slot, std::move(*r));
      else put(*slot, std::unexpected(r.error().fmt()));
      notify_loaded();
    };
    s.pending_view = slot;
    data::remote::read_job_pass<ViewLoad>(std::move(remote), std::move(read), std::move(reply),
                                          data::remote::next_job_id(), 0);
    return;
  }
  if (run_here) {
    put(*slot, run_guarded(req));
    s.pending_view = slot;
    return;
  }
  auto capture = data::diagnostics::current_capture();
  try {
    std::thread worker([req, slot, capture] {
      pthread_setname_np(pthread_self(), "tolvane-source");
      data::diagnostics::CaptureScope scope(capture);
      put(*slot, run_guarded(req));
      notify_loaded();
    });
    worker.detach();
    s.pending_view = slot;
  } catch (const std::exception& e) {
    s.error = fmt::format("couldn't start reading the layer: {}", e.what());
    s.loaded_box = box;
    s.loaded_total = 0;
    s.loaded_count = 0;
    s.view_state = ViewState::Complete;
    s.view_list.clear();
  }
}

ViewOutcome collect_view_load(SourceLayer& s, bool wait, std::chrono::milliseconds wait_limit) {
  if (!s.pending_view) return {};
  auto start = std::chrono::steady_clock::now();
  auto slot = s.pending_view;
  for (;;) {
    std::optional<ViewLoadResult> taken;
    bool broken = false;
    {
      std::lock_guard lock(slot->slot.mutex);
      broken = slot->slot.broken;
      if (!broken && slot->slot.state) taken = std::move(*slot->slot.state);
    }
    // A slot whose writer failed holding it never fills: report it so the
    // caller can read again instead of waiting on it for ever.
    if (broken) taken = std::unexpected(std::string(kReadFailed));
    if (taken) {
      s.pending_view.reset();
      s.loaded_box = slot->box;
      if (!*taken) {
        s.view_cache.reset();
        s.view_list.clear();
        s.error = taken->error();
        s.loaded_total = 0;
        s.loaded_count = 0;
        s.view_state = ViewState::Complete;
        return ViewOutcome{ViewOutcome::Kind::Failed, taken->error(), {}};
      }
      ViewLoad& load = **taken;
      s.bytes_per_feature = load.bytes_per_feature;
      s.view_cache = cache_entry_of(load);
      s.loaded_total = load.features.total;
      s.loaded_count = load.features.features.size();
      s.view_state = load.features.complete ? ViewState::Complete : ViewState::Sample;
      s.error.reset();
      return ViewOutcome{ViewOutcome::Kind::Loaded, {}, std::move(load.features)};
    }
    if (!wait) return ViewOutcome{ViewOutcome::Kind::Running, {}, {}};
    if (std::chrono::steady_clock::now() - start >= wait_limit) {
      s.view_list.clear();
      s.error = std::string(kReadTookTooLong);
      return ViewOutcome{ViewOutcome::Kind::Failed, *s.error, {}};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace layer_source
}  // namespace tolvane::map
