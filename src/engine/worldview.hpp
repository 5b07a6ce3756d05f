// The process-wide worldview: whose borders the built-in world data draws.
// Settled once at start-up, before any project exists, and only read after.
// "auto" looks at TOLVANE_WORLDVIEW, then the system time zone and the user's
// preferred language; nothing is looked up over the network.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::engine::worldview {

enum class Worldview : unsigned char { Default = 0, China = 1 };

// Trimmed, ASCII case ignored: "default"; "cn", "chn", "china". "auto" is unknown.
std::optional<Worldview> parse(std::string_view text);

void set(Worldview w);
Worldview get();

// True for china: a mainland time zone, or a first language of Chinese (China).
bool guess_from_system(const std::optional<std::string>& time_zone,
                       const std::vector<std::string>& languages);
// TOLVANE_WORLDVIEW, else the time zone (TZ, /etc/timezone, the /etc/localtime
// link) and the first of LANGUAGE, LC_ALL, LC_MESSAGES, LANG.
bool resolve_auto();

}  // namespace tolvane::engine::worldview
