#include "tiles/source/style_addresses.hpp"

#include <fmt/format.h>

#include <vector>

#include "data/web/fetch_gate.hpp"
#include "tiles/remote/resolve.hpp"
#include "tiles/source/source_notes.hpp"

namespace tolvane::tiles::tile_source {
namespace {

bool alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// "name:" at the start, name = letter *(letter / digit / "+" / "-" / ".").
bool has_scheme(std::string_view s) {
  if (s.empty() || !alpha(s[0])) return false;
  for (size_t i = 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == ':') return true;
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return false;
}

}  // namespace

std::string document_address(std::string_view document, std::string_view written) {
  if (has_scheme(written)) return std::string(written);
  return remote::resolve_url(document, written);
}

bool public_document(std::optional<std::string_view> document) {
  return document && data::web::host_class(*document) == data::web::HostClass::Public;
}

std::expected<void, std::string> check_tile_addresses(style::StyleSource& source, std::string_view base,
                                                      std::optional<std::string_view> referrer,
                                                      std::string_view program_made) {
  for (auto& t : source.tiles) {
    if (!program_made.empty() && t == program_made) continue;
    t = document_address(base, t);
    if (auto gate = data::web::check_fetch_address(t, referrer); !gate) return std::unexpected(gate.error());
  }
  source.from_web = source.from_web || public_document(referrer);
  return {};
}

std::expected<std::string, std::string> checked_tilejson_address(std::string_view written, std::string_view base,
                                                                 std::optional<std::string_view> referrer) {
  if (written.starts_with("mapbox://"))
    return std::unexpected(fmt::format("{}: mapbox:// addresses need Mapbox's own library", written));
  std::string address = document_address(base, written);
  if (auto gate = data::web::check_fetch_address(address, referrer); !gate) return std::unexpected(gate.error());
  return address;
}

void check_sprites(style::StyleDocument& style, std::string_view style_address) {
  std::vector<std::string> mapbox, refused;
  std::vector<style::SpriteRef> kept;
  const bool from_web = public_document(style_address);
  for (auto& s : style.sprites) {
    if (s.url.starts_with("mapbox://")) {
      mapbox.push_back(s.id);
      continue;
    }
    std::string address = document_address(style_address, s.url);
    if (!data::web::check_fetch_address(address, style_address)) {
      refused.push_back(s.id);
      continue;
    }
    kept.push_back({s.id, std::move(address), from_web});
  }
  style.sprites = std::move(kept);
  bool images = false;
  for (const auto& l : style.layers) images = images || (l.visible && l.uses_images());
  if (!images) return;
  note_missing_sprites(style.notes, style.sprite_count, mapbox, "mapbox:// addresses need Mapbox's own library");
  note_missing_sprites(style.notes, style.sprite_count, refused, "Tarnwick won't fetch their addresses");
}

}  // namespace tolvane::tiles::tile_source
