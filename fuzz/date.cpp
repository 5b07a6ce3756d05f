// Date texts and patterns: the text read as a date, matched against and used
// as a pattern, and as a dated address template.
#include "data/date.hpp"
#include "fuzz_support.hpp"

namespace dates = tolvane::data::dates;
namespace value = tolvane::data::value;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::text(data, size);
  auto instant = value::parse_date_text(text);
  (void)dates::known_pattern_text(text);
  // Text before a NUL against the pattern after it.
  auto [left, right] = fuzz::split_at_nul(text);
  if (right) (void)dates::matches_pattern(left, *right);
  double when = instant.value_or(1'700'000'000'000.0);
  (void)value::format_epoch_ms(when, left);
  if (value::has_date_placeholders(text)) {
    (void)value::expand_date_placeholders(text, when);
    (void)value::placeholder_step(text);
  }
  return 0;
}
