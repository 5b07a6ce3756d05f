// SVG elements from a recording's items, in item order. Shared definitions
// (gradients, clip paths, glyph outlines) go to a separate buffer that the
// document writer puts into one <defs> element; each glyph outline is
// defined once per document and used by reference, with the run's characters
// as an accessible label. Pictures are embedded as PNG data addresses.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "render/error.hpp"
#include "render/recording.hpp"

namespace tolvane::render::svg {

struct SvgContext {
  std::string defs;
  std::map<std::pair<const text::Face*, std::uint16_t>, std::optional<std::string>> glyphs;
  std::vector<text::FaceRef> faces;  // keeps the identities in the glyph map alive
  unsigned next_id = 0;
};

std::expected<void, RenderError> write_items(std::string& body, SvgContext& ctx, const std::vector<RecordedItem>& items);

// fmt(x, d): d decimals, trailing zeros and point removed, never "-0", non-finite as "0".
std::string fmt_num(double x, int decimals);
std::string xml_escape(std::string_view text);

}  // namespace tolvane::render::svg
