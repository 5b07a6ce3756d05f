// What every vector reader hands back for one layer (dataset, notes for the
// user in the order they arose, count of features left out) and the error of
// a read. Notes never hold errors: a read that fails returns its error instead.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "data/dataset.hpp"

namespace tolvane::data::io {

// The data layer's read error, in its three forms the readers make. Shown as
// "i/o: {}", the message as it is, or "unsupported file type: {}".
struct ReadError {
  enum class Kind : uint8_t { Io, Message, UnsupportedFileType };
  Kind kind = Kind::Message;
  std::string text;

  static ReadError io(std::string t) { return {Kind::Io, std::move(t)}; }
  static ReadError io(const std::error_code& ec) { return {Kind::Io, ec.message()}; }
  static ReadError message(std::string t) { return {Kind::Message, std::move(t)}; }
  static ReadError unsupported(std::string t) { return {Kind::UnsupportedFileType, std::move(t)}; }

  std::string fmt() const {
    switch (kind) {
      case Kind::Io: return "i/o: " + text;
      case Kind::UnsupportedFileType: return "unsupported file type: " + text;
      case Kind::Message: break;
    }
    return text;
  }
  friend bool operator==(const ReadError&, const ReadError&) = default;
};

struct ImportedLayer {
  Dataset dataset;
  std::vector<std::string> notes;
  uint64_t skipped = 0;
};

// The reader note for dropped heights and measures; without a count it speaks
// of the source as a whole.
std::string zm_dropped_note(std::optional<uint64_t> count);

// Sets the dataset's zm_dropped flag and appends the note; a count of 0 does nothing.
void note_zm_dropped(Dataset& dataset, uint64_t count, std::vector<std::string>& notes);

}  // namespace tolvane::data::io
