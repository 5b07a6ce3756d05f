// Reader notes: complete sentence fragments without a final stop that a
// reader returns beside its datasets instead of failing; shown as warnings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tolvane::data::io {

// The note for dropped heights and measures; `count` is never 0.
std::string zm_dropped_note(std::optional<uint64_t> count);

}  // namespace tolvane::data::io
