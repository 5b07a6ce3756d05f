// NASA's Common Metadata Repository (CMR) search as the Earthdata commands use
// it: the collection and granule search addresses, the answer's entries, the
// collection and granule records with their JSON forms and footprints, and the
// link to a granule's Earthdata Search page. Nothing here fetches; readers
// skip entries they can't use and bound every list they walk.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tolvane::tiles::earthdata {

struct Granule {
  std::optional<double> size_mb;
  std::optional<double> cloud_cover;
  std::string id, title, collection, start, end;
  std::vector<std::string> data, browse;
  std::optional<nlohmann::json> footprint;  // a GeoJSON geometry
};

struct Collection {
  std::string id, short_name, version, title, data_center, start, end, summary;
  bool cloud_hosted = false;
};

using Area = std::array<double, 4>;  // west, south, east, north

std::string text_at(const nlohmann::json& entry, std::string_view key);
std::optional<double> number_at(const nlohmann::json& entry, std::string_view key);
bool is_data_file(std::string_view address);
bool is_geotiff_address(std::string_view address);

std::optional<std::vector<std::pair<double, double>>> parse_points(std::string_view text);
std::optional<std::array<double, 4>> parse_box(std::string_view text);  // south, west, north, east
std::optional<nlohmann::json> polygon_rings(const nlohmann::json& value);
std::optional<nlohmann::json> entry_geometry(const nlohmann::json& entry);

std::optional<Granule> read_granule(const nlohmann::json& entry);
std::optional<Collection> read_collection(const nlohmann::json& entry);
nlohmann::json granule_json(const Granule& g);
nlohmann::json collection_json(const Collection& c);
std::string search_page_link(const Granule& g);
std::expected<Area, std::string> parse_area(Area area);

std::string collection_query(std::string_view keyword, std::optional<std::string_view> short_name, bool cloud_hosted,
                             uint64_t page_size, uint64_t page_number);
std::expected<std::string, std::string> granule_query(std::string_view concept_id, std::optional<Area> area,
                                                      std::optional<std::string_view> start,
                                                      std::optional<std::string_view> end, uint64_t page_size,
                                                      uint64_t page_number);
std::expected<std::vector<nlohmann::json>, std::string> cmr_entries(std::string_view answer);
std::expected<std::vector<Collection>, std::string> parse_collections(std::string_view answer);
std::expected<std::vector<Granule>, std::string> parse_granules(std::string_view answer);
std::optional<Collection> pick_collection(const std::vector<Collection>& records, std::string_view short_name);
std::optional<nlohmann::json> granule_feature(const Granule& g);
nlohmann::json granule_footprints(const std::vector<Granule>& granules);

// Letters, digits and "-._~" kept, every other byte "%XX" (the slash too).
std::string uri_encode(std::string_view text);

}  // namespace tolvane::tiles::earthdata
