// Moving a dataset's coordinates between systems on a copy: forward into an
// export's target system, and Define Projection (the native numbers rebuilt
// through the old system and read again in the new one).
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "data/crs/crs.hpp"
#include "data/crs/projection.hpp"
#include "data/dataset.hpp"

namespace tolvane::data::io {

std::expected<void, std::string> reproject_features(std::vector<Feature>& features, const crs::Projection& projection,
                                                    const Crs& target);
std::expected<Dataset, std::string> project_dataset(const Dataset& dataset, const Crs& target);
std::expected<Dataset, std::string> define_projection(const Dataset& dataset, const Crs& new_crs);

}  // namespace tolvane::data::io
