#include "map/symbology/symbol.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "map/symbology/font_names.hpp"
#include "map/symbology/json_strict.hpp"
#include "data/utf8.hpp"

namespace tolvane::map {
namespace {

constexpr std::string_view kNames[] = {"Circle", "Square", "Triangle", "Diamond", "Star", "Char"};

std::expected<Glyph, std::string> read_glyph(const nlohmann::json& j) {
  const nlohmann::json* ch = nullptr;
  const nlohmann::json* font = nullptr;
  if (j.is_object()) {
    if (auto it = j.find("ch"); it != j.end()) ch = &*it;
    if (auto it = j.find("font"); it != j.end()) font = &*it;
    if (!ch) return std::unexpected(std::string("missing field `ch`"));
  } else if (j.is_array()) {
    if (j.empty() || j.size() > 2)
      return std::unexpected(fmt::format("invalid length {}, expected struct Glyph", j.size()));
    ch = &j[0];
    if (j.size() == 2) font = &j[1];
  } else {
    return std::unexpected(json_strict::invalid_type(j, "struct Glyph"));
  }
  if (!ch->is_string()) return std::unexpected(json_strict::invalid_type(*ch, "a character"));
  const auto& s = ch->get_ref<const std::string&>();
  if (s.empty() || data::utf8::seq_len(s, 0) != s.size())
    return std::unexpected(json_strict::invalid_type(*ch, "a character"));
  auto f = Glyph::read_font(font);
  if (!f) return std::unexpected(f.error());
  return Glyph{s, *f};
}

}  // namespace

std::expected<std::string_view, std::string> Glyph::read_font(const nlohmann::json* j) {
  if (!j || j->is_null()) return std::string_view{};
  if (!j->is_string()) return std::unexpected(json_strict::invalid_type(*j, "a string"));
  return symbology::intern_font_name(j->get_ref<const std::string&>());
}

std::expected<MarkerShape::Kind, std::string> MarkerShape::from_name(std::string_view name) {
  for (size_t i = 0; i < std::size(kNames); ++i)
    if (kNames[i] == name) return static_cast<Kind>(i);
  return std::unexpected(fmt::format(
      "unknown variant `{}`, expected one of `Circle`, `Square`, `Triangle`, `Diamond`, `Star`, `Char`",
      name));
}

std::expected<MarkerShape, std::string> MarkerShape::read_variant(const nlohmann::json& variant,
                                                                  const nlohmann::json* content) {
  Kind kind;
  if (variant.is_string()) {
    auto k = from_name(variant.get_ref<const std::string&>());
    if (!k) return std::unexpected(k.error());
    kind = *k;
  } else if (variant.is_number_unsigned() && variant.get<uint64_t>() <= 5) {
    kind = static_cast<Kind>(variant.get<uint64_t>());
  } else if (variant.is_number_integer() && variant.get<int64_t>() >= 0 && variant.get<int64_t>() <= 5) {
    kind = static_cast<Kind>(variant.get<int64_t>());
  } else {
    return std::unexpected(std::string("invalid value, expected variant index 0 <= i < 6"));
  }
  MarkerShape out;
  out.kind = kind;
  if (kind != Kind::Char) {
    bool empty = !content || content->is_null() || (content->is_object() && content->empty());
    if (!empty) return std::unexpected(json_strict::invalid_type(*content, "unit variant"));
    return out;
  }
  if (!content || content->is_null())
    return std::unexpected(std::string("invalid type: unit variant, expected newtype variant"));
  auto g = read_glyph(*content);
  if (!g) return std::unexpected(g.error());
  out.glyph = std::move(*g);
  return out;
}

std::expected<MarkerShape, std::string> MarkerShape::from_json(const nlohmann::json& j) {
  if (j.is_string()) return read_variant(j, nullptr);
  if (j.is_object() && j.size() == 1) {
    auto it = j.begin();
    return read_variant(nlohmann::json(it.key()), &it.value());
  }
  return std::unexpected(json_strict::invalid_type(j, "enum MarkerShape"));
}

nlohmann::ordered_json MarkerShape::to_json() const {
  if (kind != Kind::Char) return std::string(kNames[static_cast<size_t>(kind)]);
  nlohmann::ordered_json g = nlohmann::ordered_json::object();
  g["ch"] = glyph.ch;
  if (!glyph.font.empty()) g["font"] = std::string(glyph.font);
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  o["Char"] = std::move(g);
  return o;
}

}  // namespace tolvane::map
