// A tile layer's source opened for drawing its pictures: XYZ and TMS picture
// templates, PMTiles and MBTiles archives of PNG, JPEG or WebP tiles, and
// cloud-optimised GeoTIFFs painted as map tiles. An archive whose header is
// still being read answers Loading (its reading goes on in the background);
// vector tiles and styles answer Vector and are drawn by the style painter.
#pragma once

#include <string>

#include "tiles/draw/source_tiles.hpp"
#include "tiles/source/tile_source.hpp"

namespace tolvane::tiles::tile_source {

struct OpenedPictures {
  enum class State : uint8_t { Ready, Loading, Failed, Vector } state = State::Failed;
  draw::TileSourceInfo info;
  std::string error;
  std::string attribution;  // plain text
};

OpenedPictures open_picture_source(const TileSourceSpec& spec);

}  // namespace tolvane::tiles::tile_source
