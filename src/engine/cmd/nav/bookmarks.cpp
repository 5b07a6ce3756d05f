// Bookmarks: named views of one map, their names and the bookmarks file
// (".tolvbookmarks": geographic centres and ground resolutions, so a file
// moves between maps of any projection).
#include <algorithm>
#include <cmath>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "data/text.hpp"
#include "data/utf8.hpp"
#include "engine/cmd/items/save.hpp"
#include "engine/cmd/nav/specs.hpp"
#include "engine/cmd/params.hpp"
#include "engine/cmd/shared.hpp"
#include "engine/session.hpp"

namespace tolvane::engine::cmd::nav {
namespace {

using nlohmann::json;
using data::text::iequals_ascii;

constexpr size_t kMaxBookmarks = 10000;
constexpr size_t kNameChars = 120;
constexpr size_t kDescriptionChars = 2000;
constexpr uint64_t kMaxDocumentBytes = 536870912;

CommandResult fail(std::string text) { return std::unexpected(std::move(text)); }

std::string trimmed(std::string_view s, size_t chars) {
  return std::string(data::utf8::first_chars(data::text::trim(s), chars));
}

std::optional<std::string> text_param(const json& params, const char* key) {
  if (!params.is_object()) return std::nullopt;
  auto it = params.find(key);
  if (it == params.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::set<uint64_t> bookmark_numbers(const std::vector<map::Bookmark>& list) {
  std::set<uint64_t> used;
  for (const auto& b : list) {
    std::string_view n = b.name;
    if (n.size() < 10 || !iequals_ascii(n.substr(0, 9), "bookmark ")) continue;
    std::string_view digits = n.substr(9);
    if (digits[0] == '0' || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) continue;
    if (digits.size() > 20) continue;
    unsigned __int128 v = 0;
    for (char c : digits) v = v * 10 + static_cast<unsigned>(c - '0');
    if (v <= UINT64_MAX) used.insert(static_cast<uint64_t>(v));
  }
  return used;
}

std::optional<std::string> unbase64(std::string_view s) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+' || c == '-') return 62;
    if (c == '/' || c == '_') return 63;
    return -1;
  };
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  bool padding = false;
  for (char c : s) {
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
    if (c == '=') {
      padding = true;
      continue;
    }
    int v = value(c);
    if (v < 0 || padding) return std::nullopt;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

// The document named by "data" (base64), "text" or "path".
std::expected<std::string, std::string> read_document(const json& params) {
  if (params.is_object() && params.contains("data")) {
    if (!params["data"].is_string()) return std::unexpected(std::string("data must be base64"));
    auto bytes = unbase64(params["data"].get_ref<const std::string&>());
    if (!bytes) return std::unexpected(std::string("data must be base64"));
    return *bytes;
  }
  if (auto text = text_param(params, "text")) return *text;
  auto path = text_param(params, "path");
  if (!path) return std::unexpected(std::string("path or text is required"));
  std::error_code ec;
  auto size = std::filesystem::file_size(*path, ec);
  if (!ec && size > kMaxDocumentBytes) return std::unexpected(std::string("the file is too large"));
  std::ifstream in(*path, std::ios::binary);
  if (ec || !in) {
    std::string reason = ec ? ec.message() : std::error_code(errno, std::generic_category()).message();
    return std::unexpected(fmt::format("{}: {}", *path, reason));
  }
  std::stringstream ss;
  ss << in.rdbuf();
  std::string bytes = ss.str();
  if (!data::utf8::is_valid(bytes)) return std::unexpected(fmt::format("{} isn't a Tarnwick file", *path));
  return bytes;
}

}  // namespace

std::expected<size_t, std::string> map_index_param(const Session& s, const json& params) {
  if (!params.is_object() || !params.contains("map") || params["map"].is_null()) return s.project.active_map;
  const auto& v = params["map"];
  if (!v.is_string()) return std::unexpected(std::string("map must be a map's name"));
  const auto& name = v.get_ref<const std::string&>();
  for (size_t i = 0; i < s.project.maps.size(); ++i)
    if (iequals_ascii(s.project.maps[i].name, name)) return i;
  return std::unexpected(fmt::format("no map '{}'", name));
}

std::expected<std::pair<size_t, size_t>, std::string> find_bookmark(const Session& s, const json& params) {
  auto m = map_index_param(s, params);
  if (!m) return std::unexpected(m.error());
  auto name = text_param(params, "name");
  if (!name) return std::unexpected(std::string("name is required"));
  if (*m < s.project.maps.size()) {
    const auto& list = s.project.maps[*m].bookmarks;
    for (size_t i = 0; i < list.size(); ++i)
      if (iequals_ascii(list[i].name, *name)) return std::pair{*m, i};
  }
  return std::unexpected(fmt::format("no bookmark '{}'", *name));
}

std::string default_bookmark_name(const Map& m) {
  const auto used = bookmark_numbers(m.bookmarks);
  const uint64_t n = m.bookmarks.size();
  uint64_t k = n + 1;
  while (used.contains(k)) ++k;
  return fmt::format("Bookmark {}", k);
}

std::string unique_bookmark_name(std::string_view candidate, size_t limit, const std::vector<map::Bookmark>& list,
                                 std::optional<size_t> skip) {
  return unique_name(candidate, limit, [&](std::string_view name) {
    for (size_t i = 0; i < list.size(); ++i)
      if (i != skip && iequals_ascii(list[i].name, name)) return true;
    return false;
  });
}

std::expected<std::string, std::string> bookmarks_document(const Map& m) {
  if (m.bookmarks.empty()) return std::unexpected(std::string("the map has no bookmarks; save one with New Bookmark"));
  json list = json::array();
  for (const auto& b : m.bookmarks)
    if (auto o = bookmark_json(m, b)) list.push_back(std::move(*o));
  if (list.empty()) return std::unexpected(std::string("none of the map's bookmarks has a place on the earth"));
  // nlohmann keeps object keys sorted, as the file wants them.
  return json{{"type", "tolvaneBookmarks"}, {"bookmarks", std::move(list)}}.dump(2);
}

CommandResult bookmark_add(Session& s, const json& params) {
  auto m = map_index_param(s, params);
  if (!m) return fail(m.error());
  const bool exists = *m < s.project.maps.size();
  if (exists && s.project.maps[*m].bookmarks.size() >= kMaxBookmarks)
    return fail("a map keeps at most 10000 bookmarks");
  std::string candidate;
  if (auto given = text_param(params, "name")) candidate = std::string(data::text::trim(*given));
  if (candidate.empty()) candidate = exists ? default_bookmark_name(s.project.maps[*m]) : "Bookmark 1";
  static const std::vector<map::Bookmark> kNone;
  std::string name = unique_bookmark_name(candidate, kNameChars, exists ? s.project.maps[*m].bookmarks : kNone,
                                          std::nullopt);
  std::string description;
  if (auto d = text_param(params, "description")) description = trimmed(*d, kDescriptionChars);
  if (!exists) return fail("no map");
  Map& map = s.project.maps[*m];
  map.bookmarks.push_back({name, map.camera, description});
  return json{{"name", name}};
}

CommandResult bookmark_go(Session& s, const json& params) {
  auto found = find_bookmark(s, params);
  if (!found) return fail(found.error());
  auto [mi, bi] = *found;
  if (mi >= s.project.maps.size()) return fail("no map");
  const Map& source = s.project.maps[mi];
  if (bi >= source.bookmarks.size()) return fail("no bookmark");
  const map::Bookmark b = source.bookmarks[bi];
  Camera target = b.camera;
  if (!s.active_map_index() || mi != *s.active_map_index()) {
    const auto& c = b.camera;
    auto ll = centre_lon_lat(source, c.center[0], c.center[1]);
    std::optional<Camera> view;
    if (ll) view = camera_at(s.active_map(), ll->first, ll->second, c.res * source.ground_scale_at(c.center[0], c.center[1]));
    if (!view) return fail("the map in view can't show this bookmark's place");
    view->bearing = c.bearing;
    view->pitch = c.pitch;
    s.active_map().normalize_camera(*view);
    target = *view;
  }
  Map& m = s.active_map_mut();
  if (params::get_bool(params, "pan").value_or(false)) {
    const double r = m.camera.res;
    const double g = m.ground_scale_at(m.camera.center[0], m.camera.center[1]);
    m.camera.center = target.center;
    m.set_scale(r * g / 0.00028);
  } else {
    m.camera = target;
  }
  m.normalize_camera();
  s.record_view_history();
  return json(nullptr);
}

CommandResult bookmark_remove(Session& s, const json& params) {
  auto found = find_bookmark(s, params);
  if (!found) return fail(found.error());
  auto& list = s.project.maps[found->first].bookmarks;
  list.erase(list.begin() + static_cast<ptrdiff_t>(found->second));
  return json(nullptr);
}

CommandResult bookmark_rename(Session& s, const json& params) {
  auto given = text_param(params, "newName");
  std::string wanted = given ? std::string(data::text::trim(*given)) : "";
  if (wanted.empty()) return fail("newName is required");
  auto found = find_bookmark(s, params);
  if (!found) return fail(found.error());
  auto& list = s.project.maps[found->first].bookmarks;
  std::string name = unique_bookmark_name(wanted, kNameChars, list, found->second);
  list[found->second].name = name;
  return json{{"name", name}};
}

CommandResult bookmark_update(Session& s, const json& params) {
  auto found = find_bookmark(s, params);
  if (!found) return fail(found.error());
  if (found->first != s.project.active_map) return fail("bring the bookmark's map into view to update it");
  Map& m = s.project.maps[found->first];
  m.bookmarks[found->second].camera = m.camera;
  return json(nullptr);
}

CommandResult bookmark_describe(Session& s, const json& params) {
  auto d = text_param(params, "description");
  if (!d) return fail("description is required");
  auto found = find_bookmark(s, params);
  if (!found) return fail(found.error());
  s.project.maps[found->first].bookmarks[found->second].description = trimmed(*d, kDescriptionChars);
  return json(nullptr);
}

CommandResult bookmark_move(Session& s, const json& params) {
  std::optional<uint64_t> to = params::get_u64(params, "to");
  if (!to)
    if (auto x = params::get_f64(params, "to"); x && *x < 0) to = 0;
  if (!to) return fail("to is required (an index)");
  auto found = find_bookmark(s, params);
  if (!found) return fail(found.error());
  auto& list = s.project.maps[found->first].bookmarks;
  map::Bookmark b = std::move(list[found->second]);
  list.erase(list.begin() + static_cast<ptrdiff_t>(found->second));
  size_t at = static_cast<size_t>(std::min<uint64_t>(*to, list.size()));
  list.insert(list.begin() + static_cast<ptrdiff_t>(at), std::move(b));
  return json(nullptr);
}

CommandResult bookmark_save(Session& s, const json& params) { return items::save_to_path(s, "bookmarks", params); }

CommandResult bookmark_import(Session& s, const json& params) {
  auto bytes = read_document(params);
  if (!bytes) return fail(bytes.error());
  json doc;
  try {
    doc = json::parse(*bytes);
  } catch (const json::exception& e) {  // syntax, or a number past the double range
    std::string_view what = e.what();
    if (auto close = what.find("] "); what.starts_with("[json.exception") && close != std::string_view::npos)
      what.remove_prefix(close + 2);
    return fail(fmt::format("not a Tarnwick bookmarks file: {}", what));
  }
  if (!doc.is_object() || !doc.contains("bookmarks") || !doc["bookmarks"].is_array())
    return fail("not a Tarnwick bookmarks file: no bookmarks");
  Map& m = s.active_map_mut();
  std::vector<std::string> added;
  const auto& entries = doc["bookmarks"];
  for (size_t i = 0; i < entries.size() && i < kMaxBookmarks; ++i) {
    if (m.bookmarks.size() >= kMaxBookmarks) break;
    const json& e = entries[i];
    if (!e.is_object()) continue;
    auto raw = text_param(e, "name");
    if (!raw) continue;
    std::string name = trimmed(*raw, kNameChars);
    if (name.empty()) continue;
    auto lon = params::get_f64(e, "lon"), lat = params::get_f64(e, "lat"), mpp = params::get_f64(e, "metresPerPixel");
    if (!lon || !lat || !mpp || std::fabs(*lon) > 180 || std::fabs(*lat) > 90) continue;
    auto view = camera_at(m, *lon, *lat, *mpp);
    if (!view) continue;
    view->bearing = params::get_f64(e, "bearing").value_or(0);
    view->pitch = params::get_f64(e, "pitch").value_or(0);
    m.normalize_camera(*view);
    std::optional<std::string> description;
    if (auto d = text_param(e, "description")) description = trimmed(*d, kDescriptionChars);
    auto same = std::ranges::find_if(m.bookmarks, [&](const map::Bookmark& b) { return iequals_ascii(b.name, name); });
    if (same != m.bookmarks.end()) {
      same->camera = *view;
      if (description) same->description = *description;
    } else {
      m.bookmarks.push_back({name, *view, description.value_or("")});
    }
    if (std::ranges::none_of(added, [&](const std::string& a) { return iequals_ascii(a, name); }))
      added.push_back(name);
  }
  if (added.empty()) return fail("the file has no bookmarks this map can show");
  return json{{"added", added}};
}

}  // namespace tolvane::engine::cmd::nav
