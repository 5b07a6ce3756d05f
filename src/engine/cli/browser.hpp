// Opening a web address in the user's browser from the command line: the
// desktop's opener (xdg-open) run directly with the address as its one
// argument, never through a shell. False when there is no desktop to open it
// on, so the caller shows the address instead.
#pragma once

#include <string>

namespace tolvane::engine::cli {

bool open_in_browser(const std::string& address);

}  // namespace tolvane::engine::cli
