#include "engine/cmd/national_map/services.hpp"

#include <array>

#include <nlohmann/json.hpp>

namespace tolvane::engine::cmd::national_map {
namespace {

using K = ServiceKind;

constexpr std::string_view kBasemap = "basemap.nationalmap.gov";
constexpr std::string_view kHydro = "hydro.nationalmap.gov";
constexpr std::string_view kElevation = "elevation.nationalmap.gov";
constexpr std::string_view kImagery = "imagery.nationalmap.gov";
constexpr std::string_view kCarto = "carto.nationalmap.gov";
constexpr std::string_view kPartnerships = "partnerships.nationalmap.gov";
constexpr std::string_view kIndex = "index.nationalmap.gov";
constexpr std::string_view kFema = "hazards.fema.gov";
constexpr std::string_view kEsri = "services.arcgisonline.com";
constexpr std::string_view kBlm = "gis.blm.gov";
constexpr std::string_view kWetlands = "fwspublicservices.wim.usgs.gov";
constexpr std::string_view kTnm = "USGS The National Map";

constexpr std::array<std::string_view, 8> kCategories = {"Basemaps",    "Hydrography", "Elevation",  "Imagery",
                                                         "Cartography", "Hazards",     "Other Data", "Indexes"};

constexpr std::array<Service, 31> kServices = {{
    {K::Cached, "", "basemap/USGSTopo", "Basemaps", "USGS Topo", kBasemap, "/arcgis/rest/services/USGSTopo/MapServer", kTnm, 16},
    {K::Cached, "", "basemap/USGSImageryOnly", "Basemaps", "USGS Imagery Only", kBasemap, "/arcgis/rest/services/USGSImageryOnly/MapServer", kTnm, 16},
    {K::Cached, "", "basemap/USGSImageryTopo", "Basemaps", "USGS Imagery Topo", kBasemap, "/arcgis/rest/services/USGSImageryTopo/MapServer", kTnm, 16},
    {K::Cached, "", "basemap/USGSShadedReliefOnly", "Basemaps", "USGS Shaded Relief", kBasemap, "/arcgis/rest/services/USGSShadedReliefOnly/MapServer", kTnm, 16},
    {K::Cached, "", "basemap/USGSHydroCached", "Basemaps", "USGS Hydro Cached", kBasemap, "/arcgis/rest/services/USGSHydroCached/MapServer", kTnm, 16},
    {K::Dynamic, "", "hydro/3DHP_all", "Hydrography", "3D Hydrography Program (3DHP)", kHydro, "/arcgis/rest/services/3DHP_all/MapServer", kTnm, 19},
    {K::Dynamic, "", "hydro/nhd", "Hydrography", "National Hydrography Dataset (NHD)", kHydro, "/arcgis/rest/services/nhd/MapServer", kTnm, 19},
    {K::Dynamic, "", "hydro/NHDPlus_HR", "Hydrography", "NHDPlus High Resolution", kHydro, "/arcgis/rest/services/NHDPlus_HR/MapServer", kTnm, 19},
    {K::Dynamic, "", "hydro/wbd", "Hydrography", "Watershed Boundary Dataset (WBD)", kHydro, "/arcgis/rest/services/wbd/MapServer", kTnm, 19},
    {K::Image, R"({"rasterFunction":"Hillshade Gray"})", "elevation/3DEPElevation", "Elevation", "3DEP Elevation (Hillshade)", kElevation, "/arcgis/rest/services/3DEPElevation/ImageServer", kTnm, 19},
    {K::Image, "", "imagery/USGSNAIPPlus", "Imagery", "NAIP Plus Imagery", kImagery, "/arcgis/rest/services/USGSNAIPPlus/ImageServer", kTnm, 19},
    {K::Image, R"({"rasterFunction":"FalseColorComposite"})", "imagery/USGSNAIPImagery", "Imagery", "NAIP False Color Imagery", kImagery, "/arcgis/rest/services/USGSNAIPImagery/ImageServer", kTnm, 19},
    {K::Image, R"({"rasterFunction":"NDVI_Color"})", "imagery/USGSNAIPImagery-NDVI", "Imagery", "NAIP NDVI", kImagery, "/arcgis/rest/services/USGSNAIPImagery/ImageServer", kTnm, 19},
    {K::Dynamic, "", "carto/contours", "Cartography", "Elevation Contours", kCarto, "/arcgis/rest/services/contours/MapServer", kTnm, 19},
    {K::Dynamic, "", "partnerships/USGSTrails", "Cartography", "USGS Trails", kPartnerships, "/arcgis/rest/services/USGSTrails/MapServer", kTnm, 19},
    {K::Dynamic, "", "carto/geonames", "Cartography", "Geographic Names (GNIS)", kCarto, "/arcgis/rest/services/geonames/MapServer", kTnm, 19},
    {K::Dynamic, "", "carto/govunits", "Cartography", "Governmental Unit Boundaries", kCarto, "/arcgis/rest/services/govunits/MapServer", kTnm, 19},
    {K::Dynamic, "", "carto/map_indices", "Cartography", "Map Indices", kCarto, "/arcgis/rest/services/map_indices/MapServer", kTnm, 19},
    {K::Dynamic, "", "carto/selectable_polygons", "Cartography", "Selectable Polygons", kCarto, "/arcgis/rest/services/selectable_polygons/MapServer", kTnm, 19},
    {K::Dynamic, "", "carto/structures", "Cartography", "Structures", kCarto, "/arcgis/rest/services/structures/MapServer", kTnm, 19},
    {K::Dynamic, "", "carto/transportation", "Cartography", "Transportation", kCarto, "/arcgis/rest/services/transportation/MapServer", kTnm, 19},
    {K::Dynamic, "", "fema/NFHL", "Hazards", "FEMA National Flood Hazard Layer", kFema, "/arcgis/rest/services/public/NFHL/MapServer", "FEMA", 19},
    {K::Cached, "", "esri/USA_Topo_Maps", "Other Data", "Scanned USA Topo Maps", kEsri, "/arcgis/rest/services/USA_Topo_Maps/MapServer", "USGS, Esri", 15},
    {K::Dynamic, "", "blm/PLSS", "Other Data", "BLM Public Land Survey System (PLSS)", kBlm, "/arcgis/rest/services/Cadastral/BLM_Natl_PLSS_CadNSDI/MapServer", "BLM", 19},
    {K::Dynamic, "", "fws/Wetlands", "Other Data", "FWS National Wetlands Inventory", kWetlands, "/wetlandsmapservice/rest/services/Wetlands/MapServer", "USFWS", 19},
    {K::Dynamic, "", "index/3DEPElevationIndex", "Indexes", "3DEP Elevation Index", kIndex, "/arcgis/rest/services/3DEPElevationIndex/MapServer", kTnm, 19},
    {K::Dynamic, "", "index/NHDPlus_HR_Index", "Indexes", "NHDPlus HR Index", kIndex, "/arcgis/rest/services/NHDPlus_HR_Index/MapServer", kTnm, 19},
    {K::Dynamic, "", "index/USGS_Seamless1m_Index", "Indexes", "Seamless 1m DEM Index", kIndex, "/arcgis/rest/services/USGS_Seamless1m_Index/MapServer", kTnm, 19},
    {K::Dynamic, "", "index/USGSNAIPImageryIndex", "Indexes", "NAIP Imagery Index", kIndex, "/arcgis/rest/services/USGSNAIPImageryIndex/MapServer", kTnm, 19},
    {K::Dynamic, "", "index/USTopoAvailability", "Indexes", "US Topo Availability", kIndex, "/arcgis/rest/services/USTopoAvailability/MapServer", kTnm, 19},
    {K::Dynamic, "", "partnerships/3DEPDataAcquisition_1KMGrid", "Indexes", "3DEP Acquisition Grid (1 km)", kPartnerships, "/arcgis/rest/services/3DEPDataAcquisition_1KMGrid/MapServer", kTnm, 19},
}};

constexpr std::array kSpecs = {
    CommandSpec{"nationalMap.services", "List The National Map Services", "Home › Add › Web Data › United States", "",
                "{}", nullptr, &services, false},
};

// Letters, digits and "-._~" kept; every other byte as %XX.
std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

std::span<const Service> services_table() { return kServices; }
std::span<const std::string_view> categories() { return kCategories; }

std::string service_url(const Service& s) {
  std::string out = "https://";
  out += s.host;
  out += s.path;
  return out;
}

std::string tile_template(const Service& s) {
  std::string out = service_url(s);
  switch (s.kind) {
    case K::Cached: out += "/tile/{z}/{y}/{x}"; break;
    case K::Dynamic:
      out += "/export?bbox={bbox-epsg-3857}&bboxSR=3857&imageSR=3857&size=256,256&format=png32&transparent=true&f=image";
      break;
    case K::Image:
      out += "/exportImage?bbox={bbox-epsg-3857}&bboxSR=3857&imageSR=3857&size=256,256&format=png";
      if (!s.rendering_rule.empty()) out += "&renderingRule=" + percent_encode(s.rendering_rule);
      out += "&f=image";
      break;
  }
  return out;
}

nlohmann::json service_json(const Service& s) {
  return nlohmann::json{{"id", s.id},
                        {"title", s.title},
                        {"category", s.category},
                        {"url", service_url(s)},
                        {"tiles", tile_template(s)}};
}

std::span<const CommandSpec> specs() { return kSpecs; }

CommandResult services(Session&, const nlohmann::json&) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& s : kServices) list.push_back(service_json(s));
  nlohmann::json cats = nlohmann::json::array();
  for (auto c : kCategories) cats.push_back(c);
  return nlohmann::json{{"count", kServices.size()}, {"categories", std::move(cats)}, {"services", std::move(list)}};
}

}  // namespace tolvane::engine::cmd::national_map
