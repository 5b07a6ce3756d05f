#include "data/error.hpp"

namespace tolvane::data {
namespace {

// Replaces non-overlapping occurrences left to right; nullopt when none.
std::optional<std::string> replace_secret(std::string_view text, std::string_view secret) {
  size_t at = text.find(secret);
  if (at == std::string_view::npos) return std::nullopt;
  std::string out;
  size_t from = 0;
  while (at != std::string_view::npos) {
    out.append(text.substr(from, at - from));
    out += "********";
    from = at + secret.size();
    at = text.find(secret, from);
  }
  out.append(text.substr(from));
  return out;
}

}  // namespace

std::string IoError::fmt() const {
  if (message) return *message;
  return code.message();
}

std::string DataError::fmt() const {
  switch (kind) {
    case Kind::Io: return "i/o: " + io.fmt();
    case Kind::Message:
    case Kind::Auth: return text;
    case Kind::UnsupportedFileType: return "unsupported file type: " + text;
    case Kind::SliceUnreadable: return text + ": none of the slice's chunks could be read";
  }
  return text;
}

DataError DataError::redact(std::string_view secret) const {
  if (secret.empty()) return *this;
  if (kind == Kind::Io) {
    if (!io.message || io.builtin_message) return *this;
    auto replaced = replace_secret(io.fmt(), secret);
    if (!replaced) return *this;
    DataError out = *this;
    out.io = IoError{io.code, std::move(*replaced), false};
    return out;
  }
  auto replaced = replace_secret(text, secret);
  if (!replaced) return *this;
  DataError out = *this;
  out.text = std::move(*replaced);
  return out;
}

}  // namespace tolvane::data
