#include "engine/cmd/layer/adding_support.hpp"

#include "data/io/import.hpp"

namespace tolvane::engine::cmd::layer {

std::optional<std::string> non_tiff_extension(std::optional<std::string> extension) {
  if (extension && (*extension == "tif" || *extension == "tiff" || *extension == "geotiff")) return std::nullopt;
  return extension;
}

size_t bands_left_out(const std::expected<size_t, data::DataError>& kept, size_t band_count) {
  if (!kept || *kept >= band_count) return 0;
  return band_count - *kept;
}

}  // namespace tolvane::engine::cmd::layer

namespace tolvane::engine::cmd::info {

std::optional<std::string> crs_for_zip_or_cityjson(std::optional<std::string> crs, bool zip_path,
                                                   std::string_view path, std::string_view leading_text) {
  if (!crs) return std::nullopt;
  if (zip_path || data::io::is_cityjson(path, leading_text)) return crs;
  return std::nullopt;
}

}  // namespace tolvane::engine::cmd::info
