// layer.addUrl for files read in place by web address: a FlatGeobuf or
// GeoParquet file is opened over byte ranges and becomes a layer read a view
// at a time; one that can't be read in place (no spatial index or covering,
// a server without byte ranges) is downloaded whole and read from memory.
// Other kinds of address are refused by name.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "data/diagnostics/sanitize.hpp"
#include "data/text.hpp"
#include "engine/cmd/layer/specs.hpp"
#include "engine/cmd/nav/specs.hpp"
#include "engine/cmd/params.hpp"
#include "engine/session.hpp"
#include "map/source/address_openers.hpp"
#include "map/source/file_openers.hpp"
#include "tiles/remote/downloads.hpp"

namespace tolvane::engine::cmd::layer {
namespace {

using nlohmann::json;

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

bool ordered(const geom::Extent& e) { return e.max_x >= e.min_x && e.max_y >= e.min_y; }

// Errors under the address: as they are when they already name it.
std::string under_address(const std::string& address, const std::string& error) {
  if (error.starts_with(address)) return error;
  return fmt::format("{}: {}", address, error);
}

// The file name the downloaded bytes are read by: the address's last path
// segment without control characters, ':' or '\', at most 120 characters.
std::string download_name(std::string_view address) {
  std::string_view path = address.substr(0, address.find_first_of("?#"));
  if (auto scheme = path.find("://"); scheme != std::string_view::npos) {
    path.remove_prefix(scheme + 3);
    auto slash = path.find('/');
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
  }
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string_view segment = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
  std::string out;
  size_t count = 0;
  for (size_t i = 0; i < segment.size() && count < 120;) {
    unsigned char c = static_cast<unsigned char>(segment[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    len = std::min(len, segment.size() - i);
    bool control = c < 0x20 || c == 0x7F || (c == 0xC2 && len == 2 && static_cast<unsigned char>(segment[i + 1]) < 0xA0);
    if (!control && c != ':' && c != '\\') {
      out.append(segment.substr(i, len));
      ++count;
    }
    i += len;
  }
  return out;
}

CommandResult add_downloaded(Session& s, const json& params, const std::string& address) {
  auto bytes = tiles::remote::download(address);
  if (!bytes) return std::unexpected(under_address(address, bytes.error()));
  const std::string name = download_name(address);
  auto src = map::source::read_layer_from_bytes(
      name, std::make_shared<const std::vector<uint8_t>>(bytes->begin(), bytes->end()));
  if (!src) return std::unexpected(under_address(address, src.error().fmt()));
  auto whole = map::source::read_whole_layer(**src, address);
  if (!whole) return std::unexpected(under_address(address, whole.error().fmt()));
  if (auto n = params::get_str(params, "name"); n && !data::text::trim(*n).empty())
    whole->dataset.name = std::string(data::text::trim(*n));
  whole->dataset.source = address;
  return add_dataset(s, params, std::move(whole->dataset), whole->notes);
}

}  // namespace

CommandResult add_remote_streamed(Session& s, const json& params, const std::string& address,
                                  map::SharedSource source) {
  const map::SourceHeader desc = source->header();
  std::string name = desc.name;
  if (auto n = params::get_str(params, "name"); n && !data::text::trim(*n).empty())
    name = std::string(data::text::trim(*n));
  const bool had_layers = s.active_map_index() && !s.active_map().layers.empty();
  map::SourceLayer rec;
  rec.path = address;
  rec.source = source;
  const std::string unique = unique_layer_name(s, name);
  for (const auto& note : desc.notes) s.notify(data::diagnostics::sanitize(fmt::format("{}: {}", unique, note)), 2);
  Map& m = s.active_map_mut();
  const uint32_t id = m.allocate_id();
  map::Layer layer = map::Layer::from_source(id, std::move(rec));
  layer.name = unique;
  layer.dataset.name = unique;
  layer.dataset.zm_dropped = desc.zm_dropped;
  m.layers.insert(m.layers.begin(), std::move(layer));
  s.active_layer = id;
  const std::string total = desc.total ? std::to_string(*desc.total) : std::string("many");
  s.notify(data::diagnostics::sanitize(
               fmt::format("{}: {} features, read in place by range from its address, a view at a time", unique, total)),
           2);
  const std::optional<bool> zoom = params::get_bool(params, "zoom");
  const bool move = had_layers ? zoom.value_or(false) : zoom.value_or(true);
  if (move && ordered(desc.extent)) nav::navigate_active_map(s, desc.extent);
  return json{{"layer", id},
              {"layers", json::array({id})},
              {"features", desc.total ? json(*desc.total) : json(nullptr)},
              {"streamed", true},
              {"inPlace", true}};
}

CommandResult add_url(Session& s, const json& params) {
  if (!params.is_object() || params.empty()) return std::unexpected(std::string("url is required"));
  for (const char* key : {"ambrelProject", "ambrelLayer", "ambrelZarr"})
    if (params.contains(key))
      return std::unexpected(std::string("Ambrel download state is internal; use project.importAmbrel"));
  auto url = params::get_str(params, "url");
  const std::string address = url ? std::string(data::text::trim(*url)) : std::string();
  if (address.empty()) return std::unexpected(std::string("url is required"));
  const std::string lower = lower_ascii(address);
  if (!lower.starts_with("https://") && !lower.starts_with("http://") && !lower.starts_with("s3://"))
    return std::unexpected(fmt::format("{}: give an http://, https:// or s3:// address (Add Data opens files)", address));
  bool scan = false;
  if (params.contains("as") && !params["as"].is_null()) {
    if (params["as"] != "scan") return std::unexpected(fmt::format("unknown \"as\": {} (\"scan\")", params["as"].dump()));
    scan = true;
  }
  const bool streamable = map::source::is_remote_streamable_address(address);
  if (!streamable)
    return std::unexpected(
        fmt::format("{}: only FlatGeobuf and GeoParquet files are added by address in this build", address));
  if (scan) return std::unexpected(fmt::format("{}: \"as\": \"scan\" opens a TIFF, PNG or JPEG", address));
  if (!params::get_bool(params, "whole").value_or(false)) {
    auto opened = map::source::open_address(address);
    if (opened) return add_remote_streamed(s, params, address, *opened);
    const std::string error = opened.error().fmt();
    if (error.find("can't be read in place") == std::string::npos)
      return std::unexpected(under_address(address, error));
  }
  return add_downloaded(s, params, address);
}

}  // namespace tolvane::engine::cmd::layer
