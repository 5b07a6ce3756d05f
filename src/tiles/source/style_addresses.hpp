// The addresses a style or TileJSON document names (tile templates, TileJSON
// addresses, sprite sheets), resolved against the document's own address and
// passed through the fetch gate with that address as the referrer, so that a
// document on the web can't make the program read a local file or an archive,
// reach the metadata service or point into the local network. Only the
// template the program made for an archive the user gave keeps its
// pseudo-scheme.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "tiles/style/document.hpp"

namespace tolvane::tiles::tile_source {

// An address as written in a document, resolved against the document's
// address; one that names a scheme of its own stands as written.
std::string document_address(std::string_view document, std::string_view written);

// True when a document at this address (none: the user's own) is on a public host.
bool public_document(std::optional<std::string_view> document);

// Resolves every tile template of `source` against `base` and checks it with
// `referrer`; the template equal to `program_made` is kept as it is. The
// first refusal's text.
std::expected<void, std::string> check_tile_addresses(style::StyleSource& source, std::string_view base,
                                                      std::optional<std::string_view> referrer,
                                                      std::string_view program_made = {});

// The TileJSON address of a source, resolved and checked; mapbox:// refused.
std::expected<std::string, std::string> checked_tilejson_address(std::string_view written, std::string_view base,
                                                                 std::optional<std::string_view> referrer);

// Resolves the sprites against the style's address and keeps those the gate
// lets through; notes for the ones left out when a shown layer uses images.
void check_sprites(style::StyleDocument& style, std::string_view style_address);

}  // namespace tolvane::tiles::tile_source
