// The commands around gp.run: one-tool shortcuts, the tool listing, runs and
// file exports that end later, and clearing the history.
#include <cmath>

#include <fmt/format.h>

#include "analysis/describe.hpp"
#include "analysis/registry.hpp"
#include "data/diagnostics/sanitize.hpp"
#include "engine/clock.hpp"
#include "engine/cmd/gp/specs.hpp"
#include "engine/cmd/model/specs.hpp"
#include "engine/cmd/params.hpp"
#include "engine/session.hpp"

namespace tolvane::engine::cmd::gp {
namespace {

using nlohmann::json;

// Holds one dataset and nothing else of a project.
class OneInputProvider final : public analysis::InputProvider {
 public:
  explicit OneInputProvider(data::Dataset ds) : ds_(std::move(ds)) {}
  const data::Dataset* layer_by_name(std::string_view name) const override {
    return name == ds_.name ? &ds_ : nullptr;
  }
  std::expected<analysis::VectorPmtiles, std::string> export_vector_pmtiles(const data::Dataset&,
                                                                           const std::vector<uint64_t>&, uint8_t,
                                                                           uint8_t, std::string_view) const override {
    return std::unexpected(std::string("vector-to-PMTiles export is unavailable in this input provider"));
  }
  std::expected<std::vector<uint8_t>, std::string> export_raster_pmtiles(std::string_view, uint8_t,
                                                                         uint8_t) const override {
    return std::unexpected(std::string("raster-to-PMTiles export is unavailable in this input provider"));
  }

 private:
  data::Dataset ds_;
};

// A whole number from 0 to 2^64 - 1 written as a JSON number.
std::optional<uint64_t> whole_id(const json& params) {
  if (!params.is_object()) return std::nullopt;
  auto it = params.find("id");
  if (it == params.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<uint64_t>();
  if (it->is_number_integer()) {
    int64_t v = it->get<int64_t>();
    if (v >= 0) return static_cast<uint64_t>(v);
    return std::nullopt;
  }
  if (it->is_number_float()) {
    double d = it->get<double>();
    if (d >= 0 && d < 18446744073709551616.0 && d == std::floor(d)) return static_cast<uint64_t>(d);
  }
  return std::nullopt;
}

}  // namespace

geom::Extent view_lon_lat_box(const Session& s) {
  const Map& m = s.active_map();
  geom::Extent view = m.camera.visible_extent(s.viewport_width, s.viewport_height);
  geom::Extent box;
  const std::pair<double, double> corners[] = {
      {view.min_x, view.min_y}, {view.max_x, view.max_y}, {view.min_x, view.max_y}, {view.max_x, view.min_y}};
  for (auto [x, y] : corners) {
    auto ll = m.map_to_lon_lat(x, y);
    if (ll && std::isfinite(ll->first) && std::isfinite(ll->second)) box.expand(ll->first, ll->second);
  }
  return box;
}

CommandResult spatial_join(Session& s, const json& params) {
  return run_recorded(s, "spatialJoin", params, std::make_shared<analysis::Control>());
}

CommandResult zonal_stats(Session& s, const json& params) {
  return run_recorded(s, "zonalStats", params, std::make_shared<analysis::Control>());
}

CommandResult buffer_point(Session& s, const json& params) {
  auto lon = params::get_f64(params, "lon");
  if (!lon) return std::unexpected(std::string("lon is required"));
  auto lat = params::get_f64(params, "lat");
  if (!lat) return std::unexpected(std::string("lat is required"));
  if (!(std::abs(*lon) <= 180) || !(std::abs(*lat) <= 90))
    return std::unexpected(std::string("longitude must be within ±180 and latitude within ±90"));
  data::Dataset ds("Clicked point", data::GeometryKind::Point, {});
  ds.push_feature(data::Geometry{data::Point{*lon, *lat}}, {});
  json distance = params.contains("distance") ? params["distance"] : json(nullptr);
  json tool_params = {{"input", "Clicked point"}, {"distance", distance}};
  json recorded = {{"lon", *lon}, {"lat", *lat}, {"distance", distance}};
  if (params.contains("units")) {
    tool_params["units"] = params["units"];
    recorded["units"] = params["units"];
  }
  if (params.contains("name")) {
    tool_params["output"] = params["name"];
    recorded["name"] = params["name"];
  }
  const uint64_t started = clock::unix_millis_now();
  OneInputProvider provider(std::move(ds));
  auto outcome = analysis::run("buffer", provider, tool_params);
  uint64_t now = clock::unix_millis_now();
  uint64_t elapsed = now > started ? now - started : 0;
  ToolRunInfo info{"Buffer", "buffer", std::make_pair(std::string("gp.bufferPoint"), recorded), started};
  return execute_tool(s, info, tool_params, std::move(outcome), elapsed);
}

CommandResult tools(Session&, const json&) { return analysis::tool_listing(); }

CommandResult clear_history(Session& s, const json&) {
  if (!s.project.gp_history.empty()) s.project.gp_history.clear();
  return json(nullptr);
}

CommandResult finish(Session& s, const json& params) {
  auto id = whole_id(params);
  if (!id) return std::unexpected(std::string("id is required"));
  auto& list = queues(s).finished;
  auto it = std::find_if(list.begin(), list.end(), [&](const FinishedRun& r) { return r.id == *id; });
  if (it == list.end()) return std::unexpected(std::string("no finished run with that id"));
  FinishedRun run = std::move(*it);
  list.erase(it);
  return execute_tool(s, {run.label, run.tool_id, std::nullopt, run.started}, run.params, std::move(run.outcome),
                      run.elapsed);
}

CommandResult file_delivered(Session& s, const json& params) {
  auto id = whole_id(params);
  if (!id) return std::unexpected(std::string("id is required"));
  auto& list = queues(s).pending;
  auto it = std::find_if(list.begin(), list.end(), [&](const PendingFile& f) { return f.id == *id; });
  if (it == list.end()) return std::unexpected(std::string("no pending file with that id"));
  if (it->bytes) return std::unexpected(std::string("the file has not been handed to the download service"));
  PendingFile file = std::move(*it);
  list.erase(it);
  std::optional<std::string> error;
  if (auto e = params.find("error"); e != params.end() && e->is_string()) error = e->get<std::string>();
  if (error) file.record.messages.push_back(*error);
  if (s.model_run) s.model_run->file_delivered(file.id, error);
  for (const auto& m : file.record.messages) s.notify(data::diagnostics::sanitize(m), error ? 0 : 2);
  json messages = file.record.messages;
  append_history(s.project, to_record(file.record), true);
  return json{{"file", file.name}, {"delivered", !error}, {"messages", std::move(messages)}};
}

}  // namespace tolvane::engine::cmd::gp
