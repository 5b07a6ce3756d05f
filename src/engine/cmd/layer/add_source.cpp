// The add pipeline of sources read in place: a file opened as a StreamedSource
// becomes a layer that reads a view at a time, or is read whole when it is
// small; notices say which, and the view moves only for an empty map.
#include <sys/stat.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "data/diagnostics/sanitize.hpp"
#include "data/text.hpp"
#include "engine/cmd/layer/specs.hpp"
#include "engine/cmd/nav/specs.hpp"
#include "engine/cmd/params.hpp"
#include "engine/session.hpp"
#include "map/source/file_openers.hpp"

namespace tolvane::engine::cmd::layer {
namespace {

using nlohmann::json;

constexpr uint64_t kWholeReadFeatures = 100'000;
constexpr uint64_t kStreamBytes = 33'554'432;  // 32 MiB

std::optional<std::string> trimmed(const json& params, std::string_view key) {
  auto v = params::get_str(params, key);
  if (!v) return std::nullopt;
  std::string t(data::text::trim(*v));
  if (t.empty()) return std::nullopt;
  return t;
}

bool valid_box(const geom::Extent& e) { return e.min_x <= e.max_x && e.min_y <= e.max_y; }

}  // namespace

bool stream_by_size(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return static_cast<uint64_t>(st.st_size) > kStreamBytes;
}

CommandResult add_layers_from_source(Session& s, const json& params, const std::string& path,
                                     map::SharedSource opened, const map::TableOrigin* table) {
  std::vector<std::optional<std::string>> tables;
  if (auto layer = trimmed(params, "layer")) {
    tables.push_back(*layer);
  } else if (!opened) {
    // A file of several layers adds them all.
    auto names = map::source::file_layer_names(path);
    if (!names) return std::unexpected(fmt::format("{}: {}", path, names.error().fmt()));
    for (auto& n : *names) tables.push_back(std::move(n));
  }
  if (tables.empty()) tables.push_back(std::nullopt);
  const std::optional<bool> stream = params::get_bool(params, "stream");
  const std::optional<std::string> requested_name = trimmed(params, "name");
  const bool map_was_empty = s.active_map().layers.empty();

  struct Added {
    uint32_t id;
    bool in_place;
    geom::Extent box;
  };
  std::vector<Added> added;
  uint64_t features = 0;
  bool streamed = false;

  for (size_t t = 0; t < tables.size(); ++t) {
    map::SharedSource src = t == 0 ? std::move(opened) : nullptr;
    if (!src) {
      auto r = map::source::open_file_layer(path, tables[t]);
      if (!r) return std::unexpected(fmt::format("{}: {}", path, r.error().fmt()));
      src = std::move(*r);
    }
    const map::SourceHeader desc = src->header();
    const bool point_cloud = desc.format == "LiDAR";
    const bool in_place =
        stream ? *stream : (point_cloud || !desc.total || *desc.total > kWholeReadFeatures);
    const std::string name = requested_name && added.empty() ? *requested_name : desc.name;

    if (in_place) {
      map::SourceLayer rec;
      if (table) {
        rec.postgis = *table;
      } else {
        rec.path = path;
        rec.table = tables[t];
      }
      rec.source = src;
      if (desc.format == "Shapefile") {
        if (auto crs_text = trimmed(params, "crs")) {
          auto crs = data::Crs::parse(*crs_text);
          if (!crs) return std::unexpected(crs.error());
          rec.shapefile_crs = *crs;
        }
      }
      const std::string unique = unique_layer_name(s, name);
      for (const auto& note : desc.notes)
        s.notify(data::diagnostics::sanitize(fmt::format("{}: {}", unique, note)), 2);
      Map& m = s.active_map_mut();
      const uint32_t id = m.allocate_id();
      map::Layer layer = map::Layer::from_source(id, std::move(rec));
      layer.name = unique;
      layer.dataset.name = unique;
      layer.dataset.zm_dropped = desc.zm_dropped;
      m.layers.insert(m.layers.begin(), std::move(layer));
      s.active_layer = id;
      const std::string total = desc.total ? std::to_string(*desc.total) : std::string("many");
      s.notify(data::diagnostics::sanitize(fmt::format(
                   "{}: {} features, read in place a view at a time (Load All Features loads them into memory)",
                   unique, total)),
               2);
      streamed = true;
      features += desc.total.value_or(0);
      added.push_back({id, true, desc.extent});
    } else {
      auto whole = map::source::read_whole_layer(*src, path);
      if (!whole) return std::unexpected(fmt::format("{}: {}", path, whole.error().fmt()));
      whole->dataset.name = name;
      whole->dataset.source = path;
      const uint64_t count = whole->dataset.size();
      const uint32_t id = add_layer(s, std::move(whole->dataset));
      for (const auto& note : whole->notes) s.notify(data::diagnostics::sanitize(note), 2);
      if (whole->left_out) {
        const map::Layer* l = s.active_map().layer_by_id(id);
        s.notify(data::diagnostics::sanitize(fmt::format("{}: {} rows couldn't be read and were left out",
                                                         l ? l->name : name, whole->left_out)),
                 2);
      }
      features += count;
      added.push_back({id, false, {}});
    }
  }

  if (map_was_empty && !added.empty()) {
    geom::Extent all;
    bool any = false;
    for (const auto& a : added) {
      const map::Layer* l = s.active_map().layer_by_id(a.id);
      if (!l) continue;
      geom::Extent e = a.in_place && valid_box(a.box) ? a.box : l->dataset.extent();
      if (!valid_box(e)) continue;
      if (!any) {
        all = e;
        any = true;
      } else {
        all.merge(e);
      }
    }
    if (any) nav::navigate_active_map(s, all);
  }

  json ids = json::array();
  for (const auto& a : added) ids.push_back(a.id);
  json out = {{"layer", added.empty() ? json(nullptr) : json(added.front().id)},
              {"layers", ids},
              {"features", features},
              {"streamed", streamed}};
  return out;
}

}  // namespace tolvane::engine::cmd::layer
