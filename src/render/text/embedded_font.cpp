#include "render/text/embedded_font.hpp"

#include <cstddef>

namespace tolvane::render::text {
namespace detail {
extern const std::uint8_t kEmbeddedFont[];
extern const std::size_t kEmbeddedFontSize;
}  // namespace detail

std::span<const std::uint8_t> embedded_font() { return {detail::kEmbeddedFont, detail::kEmbeddedFontSize}; }

}  // namespace tolvane::render::text
