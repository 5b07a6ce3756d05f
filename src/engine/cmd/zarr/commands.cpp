#include "engine/cmd/zarr/commands.hpp"

#include <array>
#include <cmath>
#include <filesystem>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "data/date.hpp"
#include "data/formats/zarr/dimensions.hpp"
#include "data/formats/zarr/slice.hpp"
#include "data/formats/zarr/store.hpp"
#include "data/formats/zarr/variables.hpp"
#include "data/formats/tiff/write.hpp"
#include "data/text.hpp"
#include "engine/cmd/params.hpp"
#include "engine/cmd/raster/add.hpp"
#include "engine/cmd/time/specs.hpp"
#include "engine/cmd/zarr/access.hpp"
#include "engine/cmd/zarr/web.hpp"
#include "engine/project.hpp"
#include "engine/redaction.hpp"
#include "engine/session.hpp"
#include "map/map.hpp"

namespace tolvane::engine::cmd::zarr {
namespace {

using nlohmann::json;
namespace dz = data::zarr;
namespace fs = std::filesystem;

constexpr size_t kMaxSteps = 20000;

constexpr std::array kSpecs = {
    CommandSpec{"layer.addZarr", "Add Zarr Variable", "Home › Add › Add Data", "",
                R"~({"path": folder | "url": "https://…", "variable"?: "its path in the store (default: the first)", "index"?: {"time": 3, "level": 0} (other dimensions' steps, default 0), "crs"?: "EPSG:… for a store that doesn't say", "name"?: text, "time"?: bool (follow the time slider: the layer shows the step the slider is at, and turns the slider on over the variable's dates when it is off; desktop), "start"?, "end"?: dates (with time: the period to take, for an axis longer than the slider's 20,000 steps), "ran"?: (internal: a slice the app has read), "summary"?: bool (internal: with ran, a summary over time rather than a slice)})~",
                nullptr, &add_zarr_layer, true},
};

std::string canonical_or_given(const std::string& p) {
  std::error_code ec;
  auto c = fs::canonical(fs::path(p), ec);
  return ec ? p : c.string();
}

std::string slice_text(const std::string& variable, const std::vector<std::pair<std::string, uint64_t>>& index) {
  return dz::store_address_text(dz::ZarrAddress{variable, index});
}

std::string default_name(std::string_view store, const std::string& slice) {
  std::string_view a = store;
  while (!a.empty() && a.back() == '/') a.remove_suffix(1);
  if (a.size() >= 5 && data::text::iequals_ascii(a.substr(a.size() - 5), ".zarr"))
    return web_store_stem(store) + " " + slice;
  return slice;
}

std::optional<bool> time_flag(const json& params) {
  auto it = params.find("time");
  if (it == params.end() || it->is_null()) return std::nullopt;
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_string()) {
    const std::string t = data::text::ascii_lower(data::text::trim(it->get_ref<const std::string&>()));
    return t == "on" || t == "yes" || t == "true" || t == "1";
  }
  return false;
}

// A stretch that depends on the data is fixed at the first step's range, so a
// colour means the same value at every step.
void fix_stretch(map::RasterStyle& style, const data::raster::RasterData& raster) {
  const auto* single = std::get_if<map::StretchRenderer>(&style.renderer.v);
  if (!single || single->band >= raster.bands.size()) return;
  using K = map::Stretch::Kind;
  const K k = style.stretch.kind;
  if (k != K::MinMax && k != K::PercentClip && k != K::StandardDeviation && k != K::HistogramEqualize) return;
  auto range = map::RasterStyle::stretch_range(style.stretch, 0, raster.bands[single->band].stats, raster.data_type);
  if (!std::isfinite(range.low) || !std::isfinite(range.high) || !(range.low < range.high)) return;
  map::Stretch fixed;
  fixed.kind = K::Custom;
  fixed.min = range.low;
  fixed.max = range.high;
  style.stretch = fixed;
}

std::optional<size_t> step_in_window(const map::Map& m, const std::vector<double>& dates) {
  if (!m.time) return std::nullopt;
  const auto [start, end] = m.time->window();
  for (size_t k = dates.size(); k-- > 0;)
    if ((start <= dates[k] && dates[k] < end) || (start == end && dates[k] == start)) return k;
  return std::nullopt;
}

CommandResult add_time_layer(Session& s, const json& params, const StoreRef& store, std::string variable,
                             const std::vector<std::pair<std::string, uint64_t>>& index,
                             const std::optional<std::string>& crs) {
  const std::string folder = store.web ? store.text : canonical_or_given(store.text);
  SharedStore shared;
  if (store.web) {
    auto got = open_cached(store.text);
    if (!got) return std::unexpected(got.error());
    shared = *got;
  } else {
    auto got = dz::open_store(store.text);
    if (!got) return std::unexpected(fmt::format("{}: {}", store.text, got.error()));
    shared = std::make_shared<const dz::Store>(std::move(*got));
  }
  const dz::Store* opened = shared.get();
  if (auto d = default_variable(*opened, variable); !d) return std::unexpected(d.error());
  const dz::ZarrArray* array = dz::find_variable(*opened, variable);
  if (!array) return std::unexpected(fmt::format("{}: no variable named {}", store.text, variable));
  auto keys = dz::variable_dimensions(*opened, variable);
  dz::ChunkMap files;
  if (store.web) {
    auto fetched = fetch_in_worker(store.text, keys);  // refusals are passed over
    if (!fetched) return std::unexpected(fetched.error());
    files.swap(fetched->files);
  } else {
    uint64_t total = 0;
    for (const auto& key : keys) {
      auto one = read_folder_files(store.text, {key});
      if (!one || one->empty()) continue;  // files that can't be read are passed over
      auto& [k, bytes] = *one->begin();
      total += bytes.size();
      if (total > 4'294'967'296ull) return std::unexpected(fmt::format("{}: the coordinates are too large to read", store.text));
      files.emplace(k, std::move(bytes));
    }
  }
  auto axis = dz::time_axis(*opened, variable, files);
  if (!axis)
    return std::unexpected(fmt::format(
        "{} has no time dimension (a coordinate with CF units, such as \"days since 2001-01-01\")", variable));
  const auto& t = axis->instants;
  for (size_t i = 0; i < t.size(); ++i)
    if (!std::isfinite(t[i]) || (i > 0 && !(t[i] > t[i - 1])))
      return std::unexpected(fmt::format(
          "{}'s time axis isn't in increasing order without repeats, so it can't follow the slider", variable));
  std::optional<double> start, end;
  for (const char* key : {"start", "end"}) {
    auto it = params.find(key);
    if (it == params.end() || it->is_null()) continue;
    auto ms = data::value::json_to_epoch_ms(*it);
    if (!ms) return std::unexpected(fmt::format("{} is a date (2015-06-01, a year, or milliseconds since 1970)", key));
    (std::string_view(key) == "start" ? start : end) = *ms;
  }
  size_t first = 0, count = 0;
  std::optional<std::string> warning;
  if (!start && !end && t.size() > kMaxSteps) {
    for (const auto& [name, at] : index)
      if (name == axis->dimension) first = at > t.size() ? t.size() : static_cast<size_t>(at);
    if (first >= t.size()) return std::unexpected(fmt::format("the step picked on {} is past its {} steps", variable, t.size()));
    count = std::min(kMaxSteps, t.size() - first);
    warning = fmt::format("{} has {} steps: the layer takes {} of them, {} to {}; give start and end for another period",
                          variable, t.size(), count, data::value::format_epoch_ms(t[first], "YYYY-MM-DD HH:mm"),
                          data::value::format_epoch_ms(t[first + count - 1], "YYYY-MM-DD HH:mm"));
  } else {
    auto inside = [&](double v) { return (!start || *start <= v) && (!end || v <= *end); };
    size_t k = 0;
    while (k < t.size() && !inside(t[k])) ++k;
    if (k == t.size()) return std::unexpected(std::string("no step of the variable falls between start and end"));
    first = k;
    while (k < t.size() && inside(t[k])) ++k;
    count = k - first;
    if (count > kMaxSteps)
      return std::unexpected(fmt::format("{} has {} steps there; the time slider takes 20000 at most: give start and end",
                                         variable, count));
  }
  map::ZarrTime binding;
  binding.store = folder;
  binding.variable = array->path;
  for (const auto& e : index)
    if (e.first != axis->dimension) binding.index.push_back(e);
  binding.dim = axis->dimension;
  binding.offset = first;
  binding.dates.assign(t.begin() + static_cast<ptrdiff_t>(first), t.begin() + static_cast<ptrdiff_t>(first + count));
  binding.crs = crs;
  binding.normalize();
  auto step0 = open_store_cached(binding, 0, store_cache_key(binding, 0));
  if (!step0) return std::unexpected(fmt::format("{}: {}", binding.store, step0.error()));
  if (!s.active_map().time) {
    json dates = json::array();
    for (double d : binding.dates) dates.push_back(d);
    auto on = time::apply_time_slider(s, json{{"dates", dates}});
    if (!on) return std::unexpected(on.error());
  }
  const auto shown = step_in_window(s.active_map(), binding.dates);
  Frame frame;
  if (shown) {
    if (*shown == 0) {
      frame = *step0;
    } else {
      auto got = open_store_cached(binding, *shown, store_cache_key(binding, *shown));
      if (!got) return std::unexpected(fmt::format("{}: {}", binding.store, got.error()));
      frame = *got;
    }
  }
  map::RasterLayer record = map::RasterLayer::from_raster_data(**step0, folder);
  if (store.web) record.path.reset();
  fix_stretch(record.style, **step0);
  record.crs = crs;
  binding.shown = shown;
  record.time_zarr = std::move(binding);
  record.set_data(frame);
  std::string name;
  if (auto n = params::get_str(params, "name")) name = std::string(data::text::trim(*n));
  if (name.empty()) name = default_name(folder, slice_text(record.time_zarr->variable, record.time_zarr->index));
  auto added = raster::add_raster_layer(s, name, std::move(record));
  if (!added) return added;
  if (warning) {
    s.notify(redaction::sanitize(*warning), 1);
    (*added)["warning"] = *warning;
  }
  return added;
}

// One step of a store by web address, kept in the project as a GeoTIFF.
CommandResult add_web_step(Session& s, const json& params, const std::string& url, const VariableParam& var,
                           const std::optional<std::string>& crs) {
  auto opened = open_web_store(url);
  if (!opened) return std::unexpected(opened.error());
  std::string variable = var.name;
  if (auto d = default_variable(**opened, variable); !d) return std::unexpected(d.error());
  const std::string slice = slice_text(variable, var.index);
  auto plan = dz::plan_slice(**opened, dz::parse_store_address(slice));
  if (!plan) return std::unexpected(fmt::format("{}: {}", url, plan.error()));
  auto got = fetch_in_worker(url, plan->keys);
  if (!got) return std::unexpected(got.error());
  if (got->refused > 0)
    return std::unexpected(fmt::format("{}: access denied (HTTP 403) to {} of the slice's chunks", url, got->refused));
  std::string name;
  if (auto n = params::get_str(params, "name")) name = std::string(data::text::trim(*n));
  if (name.empty()) name = default_name(url, slice);
  std::optional<data::Crs> parsed;
  if (crs) parsed = *data::Crs::parse(*crs);
  auto r = dz::read_slice(**opened, *plan, got->files, name, parsed);
  if (!r) return std::unexpected(fmt::format("{}: {}", url, r.error().fmt()));
  auto bytes = data::tiff::write_geotiff(*r, 0);
  if (!bytes) return std::unexpected(bytes.error().fmt());
  r->source_path = url;
  auto shared = std::make_shared<const std::vector<uint8_t>>(std::move(*bytes));
  map::RasterLayer record = map::RasterLayer::from_raster(std::move(*r), web_store_stem(url) + ".tif", shared);
  record.subdataset = slice;
  record.crs = crs;
  return raster::add_raster_layer(s, name, std::move(record));
}

}  // namespace

std::span<const CommandSpec> specs() { return kSpecs; }

CommandResult add_zarr_layer(Session& s, const json& params) {
  if (!params.is_object()) return std::unexpected(store_param(params).error());
  const bool follow = time_flag(params).value_or(false);
  if (follow && params.contains("ran") && !params["ran"].is_null())
    return std::unexpected(std::string("time and ran don't go together"));
  auto store = store_param(params);
  if (!store) return std::unexpected(store.error());
  auto var = variable_param(params);
  std::optional<std::string> crs;
  if (auto c = params::get_str(params, "crs"); c && !data::text::trim(*c).empty()) {
    crs = std::string(data::text::trim(*c));
    if (auto parsed = data::Crs::parse(*crs); !parsed) return std::unexpected(parsed.error());
  }
  if (follow) return add_time_layer(s, params, *store, var.name, var.index, crs);
  if (store->web) return add_web_step(s, params, store->text, var, crs);
  auto opened = dz::open_store(store->text);
  if (!opened) return std::unexpected(fmt::format("{}: {}", store->text, opened.error()));
  std::string variable = var.name;
  if (auto d = default_variable(*opened, variable); !d) return std::unexpected(d.error());
  const std::string slice = slice_text(variable, var.index);
  auto r = dz::open_raster(store->text, slice, crs);
  if (!r) return std::unexpected(fmt::format("{}: {}", store->text, r.error().fmt()));
  std::string name;
  if (auto n = params::get_str(params, "name")) name = std::string(data::text::trim(*n));
  if (name.empty()) name = r->name;
  map::RasterLayer record = map::RasterLayer::from_raster_data(std::move(*r), canonical_or_given(store->text));
  record.subdataset = slice;
  record.crs = crs;
  return raster::add_raster_layer(s, name, std::move(record));
}

std::expected<map::RasterLayer, std::string> repair_time_layer(const Project& project, const map::RasterLayer& raster,
                                                               const std::string& store) {
  if (!raster.time_zarr) return std::unexpected(std::string("the raster has no time-following variable"));
  auto opened = dz::open_store(store);
  if (!opened) return std::unexpected(fmt::format("{}: {}", store, opened.error()));
  const auto flags = dz::data_variable_flags(*opened);
  bool found = false;
  for (size_t i = 0; i < opened->size() && !found; ++i) found = flags[i] && (*opened)[i].path == raster.time_zarr->variable;
  if (!found)
    return std::unexpected(fmt::format("{} has no variable '{}': choose the store the layer was added from", store,
                                       raster.time_zarr->variable));
  map::ZarrTime binding = *raster.time_zarr;
  binding.store = store;
  binding.shown.reset();
  binding.normalize();
  size_t step = 0;
  if (!project.maps.empty()) {
    const map::Map& m = project.active_map < project.maps.size() ? project.maps[project.active_map] : project.maps.front();
    step = step_in_window(m, binding.dates).value_or(0);
  }
  auto frame = open_store_cached(binding, step, store_cache_key(binding, step));
  if (!frame) return std::unexpected(frame.error());
  map::RasterLayer next = raster;
  if (next.path) next.path = store;
  binding.shown = step;
  next.time_zarr = std::move(binding);
  next.load_error.reset();
  next.set_data(*frame);
  return next;
}

}  // namespace tolvane::engine::cmd::zarr
