// Label text, size, colour and angle read from expressions, compiled once per
// label class and drawing pass. Nothing fails: an expression that does not
// parse is dropped and an unreadable result leaves the class's own setting.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "map/symbology/labels.hpp"
#include "map/symbology/rgba.hpp"

namespace tolvane::data {
class Dataset;
}
namespace tolvane::data::query {
struct Expression;
}

namespace tolvane::map {

struct CompiledLabelBy {
  std::optional<double> scale;
  std::shared_ptr<const data::query::Expression> text, size, color, angle;
};

// The label text of one feature.
struct LabelText {
  enum class Kind : uint8_t { NoExpression, NoLabel, Text };
  Kind kind = Kind::NoExpression;
  std::string text;
  bool cut = false;  // longer than 1000 characters and cut
};

namespace label_by {

std::optional<CompiledLabelBy> compile(const LabelBy& by, const data::Dataset& table, bool scale_known,
                                       double scale);
LabelText label_text(const CompiledLabelBy& c, const data::Dataset& table, size_t feature);
// The same without the cut flag: none for "no label" and "no expression".
std::optional<std::string> text_for(const CompiledLabelBy& c, const data::Dataset& table, size_t feature);
std::optional<float> size_for(const CompiledLabelBy& c, const data::Dataset& table, size_t feature);
std::optional<Rgba> color_for(const CompiledLabelBy& c, const data::Dataset& table, size_t feature);
std::optional<float> angle_for(const CompiledLabelBy& c, const data::Dataset& table, size_t feature);

}  // namespace label_by
}  // namespace tolvane::map
