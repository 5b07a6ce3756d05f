// Bringing a project just read from a file to what the session works with:
// lists within their limits, ids and group references repaired, views in
// range, and the layers read in place opened again. Nothing here fails; what
// cannot be opened is written on the layer and listed in reload_notes.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "data/text.hpp"
#include "data/utf8.hpp"
#include "engine/project.hpp"
#include "map/paths.hpp"
#include "map/projection/map_projection.hpp"
#include "map/source/layer_source.hpp"
#include "map/source/raster_source.hpp"
#include "map/symbology/ramp.hpp"

namespace tolvane::engine {
namespace {

constexpr std::string_view kRelativeUnknown =
    "{} is relative to the project's folder, which isn't known here: open the project from its .tolv file "
    "(the web app can't read files on this computer; add them with Add Data)";

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Later items whose name is taken (ASCII case ignored) become "{name} {n}".
template <class T, class Get>
void make_names_unique(std::vector<T>& items, Get name_of) {
  std::unordered_set<std::string> taken;
  std::unordered_map<std::string, uint64_t> counters;
  for (auto& item : items) {
    std::string& name = name_of(item);
    std::string key = lower_ascii(name);
    if (taken.insert(key).second) continue;
    uint64_t& n = counters.try_emplace(key, 2).first->second;
    for (;; ++n) {
      std::string candidate = fmt::format("{} {}", name, n);
      if (taken.insert(lower_ascii(candidate)).second) {
        name = std::move(candidate);
        ++n;
        break;
      }
    }
  }
}

std::string cut_chars(std::string_view s, size_t n) { return std::string(data::utf8::first_chars(s, n)); }

bool is_web_or_s3(std::string_view a) {
  auto starts_ci = [&](std::string_view p) {
    return a.size() >= p.size() && data::text::iequals_ascii(a.substr(0, p.size()), p);
  };
  return a.starts_with("tolvane-s3:") || starts_ci("http://") || starts_ci("https://") || starts_ci("s3://");
}

bool looks_absolute(std::string_view a) {
  return a.starts_with("/") || a.starts_with("\\") ||
         (a.size() >= 2 && ((a[0] >= 'A' && a[0] <= 'Z') || (a[0] >= 'a' && a[0] <= 'z')) && a[1] == ':');
}

void repair_map(Map& m, std::vector<std::string>& notes) {
  if (m.service_groups.size() > 2000) m.service_groups.resize(2000);
  std::unordered_set<uint32_t> layer_ids, used, placed;
  for (const auto& l : m.layers) layer_ids.insert(l.id);
  used = layer_ids;
  std::vector<map::ServiceGroup> services;
  for (auto& g : m.service_groups) {
    if (g.id == 0 || g.address.size() > 8192 || used.contains(g.id)) continue;
    used.insert(g.id);
    g.name = cut_chars(g.name, 200);
    if (g.children.size() > 2000) g.children.resize(2000);
    std::erase_if(g.children, [&](const map::ServiceChild& c) {
      if (!layer_ids.contains(c.layer) || placed.contains(c.layer)) return true;
      placed.insert(c.layer);
      return false;
    });
    services.push_back(std::move(g));
  }
  m.service_groups = std::move(services);
  if (m.groups.size() > 2000) m.groups.resize(2000);
  std::vector<map::LayerGroup> groups;
  for (auto& g : m.groups) {
    if (g.id == 0 || used.contains(g.id)) continue;
    used.insert(g.id);
    g.name = cut_chars(g.name, 200);
    g.transparency = std::isfinite(g.transparency) ? std::clamp(g.transparency, 0.0f, 100.0f) : 0.0f;
    if (g.min_scale && !(std::isfinite(*g.min_scale) && *g.min_scale > 0)) g.min_scale.reset();
    if (g.max_scale && !(std::isfinite(*g.max_scale) && *g.max_scale > 0)) g.max_scale.reset();
    std::erase_if(g.children, [&](uint32_t id) {
      if (!layer_ids.contains(id) || placed.contains(id)) return true;
      placed.insert(id);
      return false;
    });
    groups.push_back(std::move(g));
  }
  m.groups = std::move(groups);
  m.repair_groups();

  if (m.projection.kind == map::ProjectionSetting::Kind::Custom) {
    if (auto built = map::MapProjection::build(m.projection.text); !built) {
      notes.push_back(fmt::format("{}: {}; using Web Mercator", m.name, built.error()));
      m.projection = map::ProjectionSetting::web_mercator();
      m.camera = map::Camera{};
    }
  }
  map::Camera& c = m.camera;
  if (std::isfinite(c.bearing)) {
    double b = std::fmod(c.bearing, 360.0);
    if (b < 0) b += 360;
    if (b > 180) b -= 360;
    c.bearing = b;
  } else {
    c.bearing = 0;
  }
  if (!std::isfinite(c.res)) c.res = 30000;
  c.res = std::clamp(c.res, 0.0001,
                     m.projection.kind == map::ProjectionSetting::Kind::Globe ? std::max(c.max_res_on_globe(), 160000.0)
                                                                              : 160000.0);
  if (!std::isfinite(c.pitch)) c.pitch = 0;
  if (c.pitch > 85) c.pitch = 85;
  if (c.pitch < 0.000001) c.pitch = 0;
  if (!std::isfinite(c.center[0]) || !std::isfinite(c.center[1])) c.center = {0, 0};
  c.center[0] = std::clamp(c.center[0], -30056262.514183864, 30056262.514183864);
  c.center[1] = std::clamp(c.center[1], -20037508.342789244, 20037508.342789244);
  m.apply_time_window();

  auto is_archive = [](const map::TileLayer& t) {
    return t.kind == map::TileKind::Pmtiles || t.kind == map::TileKind::Mbtiles;
  };
  for (auto& t : m.tiles) {
    if (!is_archive(t)) continue;
    std::string_view a = t.url;
    if (is_web_or_s3(a) || a.starts_with("upload:") || !map::paths::is_local_path(a) || a.starts_with("file://") ||
        looks_absolute(a))
      continue;
    t.missing_archive = fmt::format(fmt::runtime(kRelativeUnknown), a);
  }
  std::erase_if(m.tiles, [&](map::TileLayer& t) {
    if (auto e = t.validate()) {
      notes.push_back(fmt::format("{}: {}", m.name, *e));
      return true;
    }
    return false;
  });
  if (m.tiles.size() > 32) m.tiles.resize(32);
  for (auto& t : m.tiles) {
    if (!is_archive(t) || t.missing_archive) continue;
    std::string_view a = t.url;
    if (is_web_or_s3(a) || a.starts_with("upload:")) continue;
    if (a.starts_with("file://")) a.remove_prefix(7);
    std::error_code ec;
    auto st = std::filesystem::symlink_status(std::filesystem::path(a), ec);
    if (ec || st.type() != std::filesystem::file_type::regular)
      t.missing_archive = fmt::format("{}: the file isn't there", a);
  }

  for (auto& l : m.layers) {
    if (l.raster && l.raster->time_zarr) l.raster->time_zarr->normalize();
    std::optional<std::string> relative;
    for (const auto& ref : l.local_paths()) {
      if (ref.dataset_source) continue;
      std::string_view p = *ref.text;
      if (!map::paths::is_local_path(p) || p.starts_with("file://") || looks_absolute(p)) continue;
      relative = fmt::format(fmt::runtime(kRelativeUnknown), p);
      break;
    }
    if (relative && l.source) l.source->error = *relative;
    if (relative && l.raster) {
      l.raster->load_error = *relative;
      l.raster->set_data(nullptr);
    }
    if (l.raster && !l.raster->data && !relative) {
      const auto& p = l.raster->path;
      bool s3 = p && !l.raster->embedded &&
                (p->starts_with("tolvane-s3:") ||
                 data::text::iequals_ascii(p->substr(0, std::min<size_t>(5, p->size())), "s3://"));
      if (!s3)
        if (auto r = map::layer_source::open_raster(*l.raster); !r) notes.push_back(fmt::format("{}: {}", l.name, r.error()));
    }
    if (l.source) {
      l.features_from_source = true;
      bool s3 = l.source->path && is_web_or_s3(*l.source->path) &&
                (l.source->path->starts_with("tolvane-s3:") ||
                 data::text::iequals_ascii(l.source->path->substr(0, std::min<size_t>(5, l.source->path->size())), "s3://"));
      if (!relative && !s3 && !l.source->source && !l.source->error) {
        if (auto r = map::layer_source::read_layer(*l.source); !r && r.error() != map::layer_source::kNoSource)
          notes.push_back(fmt::format("{}: {}", l.name, r.error()));
      }
    }
    l.prune_selection();
    size_t nf = l.dataset.fields.size();
    bool uneven = std::any_of(l.dataset.features().begin(), l.dataset.features().end(),
                              [&](const data::Feature& f) { return f.attrs.size() != nf; });
    if (uneven)
      for (auto& f : l.dataset.features_mut()) f.attrs.resize(nf);
    // A layer just read has no drawing caches to invalidate, so its revision
    // stays as stored and an unchanged project saves to the same bytes.
    if (l.cache.proj_rev || !l.cache.detail_pieces.empty() || l.cache.current_piece) ++l.geometry_rev;
  }
}

}  // namespace

void Project::reload_sources() {
  if (maps.empty()) maps.push_back(Map::create("Map"));
  if (active_map >= maps.size()) active_map = 0;

  std::unordered_set<uint32_t> seen;
  std::vector<size_t> renumber;
  uint32_t top = 0;
  for (size_t i = 0; i < tables.size(); ++i) {
    top = std::max(top, tables[i].id);
    if (tables[i].id == 0 || !seen.insert(tables[i].id).second) renumber.push_back(i);
  }
  uint32_t next = std::max(next_table_id, top + 1 == 0 ? 1u : top + 1);
  if (next == 0) next = 1;
  for (size_t i : renumber) {
    while (next == 0 || seen.contains(next)) ++next;
    tables[i].id = next;
    seen.insert(next);
    top = std::max(top, next);
  }
  uint32_t after_top = top + 1 == 0 ? 1u : top + 1;
  next_table_id = std::max(next_table_id, after_top);
  if (next_table_id == 0) next_table_id = 1;

  if (layouts.size() > 200) layouts.resize(200);
  for (auto& l : layouts) l.normalize();
  if (reports.size() > 1000) reports.resize(1000);
  for (auto& r : reports) r.normalize();
  if (dl_models.size() > 1000) dl_models.resize(1000);
  std::erase_if(dl_models, [](const DlModel& m) { return analysis::neural::check_model(m.model).has_value(); });
  if (presentations.size() > 1000) presentations.resize(1000);
  for (auto& p : presentations) p.normalize();
  if (notebooks.size() > 1000) notebooks.resize(1000);
  for (auto& n : notebooks) n.clamp_sizes();
  if (shared.size() > 1000) shared.resize(1000);
  if (data_stores.size() > 1000) data_stores.resize(1000);
  if (ramps.size() > 1000) ramps.resize(1000);
  for (auto& r : ramps)
    if (map::Ramp::by_name(r.name)) r.name += " (custom)";
  make_names_unique(ramps, [](map::CustomRamp& r) -> std::string& { return r.name; });

  reload_notes.clear();
  for (auto& m : maps) repair_map(m, reload_notes);
}

}  // namespace tolvane::engine
