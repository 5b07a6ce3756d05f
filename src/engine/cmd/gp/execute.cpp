// The step that ends every tool run: the outcome applied to the project, the
// messages raised as notices and the run written to the history.
#include <algorithm>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "analysis/registry.hpp"
#include "data/diagnostics/sanitize.hpp"
#include "data/io/atomic_write.hpp"
#include "data/raster/open.hpp"
#include "data/text.hpp"
#include "engine/cmd/gp/specs.hpp"
#include "engine/cmd/layer/specs.hpp"
#include "engine/cmd/raster/add.hpp"
#include "engine/session.hpp"
#include "map/records/json_io.hpp"
#include "map/raster_part.hpp"
#include "map/tile_layer.hpp"

namespace tolvane::engine::cmd::gp {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using analysis::ToolResultOutput;

constexpr size_t kHistoryCap = 500;

std::optional<fs::path> canonical_if_exists(const fs::path& p) {
  std::error_code ec;
  if (p.empty() || !fs::exists(p, ec) || ec) return std::nullopt;
  auto c = fs::canonical(p, ec);
  if (ec) return std::nullopt;
  return c;
}

// The destination as a full path: canonical when it exists, else its
// canonical folder joined with its file name.
std::optional<fs::path> resolve_destination(const std::string& dest) {
  fs::path p(dest);
  if (auto c = canonical_if_exists(p)) return c;
  if (!p.has_filename()) return std::nullopt;
  fs::path parent = p.parent_path();
  if (parent.empty()) parent = ".";
  auto folder = canonical_if_exists(parent);
  if (!folder) return std::nullopt;
  return *folder / p.filename();
}

Layer* find_layer_ci(Map& m, std::string_view name) {
  for (auto& l : m.layers)
    if (data::text::iequals_ascii(l.name, name)) return &l;
  return nullptr;
}

// Why writing to `dest` would destroy something the project reads, if it would.
std::optional<std::string> overwrite_reason(const Session& s, const fs::path& dest) {
  for (const auto* state : {&s.project_path, &s.opened_package}) {
    if (!*state) continue;
    if (auto c = canonical_if_exists((*state)->path); c && *c == dest)
      return std::string("destination is the open project's file; choose a different output file");
  }
  const std::string d = dest.string();
  for (const auto& m : s.project.maps) {
    for (const auto& l : m.layers) {
      std::vector<std::string> sources;
      if (auto p = l.local_source_path()) sources.push_back(*p);
      if (l.dataset.source) sources.push_back(*l.dataset.source);
      if (l.raster && l.raster->path) sources.push_back(*l.raster->path);
      for (const auto& src : sources)
        if (output_overwrites_source(src, d))
          return fmt::format("destination is the source of layer '{}'; choose a different output file", l.name);
    }
    for (const auto& t : m.tiles) {
      bool archive = t.kind == map::TileKind::Pmtiles || t.kind == map::TileKind::Mbtiles;
      if (!archive || !map::tile_layers::is_local_address(t.url)) continue;
      std::string_view addr = t.url;
      if (addr.starts_with("file://")) addr.remove_prefix(7);
      if (output_overwrites_source(std::string(addr), d))
        return fmt::format("destination is the archive of tile layer '{}'; choose a different output file", t.name);
    }
  }
  for (const auto& t : s.project.tables)
    if (t.dataset.source && output_overwrites_source(*t.dataset.source, d))
      return fmt::format("destination is the source of table '{}'; choose a different output file", t.name);
  return std::nullopt;
}

std::optional<uint32_t> as_layer_id(const json& v) {
  if (v.is_number_unsigned() || v.is_number_integer()) {
    if (v.is_number_integer() && v.get<int64_t>() < 0) return std::nullopt;
    uint64_t n = v.get<uint64_t>();
    if (n <= 4294967295ull) return static_cast<uint32_t>(n);
    return std::nullopt;
  }
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (d >= 0 && d <= 4294967295.0 && d == std::floor(d)) return static_cast<uint32_t>(d);
  }
  return std::nullopt;
}

}  // namespace

GpRecord to_record(const HistoryEntry& e) {
  namespace rec = map::records;
  GpRecord g;
  g.tool = e.tool;
  g.ok = e.ok;
  rec::Obj o(g.stored);
  o.text("tool", e.tool);
  if (!e.id.empty()) o.text("id", e.id);
  rec::write_json(e.params, o.key("params"));
  if (e.command) {
    std::string& s = o.key("command");
    s += '[';
    rec::write_text(e.command->first, s);
    s += ',';
    rec::write_json(e.command->second, s);
    s += ']';
  }
  if (e.at != 0) o.u64("at", e.at);
  o.boolean("ok", e.ok);
  {
    std::string& s = o.key("messages");
    s += '[';
    for (size_t i = 0; i < e.messages.size(); ++i) {
      if (i) s += ',';
      rec::write_text(e.messages[i], s);
    }
    s += ']';
  }
  o.u64("millis", e.millis);
  {
    std::string& s = o.key("outputs");
    s += '[';
    for (size_t i = 0; i < e.outputs.size(); ++i) {
      if (i) s += ',';
      rec::write_text(e.outputs[i], s);
    }
    s += ']';
  }
  o.end();
  return g;
}

void append_history(Project& p, GpRecord record, bool trim) {
  if (trim && p.gp_history.size() >= kHistoryCap) p.gp_history.erase(p.gp_history.begin());
  p.gp_history.push_back(std::move(record));
}

RunQueues& queues(Session& s) {
  if (!s.gp_runs) s.gp_runs = std::make_shared<RunQueues>();
  return *s.gp_runs;
}

std::optional<std::string> canonical_tool_id(std::string_view text) {
  if (const auto* t = analysis::find_tool(text)) return t->id;
  return std::nullopt;
}

bool output_overwrites_source(const std::string& source, const std::string& destination) {
  const fs::path dest(destination);
  const fs::path src(source);
  if (src.empty()) return false;
  if (auto c = canonical_if_exists(src); c && *c == dest) return true;
  for (fs::path a = src.parent_path(); !a.empty(); a = a.parent_path()) {
    if (auto c = canonical_if_exists(a); c && *c == dest) return true;
    if (a == a.parent_path()) break;
  }
  std::string ext = src.extension().string();
  if (data::text::iequals_ascii(ext, ".shp")) {
    for (const char* e : {"dbf", "DBF", "shx", "SHX", "prj", "PRJ", "cpg", "CPG"}) {
      fs::path companion = src;
      companion.replace_extension(e);
      if (auto c = canonical_if_exists(companion); c && *c == dest) return true;
    }
  }
  return false;
}

CommandResult execute_tool(Session& s, const ToolRunInfo& info, const json& params,
                           analysis::ToolOutcome outcome, uint64_t elapsed) {
  HistoryEntry entry{info.label, info.tool_id, params, info.command, info.started / 1000, true, {}, elapsed, {}};
  if (!outcome) {
    entry.ok = false;
    entry.messages = {outcome.error()};
    append_history(s.project, to_record(entry), false);
    return std::unexpected(outcome.error());
  }
  analysis::ToolResult& res = *outcome;
  std::vector<std::string> messages = std::move(res.messages);
  ToolResultOutput& out = res.output;
  json result;
  switch (out.kind) {
    case ToolResultOutput::Kind::Layer: {
      uint32_t id = layer::add_layer(s, std::move(out.dataset));
      result = json{{"layer", id}};
      break;
    }
    case ToolResultOutput::Kind::Outputs: {
      json layers = json::array(), tables = json::array();
      for (auto& item : out.items) {
        switch (item.kind) {
          case analysis::OutputItem::Kind::Layer:
            layers.push_back(layer::add_layer(s, std::move(item.dataset)));
            break;
          case analysis::OutputItem::Kind::Raster: {
            // A raster that cannot be read or added does not fail the run: it becomes a message.
            auto raster = data::raster::open_path(item.raster_file, item.geotiff);
            if (!raster) {
              messages.push_back(fmt::format("{}: {}", item.raster_name, raster.error().fmt()));
              break;
            }
            auto bytes = std::make_shared<const std::vector<uint8_t>>(std::move(item.geotiff));
            auto added = raster::add_raster_layer(
                s, item.raster_name, map::RasterLayer::from_raster(std::move(*raster), item.raster_file, std::move(bytes)));
            if (!added) {
              messages.push_back(added.error());
              break;
            }
            if (added->is_object())
              if (auto it = added->find("layer"); it != added->end() && it->is_number_unsigned() &&
                                                  it->get<uint64_t>() <= UINT32_MAX)
                layers.push_back(it->get<uint64_t>());
            break;
          }
          case analysis::OutputItem::Kind::Table: {
            std::string name = item.dataset.name;
            TableFile t;
            t.name = name;
            t.source = item.dataset.source;
            t.dataset = std::move(item.dataset);
            s.project.add_table(std::move(t));
            tables.push_back(name);
            break;
          }
        }
      }
      result = json{{"layers", std::move(layers)}, {"tables", std::move(tables)}};
      break;
    }
    case ToolResultOutput::Kind::Selection: {
      if (s.project.maps.empty()) return std::unexpected(std::string("the input layer disappeared"));
      size_t mi = s.project.active_map < s.project.maps.size() ? s.project.active_map : 0;
      Map& m = s.project.maps[mi];
      Layer* l = find_layer_ci(m, out.layer);
      if (!l) return std::unexpected(std::string("the input layer disappeared"));
      const uint64_t n = l->dataset.size();
      std::vector<uint64_t> sel;
      sel.reserve(out.positions.size());
      for (uint64_t p : out.positions)
        if (p < n && std::find(sel.begin(), sel.end(), p) == sel.end()) sel.push_back(p);
      for (auto& other : m.layers)
        if (&other != l) other.selection.clear();
      l->selection = std::move(sel);
      result = json{{"selected", out.positions.size()}};
      break;
    }
    case ToolResultOutput::Kind::Update: {
      Map& m = s.active_map_mut();
      Layer* l = find_layer_ci(m, out.layer);
      if (!l) return std::unexpected(std::string("the input layer disappeared"));
      out.dataset.name = l->name;
      l->dataset = std::move(out.dataset);
      l->source.reset();
      l->features_from_source = false;
      l->selection.clear();
      l->clear_view_caches();
      ++l->geometry_rev;
      ++s.layer_edit_counts[l->id];
      result = json{{"updated", out.layer}};
      break;
    }
    case ToolResultOutput::Kind::Table: {
      std::string name = out.dataset.name;
      TableFile t;
      t.name = name;
      t.source = out.dataset.source;
      t.dataset = std::move(out.dataset);
      s.project.add_table(std::move(t));
      result = json{{"table", name}};
      break;
    }
    case ToolResultOutput::Kind::File: {
      std::string dest = out.file_name;
      if (params.is_object())
        if (auto it = params.find("output"); it != params.end() && it->is_string()) {
          auto t = data::text::trim(it->get_ref<const std::string&>());
          if (!t.empty()) dest = std::string(t);
        }
      std::optional<std::string> failure;
      if (auto resolved = resolve_destination(dest)) failure = overwrite_reason(s, *resolved);
      if (!failure) {
        std::string_view bytes(reinterpret_cast<const char*>(out.bytes.data()), out.bytes.size());
        if (auto w = data::io::write_atomically(dest, bytes); !w) failure = w.error().message;
      }
      if (failure) {
        std::string text = fmt::format("{}: {}", dest, *failure);
        messages.push_back(text);
        entry.ok = false;
        entry.messages = std::move(messages);
        append_history(s.project, to_record(entry), false);
        return std::unexpected(text);
      }
      result = json{{"file", dest}, {"bytes", out.bytes.size()}};
      break;
    }
  }
  for (const auto& m : messages) s.notify(data::diagnostics::sanitize(m), 2);

  std::vector<uint32_t> ids;
  if (auto it = result.find("layer"); it != result.end()) {
    if (auto id = as_layer_id(*it)) ids.push_back(*id);
  } else if (auto ls = result.find("layers"); ls != result.end() && ls->is_array()) {
    for (const auto& v : *ls)
      if (auto id = as_layer_id(v)) ids.push_back(*id);
  }
  const Map& am = s.active_map();
  for (uint32_t id : ids)
    if (const Layer* l = am.layer_by_id(id)) entry.outputs.push_back(l->name);
  entry.messages = std::move(messages);
  append_history(s.project, to_record(entry), true);
  return result;
}

}  // namespace tolvane::engine::cmd::gp
