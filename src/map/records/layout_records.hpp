// Print layouts as the project file and layout files store them: the layout,
// its elements with their kinds, the map series, the guides and a map frame's
// grid. Readers keep values as written; Layout::normalize brings them into
// their limits afterwards.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "map/layout.hpp"
#include "map/records/json_io.hpp"

namespace tolvane::map::records {

void write_grid(const Grid& g, std::string& out);
Grid read_grid(Reader& r);
void write_element_kind(const ElementKind& k, std::string& out);
ElementKind read_element_kind(Reader& r);
void write_element(const Element& e, std::string& out);
Element read_element(Reader& r);
void write_map_series(const MapSeries& s, std::string& out);
MapSeries read_map_series(Reader& r);
void write_layout(const Layout& l, std::string& out);
Layout read_layout(Reader& r);

// One layout as the whole text of a layout file.
std::string layout_text(const Layout& l);
std::expected<Layout, std::string> layout_from_text(std::string_view text);

}  // namespace tolvane::map::records
