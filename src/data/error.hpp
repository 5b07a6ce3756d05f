// The data layer's one error type. Its display text (fmt) is what the user
// finally reads. Anything that holds a password calls redact on every error
// of a connection attempt or query before the error goes anywhere else.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace tolvane::data {

// An operating-system input/output error: a code (an OS errno or a generic
// kind), optionally with its own message. Built-in fixed messages are marked
// so that redaction leaves them alone.
struct IoError {
  std::error_code code;
  std::optional<std::string> message;
  bool builtin_message = false;

  static IoError from_os(int errnum) { return {std::error_code(errnum, std::system_category()), {}, false}; }
  static IoError from_kind(std::errc kind) { return {std::make_error_code(kind), {}, false}; }
  static IoError with_message(std::errc kind, std::string text) {
    return {std::make_error_code(kind), std::move(text), false};
  }

  std::string fmt() const;
  friend bool operator==(const IoError&, const IoError&) = default;
};

struct DataError {
  enum class Kind : uint8_t { Io, Message, Auth, UnsupportedFileType, SliceUnreadable };

  Kind kind = Kind::Message;
  std::string text;  // payload of every kind but Io
  IoError io;        // payload of Io

  static DataError from_io(IoError e) { return {Kind::Io, {}, std::move(e)}; }
  static DataError message(std::string t) { return {Kind::Message, std::move(t), {}}; }
  static DataError auth(std::string t) { return {Kind::Auth, std::move(t), {}}; }
  static DataError unsupported_file_type(std::string t) { return {Kind::UnsupportedFileType, std::move(t), {}}; }
  static DataError slice_unreadable(std::string t) { return {Kind::SliceUnreadable, std::move(t), {}}; }

  std::string fmt() const;

  // Every occurrence of `secret` becomes "********"; an empty secret changes nothing.
  DataError redact(std::string_view secret) const;

  friend bool operator==(const DataError&, const DataError&) = default;
};

}  // namespace tolvane::data
