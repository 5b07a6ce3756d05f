// Bringing derived state in line after a project-changing command, by
// comparing the project with the snapshot taken before it (maps matched by
// their place in the list, layers by id): edits of layers read in place are
// refused, new rows of a database-edited layer get ids the table never used,
// time filters follow changed data, and the snapshot lets go of the features
// in-place layers read for their view.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "map/map.hpp"

namespace tolvane::engine::reconcile {

// The name of the first layer read in place whose features or fields the
// command changed; none when there is none.
std::optional<std::string> edited_in_place_layer(const std::vector<map::Map>& before,
                                                 const std::vector<map::Map>& after);
void assign_new_row_ids(const std::vector<map::Map>& before, std::vector<map::Map>& after);
void refresh_time_filters(const std::vector<map::Map>& before, std::vector<map::Map>& after);
// In-place layers of the snapshot keep no features: an undo reads them again.
void strip_snapshot(std::vector<map::Map>& snapshot);

}  // namespace tolvane::engine::reconcile
