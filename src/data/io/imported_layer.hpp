// What every vector reader hands back for one layer (dataset, notes for the
// user in the order they arose, count of features left out) and the error of
// a read. Notes never hold errors: a read that fails returns its error instead.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "data/dataset.hpp"
#include "data/error.hpp"

namespace tolvane::data::io {

// A KML style a layer's features name in their "style" field. Colours are
// KML's aabbggrr numbers.
struct KmlStyle {
  std::string id;
  std::optional<uint32_t> line_color;
  std::optional<float> line_width;
  std::optional<uint32_t> poly_color;
  bool fill = true;
  bool outline = true;
  std::optional<uint32_t> icon_color;
  std::optional<float> icon_scale;
};

struct ImportedLayer {
  Dataset dataset;
  std::vector<std::string> notes;
  uint64_t skipped = 0;
  std::vector<KmlStyle> styles;  // KML layers only
  // How many of the leading notes are about this layer alone; the rest of a
  // first layer's notes speak for its whole file or archive member.
  uint8_t own_notes = 0;
};

}  // namespace tolvane::data::io
