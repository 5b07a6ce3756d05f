// The part of a layer that holds a raster: where its pixels come from (a path
// or the file's bytes kept in the project), how it is shown (its style), the
// loaded raster shared read-only with snapshots and drawing, and a background
// read in flight. The reader fills the read slot from its own thread, and the
// map's thread installs the result when it prepares a frame.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "geom/extent.hpp"
#include "map/raster_style.hpp"

namespace tolvane::map {

struct RasterLayer;

// Filled once by the reading thread under the lock: what to install into the
// raster part when the read has finished.
struct RasterReadSlot {
  std::mutex mutex;
  std::function<void(RasterLayer&)> finished;
};

// The statistics of the bands a style reads with its mask applied, kept for
// one mask, band list and raster; shared by every copy of the layer.
struct RasterBandCache {
  std::mutex mutex;
  RasterMask mask;
  std::vector<uint64_t> bands;
  std::weak_ptr<const data::raster::RasterData> raster;
  std::shared_ptr<const std::vector<data::raster::BandStats>> stats;
};

using SharedBytes = std::shared_ptr<const std::vector<uint8_t>>;

// A layer that follows the time slider through a Zarr variable: the store,
// the variable, the fixed step of each other dimension, the time dimension
// and the instants of the steps the layer covers.
struct ZarrTime {
  std::string store;
  std::string variable;
  std::vector<std::pair<std::string, uint64_t>> index;
  std::string dim;
  uint64_t offset = 0;  // the time position of the first date
  std::vector<double> dates;
  std::optional<std::string> crs;
  // Run-time only: the step whose frame the layer was last switched to.
  std::optional<uint64_t> shown;

  // Keeps the binding within its limits: 20,000 dates, finite and strictly
  // increasing (else none), 32 index entries, names of 4,096 characters.
  void normalize();
  // The slice a step reads: "variable[dim=step+offset,name=position,...]".
  std::string selection_key(uint64_t step) const;
  // The saved binding; the shown step is not part of it.
  friend bool operator==(const ZarrTime& a, const ZarrTime& b) {
    return a.store == b.store && a.variable == b.variable && a.index == b.index && a.dim == b.dim &&
           a.offset == b.offset && a.dates == b.dates && a.crs == b.crs;
  }
};

struct RasterLayer {
  std::optional<std::string> path;         // the raster's file; none for an embedded raster
  std::optional<std::string> second_path;  // a side file read with it
  std::optional<std::string> file_name;    // the name the kept bytes are read under
  SharedBytes embedded;                    // the file kept in the project
  std::optional<std::string> subdataset;
  std::optional<std::string> crs;          // declared for a file that names none
  std::optional<ZarrTime> time_zarr;       // follows the time slider; the Zarr commands read it
  // West, south, east, north in degrees: where a raster without coordinates is drawn.
  std::optional<std::array<double, 4>> placement;
  RasterStyle style;
  std::optional<geom::Extent> bounds;  // of the loaded raster; none before it loads

  // Run-time only.
  std::shared_ptr<const data::raster::RasterData> data;
  std::optional<std::string> load_error;
  std::shared_ptr<RasterBandCache> band_cache = std::make_shared<RasterBandCache>();
  std::shared_ptr<RasterReadSlot> pending_read;

  // A raster whose file the project keeps (uploads, converted files, results).
  static RasterLayer from_raster(data::raster::RasterData raster, std::string file_name,
                                 SharedBytes bytes);
  // A raster the project reads again from its path.
  static RasterLayer from_raster_data(data::raster::RasterData raster, std::string path);
  // Installs loaded pixels: the style fitted to them, the bounds refreshed.
  void set_data(std::shared_ptr<const data::raster::RasterData> raster);

  // The masked statistics of the bands the style reads; none without data or
  // with an empty mask (the raster's own statistics then hold).
  std::shared_ptr<const std::vector<data::raster::BandStats>> band_data_for_style() const;

  // True while a background read is pending, and once more when it has just
  // been installed; false when nothing is pending. Copies of the layer (undo
  // steps) share the slot, so each takes the result without emptying it.
  bool poll_read() {
    if (!pending_read) return false;
    std::function<void(RasterLayer&)> install;
    {
      std::lock_guard lock(pending_read->mutex);
      if (!pending_read->finished) return true;
      install = pending_read->finished;
    }
    pending_read.reset();
    install(*this);
    return true;
  }
};

}  // namespace tolvane::map
