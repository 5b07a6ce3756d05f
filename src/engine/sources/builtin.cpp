#include "engine/sources/builtin.hpp"

#include <nlohmann/json.hpp>

namespace tolvane::engine::sources {
namespace {

// The operators' public hosts.
constexpr const char* kOsm = "https://tile.openstreetmap.org";
constexpr const char* kEox = "https://tiles.maps.eox.at";
constexpr const char* kGibs = "https://gibs.earthdata.nasa.gov";
constexpr const char* kUsgsBasemap = "https://basemap.nationalmap.gov";
constexpr const char* kUsgsHydro = "https://hydro.nationalmap.gov";
constexpr const char* kGebco = "https://wms.gebco.net";
constexpr const char* kSwissWmts = "https://wmts.geo.admin.ch";
constexpr const char* kSwissWms = "https://wms.geo.admin.ch";
constexpr const char* kSwissDomain = "geo.admin.ch";
constexpr const char* kEarthSearch = "https://earth-search.aws.element84.com";
constexpr const char* kPlanetary = "https://planetarycomputer.microsoft.com";

std::vector<std::pair<std::string, SourceEntry>> build() {
  using nlohmann::json;
  auto entry = [](const char* group, const char* kind, std::string name, std::string address, const json& extra) {
    return std::pair<std::string, SourceEntry>{group, SourceEntry{kind, std::move(name), std::move(address),
                                                                  extra.is_null() ? "null" : extra.dump()}};
  };
  auto type = [](const char* t) { return json{{"type", t}}; };
  const std::string swiss = std::string(" (") + kSwissDomain + ")";
  return {
      entry("Basemaps", "tiles", "OpenStreetMap", std::string(kOsm) + "/{z}/{x}/{y}.png",
            json{{"attribution", "© OpenStreetMap contributors"}, {"maxZoom", "19"}}),
      entry("Imagery", "service", "EOX Sentinel-2 cloudless", std::string(kEox) + "/wmts/1.0.0/WMTSCapabilities.xml",
            type("wmts")),
      entry("Imagery", "service", "NASA GIBS (Web Mercator)",
            std::string(kGibs) + "/wmts/epsg3857/best/1.0.0/WMTSCapabilities.xml", type("wmts")),
      entry("Imagery", "service", "USGS Imagery",
            std::string(kUsgsBasemap) + "/arcgis/rest/services/USGSImageryOnly/MapServer", type("arcgis")),
      entry("Maps", "service", "USGS Topo", std::string(kUsgsBasemap) + "/arcgis/rest/services/USGSTopo/MapServer",
            type("arcgis")),
      entry("Maps", "service", "USGS Hydrography", std::string(kUsgsHydro) + "/arcgis/rest/services/nhd/MapServer",
            type("arcgis")),
      entry("Maps", "service", "GEBCO bathymetry", std::string(kGebco) + "/mapserv?request=getcapabilities&service=wms",
            type("wms")),
      entry("Maps", "service", "swisstopo WMTS" + swiss, std::string(kSwissWmts) + "/EPSG/3857/1.0.0/WMTSCapabilities.xml",
            type("wmts")),
      entry("Maps", "service", "swisstopo WMS" + swiss,
            std::string(kSwissWms) + "/?SERVICE=WMS&REQUEST=GetCapabilities&VERSION=1.3.0", type("wms")),
      entry("Catalogs", "stac", "Earth Search (AWS)", std::string(kEarthSearch) + "/v1", json{{"api", "true"}}),
      entry("Catalogs", "stac", "Microsoft Planetary Computer", std::string(kPlanetary) + "/api/stac/v1",
            json{{"api", "true"}}),
      entry("Sample data", "sample", "World Countries", "countries", nullptr),
      entry("Sample data", "sample", "Populated Places", "cities", nullptr),
      entry("Sample data", "sample", "Major Rivers", "rivers", nullptr),
      entry("Sample data", "sample", "Major Lakes", "lakes", nullptr),
  };
}

}  // namespace

const std::vector<std::pair<std::string, SourceEntry>>& builtin_services() {
  static const std::vector<std::pair<std::string, SourceEntry>> library = build();
  return library;
}

}  // namespace tolvane::engine::sources
