// GML 2 and 3 simple-feature documents (WFS answers, files other GIS
// programs write): one layer per feature type, simple properties as typed
// fields, the first geometry of each feature, and one coordinate system for
// the whole document from its srsName attributes, converted to
// longitude/latitude.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "data/io/imported_layer.hpp"

namespace tolvane::data::gml {

std::expected<std::vector<io::ImportedLayer>, std::string> read_gml(std::string_view name, std::string_view bytes);

// Integer, Double or Text from the trimmed non-empty values, in order.
FieldType infer_field_type(const std::vector<std::string_view>& values);

}  // namespace tolvane::data::gml
