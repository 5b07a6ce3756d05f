// Running a registry tool on the open project: which layers the tool reads are
// made complete, files named as inputs are read, the environment's extent
// becomes a selection of the main input, the tool runs against a provider over
// the project, and the outcome is checked against the project before the run
// is ended and recorded.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "analysis/registry.hpp"
#include "data/geometry/geometry.hpp"
#include "data/io/import.hpp"
#include "data/text.hpp"
#include "engine/clock.hpp"
#include "engine/cmd/gp/env.hpp"
#include "engine/cmd/gp/projection_answer.hpp"
#include "engine/cmd/gp/specs.hpp"
#include "engine/session.hpp"
#include "map/view_projection.hpp"
#include "render/raster_export/xyz_tiles.hpp"
#include "tiles/vector/export.hpp"

namespace tolvane::engine::cmd::gp {
namespace {

using nlohmann::json;
using analysis::ParamKind;
using Tag = ParamKind::Tag;
using data::text::ascii_lower;
using data::text::iequals_ascii;

const Map& working_map(const Session& s) {
  static const Map kEmpty = Map::create("Map");
  const auto& maps = s.project.maps;
  if (maps.empty()) return kEmpty;
  return maps[s.project.active_map < maps.size() ? s.project.active_map : 0];
}

const Layer* layer_ci(const Map& m, std::string_view name) {
  for (const auto& l : m.layers)
    if (iequals_ascii(l.name, name)) return &l;
  return nullptr;
}

void collect_texts(const json& v, std::vector<std::string>& out) {
  if (v.is_string()) {
    out.push_back(v.get<std::string>());
  } else if (v.is_array() || v.is_object()) {
    for (const auto& e : v) collect_texts(e, out);
  }
}

class ProjectInputProvider final : public analysis::InputProvider {
 public:
  ProjectInputProvider(const Session& s, const Map& m, const std::map<std::string, data::Dataset>& loaded,
                       const std::unordered_map<std::string, std::vector<uint64_t>>& overrides)
      : s_(s), m_(m), loaded_(loaded), overrides_(overrides) {}

  const data::Dataset* layer_by_name(std::string_view name) const override {
    if (auto it = loaded_.find(std::string(name)); it != loaded_.end()) return &it->second;
    if (auto it = loaded_.find(ascii_lower(name)); it != loaded_.end()) return &it->second;
    if (const Layer* l = layer_ci(m_, name)) return &l->dataset;
    for (const auto& t : s_.project.tables)
      if (t.name == name) return &t.dataset;
    for (const auto& t : s_.project.tables)
      if (iequals_ascii(t.name, name)) return &t.dataset;
    return nullptr;
  }
  const data::Dataset* table_by_id(uint32_t id) const override {
    for (const auto& t : s_.project.tables)
      if (t.id == id) return &t.dataset;
    return nullptr;
  }
  std::vector<uint64_t> selection(std::string_view layer) const override {
    const Layer* l = layer_ci(m_, layer);
    if (!l) return {};
    if (auto it = overrides_.find(ascii_lower(layer)); it != overrides_.end()) return it->second;
    return l->selection;
  }
  // A raster layer of the map, with the file it came from or the file the project keeps of it.
  std::optional<analysis::RasterInput> raster_by_name(std::string_view name) const override {
    for (const auto& l : m_.layers) {
      if (!l.raster || !l.raster->data || !iequals_ascii(l.name, name)) continue;
      analysis::RasterInput in;
      in.raster = l.raster->data;
      in.path = l.raster->path;
      if (l.raster->embedded) in.bytes = std::make_pair(l.raster->file_name.value_or("raster.tif"), l.raster->embedded);
      return in;
    }
    return std::nullopt;
  }
  std::optional<std::string> projection() const override {
    const auto& a = answer();
    if (!a) return std::nullopt;
    return a->name;
  }
  std::optional<std::pair<double, double>> lon_lat_to_map(double lon, double lat) const override {
    const auto& a = answer();
    if (!a) return std::nullopt;
    return answer_lon_lat_to_map(*a, lon, lat);
  }
  std::optional<std::array<double, 4>> view_extent() const override {
    if (s_.project.maps.empty()) return std::nullopt;
    geom::Extent b = view_lon_lat_box(s_);
    if (!b.is_valid()) return std::nullopt;
    return std::array<double, 4>{b.min_x, b.min_y, b.max_x, b.max_y};
  }
  std::expected<analysis::VectorPmtiles, std::string> export_vector_pmtiles(
      const data::Dataset& ds, const std::vector<uint64_t>& positions, uint8_t min_zoom, uint8_t max_zoom,
      std::string_view source_layer) const override {
    // A layer still read in place holds only what a view needed.
    bool incomplete = false;
    for (const auto& l : m_.layers)
      if (&l.dataset == &ds && l.source) incomplete = true;
    auto out = tiles::vector_export::export_mvt(ds, positions, min_zoom, max_zoom, source_layer, incomplete);
    if (!out) return std::unexpected(out.error());
    return analysis::VectorPmtiles{std::move(out->bytes), std::move(out->messages)};
  }
  std::expected<std::vector<uint8_t>, std::string> export_raster_pmtiles(std::string_view name, uint8_t min_zoom,
                                                                         uint8_t max_zoom) const override {
    const Layer* l = layer_ci(m_, name);
    if (!l || !l->raster) return std::unexpected(fmt::format("'{}' is not a raster layer of the map", name));
    // Drawn as the map shows it: the layer's transparency and its groups'.
    float opacity = std::isnan(l->transparency) ? 1.0f : std::clamp(1.0f - l->transparency / 100.0f, 0.0f, 1.0f);
    auto groups = m_.layers_in_transparent_groups();
    if (auto it = groups.find(l->id); it != groups.end()) opacity *= it->second;
    return render::raster_export::export_xyz_tiles(*l->raster, min_zoom, max_zoom, opacity);
  }

 private:
  // Worked out once, on the first question (tool workers may ask at once).
  const std::optional<ProjectionAnswer>& answer() const {
    std::call_once(answer_once_, [&] { answer_ = projection_answer(m_.projection); });
    return answer_;
  }
  mutable std::once_flag answer_once_;
  mutable std::optional<ProjectionAnswer> answer_;
  const Session& s_;
  const Map& m_;
  const std::map<std::string, data::Dataset>& loaded_;
  const std::unordered_map<std::string, std::vector<uint64_t>>& overrides_;
};

// Reports a long run's progress on the front end's progress line from a
// watcher thread; the tool itself only counts.
class ProgressWatch {
 public:
  ProgressWatch(const Session& s, std::string label, std::shared_ptr<analysis::Control> ctl)
      : fn_(s.progress), label_(std::move(label)), ctl_(std::move(ctl)) {
    if (!fn_) return;
    thread_ = std::thread([this] { watch(); });
  }
  ~ProgressWatch() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
    if (shown_) fn_(label_, 1.0);
  }

 private:
  void watch() {
    std::unique_lock lock(mutex_);
    // Short runs print nothing: the first line waits a second.
    auto wait = std::chrono::milliseconds(1000);
    while (!cv_.wait_for(lock, wait, [this] { return stop_; })) {
      uint64_t total = ctl_->total.load(), done = ctl_->done.load();
      if (total == 0) continue;
      fn_(label_, static_cast<double>(std::min(done, total)) / static_cast<double>(total));
      shown_ = true;
      wait = std::chrono::milliseconds(250);
    }
  }

  ProgressFn fn_;
  std::string label_;
  std::shared_ptr<analysis::Control> ctl_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stop_ = false;
  bool shown_ = false;
};

uint64_t elapsed_since(uint64_t started) {
  uint64_t now = clock::unix_millis_now();
  return now > started ? now - started : 0;
}

}  // namespace

json history_params(const analysis::ToolSpec* tool, const json& params) {
  json out = params;
  if (!tool || !out.is_object()) return out;
  for (const auto& p : tool->params) {
    if (p.kind.tag != Tag::Path) continue;
    auto it = out.find(p.name);
    if (it == out.end() || !it->is_object() || !it->contains("data")) continue;
    auto n = it->find("name");
    *it = n == it->end() ? json(nullptr) : *n;
  }
  return out;
}

CommandResult run_recorded(Session& s, std::string_view tool_text, const json& params_in,
                           std::shared_ptr<analysis::Control> control) {
  std::string id = canonical_tool_id(tool_text).value_or(std::string(tool_text));
  json params = params_in;
  const uint64_t started = clock::unix_millis_now();
  const analysis::ToolSpec* tool = analysis::find_tool(id);
  const std::string label = tool ? tool->label : std::string("Tool");
  if (!control) control = std::make_shared<analysis::Control>();
  if (control->cancel.load()) {
    return execute_tool(s, {label, id, std::nullopt, started}, history_params(tool, params),
                        std::unexpected(fmt::format("{} was cancelled before it started", label)), 0);
  }
  const Map& m = working_map(s);

  // Every layer name the tool will read, in parameter order.
  std::vector<std::string> names;
  if (tool) {
    for (const auto& p : tool->params) {
      if (!params.is_object()) break;
      auto it = params.find(p.name);
      if (it == params.end()) continue;
      switch (p.kind.tag) {
        case Tag::VectorLayers:
          if (auto list = analysis::parse_layer_names(*it)) names.insert(names.end(), list->begin(), list->end());
          break;
        case Tag::Layer:
        case Tag::PolygonLayer:
        case Tag::PointLayer:
        case Tag::VectorLayer:
          collect_texts(*it, names);
          break;
        default:
          break;
      }
    }
  } else {
    collect_texts(params, names);
  }

  std::map<std::string, data::Dataset> loaded;
  for (const auto& name : names) {
    std::string key = ascii_lower(name);
    if (loaded.contains(key)) continue;
    const Layer* l = layer_ci(m, name);
    if (!l || !model::is_read_in_place(*l)) continue;
    if (model::has_selection(*l) && id != "vectorToPmtiles") continue;
    auto table = l->load_full_table();
    if (!table) return std::unexpected(fmt::format("{}: {}", l->name, table.error()));
    loaded.emplace(std::move(key), std::move(*table));
  }

  std::vector<std::string> file_notes;
  if (tool && !analysis::tool_runner(*tool)) {
    for (const auto& p : tool->params) {
      if (p.kind.tag != Tag::VectorLayers) continue;
      json value = params.is_object() && params.contains(p.name) ? params[p.name] : json(nullptr);
      auto list = analysis::parse_layer_names(value);
      if (!list) return std::unexpected(list.error());
      for (const auto& name : *list) {
        if (layer_ci(m, name) || loaded.contains(name)) continue;
        auto read = data::io::read_vector_file(name);
        if (!read) return std::unexpected(fmt::format("{}: {}", name, read.error().fmt()));
        for (const auto& n : read->notes) file_notes.push_back(fmt::format("{}: {}", name, n));
        loaded.emplace(name, std::move(read->dataset));
      }
    }
  }

  std::unordered_map<std::string, std::vector<uint64_t>> overrides;
  const GpEnvironment env = read_environment(s.project.gp_env);
  if (env.extent && params.is_object()) {
    const json* main = nullptr;
    if (auto t = params.find("target"); t != params.end()) main = &*t;
    else if (auto i = params.find("input"); i != params.end()) main = &*i;
    if (main && main->is_string()) {
      const std::string& name = main->get_ref<const std::string&>();
      const Layer* l = layer_ci(m, name);
      if (l && !model::is_raster(*l) && !model::has_selection(*l)) {
        std::string key = ascii_lower(name);
        const data::Dataset& ds = loaded.contains(key) ? loaded.at(key) : l->dataset;
        const auto& box = *env.extent;
        std::vector<uint64_t> positions;
        const auto& fs = ds.features();
        for (size_t i = 0; i < fs.size(); ++i) {
          if (!fs[i].geometry) continue;
          auto b = data::geometry::bbox(*fs[i].geometry);
          if (!b.is_valid()) continue;
          if (b.max_x < box[0] || b.min_x > box[2] || b.max_y < box[1] || b.min_y > box[3]) continue;
          positions.push_back(i);
        }
        if (positions.empty())
          return std::unexpected(fmt::format("no features of {} are inside the environment's extent", key));
        overrides[key] = std::move(positions);
      }
    }
  }

  // Selections made on the in-memory features, carried to the loaded tables by id.
  for (const auto& [key, ds] : loaded) {
    const Layer* l = layer_ci(m, key);
    if (!l || !model::has_selection(*l)) continue;
    std::unordered_set<uint64_t> ids;
    const auto& mem = l->dataset.features();
    for (uint64_t p : l->selection) {
      if (p >= mem.size()) return std::unexpected(fmt::format("{}: a selected feature is no longer in the source", l->name));
      ids.insert(mem[p].id);
    }
    std::unordered_map<uint64_t, uint64_t> at;
    const auto& full = ds.features();
    for (size_t i = 0; i < full.size(); ++i) at.emplace(full[i].id, i);
    std::vector<uint64_t> positions;
    for (uint64_t p : l->selection)
      if (auto it = at.find(mem[p].id); it != at.end()) positions.push_back(it->second);
    overrides[key] = std::move(positions);
  }

  analysis::ToolOutcome outcome;
  std::unordered_map<std::string, std::vector<uint64_t>> loaded_ids;
  {
    ProjectInputProvider provider(s, m, loaded, overrides);
    ProgressWatch watch(s, label, control);
    outcome = analysis::run_with_control(id, provider, params, control);
  }
  if (outcome) outcome->messages.insert(outcome->messages.end(), file_notes.begin(), file_notes.end());
  for (const auto& [key, ds] : loaded) {
    auto& v = loaded_ids[ascii_lower(key)];
    v.reserve(ds.size());
    for (const auto& f : ds.features()) v.push_back(f.id);
  }
  loaded.clear();

  if (outcome && outcome->output.kind == analysis::ToolResultOutput::Kind::Selection) {
    auto& out = outcome->output;
    auto ids_it = loaded_ids.find(ascii_lower(out.layer));
    const Layer* l = layer_ci(working_map(s), out.layer);
    if (ids_it != loaded_ids.end() && l) {
      const auto& ids = ids_it->second;
      std::unordered_set<uint64_t> set;
      for (uint64_t p : out.positions)
        if (p < ids.size()) set.insert(ids[p]);
      std::vector<uint64_t> positions;
      const auto& fs = l->dataset.features();
      for (size_t i = 0; i < fs.size(); ++i)
        if (set.contains(fs[i].id)) positions.push_back(i);
      size_t missing = set.size() - positions.size();
      out.positions = std::move(positions);
      if (missing > 0)
        outcome->messages.push_back(fmt::format(
            "{} of the features selected in {} {}, and aren't selected", missing, out.layer,
            model::is_read_in_place(*l) ? "are outside the part of it read for the view" : "were deleted while it ran"));
    }
  }
  if (outcome && outcome->output.kind == analysis::ToolResultOutput::Kind::Update) {
    const auto& out = outcome->output;
    const Layer* l = layer_ci(working_map(s), out.layer);
    if (l && model::is_read_in_place(*l) &&
        (model::has_selection(*l) || !loaded_ids.contains(ascii_lower(out.layer))))
      outcome = std::unexpected(fmt::format(
          "{} is read in place from its file; Load All Features (layer.loadAll) before a tool updates it", out.layer));
  }

  return execute_tool(s, {label, id, std::nullopt, started}, history_params(tool, params), std::move(outcome),
                      elapsed_since(started));
}

CommandResult run(Session& s, const json& params) {
  if (!params.is_object()) return std::unexpected(std::string("tool is required"));
  auto t = params.find("tool");
  if (t == params.end() || !t->is_string()) return std::unexpected(std::string("tool is required"));
  std::string tool = t->get<std::string>();
  json p = params.contains("params") ? params["params"] : json::object();
  return run_recorded(s, tool, p, std::make_shared<analysis::Control>());
}

}  // namespace tolvane::engine::cmd::gp
