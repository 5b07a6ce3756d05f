// Well-known text geometry, with the optional EWKT "SRID=n;" prefix. Only x
// and y are kept; Z and M values are dropped and reported with a flag. An
// EMPTY geometry reads as no geometry, which is not an error; a geometry
// collection reads as its first member that isn't empty.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "data/geometry/geometry.hpp"

namespace tolvane::data::wkt {

struct WktGeometry {
  std::optional<Geometry> geometry;  // none for an empty geometry
  std::optional<uint32_t> srid;      // present when the text began with SRID=
  bool zm_dropped = false;
};

std::expected<WktGeometry, std::string> read_geometry(std::string_view text);

enum class TokenKind { Word, Num, Open, Close, Comma };

struct Token {
  TokenKind kind = TokenKind::Word;
  std::string word;  // Word: ASCII letters, upper-cased
  double num = 0;    // Num
};

// Cuts geometry text into tokens; '[' and ']' count as parentheses.
std::expected<std::vector<Token>, std::string> tokenize(std::string_view text);

// The WKT grammar over tokens from `cursor`, which is left just past the
// geometry read. Sets `dropped` when a coordinate had z or m values.
std::expected<std::optional<Geometry>, std::string> parse_tokens(std::span<const Token> tokens, size_t& cursor,
                                                                 int depth, bool& dropped);

}  // namespace tolvane::data::wkt
