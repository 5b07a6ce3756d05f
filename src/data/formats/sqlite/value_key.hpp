// An SQLite record value as an owned lookup key: integers, texts and blobs.
#pragma once

#include <optional>
#include <variant>

#include "data/formats/sqlite/value.hpp"

namespace tolvane::data::sqlite {

using ValueKey = std::variant<int64_t, std::string, Blob>;

std::optional<ValueKey> value_key(const std::optional<SqlValue>& value);

}  // namespace tolvane::data::sqlite
