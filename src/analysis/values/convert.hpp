// Attribute values carried into a field of another type (Update writes the
// update layer's values into the input layer's fields).
#pragma once

#include "data/value.hpp"

namespace tolvane::analysis::values {

// The value as the field type holds it, or Null when it does not convert.
data::Value convert_to(const data::Value& v, data::FieldType ty);

}  // namespace tolvane::analysis::values
