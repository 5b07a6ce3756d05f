// Cloud-optimised GeoTIFFs drawn in place: a tile layer of kind "cog" through
// map.addTiles, then what the file's header says (its bounds for the view,
// its notes and what drawing in place leaves out). Also the names made from
// addresses and the zoom to a command's result layers.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "data/date.hpp"
#include "data/diagnostics/sanitize.hpp"
#include "data/text.hpp"
#include "engine/cmd/layer/add_url.hpp"
#include "engine/cmd/nav/specs.hpp"
#include "engine/cmd/web/specs.hpp"
#include "engine/session.hpp"
#include "tiles/cog/header.hpp"

namespace tolvane::engine::cmd::layer {

using nlohmann::json;

std::string address_message(std::string_view address, const std::string& message) {
  if (message.starts_with(address)) return message;
  return fmt::format("{}: {}", address, message);
}

std::string name_from_address(std::string_view address) {
  std::string_view path = address.substr(0, address.find_first_of("?#"));
  const size_t slash = path.rfind('/');
  std::string_view segment = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::string_view stem = segment.substr(0, segment.rfind('.'));
  if (!data::value::has_date_placeholders(stem)) return std::string(stem);
  std::string kept;
  int depth = 0;
  for (char c : stem) {
    if (c == '{') {
      ++depth;
    } else if (c == '}') {
      depth = depth > 0 ? depth - 1 : 0;
    } else if (depth == 0) {
      kept.push_back(c);
    }
  }
  const size_t first = kept.find_first_not_of("_-. ");
  if (first != std::string::npos) return kept.substr(first, kept.find_last_not_of("_-. ") - first + 1);
  if (slash != std::string_view::npos) {
    std::string_view parent = path.substr(0, slash);
    std::string_view folder = parent.substr(parent.rfind('/') == std::string_view::npos ? 0 : parent.rfind('/') + 1);
    if (!folder.empty() && folder.find(':') == std::string_view::npos) return std::string(folder);
  }
  return "GeoTIFF";
}

bool zoom_to_result_layers(Session& s, const json& result) {
  if (!result.is_object()) return false;
  std::vector<uint32_t> ids;
  auto take = [&](const json& v) {
    if (v.is_number_unsigned() && v.get<uint64_t>() <= 4294967295u) ids.push_back(v.get<uint32_t>());
  };
  if (auto it = result.find("layer"); it != result.end()) take(*it);
  if (auto it = result.find("layers"); it != result.end() && it->is_array())
    for (const auto& v : *it) take(v);
  if (!s.active_map_index()) return false;
  geom::Extent box = geom::Extent::empty();
  for (const auto& l : s.active_map().layers) {
    if (std::find(ids.begin(), ids.end(), l.id) == ids.end()) continue;
    const geom::Extent e = l.extent();
    if (!(e.max_x >= e.min_x && e.max_y >= e.min_y)) continue;
    box.min_x = std::fmin(box.min_x, e.min_x);
    box.min_y = std::fmin(box.min_y, e.min_y);
    box.max_x = std::fmax(box.max_x, e.max_x);
    box.max_y = std::fmax(box.max_y, e.max_y);
  }
  if (!(box.max_x >= box.min_x && box.max_y >= box.min_y)) return false;
  nav::navigate_active_map(s, box);
  return true;
}

CommandResult add_remote_source(Session& s, const json& params, const std::string& address) {
  std::string name;
  if (auto it = params.find("name"); it != params.end() && it->is_string())
    name = std::string(data::text::trim(it->get_ref<const std::string&>()));
  if (name.empty()) name = name_from_address(address);
  json tile{{"url", address}, {"kind", "cog"}, {"name", name}, {"top", true}};
  for (const char* key : {"start", "end", "unit", "interval", "dates"})
    if (auto it = params.find(key); it != params.end()) tile[key] = *it;
  auto added = map_tiles::add_tiles(s, tile);
  if (!added) return added;
  json out = std::move(*added);

  std::string header_address = address;
  if (out.is_object())
    if (auto it = out.find("url"); it != out.end() && it->is_string()) {
      header_address = it->get<std::string>();
      (void)::tolvane::tiles::cog::open_blocking(header_address);
    }
  auto header = ::tolvane::tiles::cog::cached_header(header_address);
  if (header && *header) {
    const ::tolvane::tiles::cog::CogHeader& h = ***header;
    const auto& b = h.lon_lat_bounds;
    nav::navigate_active_map(s, geom::Extent{b[0], b[1], b[2], b[3]});
    out["bounds"] = json::array({b[0], b[1], b[2], b[3]});
    std::vector<std::string> notes = h.info.notes;
    bool named = false;
    if (h.info.metadata) {
      for (const auto& n : h.info.metadata->notes) notes.push_back("its GDAL metadata: " + n);
      for (const auto& band : h.info.metadata->bands) named = named || band.description || !band.class_names.empty();
    }
    const bool palette = h.info.palette.has_value();
    if (palette && named)
      notes.emplace_back(
          "drawn in place in grey, without its colour table and band or class names: a window (\"bbox\") reads them");
    else if (palette)
      notes.emplace_back("drawn in place in grey, without its colour table: a window (\"bbox\") reads it");
    else if (named)
      notes.emplace_back("drawn in place without its band or class names: a window (\"bbox\") reads them");
    const std::string shown =
        out.contains("name") && out["name"].is_string() ? out["name"].get<std::string>() : name;
    for (const auto& n : notes) s.notify(data::diagnostics::sanitize(fmt::format("{}: {}", shown, n)), 2);
  } else if (out.is_object() && out.contains("dated")) {
    out["warning"] = fmt::format("{} couldn't be read yet, so the map wasn't moved to it", header_address);
  }
  out["inPlace"] = true;
  return out;
}

}  // namespace tolvane::engine::cmd::layer
