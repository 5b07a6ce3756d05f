// ASCII DXF drawings into at most three layers (points, lines, polygons):
// entities of model space and of the blocks that INSERTs place, with their
// layer, colour, linetype, text and block as fields. A drawing never says its
// coordinate system; with a "crs" the coordinates become longitude/latitude.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/crs/crs.hpp"
#include "data/error.hpp"
#include "data/io/imported_layer.hpp"

namespace tolvane::data::dxf {

struct DxfOptions {
  std::optional<Crs> crs;
  std::optional<std::string> layer;
  bool paper_space = false;
};

std::expected<std::vector<io::ImportedLayer>, DataError> read_dxf(std::string_view name, std::string_view bytes,
                                                                  const DxfOptions& options = {});
// The drawing's own layer names, sorted ignoring ASCII case.
std::expected<std::vector<std::string>, DataError> layer_names(std::string_view name, std::string_view bytes);

}  // namespace tolvane::data::dxf
