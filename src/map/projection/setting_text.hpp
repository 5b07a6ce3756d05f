// A projection setting from the text a user types: the words for Web Mercator
// and the globe, codes that stand for Web Mercator, presets with parameters,
// coordinate-system codes and local views. Anything else must build a working
// projection, else its reader's message is the error.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "map/view_records.hpp"

namespace tolvane::map {

std::expected<ProjectionSetting, std::string> parse_projection_setting(std::string_view text);
// The name of the preset or coordinate system a setting describes; the text
// itself when it describes none.
std::string projection_label(const ProjectionSetting& p);

}  // namespace tolvane::map
