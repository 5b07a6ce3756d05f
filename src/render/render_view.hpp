// One view of a map made into a finished picture: the settled render, the
// labels the render placed, the scale bar and the attribution line, then PNG
// bytes or a PDF or SVG document of the vector recording. Nothing of the map
// is changed by a failure; a result is a whole file's bytes or a plain text.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "render/canvas.hpp"
#include "render/map/frame.hpp"
#include "render/map/view.hpp"

namespace tolvane::map {
struct Map;
}

namespace tolvane::render {

// The render of a view, repeated while web tiles are still arriving; with no
// tile sources in the map it renders once.
std::expected<RenderedFrame, std::string> render_map_settled(map::Map& map, const RenderView& view,
                                                             bool keep_recording);

// render_map_settled plus the labels, the scale bar and the attribution line.
std::expected<RenderedFrame, std::string> render_view(map::Map& map, const RenderView& view,
                                                      bool keep_recording);

// The data sources' credits on one line in the bottom right corner.
void draw_attribution(Canvas& canvas, const std::vector<std::string>& texts, float pixel_ratio);

enum class PictureFormat : uint8_t { Png, Pdf, Svg };
// By the path's extension (ASCII case-insensitive): .pdf, .svg, else PNG.
PictureFormat picture_format_for(std::string_view path);

std::expected<std::vector<uint8_t>, std::string> render_map_png(map::Map& map, const RenderView& view);
// `messages`, when given, receives what tile layers could not draw.
std::expected<std::vector<uint8_t>, std::string> render_map_picture(map::Map& map, const RenderView& view,
                                                                    PictureFormat format,
                                                                    std::vector<std::string>* messages = nullptr);

}  // namespace tolvane::render
