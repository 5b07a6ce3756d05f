// Bytes of a text file in whatever encoding its author's program used, turned
// into UTF-8: UTF-8 as it is (no copy), UTF-16 when it carries its byte-order
// mark, anything else without NUL bytes as Windows-1252, with a note saying so.
// Also the delimited-text entry of the import and the column preview.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/error.hpp"
#include "data/io/imported_layer.hpp"

namespace tolvane::data::io {

struct DecodedText {
  std::optional<std::string> owned;  // set when the bytes were converted
  std::string_view borrowed;         // the input itself when it was UTF-8
  std::optional<std::string> note;

  std::string_view text() const { return owned ? std::string_view(*owned) : borrowed; }
};

std::expected<DecodedText, DataError> decode_text_lossy(std::string_view name, std::string_view bytes);

// Windows-1252 to UTF-8; the five unassigned bytes map to the C1 controls of
// the same number.
std::string cp1252_to_utf8(std::string_view bytes);

// UTF-8 with each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

std::expected<ImportedLayer, DataError> read_delimited_file(std::string_view name, std::string_view bytes,
                                                            std::string_view layer_name);

inline constexpr size_t PREVIEW_ROWS = 1000;

struct TablePreview {
  std::vector<std::string> headers;
  std::optional<std::string> x_column, y_column;
  std::optional<std::string> geometry_column;
  std::optional<char> delimiter;
};

std::expected<TablePreview, DataError> preview_delimited(std::string_view text, std::optional<char> delimiter);
TablePreview guess_coordinate_columns(const std::vector<std::string>& headers,
                                      const std::vector<std::vector<std::string>>& rows);

}  // namespace tolvane::data::io
