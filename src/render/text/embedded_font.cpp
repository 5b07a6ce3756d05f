#include "render/text/embedded_font.hpp"

#include <cstddef>

namespace tolvane::render {
namespace detail {
extern const std::uint8_t kEmbeddedFont[];
extern const std::size_t kEmbeddedFontSize;
}  // namespace detail

namespace text {
std::span<const std::uint8_t> embedded_font() { return {detail::kEmbeddedFont, detail::kEmbeddedFontSize}; }
}  // namespace text

}  // namespace tolvane::render
