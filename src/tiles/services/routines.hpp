// Small routines of the web-service and open-data readers: tag-filter
// pieces of an Overpass query, principal-component scores of an embedding
// block stretched to bytes, the locations of a route request, Overture
// release names and UTM zone labels.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane::tiles {

namespace overpass {
// The trimmed, non-empty pieces of `text` cut at any of the three separators.
std::vector<std::string_view> filter_pieces(std::string_view text, std::array<char32_t, 3> separators);
}  // namespace overpass

namespace embeddings {
struct Block {
  std::span<const float> values;  // pixel after pixel, each pixel's bands together
  size_t bands = 0;
  std::vector<double> means;
  size_t pixels() const { return bands == 0 ? 0 : values.size() / bands; }
};
double pixel_score(const Block& block, size_t pixel, const std::vector<double>& component);
std::vector<std::vector<double>> component_scores(const std::vector<std::vector<double>>& components, const Block& block);
std::vector<std::vector<uint8_t>> stretch_to_bytes(const std::vector<std::vector<double>>& scores);
std::optional<std::string> utm_zone_label(std::optional<std::string> label, std::string_view code);
}  // namespace embeddings

namespace routing {
nlohmann::json location_objects(const std::vector<std::pair<double, double>>& points);  // (lon, lat)
}  // namespace routing

namespace overture {
std::expected<std::string, std::string> check_release(std::string_view candidate);
std::optional<std::string> accept_release(std::string candidate);
}  // namespace overture

}  // namespace tolvane::tiles
