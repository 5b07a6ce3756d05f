#include "data/formats/sqlite/value_key.hpp"

namespace tolvane::data::sqlite {

std::optional<ValueKey> value_key(const std::optional<SqlValue>& v) {
  if (!v) return std::nullopt;
  if (auto i = std::get_if<int64_t>(&*v)) return ValueKey{*i};
  if (auto t = std::get_if<std::string>(&*v)) return ValueKey{*t};
  if (auto b = std::get_if<Blob>(&*v)) return ValueKey{*b};
  return std::nullopt;
}

}  // namespace tolvane::data::sqlite
