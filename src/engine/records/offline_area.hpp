// A map taken offline for an area: the copy edited without its source and
// synced back to the source map later.
#pragma once

#include <string>

#include "geom/extent.hpp"
#include "map/map.hpp"
#include "map/records/json_io.hpp"

namespace tolvane::engine {

struct OfflineArea {
  std::string name;
  std::string map;      // the project map it was taken from
  geom::Extent extent;  // longitude/latitude box
  double created = 0;   // seconds since 1970
  double synced = 0;
  map::Map data = map::Map::create("");
};

namespace records {

void write_extent(const geom::Extent& e, std::string& out);
geom::Extent read_extent(map::records::Reader& r);
void write_offline_area(const OfflineArea& a, std::string& out);
OfflineArea read_offline_area(map::records::Reader& r);

}  // namespace records
}  // namespace tolvane::engine
