// Database connection texts as a user types them or a project keeps them:
// libpq keyword/value strings and postgres:// addresses, the password taken
// out (the rest is what is shown and stored), the display form, other
// kinds' URLs, the client settings read from the text, and a password file
// matched against them. Input: the text, then (after a NUL) the password
// file. Nothing connects.
#include <vector>

#include "data/db/postgis/connection.hpp"
#include "data/db/refs.hpp"
#include "data/db/url.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tolvane::data::db;
  auto [text, second] = fuzz::split_at_nul(fuzz::text(data, size));

  // Keyword/value strings are written back out after a password is taken
  // out; what is written must read back as the same pairs.
  auto pairs = parse_conninfo(text);
  std::string joined = join_pairs(pairs);
  if (parse_conninfo(joined) != pairs) __builtin_trap();
  (void)dbname_of_pairs(pairs);

  static constexpr std::string_view kExtra[] = {"sslpassword", "passfile"};
  PasswordSplit split = take_password(text, kExtra);
  // The text left is free of a password: taking one out again finds none.
  if (take_password(split.text, kExtra).password) __builtin_trap();
  (void)take_query_password(text, kExtra);
  (void)userinfo_end(text);
  (void)percent_decode(text);
  (void)redact_postgres_reference(text);
  (void)parse_url_parts(text);

  ResolvedText resolved = resolve_reference(text);
  (void)connection_address(resolved.ref);
  (void)connection_database_name(resolved.ref);

  if (auto read = postgis::read_address(text); read && second)
    (void)postgis::password_from_file(*second, read->settings);
  return 0;
}
