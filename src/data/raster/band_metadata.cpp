#include "data/raster/band_metadata.hpp"

#include <fmt/format.h>

#include "data/formats/auxxml/items.hpp"
#include "data/text.hpp"

namespace tolvane::data::raster {

std::optional<std::string> band_description(const RasterData& r, size_t index) {
  if (index >= r.bands.size()) return std::nullopt;
  const std::string& n = r.bands[index].name;
  if (text::trim(n).empty() || n == fmt::format("Band {}", index + 1)) return std::nullopt;
  return n;
}

std::optional<std::string> band_metadata_text(const RasterData& r, const std::vector<size_t>& indices) {
  std::vector<std::optional<std::string>> descriptions;
  for (size_t i : indices) descriptions.push_back(band_description(r, i));
  std::vector<std::string> classes;
  if (!indices.empty() && indices[0] < r.bands.size()) classes = r.bands[indices[0]].categories;
  return gdal_metadata_build(descriptions, classes);
}

std::optional<std::string> gdal_metadata_build(const std::vector<std::optional<std::string>>& descriptions,
                                               const std::vector<std::string>& class_names) {
  std::string items;
  for (size_t i = 0; i < descriptions.size(); ++i) {
    if (!descriptions[i] || text::trim(*descriptions[i]).empty()) continue;
    auxxml::write_item_text(items, fmt::format("<Item name=\"DESCRIPTION\" sample=\"{}\" role=\"description\">", i),
                            text::trim(*descriptions[i]));
  }
  for (size_t i = 0; i < class_names.size(); ++i) {
    if (text::trim(class_names[i]).empty()) continue;
    auxxml::write_item_text(items, fmt::format("<Item name=\"CLASS_{}\">", i), text::trim(class_names[i]));
  }
  if (items.empty()) return std::nullopt;
  return "<GDALMetadata>" + items + "</GDALMetadata>";
}

}  // namespace tolvane::data::raster
