// PDF content streams of vector pages: the recording's items replayed in
// order, in the recording's pixel space under one page matrix. Repeated
// graphics state is not rewritten: GraphicsStateCache always says what the
// stream has in effect, saved and restored around every q ... Q.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "render/pdf/graphics_states.hpp"
#include "render/pdf/writer.hpp"
#include "render/recording.hpp"

namespace tolvane::render::pdf {

class GlyphFontRegistry;

struct PdfContent {
  PdfWriter& writer;
  GlyphFontRegistry& fonts_registry;
  std::uint32_t resources = 0;
  std::vector<std::uint32_t> fonts;
  GraphicsStateTable ext_gstates;
  std::vector<std::uint32_t> xobjects;
  std::vector<std::string> shadings;

  std::size_t intern_ext_gstate(const std::string& dict);
};

struct GraphicsStateCache {
  std::optional<std::size_t> ext_gstate;
  std::optional<std::array<std::uint16_t, 3>> fill, stroke;
  std::optional<float> line_width, miter_limit;
  std::optional<LineCap> cap;
  std::optional<LineJoin> join;
};

// Returns the object numbers of the content stream and of the resources dictionary.
std::pair<std::uint32_t, std::uint32_t> write_page_content(PdfWriter& writer, GlyphFontRegistry& fonts,
                                                           float drawing_width, float drawing_height,
                                                           double page_width_pt, double page_height_pt,
                                                           const std::vector<RecordedItem>& items);
void write_content_stream(PdfContent& content, std::string& out, GraphicsStateCache& cache,
                          const std::vector<RecordedItem>& items);

void set_alpha(PdfContent& content, std::string& out, GraphicsStateCache& cache, float alpha);
void set_colour(std::string& out, std::optional<std::array<std::uint16_t, 3>>& slot, const ColorF& colour,
                const char* op);
void set_stroke_style(std::string& out, GraphicsStateCache& cache, const StrokeStyle& style);
void write_matrix(std::string& out, const Affine& m);
void write_path(std::string& out, const Path& path);

}  // namespace tolvane::render::pdf
