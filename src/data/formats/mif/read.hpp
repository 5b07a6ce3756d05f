// MapInfo Interchange Format: a .mif (header, then one graphic object after
// another) and an optional .mid (one delimited attribute row per object). The
// reader is keyword-driven and forgiving: unknown clauses are passed over,
// every object becomes a feature (row i stays with object i), and only three
// faults stop the read. Text in a declared code page is decoded through it.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/error.hpp"
#include "data/io/imported_layer.hpp"

namespace tolvane::data::mif {

std::expected<io::ImportedLayer, DataError> read(std::string_view mif, std::optional<std::string_view> mid,
                                                 std::string_view name);

// Bytes to text: UTF-8 as it is; otherwise through the declared code page
// (Windows-1252 when none is declared); `replaced` tells whether any byte
// could not be decoded and became U+FFFD.
std::string decode_text(std::string_view bytes, std::string_view charset, bool* replaced = nullptr);

std::vector<std::string> tokenize(std::string_view text);

std::expected<io::ImportedLayer, DataError> parse(std::string_view mif, std::optional<std::string_view> mid,
                                                  std::string_view name);

}  // namespace tolvane::data::mif
