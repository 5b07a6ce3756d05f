#include "engine/cmd/repair/repair.hpp"

#include <algorithm>
#include <filesystem>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "data/query/expression.hpp"
#include "data/text.hpp"
#include "engine/cmd/params.hpp"
#include "engine/cmd/zarr/commands.hpp"
#include "engine/session.hpp"
#include "map/paths.hpp"
#include "map/source/layer_source.hpp"
#include "map/source/raster_source.hpp"

namespace tolvane::engine::cmd::repair {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

bool is_drive_path(std::string_view s) {
  return s.size() >= 3 && ((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z')) && s[1] == ':' && (s[2] == '/' || s[2] == '\\');
}

// The fields a layer's symbology, labels and time binding name, sorted,
// without repeats.
std::vector<std::string> fields_in_use(const map::Layer& l) {
  std::set<std::string> out;
  auto add = [&](const std::string& f) {
    if (!f.empty()) out.insert(f);
  };
  std::visit(
      [&](const auto& r) {
        if constexpr (requires { r.field; }) add(r.field);
      },
      l.renderer.v);
  add(l.labels.base.field);
  for (const auto& c : l.labels.classes) add(c.field);
  if (l.time) add(l.time->field);
  return {out.begin(), out.end()};
}

std::optional<std::string> class_expression(const map::Layer& l) {
  if (const auto* u = std::get_if<map::UniqueRenderer>(&l.renderer.v))
    if (u->expression) return u->expression;
  return std::nullopt;
}

}  // namespace

std::expected<std::string, std::string> read_path(const json& params) {
  auto given = params::get_str(params, "path");
  if (!given) return std::unexpected(std::string("path is required"));
  std::string path(data::text::trim(*given));
  if (!map::paths::is_local_path(path))
    return std::unexpected(
        fmt::format("{}: give a file or folder on this computer (web addresses and databases aren't repaired here)", path));
  std::string_view p = path;
  if (p.starts_with("file://")) {
    p.remove_prefix(7);
    if (p.starts_with("/") && is_drive_path(p.substr(1))) p.remove_prefix(1);
  }
  std::error_code ec;
  fs::path absolute = fs::absolute(fs::path(std::string(p)), ec);
  if (ec) return std::unexpected(fmt::format("{}: {}", p, ec.message()));
  if (!fs::exists(absolute, ec))
    return std::unexpected(fmt::format("{}: there's no such file or folder", absolute.string()));
  return absolute.string();
}

CommandResult repair_source(Session& s, const json& params) {
  auto id = s.resolve_layer(params);
  if (!id) return std::unexpected(id.error());
  auto path = read_path(params);
  if (!path) return std::unexpected(path.error());
  std::optional<std::string> table;
  if (auto t = params::get_str(params, "table"); t && !data::text::trim(*t).empty())
    table = std::string(data::text::trim(*t));

  const map::Layer* layer = s.active_map().layer_by_id(*id);
  if (!layer) return std::unexpected(std::string("the layer no longer exists"));
  if (!layer->local_source_path())
    return std::unexpected(fmt::format(
        "{}'s data is kept in the project or read from a database or web address: there's no file to repair",
        layer->name));
  if (layer->raster) {
    auto next = layer->raster->time_zarr ? zarr::repair_time_layer(s.project, *layer->raster, *path)
                                          : map::layer_source::repair_raster(*layer->raster, *path, table);
    if (!next) return std::unexpected(next.error());
    map::Layer* target = s.active_map_mut().layer_by_id(*id);
    if (!target) return std::unexpected(std::string("the layer no longer exists"));
    target->raster = std::move(*next);
    target->clear_view_caches();
    ++target->geometry_rev;
    auto inner = target->inner_layer_name();
    return json{{"layer", *id}, {"path", *path}, {"table", inner ? json(*inner) : json(nullptr)}};
  }
  if (!layer->source)
    return std::unexpected(fmt::format(
        "{}'s data is kept in the project or read from a database or web address: there's no file to repair",
        layer->name));

  auto next = map::layer_source::repair(*layer->source, *path, table);
  if (!next) return std::unexpected(next.error());
  const map::SourceHeader h = next->source->header();

  const data::GeometryKind kind = layer->dataset.geometry_type;
  if (kind != data::GeometryKind::Table && h.geometry_type != kind) {
    const std::string_view want = data::geometry_kind_name(kind);
    return std::unexpected(fmt::format("{} holds {} features; {} draws {} features: choose a file of {} features", *path,
                                       data::geometry_kind_name(h.geometry_type), layer->name, want, want));
  }
  data::Dataset fields_only(h.name, h.geometry_type, h.fields);
  std::vector<std::string> missing;
  for (const auto& f : fields_in_use(*layer))
    if (!fields_only.field_index(f)) missing.push_back(f);
  if (!missing.empty()) {
    std::string list;
    for (size_t i = 0; i < missing.size(); ++i) list += (i ? ", " : "") + missing[i];
    return std::unexpected(fmt::format(
        "{} has no field {}, which {}'s symbology, labels or time slider use: choose a file that has them", *path, list,
        layer->name));
  }
  if (auto expr = class_expression(*layer)) {
    if (auto parsed = data::query::parse_expression(*expr, fields_only); !parsed)
      return std::unexpected(fmt::format(
          "{} doesn't fit {}'s symbology, which classes by `{}` ({}): choose a file that has its fields", *path,
          layer->name, *expr, parsed.error()));
  }

  map::Layer* target = s.active_map_mut().layer_by_id(*id);
  if (!target) return std::unexpected(std::string("the layer no longer exists"));
  target->attach_source(std::move(*next));
  auto inner = target->inner_layer_name();
  return json{{"layer", *id}, {"path", *path}, {"table", inner ? json(*inner) : json(nullptr)}};
}

}  // namespace tolvane::engine::cmd::repair
