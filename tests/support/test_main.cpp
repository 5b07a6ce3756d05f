// The test programs' main. Before any test runs it pins what differs between
// machines, so that a result never depends on where the suite runs: the
// built-in font rather than whichever fonts are installed, UTC, and the C
// locale with UTF-8 (the language list and time zone also choose the
// worldview). A test about the installed fonts runs itself again in a child
// with TOLVANE_TEST_SYSTEM_FONTS set; a test may still load a font file it
// names.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

int main(int argc, char** argv) {
  if (std::getenv("TOLVANE_TEST_SYSTEM_FONTS")) ::unsetenv("TOLVANE_BUILTIN_FONTS");
  else ::setenv("TOLVANE_BUILTIN_FONTS", "1", 1);
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  ::setenv("LC_ALL", "C.UTF-8", 1);
  for (const char* v : {"LANGUAGE", "LC_MESSAGES", "LANG"}) ::unsetenv(v);
  ::testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
