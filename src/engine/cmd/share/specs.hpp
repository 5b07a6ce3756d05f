// The sharing and export module: the map as a picture (PNG, PDF or SVG by the
// path's extension), written whole through a temporary sibling so that a
// failed export never leaves a partial file; layers and standalone tables as
// vector files by the path's extension.
#pragma once

#include <optional>
#include <string>
#include <span>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "data/crs/crs.hpp"
#include "data/dataset.hpp"
#include "engine/command_spec.hpp"
#include "geom/extent.hpp"
#include "render/map/view.hpp"
#include "render/render_view.hpp"

namespace tolvane::engine::cmd::share {

std::span<const CommandSpec> specs();

// The view an export draws: the viewport or the given size (16..8000 view
// pixels), the map's view widened so that the viewport's contents stay in
// the picture, and a pixel ratio of dpi / 96 within 0.5..6.
render::RenderView export_view(const Session& s, std::optional<double> width, std::optional<double> height,
                               std::optional<double> dpi);

// The active map (made when the project has none) drawn in the given format.
std::expected<std::vector<uint8_t>, std::string> render_active_map(Session& s, std::optional<double> width,
                                                                   std::optional<double> height,
                                                                   std::optional<double> dpi,
                                                                   render::PictureFormat format);

CommandResult export_map(Session& s, const nlohmann::json& params);
// A layer (the active one unless "layer" names another) or a standalone table to a vector file.
CommandResult export_layer(Session& s, const nlohmann::json& params);
CommandResult export_table(Session& s, const nlohmann::json& params);

// What an exported dataset loses: heights, a datum shift, lon/lat positions.
std::vector<std::string> geometry_loss_notes(const data::Dataset& d, const geom::Extent& box, const std::string& path,
                                             const data::Crs& written);

}  // namespace tolvane::engine::cmd::share
