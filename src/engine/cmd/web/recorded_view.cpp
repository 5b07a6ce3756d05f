#include "engine/cmd/web/recorded_view.hpp"

#include <thread>
#include <variant>

#include "data/diagnostics/sanitize.hpp"
#include "engine/cmd/nav/specs.hpp"
#include "engine/cmd/web/specs.hpp"
#include "engine/session.hpp"
#include "tiles/cache/fetch_queue.hpp"
#include "tiles/source/vector_style.hpp"

namespace tolvane::engine::cmd::map_tiles {
namespace {

std::array<double, 5> camera_numbers(const Map& m) {
  return {m.camera.center[0], m.camera.center[1], m.camera.res, m.camera.bearing, m.camera.pitch};
}

bool same_camera(const std::array<double, 5>& a, const std::array<double, 5>& b) {
  for (size_t i = 0; i < 5; ++i)
    if (!(a[i] == b[i])) return false;  // NaN counts as moved
  return true;
}

enum class Step : uint8_t { Done, Moved, Wait };

Step try_apply(Session& s, const map::TileLayer& layer, const std::string& address) {
  if (layer.kind == map::TileKind::Pmtiles) {
    auto c = tiles::tile_layer_bounds(layer);
    if (!c) return Step::Done;
    if (std::holds_alternative<tiles::CoverageUnknown>(*c)) return Step::Wait;
    const auto& box = std::get<geom::Extent>(*c);
    if (box.max_x - box.min_x >= 350 && box.max_y - box.min_y >= 160) return Step::Done;  // the whole world
    nav::navigate_active_map(s, box);
    return Step::Moved;
  }
  auto opened = ::tolvane::tiles::tile_source::open_vector_style(::tolvane::tiles::tile_source::spec_of(layer));
  using State = ::tolvane::tiles::tile_source::OpenedStyle::State;
  if (opened.state == State::Loading) return Step::Wait;
  if (opened.state == State::Failed) {
    s.notify(data::diagnostics::sanitize(address + ": " + opened.error), 0);
    return Step::Done;
  }
  const auto& v = opened.style->view;
  if (!v.center && !v.zoom && !v.bearing && !v.pitch) return Step::Done;
  if (auto ok = nav::go_to_view(s, v.center, v.zoom, v.bearing, v.pitch); !ok) {
    s.notify(data::diagnostics::sanitize(address + ": " + ok.error()), 0);
    return Step::Done;
  }
  return Step::Moved;
}

}  // namespace

void record_view(Session& s, const std::string& address) {
  s.recorded_view = Session::RecordedView{address, camera_numbers(s.active_map())};
}

bool settle_recorded_view(Session& s, std::chrono::nanoseconds deadline) {
  if (!s.recorded_view) return false;
  const auto start = std::chrono::steady_clock::now();
  int waits = 0;
  for (;;) {
    const Session::RecordedView rec = *s.recorded_view;
    if (s.project.maps.empty() || !same_camera(camera_numbers(s.active_map()), rec.camera)) {
      s.recorded_view.reset();
      return false;
    }
    const map::TileLayer* layer = nullptr;
    for (const auto& t : s.active_map().tiles)
      if ((t.kind == map::TileKind::Style || t.kind == map::TileKind::Pmtiles) && t.url == rec.address) {
        layer = &t;
        break;
      }
    if (!layer) {
      s.recorded_view.reset();
      return false;
    }
    const map::TileLayer copy = *layer;
    Step step = try_apply(s, copy, rec.address);
    if (step != Step::Wait) {
      s.recorded_view.reset();
      return step == Step::Moved;
    }
    // Still loading: wait while fetches run, within the deadline; a later call tries again.
    auto spent = std::chrono::steady_clock::now() - start;
    if (waits >= 8 || spent >= deadline) return false;
    ++waits;
    const auto wait_start = std::chrono::steady_clock::now();
    const auto budget = deadline - spent;
    while (::tolvane::tiles::fetch_queue::running() > 0 && std::chrono::steady_clock::now() - wait_start < budget)
      std::this_thread::sleep_for(std::chrono::milliseconds(15));
  }
}

}  // namespace tolvane::engine::cmd::map_tiles
