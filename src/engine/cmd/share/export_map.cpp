#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "data/diagnostics/sanitize.hpp"
#include "data/io/atomic_write.hpp"
#include "engine/cmd/web/recorded_view.hpp"
#include "engine/cmd/enabled.hpp"
#include "engine/cmd/params.hpp"
#include "engine/cmd/share/specs.hpp"
#include "engine/session.hpp"

namespace tolvane::engine::cmd::share {
namespace {

using nlohmann::json;

constexpr double kMercatorHalf = 20037508.342789244;

constexpr std::array kSpecs = {
    CommandSpec{"share.exportMap", "Export Map", "Publish › Output", "",
                R"~({"path": "*.png|*.pdf|*.svg", "width"?: px, "height"?: px, "dpi"?: 96..600})~", nullptr,
                &export_map, false},
    CommandSpec{"share.exportLayer", "Export Features", "Publish › Output", "",
                R"~({"layer"?, "path": "*.geojson|*.csv|*.fgb|*.gpkg|*.parquet|*.shp|*.zip|*.kml|*.kmz|*.gpx", "crs"?: "EPSG:… (or WKT) for a GeoPackage, Shapefile or FlatGeobuf (default: the system the layer was read in, else EPSG:4326)"})~",
                &enabled::needs_active_layer, &export_layer, false},
    CommandSpec{"share.exportTable", "Export Table", "Publish › Output", "",
                R"~({"table": name|id (a standalone table), "path": "*.geojson|*.csv|*.fgb|*.gpkg|*.parquet|*.shp|*.zip|*.kml|*.kmz|*.gpx"})~",
                nullptr, &export_table, false},
};

std::optional<double> finite(std::optional<double> v) {
  if (v && std::isfinite(*v)) return v;
  return std::nullopt;
}

}  // namespace

std::span<const CommandSpec> specs() { return kSpecs; }

render::RenderView export_view(const Session& s, std::optional<double> width, std::optional<double> height,
                               std::optional<double> dpi) {
  width = finite(width);
  height = finite(height);
  double d = finite(dpi).value_or(96.0);
  double w = std::clamp(width.value_or(s.viewport_width), 16.0, 8000.0);
  double h = std::clamp(height.value_or(s.viewport_height), 16.0, 8000.0);

  const Camera& cam = s.active_map().camera;
  render::RenderView v;
  v.width = w;
  v.height = h;
  v.center_x = cam.center[0];
  v.center_y = cam.center[1];
  v.resolution = cam.res;
  v.bearing = cam.bearing;
  v.pitch = cam.pitch;
  if (width || height) {
    double qw = s.viewport_width / w, qh = s.viewport_height / h;
    double q = std::isnan(qh) ? qw : std::max(qw, qh);
    double res = v.resolution * q;
    if (!std::isfinite(res)) res = 30000;
    // The globe's limit holds in its ground units (Camera::normalize_on_globe).
    bool globe = s.active_map().projection.kind == map::ProjectionSetting::Kind::Globe;
    v.resolution = std::clamp(res, 0.0001, globe ? std::max(cam.max_res_on_globe(), 160000.0) : 160000.0);
    if (!std::isfinite(v.bearing)) {
      v.bearing = 0;
    } else {
      double b = std::fmod(v.bearing, 360.0);
      if (b < 0) b += 360;
      if (b > 180) b -= 360;
      v.bearing = b;
    }
    v.pitch = (std::isfinite(v.pitch) && v.pitch >= 0.000001) ? std::min(v.pitch, 85.0) : 0.0;
    if (!std::isfinite(v.center_x) || !std::isfinite(v.center_y)) v.center_x = v.center_y = 0;
    v.center_x = std::clamp(v.center_x, -1.5 * kMercatorHalf, 1.5 * kMercatorHalf);
    v.center_y = std::clamp(v.center_y, -kMercatorHalf, kMercatorHalf);
  }
  v.pixel_ratio = std::clamp(d / 96.0, 0.5, 6.0);
  return v;
}

std::expected<std::vector<uint8_t>, std::string> render_active_map(Session& s, std::optional<double> width,
                                                                   std::optional<double> height,
                                                                   std::optional<double> dpi,
                                                                   render::PictureFormat format) {
  // A freshly added style or archive places the exported map.
  if (s.recorded_view) cmd::map_tiles::settle_recorded_view(s, std::chrono::seconds(30));
  render::RenderView view = export_view(s, width, height, dpi);
  Map& m = s.active_map_mut();
  std::vector<std::string> messages;
  auto bytes = render::render_map_picture(m, view, format, &messages);
  for (const auto& msg : messages) s.warn(data::diagnostics::sanitize(msg));
  return bytes;
}

CommandResult export_map(Session& s, const json& params) {
  auto path = params::get_str(params, "path");
  if (!path) return std::unexpected(std::string("path is required"));
  auto bytes = render_active_map(s, params::get_f64(params, "width"), params::get_f64(params, "height"),
                                 params::get_f64(params, "dpi"), render::picture_format_for(*path));
  if (!bytes) return std::unexpected(bytes.error());
  std::string_view data(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (auto w = data::io::write_atomically(*path, data); !w) {
    const std::string& why = w.error().message.empty() ? w.error().code.message() : w.error().message;
    // The writer's text may already name the path; it is not repeated.
    if (why.starts_with(*path)) return std::unexpected(why);
    return std::unexpected(fmt::format("{}: {}", *path, why));
  }
  s.notify(data::diagnostics::sanitize(fmt::format("Exported {}", *path)), 2);
  return json{{"path", *path}, {"bytes", bytes->size()}};
}

}  // namespace tolvane::engine::cmd::share
