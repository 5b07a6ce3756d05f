// Reading notes of many rasters told in few notices: notes equal but for
// their whole numbers are grouped, the layers counted and the numbers given
// as ranges.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tolvane::engine {
class Session;
}

namespace tolvane::engine::cmd::raster {

// (layer name, note) pairs in order; each notice is sanitised and posted plain.
void report_grouped_notes(Session& s, std::vector<std::pair<std::string, std::string>> notes);
// The reading notes of the active project's loaded raster layers.
void post_raster_notes(Session& s);

}  // namespace tolvane::engine::cmd::raster
