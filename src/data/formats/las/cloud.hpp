// A LAS or LAZ cloud as one point layer: an evenly spread sample of at most
// 2,000,000 points (or every point, for a whole read), with height,
// intensity, class, return number and colour as fields.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "data/crs/crs.hpp"
#include "data/error.hpp"
#include "data/formats/las/header.hpp"
#include "data/io/imported_layer.hpp"

namespace tolvane::data::las {

inline constexpr uint64_t kSampleSize = 2'000'000;
inline constexpr uint64_t kLazCap = 400'000'000;

struct CloudRead {
  io::ImportedLayer layer;
  uint64_t point_count = 0;
};

std::expected<CloudRead, DataError> read_cloud(const ReadAt& read, std::string_view name, std::optional<Crs> crs,
                                               bool sampling);
std::expected<CloudRead, DataError> read_cloud_bytes(std::string_view bytes, std::string_view name,
                                                     std::optional<Crs> crs, bool sampling);
std::expected<CloudRead, DataError> read_cloud_file(const std::filesystem::path& path, std::string_view name,
                                                    std::optional<Crs> crs, bool sampling);
std::expected<io::ImportedLayer, DataError> read_whole_bytes(std::string_view bytes, std::string_view name,
                                                             std::optional<Crs> crs);
std::expected<io::ImportedLayer, DataError> read_whole_file(const std::filesystem::path& path, std::string_view name,
                                                            std::optional<Crs> crs);

bool is_las_path(std::string_view name);

}  // namespace tolvane::data::las
