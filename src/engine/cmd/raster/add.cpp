#include "engine/cmd/raster/add.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "data/diagnostics/sanitize.hpp"
#include "data/formats/mbtiles/mbtiles.hpp"
#include "data/formats/tiff/write.hpp"
#include "data/io/import.hpp"
#include "data/raster/open.hpp"
#include "data/text.hpp"
#include "data/utf8.hpp"
#include "data/formats/spreadsheet/cells.hpp"
#include "engine/cmd/layer/specs.hpp"
#include "engine/cmd/nav/specs.hpp"
#include "engine/cmd/params.hpp"
#include "engine/session.hpp"
#include "map/layer.hpp"
#include "map/map.hpp"
#include "map/map_view_bounds.hpp"
#include "map/source/file_openers.hpp"

namespace tolvane::engine::cmd::raster {

using nlohmann::json;
namespace dr = data::raster;

namespace {

constexpr std::string_view kRoundingWhy =
    "pixels are held as 32-bit floats, exact for whole numbers up to 16,777,216 and to about 7 significant digits";

// The box a picture without coordinates is drawn in: 90 % of the view's
// height, never wider than 90 % of its width, its pixel aspect kept on the
// ground at the box's latitude.
std::array<double, 4> placement_box(const Session& s, uint32_t width, uint32_t height) {
  geom::Extent v = map::visible_lon_lat_bounds(s.active_map(), s.viewport_width, s.viewport_height);
  double W = 54, lambda = 0, S = -20, N = 20;
  if (v.max_x >= v.min_x && v.max_x - v.min_x > 0 && v.max_y >= v.min_y && v.max_y - v.min_y > 0) {
    W = 0.9 * (v.max_x - v.min_x);
    lambda = (v.min_x + v.max_x) / 2;
    S = v.min_y;
    N = v.max_y;
  }
  const double phi = (S + N) / 2;
  const double c = std::max(std::fabs(std::cos(phi * 0.017453292519943295)), 0.05);
  const double w = std::max<uint32_t>(width, 1), h = std::max<uint32_t>(height, 1);
  const double aspect = 0.9 * (N - S) * w / (h * c);
  double bw = std::isnan(aspect) ? W : std::min(W, aspect);
  const double bh = bw * h * c / w;
  return {lambda - bw / 2, phi - bh / 2, lambda + bw / 2, phi + bh / 2};
}

std::string rounding_phrase(const dr::RasterData& r) {
  uint64_t n = 0;
  for (uint64_t c : r.decode_counts) n += c;
  if (n == 0) return {};
  std::string out = n == 1 ? "1 value" : fmt::format("{} values", n);
  if (r.bands.size() >= 2) {
    std::string list;
    for (size_t i = 0; i < r.decode_counts.size(); ++i) {
      if (r.decode_counts[i] == 0) continue;
      if (!list.empty()) list += ", ";
      list += fmt::format("band {}: {}", i + 1, r.decode_counts[i]);
    }
    out += " (" + list + ")";
  }
  return out + (n == 1 ? " was" : " were");
}

std::optional<std::string> nonblank(const json& params, std::string_view key) {
  auto v = params::get_str(params, key);
  if (!v || v->empty()) return std::nullopt;
  return std::string(*v);
}

std::string lower_extension(std::string_view name) {
  size_t slash = name.find_last_of("/\\");
  std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  size_t dot = last.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return data::text::ascii_lower(last.substr(dot + 1));
}

}  // namespace

CommandResult add_raster_layer(Session& s, const std::string& name, map::RasterLayer record) {
  const bool placed = record.data && !record.data->georeferenced;
  std::array<double, 4> box{};
  if (placed) {
    box = placement_box(s, record.data->width, record.data->height);
    dr::RasterData copy = *record.data;
    if (auto ok = copy.place_in_box(box[0], box[1], box[2], box[3]); !ok)
      return std::unexpected(fmt::format("{}: {}", name, ok.error().fmt()));
    record.placement = box;
    record.bounds = geom::Extent{copy.bounds[0], copy.bounds[1], copy.bounds[2], copy.bounds[3]};
    record.data = std::make_shared<const dr::RasterData>(std::move(copy));
  }
  if (record.data && s.default_raster_style != map::RasterStyleDefaults::built_in()) {
    if (record.style == map::RasterStyle::default_for(*record.data, map::RasterStyleDefaults::built_in()))
      record.style = map::RasterStyle::default_for(*record.data, s.default_raster_style);
  }
  const std::string unique = layer::unique_layer_name(s, name);

  uint32_t width = 0, height = 0;
  size_t bands = 0;
  std::optional<std::pair<uint32_t, uint32_t>> overview;
  std::vector<std::string> notes;
  std::string rounding;
  geom::Extent fit = geom::Extent::empty();
  if (record.data) {
    const dr::RasterData& r = *record.data;
    width = r.width, height = r.height, bands = r.bands.size();
    overview = r.reduced_from;
    notes = r.notes;
    rounding = rounding_phrase(r);
    if (record.bounds) fit = *record.bounds;
  }
  const bool map_was_empty = s.active_map().layers.empty();

  const uint32_t id = s.active_map_mut().add_raster_layer(unique, std::move(record));
  s.active_layer = id;

  auto note = [&](const std::string& text) {
    s.notify(data::diagnostics::sanitize(fmt::format("{}: {}", unique, text)), 2);
  };
  if (overview)
    note(fmt::format("showing a {} \u00d7 {} overview of the {} \u00d7 {} raster", width, height, overview->first,
                     overview->second));
  for (const auto& n : notes) note(n);
  if (!rounding.empty())
    note(fmt::format("{} rounded as the file was read: {}, so an export writes the rounded values", rounding,
                     kRoundingWhy));
  if (map_was_empty) nav::navigate_active_map(s, fit);

  json out = {{"layer", id}, {"width", width}, {"height", height}, {"bands", bands}};
  if (placed) {
    constexpr std::string_view kNote =
        "it has no coordinates, so it is drawn over the current view until it is georeferenced";
    note(std::string(kNote));
    out["georeferenced"] = false;
    out["placedOver"] = json::array({box[0], box[1], box[2], box[3]});
    out["note"] = kNote;
  }
  if (overview) out["overviewOf"] = json::array({overview->first, overview->second});
  return out;
}

CommandResult add_computed_raster(Session& s, const std::string& name, dr::RasterData raster) {
  auto bytes = data::tiff::write_geotiff(raster, 0);
  if (!bytes) return std::unexpected(bytes.error().fmt());
  auto shared = std::make_shared<const std::vector<uint8_t>>(std::move(*bytes));
  return add_raster_layer(s, name, map::RasterLayer::from_raster(std::move(raster), name + ".tif", shared));
}

std::expected<bool, std::string> parse_as_scan(const json& params, const std::string& file_name) {
  if (!params.is_object()) return false;
  auto it = params.find("as");
  if (it == params.end() || it->is_null()) return false;
  if (!it->is_string() || it->get_ref<const std::string&>() != "scan")
    return std::unexpected(fmt::format("unknown \"as\": {} (\"scan\")", it->dump()));
  const std::string ext = lower_extension(file_name);
  if (ext != "tif" && ext != "tiff" && ext != "png" && ext != "jpg" && ext != "jpeg")
    return std::unexpected(fmt::format("{}: \"as\": \"scan\" opens a TIFF, PNG or JPEG", file_name));
  return true;
}

CommandResult add_data_path(Session& s, const json& params, const std::string& file_name,
                            std::vector<uint8_t> bytes) {
  auto scan = parse_as_scan(params, file_name);
  if (!scan) return std::unexpected(scan.error());
  const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!*scan && layer::is_jpeg_name(file_name))
    return layer::add_photo_bytes(s, nonblank(params, "name").value_or("Photos"), file_name, view);
  if (dr::is_jpeg2000_path(file_name))
    return std::unexpected(fmt::format("{}: JPEG 2000 pictures are added from a file on disk (layer.addData)",
                                       file_name));
  if (dr::is_raster_path(file_name)) {
    auto raster = dr::open_path(file_name, bytes);
    if (!raster) return std::unexpected(fmt::format("{}: {}", file_name, raster.error().fmt()));
    if (*scan) {
      auto unplaced = dr::RasterData::to_unreferenced(std::move(*raster));
      if (!unplaced) return std::unexpected(fmt::format("{}: {}", file_name, unplaced.error().fmt()));
      raster = std::move(unplaced);
    }
    const std::string name = nonblank(params, "name").value_or(raster->name);
    auto shared = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
    return add_raster_layer(s, name, map::RasterLayer::from_raster(std::move(*raster), file_name, std::move(shared)));
  }
  if (data::mbtiles::is_mbtiles_path(file_name))
    return std::unexpected(fmt::format("{}: tile archives aren't read in this build", file_name));
  if (data::spreadsheet::is_spreadsheet_path(file_name))
    return layer::add_spreadsheet_bytes(s, params, file_name, view);
  if (data::io::is_vector_file_path(file_name)) return layer::add_file_bytes(s, params, file_name, view);
  if (map::source::is_streamable_file_path(file_name))
    return std::unexpected(fmt::format("{}: files read in place are added from a file on disk (layer.addData)",
                                       file_name));
  if (!data::utf8::is_valid(view)) return std::unexpected(fmt::format("{} is not a text file", file_name));
  json text_params = {{"fileName", file_name}, {"text", std::string(view)}};
  for (const char* key : {"name", "x", "y", "wkt", "crs", "delimiter", "layer", "paperSpace"})
    if (params.is_object() && params.contains(key)) text_params[key] = params[key];
  return layer::add_data_text(s, text_params);
}

}  // namespace tolvane::engine::cmd::raster
