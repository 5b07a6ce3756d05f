// layer.classStyle: the colour, outline and legend label of one class of a
// Unique Values or Graduated Colors renderer.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "data/text.hpp"
#include "engine/cmd/layer/class_params.hpp"
#include "engine/session.hpp"
#include "map/symbology/colour.hpp"

namespace tolvane::engine::cmd::layer {

using nlohmann::json;

namespace {

// "#RRGGBB" keeps a polygon class's translucency; the digits are counted
// after blanks and leading '#'s are taken off.
bool six_digits(std::string_view text) {
  auto t = data::text::trim(text);
  while (!t.empty() && t.front() == '#') t.remove_prefix(1);
  return t.size() == 6;
}

std::string lower_hex(map::Rgba c) { return data::text::ascii_lower(map::color::to_hex(c)); }

}  // namespace

CommandResult class_style(Session& s, const json& params) {
  auto selector = class_selector(params);
  if (!selector) return std::unexpected(selector.error());
  if (!*selector)
    return std::unexpected(
        std::string("name one class: value (Unique Values), index (Graduated Colors) or other: true"));
  map::ClassEdit edit;
  if (auto it = params.find("label"); it != params.end()) {
    if (!it->is_string())
      return std::unexpected(std::string("label must be a text (an empty one goes back to the value or range)"));
    edit.label = it->get<std::string>();
  }
  for (const char* key : {"color", "outline"})
    if (auto it = params.find(key); it != params.end() && !it->is_string())
      return std::unexpected(fmt::format("{} must be #RRGGBB or #RRGGBBAA", key));
  if (auto it = params.find("color"); it != params.end()) {
    const std::string& text = it->get_ref<const std::string&>();
    edit.color_without_alpha = six_digits(text);
    edit.color = map::color::parse_hex(text);
    if (!edit.color) return std::unexpected(std::string("color must be #RRGGBB or #RRGGBBAA"));
  }
  if (auto it = params.find("outline"); it != params.end()) {
    edit.outline = map::color::parse_hex(it->get_ref<const std::string&>());
    if (!edit.outline) return std::unexpected(std::string("outline must be #RRGGBB or #RRGGBBAA"));
  }
  if (!edit.label && !edit.color && !edit.outline)
    return std::unexpected(std::string("nothing to change: give a color, an outline or a label"));

  auto id = s.resolve_layer(params);
  if (!id) return std::unexpected(id.error());
  Layer* l = s.active_map_mut().layer_by_id(*id);
  if (!l) return std::unexpected(std::string("no such layer"));
  auto row = l->renderer.style_class(**selector, edit, l->dataset.geometry_type);
  if (!row) return std::unexpected(row.error());
  return json{{"label", row->label},
              {"color", lower_hex(row->symbol.fill)},
              {"outline", lower_hex(row->symbol.stroke)}};
}

}  // namespace tolvane::engine::cmd::layer
