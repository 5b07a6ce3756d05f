// A window of a cloud-optimised GeoTIFF on the web read into a raster layer:
// the box placed in the file's grid at the level the cell size asks for, each
// band read by range (only the tiles the window touches), and the result kept
// in the project as a GeoTIFF of its own, so it opens without the address.
#include <chrono>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "data/diagnostics/sanitize.hpp"
#include "data/formats/tiff/levels.hpp"
#include "data/formats/tiff/write.hpp"
#include "data/raster/side_metadata.hpp"
#include "data/text.hpp"
#include "engine/cmd/layer/add_url.hpp"
#include "engine/cmd/layer/adding_support.hpp"
#include "engine/cmd/layer/cog_box.hpp"
#include "engine/cmd/params.hpp"
#include "engine/cmd/raster/add.hpp"
#include "engine/session.hpp"
#include "map/map.hpp"
#include "map/map_view_bounds.hpp"
#include "tiles/cog/header.hpp"
#include "tiles/cog/tiles.hpp"

namespace tolvane::engine::cmd::layer {

namespace {

using nlohmann::json;
namespace dr = data::raster;

constexpr uint64_t kMaxValues = 64'000'000;
constexpr uint64_t kMaxBands = 256;
constexpr auto kBandTime = std::chrono::seconds(300);

struct Box {
  double west, south, east, north;
};

std::expected<Box, std::string> read_box(const Session& s, const json& params) {
  const std::string bad = "bbox is [west, south, east, north] in degrees, or \"view\"";
  auto it = params.find("bbox");
  if (it == params.end()) return std::unexpected(bad);
  Box b{};
  if (it->is_string()) {
    if (data::text::ascii_lower(data::text::trim(it->get_ref<const std::string&>())) != "view")
      return std::unexpected(bad);
    const geom::Extent v = map::visible_lon_lat_bounds(s.active_map(), s.viewport_width, s.viewport_height);
    if (!(v.min_x <= v.max_x && v.min_y <= v.max_y))
      return std::unexpected(std::string("the map's extent isn't known; give bbox"));
    if (v.min_x < -180 || v.max_x > 180)
      return std::unexpected(std::string("the view reaches past 180° of longitude; give bbox"));
    b = {v.min_x, std::max(v.min_y, -90.0), v.max_x, std::min(v.max_y, 90.0)};
  } else if (it->is_array() && it->size() == 4 &&
             std::all_of(it->begin(), it->end(), [](const json& v) { return v.is_number(); })) {
    b = {(*it)[0].get<double>(), (*it)[1].get<double>(), (*it)[2].get<double>(), (*it)[3].get<double>()};
    for (double v : {b.west, b.south, b.east, b.north})
      if (!std::isfinite(v)) return std::unexpected(bad);
  } else {
    return std::unexpected(bad);
  }
  if (!(std::abs(b.west) <= 180 && std::abs(b.south) <= 90 && std::abs(b.east) <= 180 && std::abs(b.north) <= 90 &&
        b.north > b.south && b.east > b.west))
    return std::unexpected(bad);
  return b;
}

std::expected<std::optional<double>, std::string> read_cell_size(const json& params) {
  auto it = params.find("cellSize");
  if (it == params.end() || it->is_null()) return std::nullopt;
  if (it->is_number()) {
    const double v = it->get<double>();
    if (std::isfinite(v) && v > 0) return v;
  }
  return std::unexpected(std::string("cellSize is a size above 0"));
}

std::string edges_reached(const GridHeader& g, size_t level, const ProjectedBox& b, double tolerance) {
  const double dxl = g.dx * g.levels[0].first / std::max<uint32_t>(g.levels[level].first, 1);
  const double dyl = g.dy * g.levels[0].second / std::max<uint32_t>(g.levels[level].second, 1);
  std::string out;
  auto add = [&](bool past, const char* name) {
    if (!past) return;
    if (!out.empty()) out += ", ";
    out += name;
  };
  add(g.origin_x - tolerance > b.min_x, "west");
  add(b.max_x > g.origin_x + g.levels[level].first * dxl + tolerance, "east");
  add(g.origin_y + g.levels[level].second * dyl - tolerance > b.min_y, "south");
  add(b.max_y > g.origin_y + tolerance, "north");
  return out;
}

CommandResult read_window_layer(Session& s, const json& params, const std::string& address) {
  auto fail = [&](const std::string& message) { return std::unexpected(address_message(address, message)); };
  auto box = read_box(s, params);
  if (!box) return fail(box.error());
  auto requested = read_cell_size(params);
  if (!requested) return fail(requested.error());

  const auto started = std::chrono::steady_clock::now();
  auto header = ::tolvane::tiles::cog::fetch_info_blocking(address);
  if (!header) return fail(header.error());
  const ::tolvane::tiles::cog::CogHeader& h = **header;
  const auto& info = h.info;
  const auto& gt = info.geotransform;
  if (!std::isfinite(gt.cell_width) || !std::isfinite(gt.cell_height) || gt.cell_width == 0 || gt.cell_height == 0)
    return fail(std::string("its header gives no pixel size, so no window can be placed in it"));
  if (!(gt.cell_width > 0 && gt.cell_height < 0))
    return fail(std::string("it isn't stored north up, which a window doesn't read yet"));
  auto projection = info.crs.projection();
  if (!projection) return fail(projection.error());
  const bool geographic = info.crs.is_geographic();
  const double tolerance = 0.25 * std::min(std::abs(gt.cell_width), std::abs(gt.cell_height));
  ProjectedBox pbox = trace_box_edges(box->west, box->south, box->east, box->north, *projection, tolerance);
  if (pbox.empty()) return fail(std::string("the box is outside the file's coordinate system"));

  GridHeader grid{gt.origin_x, gt.origin_y, gt.cell_width, gt.cell_height, {}};
  for (const auto& l : info.levels) grid.levels.emplace_back(l.width, l.height);
  if (geographic && !grid.levels.empty()) {
    const double fw = gt.origin_x, fe = gt.origin_x + grid.levels[0].first * gt.cell_width;
    auto lon = unwrap_box_longitudes(pbox.min_x, pbox.max_x, fw, fe);
    if (!lon) return fail(lon.error());
    pbox.min_x = lon->first;
    pbox.max_x = lon->second;
  }
  if (grid.levels.empty()) return fail(std::string("the file has no image"));
  size_t level = 0;
  bool finer = false;
  if (*requested) {
    auto chosen = level_for_cell_size(grid, geographic, **requested);
    finer = !chosen;
    level = chosen.value_or(0);
  }
  const PixelWindow win = level_window(grid, level, pbox);
  if (win.empty()) return fail(std::string("the box is outside the file"));
  const std::string edges = edges_reached(grid, level, pbox, tolerance);

  const std::string units = geographic ? " m" : " (the file's units)";
  const double cell = level_cell_size(grid, level, geographic);
  const uint64_t band_count = std::max<uint64_t>(info.bands, 1);
  const uint32_t cols = win.col1 - win.col0, rows = win.row1 - win.row0;
  if (window_value_count(grid, level, pbox, info.bands) > kMaxValues) {
    std::string advice = "take a smaller box";
    if (auto fit = first_level_that_fits(grid, level, pbox, info.bands))
      advice = fmt::format("take \"cellSize\": {} or more, or a smaller box",
                           std::ceil(level_cell_size(grid, *fit, geographic)));
    return fail(
        fmt::format("the window is {} × {} cells of {:.1f}{}, {} band(s); a window holds 64000000 values at most: {}",
                    cols, rows, cell, units, band_count, advice));
  }
  if (band_count > kMaxBands)
    return fail(fmt::format("the file has {} bands; a window reads 256 at most", band_count));

  std::vector<std::vector<float>> bands;
  std::vector<uint64_t> rounded;
  uint64_t past_range = 0;
  for (uint64_t b = 0; b < band_count; ++b) {
    if (b > 0 && std::chrono::steady_clock::now() - started > kBandTime)
      return fail(fmt::format(
          "{} of {} bands read in 5 minutes, so the window is given up: take a smaller box or a larger cellSize", b,
          band_count));
    auto w = ::tolvane::tiles::cog::read_window(*header, address, level, b, win.col0, win.col1, win.row0, win.row1);
    if (!w) return fail(w.error());
    bands.push_back(std::move(w->values));
    rounded.push_back(w->flagged);
    past_range += w->out_of_range;
  }

  const dr::GeoTransform lt = data::tiff::level_transform(gt, grid.levels[0].first, grid.levels[0].second,
                                                          grid.levels[level].first, grid.levels[level].second);
  const dr::GeoTransform wt{lt.origin_x + win.col0 * lt.cell_width, lt.origin_y + win.row0 * lt.cell_height,
                            lt.cell_width, lt.cell_height};
  dr::ColourModel colours = info.colours;
  std::optional<std::string> palette_note;
  if (info.palette) {
    if (band_count == 1) {
      colours = dr::ColourModel::palette(*info.palette);
    } else {
      colours = dr::ColourModel::grey();
      palette_note = fmt::format("its colour table is left out: the window has {} bands, a palette has one", band_count);
    }
  }
  std::string name;
  if (auto n = params::get_str(params, "name")) name = std::string(data::text::trim(*n));
  if (name.empty()) name = name_from_address(address);
  const std::optional<double> nodata = info.nodata.present ? std::optional<double>(info.nodata.real) : std::nullopt;
  auto raster = dr::RasterData::from_cells(name, cols, rows, std::move(bands), wt, info.crs, nodata, colours,
                                           info.data_type);
  if (!raster) return fail(raster.error().fmt());
  if (std::any_of(rounded.begin(), rounded.end(), [](uint64_t n) { return n > 0; })) raster->decode_counts = rounded;
  if (past_range > 0)
    raster->notes.push_back(fmt::format(
        "{} value(s) past the range of 32-bit floats left out: those cells have no value", past_range));
  raster->notes.insert(raster->notes.end(), info.notes.begin(), info.notes.end());
  if (palette_note) raster->notes.push_back(*palette_note);
  if (info.metadata) dr::apply_side_metadata(*raster, *info.metadata, "its GDAL metadata");

  const size_t total_bands = raster->bands.size();
  const size_t left_out = bands_left_out(data::tiff::exported_band_count(*raster, 0), total_bands);
  std::optional<std::string> save_note;
  auto bytes = data::tiff::write_cog(*raster, 0);
  if (!bytes) {
    const std::string why = bytes.error().fmt();
    auto plain = data::tiff::write_geotiff(*raster, 0);
    if (!plain) return fail(plain.error().fmt());
    bytes = std::move(plain);
    save_note = raster->colours.kind == dr::ColourModel::Kind::Palette
                    ? fmt::format("saved in the project as a plain GeoTIFF without its colour table ({}): drawn in "
                                  "its colours now, it opens grey once the project is reopened",
                                  why)
                    : fmt::format("saved in the project as a plain GeoTIFF, not a cloud-optimised one ({})", why);
  }
  const uint32_t out_cols = raster->width, out_rows = raster->height;
  auto shared = std::make_shared<const std::vector<uint8_t>>(std::move(*bytes));
  auto added = raster::add_raster_layer(
      s, name, map::RasterLayer::from_raster(std::move(*raster), name + ".tif", std::move(shared)));
  if (!added) return added;  // the raster adder's errors are passed on as they are

  std::string layer_name = name;
  if (s.active_layer && s.active_map_index())
    for (const auto& l : s.active_map().layers)
      if (l.id == *s.active_layer) layer_name = l.name;
  auto note = [&](const std::string& text) {
    s.notify(data::diagnostics::sanitize(fmt::format("{}: {}", layer_name, text)), 2);
  };
  const std::string part =
      level == 0 ? std::string("the full image") : fmt::format("overview {} of {}", level, grid.levels.size() - 1);
  note(fmt::format("a {} × {} window of {}, cells of {:.1f}{}, read by range from its address", out_cols, out_rows,
                   part, cell, units));
  if (save_note) note(*save_note);
  if (finer)
    note(fmt::format("cellSize {} is finer than the file's finest cells ({:.1f}{}): the full image is read",
                     **requested, cell, units));
  if (left_out > 0)
    note(fmt::format("the project keeps {} of its {} bands: {} band(s) are left out once it is reopened",
                     total_bands - left_out, total_bands, left_out));
  if (!edges.empty()) note(fmt::format("the box reaches past the file's {} edge(s): the window is cut to the file", edges));
  if (pbox.not_followed > 0)
    note(fmt::format("{} piece(s) of the box's edges not followed to a quarter of a pixel: the window may fall short "
                     "of a bent edge",
                     pbox.not_followed));
  if (pbox.failed > 0)
    note(fmt::format("{} of the {} points tested along the box's edges have no place in the file's coordinate "
                     "system: the window is placed from the others",
                     pbox.failed, pbox.tested));

  json out = std::move(*added);
  out["window"] = {{"columns", json::array({win.col0, win.col1})},
                   {"rows", json::array({win.row0, win.row1})},
                   {"level", level},
                   {"cellSize", std::isfinite(cell) ? json(cell) : json(nullptr)}};
  if (params::get_bool(params, "zoom").value_or(false)) out["zoomed"] = zoom_to_result_layers(s, out);
  return out;
}

}  // namespace

CommandResult add_cog_window(Session& s, const json& params, const std::string& address) {
  return read_window_layer(s, params, address);
}

}  // namespace tolvane::engine::cmd::layer
