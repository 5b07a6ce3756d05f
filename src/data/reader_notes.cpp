#include "data/reader_notes.hpp"

#include <fmt/format.h>

#include "data/dataset.hpp"

namespace tolvane::data {

namespace io {

std::string zm_dropped_note(std::optional<uint64_t> count) {
  std::string subject;
  if (!count)
    subject = "its Z or M values (heights or measures) were";
  else if (*count == 1)
    subject = "1 feature had Z or M values (heights or measures), which were";
  else
    subject = fmt::format("{} features had Z or M values (heights or measures), which were", *count);
  return subject + " dropped: Tarnwick keeps x and y only, so exports won't have them";
}

}  // namespace io

void Dataset::note_zm_dropped(uint64_t count, std::vector<std::string>& notes) {
  if (count == 0) return;
  zm_dropped = true;
  notes.push_back(io::zm_dropped_note(count));
}

}  // namespace tolvane::data
