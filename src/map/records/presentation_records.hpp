// Presentations as the project file and presentation files store them.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "map/presentation.hpp"
#include "map/records/json_io.hpp"

namespace tolvane::map::records {

void write_presentation(const Presentation& p, std::string& out);
Presentation read_presentation(Reader& r);
std::string presentation_text(const Presentation& p);
std::expected<Presentation, std::string> presentation_from_text(std::string_view text);

}  // namespace tolvane::map::records
