// The pieces of the label commands other label commands share: naming a label
// class by "class", the background box edit and the text-symbol changes of
// labels.style, each read in full before any layer is touched.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "engine/command_spec.hpp"
#include "map/symbology/labels.hpp"

namespace tolvane::engine::cmd::labels {

// The class "class" names: none for the Default class (absent or null),
// else the index into the further classes.
std::expected<std::optional<size_t>, std::string> class_index_param(const map::Labeling& labeling,
                                                                    const nlohmann::json& params);

struct BackgroundEdit {
  enum class Kind : uint8_t { Remove, Default, Patch };
  Kind kind = Kind::Remove;
  // Patch parts; an outer none keeps the box's own value.
  std::optional<std::optional<map::Rgba>> fill, stroke;
  std::optional<float> stroke_width, radius;
  std::optional<std::array<float, 2>> padding;
};

// White fill, a thin dark outline.
map::LabelBackground default_background();
std::expected<BackgroundEdit, std::string> parse_background(const nlohmann::json& value);
std::optional<map::LabelBackground> apply_background(const BackgroundEdit& edit,
                                                     const std::optional<map::LabelBackground>& current);

// Each change: an outer none leaves the class's value as it is.
struct TextSymbolChanges {
  std::optional<float> size;
  std::optional<map::Rgba> color;
  std::optional<bool> halo, bold, italic;
  std::optional<std::optional<std::string>> font;
  std::optional<std::optional<map::Rgba>> halo_color;
  std::optional<std::optional<float>> halo_width;
  std::optional<float> spacing;
  std::optional<BackgroundEdit> background;
  std::optional<std::optional<std::string>> wrap_char;
  std::optional<uint32_t> wrap_length;
  std::optional<map::TextAlign> line_align;
};

std::expected<TextSymbolChanges, std::string> parse_text_symbol(const nlohmann::json& params);
CommandResult apply_label_field(Session& s, const nlohmann::json& params, const std::string& field);
CommandResult apply_text_symbol(Session& s, const nlohmann::json& params, const TextSymbolChanges& changes);

}  // namespace tolvane::engine::cmd::labels
