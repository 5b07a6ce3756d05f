#include "engine/cmd/items/package.hpp"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "analysis/planar/simplify.hpp"
#include "data/formats/geojson/objects.hpp"
#include "data/formats/zip/write.hpp"
#include "data/text.hpp"
#include "engine/cmd/items/save.hpp"
#include "engine/cmd/params.hpp"
#include "engine/project.hpp"
#include "engine/session.hpp"
#include "engine/sources/addresses.hpp"
#include "map/records/records.hpp"

namespace tolvane::engine::cmd::items {
namespace {

constexpr uint64_t kMaxPackagedProject = 536'870'912;  // 512 MiB

void make_shareable(std::string& address) {
  if (auto clean = sources::address_without_credentials(address)) address = std::move(*clean);
}

std::expected<std::string, std::string> archive(std::string entry, std::string bytes, std::string readme) {
  std::vector<data::zip::Member> members;
  members.push_back({std::move(entry), std::move(bytes)});
  members.push_back({"README.txt", std::move(readme)});
  return data::zip::write_archive(members);
}

}  // namespace

std::expected<std::string, std::string> project_package(const Session& s) {
  for (const auto& m : s.project.maps)
    if (auto e = engine::project::check_no_pending_downloads(m)) return std::unexpected(*e);
  Project copy = s.project;
  uint64_t budget = kRasterFileBudget;
  for (auto& m : copy.maps) {
    m = map_for_file(m, budget);
    for (std::string* a : m.address_texts()) make_shareable(*a);
  }
  std::string text = engine::project::serialize(copy);
  if (text.size() > kMaxPackagedProject)
    return std::unexpected(fmt::format("the project is too large to package (maximum {} MiB)", kMaxPackagedProject >> 20));
  const std::string& name = s.project.name;
  std::string readme = fmt::format(
      "{} — a Tarnwick project package.\nOpen it with Tarnwick (Project › Open), or unzip it for {}.tolv.\n", name, name);
  return archive(file_stem(name) + ".tolv", std::move(text), std::move(readme));
}

std::expected<std::string, std::string> map_package(const Session& s, bool mobile, const nlohmann::json& params) {
  uint64_t budget = kRasterFileBudget;
  Map copy = map_for_file(s.active_map(), budget);
  if (mobile) {
    copy.dissolve_groups();
    std::vector<uint32_t> hidden;
    for (const auto& l : copy.layers)
      if (!l.visible) hidden.push_back(l.id);
    // Tile layers anchored to a layer left out move to the next one that stays.
    for (uint32_t id : hidden) copy.release_layer(id);
    double tolerance = params::get_f64(params, "tolerance").value_or(0.001);
    tolerance = std::clamp(tolerance, 0.0, 1.0);
    if (tolerance > 0) {
      for (auto& l : copy.layers) {
        if (l.raster) continue;
        for (auto& f : l.dataset.features_mut())
          if (f.geometry) f.geometry = analysis::planar::simplify_geometry(*f.geometry, tolerance * 111320.0);
        ++l.geometry_rev;
      }
    }
  }
  if (auto e = engine::project::check_no_pending_downloads(copy)) return std::unexpected(*e);
  for (std::string* a : copy.address_texts()) make_shareable(*a);
  const std::string name = copy.name;
  std::string readme = fmt::format("{} — a Tarnwick {}.\nAdd it to a project with Data › Import.\n", name,
                                   mobile ? "mobile map package" : "map package");
  return archive(file_stem(name) + ".tolvmap", tolvane::map::records::map_text(copy), std::move(readme));
}

std::expected<std::string, std::string> results_package(const Session& s) {
  const auto& history = s.project.gp_history;
  if (history.empty()) return std::unexpected(std::string("no geoprocessing has been run yet"));
  nlohmann::json records = nlohmann::json::array();
  std::vector<std::string> outputs;
  for (const auto& r : history) {
    auto j = nlohmann::json::parse(r.stored, nullptr, false);
    if (j.is_discarded()) j = nlohmann::json::object();
    records.push_back(j);
    if (!r.ok || !j.is_object()) continue;
    auto o = j.find("outputs");
    if (o == j.end() || !o->is_array()) continue;
    for (const auto& name : *o)
      if (name.is_string()) outputs.push_back(name.get<std::string>());
  }
  std::vector<data::zip::Member> members;
  members.push_back({"history.json", records.dump(2, ' ', false, nlohmann::json::error_handler_t::replace)});
  std::unordered_set<std::string> taken_layers, taken_entries{"history.json"};
  for (const auto& output : outputs) {
    if (taken_layers.contains(output)) continue;
    for (const auto& m : s.project.maps)
      for (const auto& l : m.layers) {
        if (l.raster || l.name != output || taken_layers.contains(output)) continue;
        taken_layers.insert(output);
        const std::string stem = file_stem(l.name);
        std::string entry = "results/" + stem + ".geojson";
        for (int n = 2; taken_entries.contains(data::text::ascii_lower(entry)); ++n)
          entry = fmt::format("results/{}_{}.geojson", stem, n);
        taken_entries.insert(data::text::ascii_lower(entry));
        members.push_back({entry, data::geojson::dataset_to_value(l.dataset).dump(
                                      -1, ' ', false, nlohmann::json::error_handler_t::replace)});
      }
  }
  return data::zip::write_archive(members);
}

CommandResult package_results(Session& s, const nlohmann::json& params) {
  return save_to_path(s, "gpPackage", params);
}

CommandResult package_project(Session& s, const nlohmann::json& params) {
  return save_to_path(s, "projectPackage", params);
}

CommandResult package_map(Session& s, const nlohmann::json& params) {
  const bool mobile = params::get_bool(params, "mobile").value_or(false);
  return save_to_path(s, mobile ? "mobilePackage" : "mapPackage", params);
}

}  // namespace tolvane::engine::cmd::items
