// Sample data compiled into the program: capital cities as GeoJSON
// (data/sample/cities.geojson), for the sample project.
#pragma once

#include <string_view>

namespace tolvane::render {

std::string_view sample_cities_text();

}  // namespace tolvane::render
