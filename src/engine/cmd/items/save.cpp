#include "engine/cmd/items/save.hpp"

#include <filesystem>
#include <fstream>
#include <unordered_set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "data/io/atomic_write.hpp"
#include "data/text.hpp"
#include "data/utf8.hpp"
#include "engine/cmd/items/package.hpp"
#include "engine/cmd/nav/specs.hpp"
#include "engine/cmd/params.hpp"
#include "engine/cmd/task/find.hpp"
#include "engine/project.hpp"
#include "engine/session.hpp"
#include "engine/sources/addresses.hpp"
#include "map/records/json_io.hpp"
#include "map/records/records.hpp"

namespace tolvane::engine::cmd::items {
namespace {

using nlohmann::json;

void make_shareable(std::string& address) {
  if (auto clean = sources::address_without_credentials(address)) address = std::move(*clean);
}

void make_layer_shareable(tolvane::map::Layer& l) {
  if (l.dataset.source) make_shareable(*l.dataset.source);
  if (l.source && l.source->path) make_shareable(*l.source->path);
  if (l.raster) {
    if (l.raster->path) make_shareable(*l.raster->path);
    if (l.raster->second_path) make_shareable(*l.raster->second_path);
  }
}

std::expected<std::string, std::string> map_item(const Session& s, const json& params) {
  const Map* chosen = &s.active_map();
  if (auto name = params::get_str(params, "map")) {
    chosen = nullptr;
    for (const auto& m : s.project.maps)
      if (data::text::iequals_ascii(m.name, *name)) {
        chosen = &m;
        break;
      }
    if (!chosen) return std::unexpected(fmt::format("no map '{}'", *name));
  }
  if (auto e = engine::project::check_no_pending_downloads(*chosen)) return std::unexpected(*e);
  uint64_t budget = kRasterFileBudget;
  Map copy = map_for_file(*chosen, budget);
  for (std::string* a : copy.address_texts()) make_shareable(*a);
  return tolvane::map::records::map_text(copy);
}

std::expected<std::string, std::string> layer_item(const Session& s, const json& params) {
  auto id = s.resolve_layer(params);
  if (!id) return std::unexpected(id.error());
  const tolvane::map::Layer* layer = s.active_map().layer_by_id(*id);
  if (!layer) return std::unexpected(std::string("no such layer"));
  if (layer->dataset.source && layer->dataset.source->starts_with("ambrel-pending:"))
    return std::unexpected(std::string("this layer is still downloading; wait for it to finish before saving"));
  uint64_t budget = kRasterFileBudget;
  tolvane::map::Layer copy = embed_raster_file(*layer, budget);
  make_layer_shareable(copy);
  return tolvane::map::records::layer_text(copy);
}

std::expected<std::string, std::string> ramps_item(const Session& s) {
  if (s.project.ramps.empty())
    return std::unexpected(std::string("the project has no custom colour ramps; add some with Add Color Ramp File"));
  std::string out = "[";
  for (size_t i = 0; i < s.project.ramps.size(); ++i) {
    if (i) out += ',';
    tolvane::map::records::write_json(s.project.ramps[i].write(), out);
  }
  out += ']';
  return out;
}

std::expected<std::string, std::string> styles_item(const Session& s) {
  if (s.project.styles.empty())
    return std::unexpected(std::string("the project has no styles; make one with New Style"));
  std::string out = "[";
  for (size_t i = 0; i < s.project.styles.size(); ++i) {
    if (i) out += ',';
    tolvane::map::records::write_style_item(s.project.styles[i], out);
  }
  out += ']';
  return out;
}

std::expected<std::string, std::string> task_item(const Session& s, const json& params) {
  auto t = task::find(s.project.tasks, params);
  if (!t) return std::unexpected(t.error());
  std::string out;
  records::write_task(**t, out);
  return out;
}

std::expected<std::string, std::string> template_item(const Session& s, const json& params) {
  for (const auto& m : s.project.maps)
    if (auto e = engine::project::check_no_pending_downloads(m)) return std::unexpected(*e);
  Project t = template_project(s.project);
  if (auto name = params::get_str(params, "name")) {
    std::string_view trimmed = data::text::trim(*name);
    if (!trimmed.empty()) t.name = std::string(data::utf8::first_chars(trimmed, 200));
  }
  return engine::project::serialize(t);
}

}  // namespace

std::string file_stem(std::string_view name) {
  std::string out;
  for (size_t i = 0; i < name.size();) {
    auto d = data::utf8::decode(name, i);
    const char32_t c = d.cp;
    const bool keep = (c < 0x80 && (std::isalnum(static_cast<unsigned char>(c)) || c == ' ' || c == '-' || c == '_')) ||
                      (c >= 0x80 && d.len > 1 && (data::utf8::is_alphabetic(c) || data::utf8::is_numeric(c)));
    if (keep) out.append(name.substr(i, d.len));
    else out += '_';
    i += d.len;
  }
  if (data::text::trim(out).empty()) return "project";
  return out;
}

tolvane::map::Layer embed_raster_file(const tolvane::map::Layer& layer, uint64_t& budget) {
  tolvane::map::Layer copy = layer;
  if (!copy.raster || copy.raster->embedded || !copy.raster->path) return copy;
  namespace fs = std::filesystem;
  const fs::path path(*copy.raster->path);
  std::error_code ec;
  const uintmax_t size = fs::file_size(path, ec);
  if (ec || size > budget) return copy;
  std::ifstream in(path, std::ios::binary);
  if (!in) return copy;
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A file that changed size while it was read stays referenced by its path.
  if (static_cast<uint64_t>(in.gcount()) != size || in.peek() != std::char_traits<char>::eof()) return copy;
  budget -= size;
  std::string name = path.filename().string();
  copy.raster->file_name = name.empty() ? std::nullopt : std::optional<std::string>(std::move(name));
  copy.raster->embedded = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
  copy.raster->path.reset();
  return copy;
}

tolvane::map::Map map_for_file(const tolvane::map::Map& m, uint64_t& budget) {
  tolvane::map::Map copy = m;
  for (auto& l : copy.layers) l = embed_raster_file(l, budget);
  return copy;
}

Project template_project(const Project& p) {
  Project t = p;
  t.gp_history.clear();
  for (auto& m : t.maps) {
    std::unordered_set<uint32_t> pixels_only;
    for (auto& l : m.layers) {
      l.dataset.set_features({});
      l.dataset.source.reset();
      l.selection.clear();
      l.postgis.reset();
      l.gpkg.reset();
      if (l.raster) l.raster->embedded.reset();
      if (l.raster && !l.raster->path) pixels_only.insert(l.id);
    }
    // Tile layers anchored to a removed layer move to the next one that stays.
    for (uint32_t id : pixels_only) m.release_layer(id);
  }
  for (auto& table : t.tables) table.dataset.set_features({});
  return t;
}

std::expected<std::string, std::string> save_item(const Session& s, std::string_view kind, const json& params) {
  if (kind == "map") return map_item(s, params);
  if (kind == "layer") return layer_item(s, params);
  if (kind == "styles") return styles_item(s);
  if (kind == "ramps") return ramps_item(s);
  if (kind == "template") return template_item(s, params);
  if (kind == "task") return task_item(s, params);
  if (kind == "bookmarks") return nav::bookmarks_document(s.active_map());
  if (kind == "projectPackage") return project_package(s);
  if (kind == "mapPackage") return map_package(s, false, params);
  if (kind == "mobilePackage") return map_package(s, true, params);
  if (kind == "gpPackage") return results_package(s);
  return std::unexpected(fmt::format("unknown item '{}'", kind));
}

CommandResult save_to_path(Session& s, std::string_view kind, const json& params) {
  auto path = params::get_str(params, "path");
  if (!path) return std::unexpected(std::string("path is required"));
  auto bytes = save_item(s, kind, params);
  if (!bytes) return std::unexpected(bytes.error());
  if (auto w = data::io::write_atomically(std::filesystem::path(*path), *bytes); !w)
    return std::unexpected(fmt::format("{}: {}", *path, w.error().message));
  return json{{"path", *path}, {"bytes", bytes->size()}};
}

CommandResult save_map(Session& s, const json& params) { return save_to_path(s, "map", params); }
CommandResult save_layer(Session& s, const json& params) { return save_to_path(s, "layer", params); }
CommandResult save_styles(Session& s, const json& params) { return save_to_path(s, "styles", params); }
CommandResult save_ramps(Session& s, const json& params) { return save_to_path(s, "ramps", params); }
CommandResult save_task(Session& s, const json& params) { return save_to_path(s, "task", params); }
CommandResult save_template(Session& s, const json& params) { return save_to_path(s, "template", params); }

}  // namespace tolvane::engine::cmd::items
