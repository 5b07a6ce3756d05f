#include "data/io/imported_layer.hpp"

#include <fmt/format.h>

namespace tolvane::data::io {

std::string zm_dropped_note(std::optional<uint64_t> count) {
  std::string subject;
  if (!count) {
    subject = "its Z or M values (heights or measures) were";
  } else if (*count == 1) {
    subject = "1 feature had Z or M values (heights or measures), which were";
  } else {
    subject = fmt::format("{} features had Z or M values (heights or measures), which were", *count);
  }
  return subject + " dropped: Tarnwick keeps x and y only, so exports won't have them";
}

void note_zm_dropped(Dataset& dataset, uint64_t count, std::vector<std::string>& notes) {
  if (count == 0) return;
  dataset.zm_dropped = true;
  notes.push_back(zm_dropped_note(count));
}

}  // namespace tolvane::data::io
