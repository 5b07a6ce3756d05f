// Text made safe for XML content and attribute values: control characters
// XML can't hold are removed, then & < > " are escaped.
#pragma once

#include <string>
#include <string_view>

namespace tolvane::data::xml {

std::string escape_text(std::string_view text);

}  // namespace tolvane::data::xml
