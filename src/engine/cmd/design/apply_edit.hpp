// The one step every feature edit ends with: the layer's data design applied to
// the rows the edit added or changed (subtype defaults, the new-feature
// elevation, calculation rules, domains, contingent values and constraints),
// then the layer's edit archive and the session's edit counts. A refusal is the
// calling command's error; the session puts the project back.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "data/dataset.hpp"

namespace tolvane::engine {
class Session;
}

namespace tolvane::engine::cmd::design {

// One touched feature: added (after, no before), changed (after and before)
// or deleted (before, no after). `after` is the row as the layer now stands.
struct FeatureEdit {
  std::optional<uint64_t> after;
  std::optional<data::Feature> before;
};

// `fill`: rows the edit adds get new-feature values (subtype defaults and the
// map's edit elevation).
std::expected<void, std::string> apply_edit(Session& s, uint32_t layer_id, std::vector<FeatureEdit> edits,
                                            bool fill);

// A value as a field of the given type holds it: Null stays Null; a text is
// read for the type; any other value is read from its display text.
data::Value convert_value(const data::Value& v, data::FieldType ty);

}  // namespace tolvane::engine::cmd::design
