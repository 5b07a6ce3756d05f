// The rendering library's error: a display text in the system's own words
// ("out of memory for a 100000x100000 pixmap"). Drawing itself never fails;
// only allocation, encoding and document writing report errors.
#pragma once

#include <string>

namespace tolvane::render {

struct RenderError {
  std::string message;
  const std::string& text() const { return message; }
};

}  // namespace tolvane::render
