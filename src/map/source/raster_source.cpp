#include "map/source/raster_source.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "data/raster/open.hpp"
#include "data/source/remote_file.hpp"
#include "map/source/layer_source.hpp"
#include "data/s3/saved_address.hpp"
#include "data/text.hpp"

namespace tolvane::map::layer_source {

namespace dr = data::raster;

namespace {

bool is_s3_address(std::string_view p) {
  return p.starts_with("tolvane-s3:") || (p.size() >= 5 && data::text::iequals_ascii(p.substr(0, 5), "s3://"));
}

}  // namespace

namespace {

// The bytes of a raster in a storage bucket fetched whole on the fetcher's
// threads; the layer takes the result the next time its map is prepared for
// a view (`RasterLayer::poll_read`).
void start_download(RasterLayer& layer) {
  const std::string& path = *layer.path;
  // A saved storage address opens its bytes under the object's own address.
  const std::string_view object = data::s3_address::target_of(path);
  const std::string name(object.substr(0, object.find_first_of("?#")));
  auto slot = std::make_shared<RasterReadSlot>();
  layer.pending_read = slot;
  layer.set_data(nullptr);
  data::remote::fetch_whole_file(path, [slot, name, placement = layer.placement](data::remote::FetchOutcome got) {
    std::function<void(RasterLayer&)> finished;
    std::string error;
    if (!got) {
      error = got.error().text.empty() ? std::string("The raster could not be downloaded.") : got.error().text;
    } else {
      auto opened = dr::open_path(name, *got);
      if (opened) opened = apply_placement(std::move(*opened), placement);
      if (opened) {
        auto raster = std::make_shared<const dr::RasterData>(std::move(*opened));
        finished = [raster](RasterLayer& l) {
          l.load_error.reset();
          l.set_data(raster);
        };
      } else {
        error = opened.error().fmt();
      }
    }
    if (!finished)
      finished = [error](RasterLayer& l) {
        l.load_error = error;
        l.set_data(nullptr);
      };
    {
      std::lock_guard lock(slot->mutex);
      slot->finished = std::move(finished);
    }
    notify_loaded();
  });
}

}  // namespace

std::expected<dr::RasterData, data::DataError> apply_placement(dr::RasterData raster,
                                                               const std::optional<std::array<double, 4>>& placement) {
  if (!placement) return raster;
  // A scan read from a file that has coordinates of its own is still drawn
  // where it was placed, as when it was added.
  if (raster.georeferenced) {
    auto unplaced = dr::RasterData::to_unreferenced(std::move(raster));
    if (!unplaced) return unplaced;
    raster = std::move(*unplaced);
  }
  const auto& b = *placement;
  if (auto ok = raster.place_in_box(b[0], b[1], b[2], b[3]); !ok) return std::unexpected(ok.error());
  return raster;
}

std::expected<void, std::string> open_raster(RasterLayer& layer) {
  if (layer.time_zarr) return {};
  layer.pending_read.reset();
  layer.load_error.reset();
  std::expected<dr::RasterData, data::DataError> opened = std::unexpected(data::DataError{});
  if (layer.embedded) {
    opened = dr::open_path(layer.file_name.value_or("raster.tif"), *layer.embedded);
  } else if (!layer.path) {
    layer.load_error = std::string(kRasterNoSource);
    layer.set_data(nullptr);
    return std::unexpected(std::string(kRasterNoSource));
  } else if (is_s3_address(*layer.path)) {
    start_download(layer);
    return {};
  } else {
    opened = dr::open_source(*layer.path, layer.subdataset, layer.crs);
  }
  if (opened) opened = apply_placement(std::move(*opened), layer.placement);
  if (!opened) {
    std::string text = opened.error().fmt();
    // The system's own words ("No such file or directory") don't say which file.
    if (opened.error().kind == data::DataError::Kind::Io && layer.path && !layer.embedded)
      text = fmt::format("{}: {}", *layer.path, text);
    layer.load_error = text;
    layer.set_data(nullptr);
    return std::unexpected(std::move(text));
  }
  layer.set_data(std::make_shared<const dr::RasterData>(std::move(*opened)));
  return {};
}

std::expected<RasterLayer, std::string> repair_raster(const RasterLayer& layer, const std::string& path,
                                                      const std::optional<std::string>& subdataset) {
  if (layer.embedded) return std::unexpected(std::string("the raster's data is kept in the project: there's no file to repair"));
  const std::optional<std::string> sub = subdataset ? subdataset : layer.subdataset;
  auto opened = dr::open_source(path, sub, layer.crs);
  if (opened) opened = apply_placement(std::move(*opened), layer.placement);
  if (!opened) return std::unexpected(fmt::format("{}: {}", path, opened.error().fmt()));
  const auto bands = layer.style.renderer.bands();
  const uint64_t need = bands.empty() ? 0 : *std::max_element(bands.begin(), bands.end()) + 1;
  if (opened->bands.size() < need)
    return std::unexpected(fmt::format(
        "{} has {} band(s); the layer's style draws band {}: choose a raster with at least {} bands", path,
        opened->bands.size(), need, need));
  if (std::holds_alternative<ColormapRenderer>(layer.style.renderer.v) &&
      opened->colours.kind != dr::ColourModel::Kind::Palette)
    return std::unexpected(fmt::format(
        "{} has no color palette; the layer's Colormap style uses the file's palette: choose a raster with a color palette",
        path));
  RasterLayer next;
  next.path = path;
  next.subdataset = sub;
  next.crs = layer.crs;
  next.placement = layer.placement;
  next.style = layer.style;
  next.set_data(std::make_shared<const dr::RasterData>(std::move(*opened)));
  return next;
}

}  // namespace tolvane::map::layer_source
