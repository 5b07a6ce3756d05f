// The tests the diagnostics sanitiser uses to decide what to remove: which
// names bear secrets, which headers always carry credentials, which words
// look like credentials or base64, and which characters end a word.
// Pure functions; characters are Unicode scalar values.
#pragma once

#include <string>
#include <string_view>

namespace tolvane::data::diagnostics {

bool is_secret_name(std::string_view name);
bool name_matches_loosely(std::string_view name, std::string_view key);
bool is_credential_header(std::string_view name);
bool looks_like_credential(std::string_view word);
bool looks_like_base64(std::string_view word);
bool is_text_delimiter(char32_t c);

// ASCII letters and digits only, letters lower-cased.
std::string letters_and_digits(std::string_view name);

// The word without its trailing marks . , ! ? ; : )
std::string_view strip_trailing_marks(std::string_view word);

}  // namespace tolvane::data::diagnostics
