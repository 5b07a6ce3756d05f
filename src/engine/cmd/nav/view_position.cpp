// Placing the view by geographic position (coordinates, map links, bookmarks)
// and turning, tilting and scaling it in place. Every view written here is
// brought within the camera's limits first.
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "data/text.hpp"
#include "data/utf8.hpp"
#include "engine/cmd/nav/specs.hpp"
#include "engine/cmd/params.hpp"
#include "engine/session.hpp"
#include "map/view_projection.hpp"

namespace tolvane::engine::cmd::nav {
namespace {

using nlohmann::json;

constexpr double kEquator = 40075016.68557849;
constexpr double kMaxLat = 85.05112878;
constexpr const char* kNoEarth = "the view shows no part of the Earth";
constexpr const char* kNoLinkPosition = "the link has no map position (#zoom/lat/lon[/bearing[/pitch]])";

CommandResult fail(std::string text) { return std::unexpected(std::move(text)); }

double rad(double deg) { return deg * M_PI / 180.0; }

// A key that is present and not null must read as a number.
bool bad_number(const json& params, std::string_view key) {
  if (!params.is_object()) return false;
  auto it = params.find(std::string(key));
  if (it == params.end() || it->is_null()) return false;
  return !params::get_f64(params, key);
}

std::optional<double> given(const json& params, std::string_view key) {
  if (!params.is_object()) return std::nullopt;
  auto it = params.find(std::string(key));
  if (it == params.end() || it->is_null()) return std::nullopt;
  return params::get_f64(params, key);
}

// Shortest plain decimal that reads back as the same double: no exponent.
std::string plain_number(double v) {
  std::string s = fmt::format("{}", v);
  if (s.find_first_of("eE") == std::string::npos) return s;
  s = fmt::format("{:.17f}", v);
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

double round_to(double v, double factor) { return std::round(v * factor) / factor + 0.0; }

// One "zoom/lat/lon[/bearing[/pitch]]" value, or nothing.
struct LinkPosition {
  double zoom, lat, lon, bearing = 0, pitch = 0;
};

std::optional<double> decimal(std::string_view text) {
  auto t = data::text::trim(text);
  if (t.empty()) return std::nullopt;
  size_t i = 0;
  if (t[i] == '+' || t[i] == '-') ++i;
  size_t digits = 0;
  while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    size_t exp = 0;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++exp;
    if (exp == 0) return std::nullopt;
  }
  if (i != t.size()) return std::nullopt;
  double v = std::strtod(std::string(t).c_str(), nullptr);
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<LinkPosition> read_position(std::string_view value) {
  std::vector<double> parts;
  size_t start = 0;
  while (true) {
    size_t slash = value.find('/', start);
    auto v = decimal(value.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (!v) return std::nullopt;
    parts.push_back(*v);
    if (parts.size() > 5) return std::nullopt;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (parts.size() < 3) return std::nullopt;
  LinkPosition p{parts[0], parts[1], parts[2]};
  if (parts.size() > 3) p.bearing = parts[3];
  if (parts.size() > 4) p.pitch = parts[4];
  if (p.zoom < 0 || p.zoom > 30 || p.lat < -90 || p.lat > 90 || p.lon < -180 || p.lon > 180) return std::nullopt;
  return p;
}

}  // namespace

std::optional<std::pair<double, double>> centre_lon_lat(const Map& m, double x, double y) {
  auto ll = m.map_to_lon_lat(x, y);
  if (!ll || !std::isfinite(ll->first) || !std::isfinite(ll->second)) return std::nullopt;
  return ll;
}

std::optional<Camera> camera_at(const Map& m, double lon, double lat, double metres_per_pixel) {
  if (!(std::isfinite(metres_per_pixel) && metres_per_pixel > 0)) return std::nullopt;
  if (!std::isfinite(lon) || !std::isfinite(lat)) return std::nullopt;
  auto xy = m.lon_lat_to_map(lon, std::clamp(lat, -90.0, 90.0));
  if (!xy || !std::isfinite(xy->first) || !std::isfinite(xy->second)) return std::nullopt;
  double k = std::max(m.ground_scale_at(xy->first, xy->second), 1e-9);
  Camera c = m.camera;
  c.center = {xy->first, xy->second};
  c.res = metres_per_pixel / k;
  m.normalize_camera(c);
  return c;
}

std::expected<void, std::string> go_to_view(Session& s, std::optional<std::pair<double, double>> centre,
                                            std::optional<double> zoom, std::optional<double> bearing,
                                            std::optional<double> pitch) {
  const Map& m = s.active_map();
  if (!centre) centre = centre_lon_lat(m, m.camera.center[0], m.camera.center[1]);
  if (!centre || !std::isfinite(centre->first) || !std::isfinite(centre->second))
    return std::unexpected(std::string(kNoEarth));
  double ground;
  if (zoom) {
    double phi = rad(std::clamp(centre->second, -kMaxLat, kMaxLat));
    ground = kEquator * std::fabs(std::cos(phi)) / (512.0 * std::exp2(*zoom));
  } else {
    ground = m.camera.res * m.ground_scale_at(m.camera.center[0], m.camera.center[1]);
  }
  auto view = camera_at(m, centre->first, centre->second, ground);
  if (!view) return std::unexpected(std::string("that place is outside the map's projection"));
  if (bearing) view->bearing = *bearing;
  if (pitch) view->pitch = *pitch;
  m.normalize_camera(*view);
  s.active_map_mut().camera = *view;
  s.record_view_history();
  return {};
}

std::optional<ViewPosition> view_position(const Map& m) {
  const auto& c = m.camera;
  auto ll = centre_lon_lat(m, c.center[0], c.center[1]);
  if (!ll) return std::nullopt;
  double ground = c.res * m.ground_scale_at(c.center[0], c.center[1]);
  double phi = rad(std::clamp(ll->second, -kMaxLat, kMaxLat));
  double zoom = std::log2(kEquator / (512.0 * ground / std::max(std::fabs(std::cos(phi)), 1e-9)));
  zoom = std::clamp(zoom, 0.0, 30.0);
  if (!std::isfinite(zoom)) return std::nullopt;
  return ViewPosition{ll->first, ll->second, zoom};
}

std::optional<json> bookmark_json(const Map& m, const map::Bookmark& b) {
  const auto& c = b.camera;
  auto ll = centre_lon_lat(m, c.center[0], c.center[1]);
  if (!ll) return std::nullopt;
  auto num = [](double v) { return std::isfinite(v) ? json(v) : json(nullptr); };
  json o = {{"name", b.name},
            {"lon", num(ll->first)},
            {"lat", num(ll->second)},
            {"metresPerPixel", num(c.res * m.ground_scale_at(c.center[0], c.center[1]))}};
  if (c.bearing != 0) o["bearing"] = num(c.bearing);
  if (c.pitch != 0) o["pitch"] = num(c.pitch);
  if (!b.description.empty()) o["description"] = b.description;
  return o;
}

CommandResult go_to_xy(Session& s, const json& params) {
  auto lon = params::get_f64(params, "lon");
  if (!lon) lon = params::get_f64(params, "x");
  if (!lon) return fail("lon is required");
  auto lat = params::get_f64(params, "lat");
  if (!lat) lat = params::get_f64(params, "y");
  if (!lat) return fail("lat is required");
  if (std::fabs(*lon) > 180 || std::fabs(*lat) > 90)
    return fail("longitude must be within ±180 and latitude within ±90");
  if (bad_number(params, "bearing")) return fail("bearing must be a number of degrees");
  if (bad_number(params, "pitch")) return fail("pitch must be a number of degrees");
  Map& m = s.active_map_mut();
  auto xy = m.lon_lat_to_map(*lon, *lat);
  if (!xy || !std::isfinite(xy->first) || !std::isfinite(xy->second))
    return fail("that point is outside the map's projection");
  m.camera.center = {xy->first, xy->second};
  if (auto scale = params::get_f64(params, "scale")) m.set_scale(*scale);
  if (auto b = given(params, "bearing")) m.camera.bearing = *b;
  if (auto p = given(params, "pitch")) m.camera.pitch = *p;
  m.normalize_camera();
  s.record_view_history();
  return json(nullptr);
}

CommandResult go_to_link(Session& s, const json& params) {
  if (!params.is_object() || !params.contains("url") || !params["url"].is_string()) return fail("url is required");
  std::string_view text = data::text::trim(params["url"].get_ref<const std::string&>());
  text = text.substr(0, data::utf8::floor_boundary(text, 4096));
  std::string_view fragment;
  if (auto hash = text.find('#'); hash != std::string_view::npos)
    fragment = text.substr(hash + 1);
  else if (text.find_first_of(":=?") != std::string_view::npos)
    return fail(kNoLinkPosition);
  else
    fragment = text;
  struct Item {
    std::optional<std::string_view> key;
    std::string_view value;
  };
  std::vector<Item> items;
  size_t start = 0;
  while (true) {
    size_t amp = fragment.find('&', start);
    std::string_view item =
        fragment.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    if (auto eq = item.find('='); eq != std::string_view::npos)
      items.push_back({item.substr(0, eq), item.substr(eq + 1)});
    else
      items.push_back({std::nullopt, item});
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  std::optional<LinkPosition> pos;
  for (int pass = 0; pass < 2 && !pos; ++pass)
    for (const auto& it : items) {
      bool first_kind = !it.key || *it.key == "map";
      if ((pass == 0) != first_kind) continue;
      if ((pos = read_position(it.value))) break;
    }
  if (!pos) return fail(kNoLinkPosition);
  auto moved = go_to_view(s, std::pair{pos->lon, pos->lat}, pos->zoom, pos->bearing, pos->pitch);
  if (!moved) return fail(moved.error());
  const auto& c = s.active_map().camera;
  return json{{"lon", pos->lon}, {"lat", pos->lat}, {"zoom", pos->zoom}, {"bearing", c.bearing}, {"pitch", c.pitch}};
}

CommandResult link(Session& s, const json&) {
  const Map& m = s.active_map();
  auto pos = view_position(m);
  if (!pos) return fail(kNoEarth);
  std::string text = fmt::format("#{}/{}/{}", plain_number(round_to(pos->zoom, 100)),
                                 plain_number(round_to(pos->lat, 100000)), plain_number(round_to(pos->lon, 100000)));
  const double b = m.camera.bearing, p = m.camera.pitch;
  if (std::fabs(b) >= 0.05 || std::fabs(p) >= 0.05) text += "/" + plain_number(round_to(b, 10));
  if (std::fabs(p) >= 0.05) text += "/" + plain_number(round_to(p, 10));
  return json{{"hash", text}};
}

CommandResult set_bearing(Session& s, const json& params) {
  if (bad_number(params, "bearing")) return fail("bearing must be a number of degrees");
  if (bad_number(params, "by")) return fail("by must be a number of degrees");
  Map& m = s.active_map_mut();
  double bearing;
  if (auto b = given(params, "bearing"))
    bearing = *b;
  else if (auto by = given(params, "by"))
    bearing = m.camera.bearing + *by;
  else
    return fail("bearing (degrees clockwise from north) or by (degrees to turn) is required");
  if (!std::isfinite(bearing)) return fail("bearing must be a number of degrees");
  m.camera.bearing = bearing;
  m.normalize_camera();
  s.record_view_history();
  return json{{"bearing", s.active_map().camera.bearing}};
}

CommandResult set_pitch(Session& s, const json& params) {
  if (bad_number(params, "pitch")) return fail("pitch must be a number of degrees");
  if (bad_number(params, "by")) return fail("by must be a number of degrees");
  Map& m = s.active_map_mut();
  double pitch;
  if (auto p = given(params, "pitch"))
    pitch = *p;
  else if (auto by = given(params, "by"))
    pitch = m.camera.pitch + *by;
  else
    return fail("pitch (degrees of tilt, 0 to 85) or by (degrees to tilt further) is required");
  m.camera.pitch = pitch;
  m.normalize_camera();
  s.record_view_history();
  return json{{"pitch", s.active_map().camera.pitch}};
}

CommandResult reset_north(Session& s, const json&) {
  Map& m = s.active_map_mut();
  m.camera.bearing = 0;
  m.camera.pitch = 0;
  m.normalize_camera();
  s.record_view_history();
  return json(nullptr);
}

CommandResult set_scale(Session& s, const json& params) {
  auto scale = params::get_f64(params, "scale");
  if (!scale) return fail("scale is required");
  s.active_map_mut().set_scale(*scale);
  s.record_view_history();
  return json(nullptr);
}

}  // namespace tolvane::engine::cmd::nav
