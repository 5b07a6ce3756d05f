#include "tiles/style/sprites.hpp"

#include <fmt/format.h>

#include "tiles/sprite/fetch.hpp"

namespace tolvane::tiles::style {

draw::SpriteOutcome load_sprites(const std::vector<SpriteRef>& sprites, bool high_density) {
  draw::SpriteOutcome out;
  bool pending = false;
  for (const auto& ref : sprites) {
    sprite::SheetAnswer a;
    if (high_density) {
      a = sprite::fetch_sheet(ref.url, "@2x", ref.from_web);
      if (a.state == sprite::SheetState::Failed) a = sprite::fetch_sheet(ref.url, "", ref.from_web);
    } else {
      a = sprite::fetch_sheet(ref.url, "", ref.from_web);
    }
    if (a.state == sprite::SheetState::Loaded) out.set.emplace_back(ref.id, a.sheet);
    else if (a.state == sprite::SheetState::Pending) pending = true;
  }
  if (pending) {
    out.set.clear();
    out.load = draw::SpriteLoad::Pending;
  } else {
    out.load = out.set.empty() ? draw::SpriteLoad::Nothing : draw::SpriteLoad::Loaded;
  }
  return out;
}

std::optional<std::string> failure_notice(const std::vector<SpriteRef>& sprites, size_t declared,
                                          const draw::SpriteOutcome& result, std::string_view what) {
  if (result.load == draw::SpriteLoad::Pending) return std::nullopt;
  std::vector<std::string> failed;
  for (const auto& ref : sprites) {
    bool loaded = false;
    for (const auto& [id, sheet] : result.set) loaded = loaded || id == ref.id;
    if (!loaded) failed.push_back(ref.id);
  }
  if (failed.empty()) return std::nullopt;
  return fmt::format("{} of {} sprites couldn't be read, so their {} aren't drawn: {}", failed.size(), declared, what,
                     fmt::join(failed, ", "));
}

}  // namespace tolvane::tiles::style

namespace tolvane::tiles::draw {

std::optional<std::string> sprite_notice(const style::StyleDocument& style, double mpp, float ratio, bool patterns_at_1x) {
  const float z = style_zoom(mpp, ratio);
  bool icons = false, patterns = false;
  for (const auto& l : style.layers) {
    if (!l.visible || !(l.minzoom <= z && z < l.maxzoom)) continue;
    if (l.kind == style::LayerKind::Symbol && l.has_layout("icon-image")) icons = true;
    if (style::pattern_property(l)) patterns = true;
  }
  const bool high = ratio >= 1.5f;
  std::vector<std::pair<bool, const char*>> loads;  // (double density, purpose)
  if (icons && patterns) {
    if (high && patterns_at_1x) loads = {{true, "icons"}, {false, "patterns"}};
    else loads = {{high, "icons and patterns"}};
  } else if (patterns) {
    loads = {{high && !patterns_at_1x, "patterns"}};
  } else if (icons) {
    loads = {{high, "icons"}};
  }
  std::vector<std::string> texts = style.notes;
  for (const auto& [dense, what] : loads) {
    auto result = style::load_sprites(style.sprites, dense);
    if (auto t = style::failure_notice(style.sprites, style.sprite_count, result, what)) texts.push_back(*t);
  }
  if (texts.empty()) return std::nullopt;
  return fmt::format("{}", fmt::join(texts, "; "));
}

}  // namespace tolvane::tiles::draw
