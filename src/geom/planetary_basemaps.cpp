#include "geom/planetary_basemaps.hpp"

#include <array>

namespace tolvane::geom::planetary {
namespace {

constexpr bool S = true, C = false;

constexpr std::array<PlanetaryBasemap, 20> kRows{{
    {"planet-moon-hillshaded-albedo", "moon", "Hillshaded Albedo", "/opm/moon-hillshaded-albedo/{z}/{x}/{y}.png", S,
     "NASA / LOLA / USGS · OpenPlanetaryMap", 6, true},
    {"planet-moon-basemap-v0-1", "moon", "OpenPlanetaryMap Basemap",
     "/opmbuilder/api/v1/map/named/opm-moon-basemap-v0-1/all/{z}/{x}/{y}.png", C, "OpenPlanetaryMap", 6, false},
    {"planet-mars-viking-mdim21", "mars", "Viking MDIM2.1", "/opm/mars-viking-mdim21/{z}/{x}/{y}.png", S,
     "NASA / Viking / USGS · OpenPlanetaryMap", 7, true},
    {"planet-mars-basemap-v0-2", "mars", "OpenPlanetaryMap Basemap",
     "/opmbuilder/api/v1/map/named/opm-mars-basemap-v0-2/all/{z}/{x}/{y}.png", C, "OpenPlanetaryMap", 6, false},
    {"planet-mars-mola-color-noshade", "mars", "MOLA Colour Elevation", "/opm/mars-mola-color-noshade/{z}/{x}/{y}.png",
     S, "NASA / MOLA · OpenPlanetaryMap", 6, true},
    {"planet-mars-mola-color", "mars", "MOLA Shaded Colour Elevation", "/opm/mars-mola-color/{z}/{x}/{y}.png", S,
     "NASA / MOLA · OpenPlanetaryMap", 6, true},
    {"planet-mars-mola-gray", "mars", "MOLA Shaded Grey Elevation", "/opm/mars-mola-gray/{z}/{x}/{y}.png", S,
     "NASA / MOLA · OpenPlanetaryMap", 9, true},
    {"planet-mars-hillshade", "mars", "Hillshade", "/opm/mars-hillshade/{z}/{x}/{y}.png", S,
     "NASA / MOLA · OpenPlanetaryMap", 6, true},
    {"planet-callisto-galileo-voyager", "callisto", "Galileo / Voyager", "/wms/callisto-galileo-voyager/{z}/{x}/{y}.png",
     S, "NASA / JPL · USGS Astrogeology", 6, false},
    {"planet-charon-mosaic", "charon", "New Horizons Mosaic", "/wms/charon-mosaic/{z}/{x}/{y}.png", S,
     "NASA / JHU APL / SwRI · USGS Astrogeology", 6, false},
    {"planet-europa-galileo-voyager", "europa", "Galileo / Voyager", "/wms/europa-galileo-voyager/{z}/{x}/{y}.png", S,
     "NASA / JPL · USGS Astrogeology", 6, false},
    {"planet-ganymede-galileo-voyager", "ganymede", "Galileo / Voyager", "/wms/ganymede-galileo-voyager/{z}/{x}/{y}.png",
     S, "NASA / JPL · USGS Astrogeology", 6, false},
    {"planet-io-galileo-color", "io", "Galileo SSI Colour", "/wms/io-galileo-color/{z}/{x}/{y}.png", S,
     "NASA / JPL · USGS Astrogeology", 6, false},
    {"planet-mercury-messenger-color", "mercury", "MESSENGER Colour Mosaic",
     "/wms/mercury-messenger-color/{z}/{x}/{y}.png", S, "NASA / JHU APL / CIW · USGS Astrogeology", 7, false},
    {"planet-mercury-messenger", "mercury", "MESSENGER Basemap", "/wms/mercury-messenger/{z}/{x}/{y}.png", S,
     "NASA / JHU APL · USGS Astrogeology", 7, false},
    {"planet-pluto-mosaic", "pluto", "New Horizons Mosaic", "/wms/pluto-mosaic/{z}/{x}/{y}.png", S,
     "NASA / JHU APL / SwRI · USGS Astrogeology", 7, false},
    {"planet-pluto-color", "pluto", "New Horizons Colour Shaded Relief", "/wms/pluto-color/{z}/{x}/{y}.png", S,
     "NASA / JHU APL / SwRI · USGS Astrogeology", 7, false},
    {"planet-titan-cassini", "titan", "Cassini ISS Mosaic", "/wms/titan-cassini/{z}/{x}/{y}.png", S,
     "NASA / JPL / SSI · USGS Astrogeology", 6, false},
    {"planet-titan-hisar", "titan", "Cassini HiSAR Mosaic", "/wms/titan-hisar/{z}/{x}/{y}.png", S,
     "NASA / JPL / USGS · USGS Astrogeology", 6, false},
    {"planet-venus-magellan-color", "venus", "Magellan C3-MDIR Colour", "/wms/venus-magellan-color/{z}/{x}/{y}.png", S,
     "NASA / JPL · USGS Astrogeology", 6, false},
}};

bool white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::span<const PlanetaryBasemap> basemaps() { return kRows; }

const PlanetaryBasemap* find_basemap(std::string_view text) {
  while (!text.empty() && white(text.front())) text.remove_prefix(1);
  while (!text.empty() && white(text.back())) text.remove_suffix(1);
  constexpr std::string_view kPrefix = "planet-";
  for (const auto& row : kRows) {
    if (row.id == text) return &row;
    if (row.id.starts_with(kPrefix) && row.id.substr(kPrefix.size()) == text) return &row;
  }
  return nullptr;
}

std::string address(const PlanetaryBasemap& b) {
  std::string out(b.sibling_host ? kSiblingTileHost : kMapCdnHost);
  out += b.path;
  return out;
}

}  // namespace tolvane::geom::planetary
