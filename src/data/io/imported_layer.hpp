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

struct ImportedLayer {
  Dataset dataset;
  std::vector<std::string> notes;
  uint64_t skipped = 0;
};

}  // namespace tolvane::data::io
