// A raster layer's record as the project, map and layer files store it: the
// source (path, kept file, sub-dataset, coordinate system, Zarr time binding,
// placement box) and the style with its colouring, stretch and mask. Written
// compact only; numbers that are not finite are written as null and read back
// as NaN, so every file the writer makes opens again.
#pragma once

#include <string>

#include "map/raster_part.hpp"
#include "map/records/json_io.hpp"

namespace tolvane::map::records {

void write_stretch(const Stretch& s, std::string& out);
Stretch read_stretch(Reader& r);
void write_raster_renderer(const RasterRenderer& v, std::string& out);
RasterRenderer read_raster_renderer(Reader& r);
void write_raster_mask(const RasterMask& m, std::string& out);
RasterMask read_raster_mask(Reader& r);
void write_raster_style(const RasterStyle& s, std::string& out);
RasterStyle read_raster_style(Reader& r);
void write_zarr_time(const ZarrTime& z, std::string& out);
ZarrTime read_zarr_time(Reader& r);
// The stored fields only; the loaded raster and the caches are not part of it.
void write_raster_layer(const RasterLayer& l, std::string& out);
RasterLayer read_raster_layer(Reader& r);

}  // namespace tolvane::map::records
