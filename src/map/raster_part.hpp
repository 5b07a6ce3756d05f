// The part of a layer that holds a raster, as far as the map model reads it:
// where its data lives, the bounds of what is loaded and a background read
// in flight. The raster subsystem owns the pixels and the colouring behind it;
// its reader fills the read slot from its own thread, and the map's thread
// installs the result when it prepares a frame.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "geom/extent.hpp"

namespace tolvane::map {

struct RasterLayer;

// Filled once by the reading thread under the lock: what to install into the
// raster part when the read has finished.
struct RasterReadSlot {
  std::mutex mutex;
  std::function<void(RasterLayer&)> finished;
};

struct RasterLayer {
  std::optional<std::string> path;         // the raster's file; none for an embedded raster
  std::optional<std::string> second_path;  // a side file read with it
  std::optional<std::string> subdataset;
  bool embedded = false;
  std::string stored;  // the raster record as stored, kept for the raster library
  std::optional<geom::Extent> bounds;  // of the loaded raster; none before it loads
  std::shared_ptr<RasterReadSlot> pending_read;

  // True while a background read is pending, and once more when it has just
  // been installed; false when nothing is pending.
  bool poll_read() {
    if (!pending_read) return false;
    std::function<void(RasterLayer&)> install;
    {
      std::lock_guard lock(pending_read->mutex);
      if (!pending_read->finished) return true;
      install = std::move(pending_read->finished);
    }
    pending_read.reset();
    install(*this);
    return true;
  }
};

}  // namespace tolvane::map
