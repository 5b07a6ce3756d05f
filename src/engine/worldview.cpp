#include "engine/worldview.hpp"

#include <array>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "data/text.hpp"

namespace tolvane::engine::worldview {
namespace {

std::atomic<unsigned char> g_worldview{0};

bool valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

std::optional<std::string> system_time_zone() {
  if (auto tz = env("TZ"); tz && !tz->empty()) {
    std::string_view t = *tz;
    if (t.front() == ':') t.remove_prefix(1);
    return std::string(t);
  }
  if (std::ifstream f("/etc/timezone"); f) {
    std::string line;
    if (std::getline(f, line) && !data::text::trim(line).empty()) return line;
  }
  std::error_code ec;
  auto target = std::filesystem::read_symlink("/etc/localtime", ec);
  if (!ec) {
    std::string t = target.string();
    if (auto at = t.find("zoneinfo/"); at != std::string::npos) return t.substr(at + 9);
  }
  return std::nullopt;
}

std::vector<std::string> preferred_languages() {
  std::vector<std::string> out;
  if (auto list = env("LANGUAGE")) {
    size_t start = 0;
    while (start <= list->size()) {
      size_t colon = list->find(':', start);
      std::string item = list->substr(start, colon == std::string::npos ? std::string::npos
                                                                         : colon - start);
      if (!item.empty()) out.push_back(item);
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
    if (auto v = env(name); v && !v->empty()) out.push_back(*v);
  if (out.size() > 4) out.resize(4);
  return out;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

}  // namespace

std::optional<Worldview> parse(std::string_view text) {
  std::string_view t = data::text::trim(text);
  if (data::text::iequals_ascii(t, "default")) return Worldview::Default;
  for (std::string_view name : {"cn", "chn", "china"})
    if (data::text::iequals_ascii(t, name)) return Worldview::China;
  return std::nullopt;
}

void set(Worldview w) { g_worldview.store(static_cast<unsigned char>(w)); }
Worldview get() { return static_cast<Worldview>(g_worldview.load()); }

bool guess_from_system(const std::optional<std::string>& time_zone,
                       const std::vector<std::string>& languages) {
  bool by_zone = false;
  if (time_zone) {
    std::string_view tz = data::text::trim(*time_zone);
    static constexpr std::array<std::string_view, 7> kZones = {
        "PRC", "Asia/Shanghai", "Asia/Chongqing", "Asia/Chungking",
        "Asia/Harbin", "Asia/Urumqi", "Asia/Kashgar"};
    for (auto z : kZones)
      if (tz == z) by_zone = true;
  }
  if (languages.empty()) return by_zone;
  std::string lang = languages.front();
  lang = lang.substr(0, lang.find_first_of("@."));
  for (char& c : lang) c = c == '_' ? '-' : lower(c);
  std::vector<std::string_view> parts;
  std::string_view rest = lang;
  while (true) {
    size_t dash = rest.find('-');
    parts.push_back(rest.substr(0, dash));
    if (dash == std::string_view::npos) break;
    rest.remove_prefix(dash + 1);
  }
  bool by_language = false;
  if (parts.size() > 1 && parts[0] == "zh")
    for (size_t i = 1; i < parts.size(); ++i)
      if (parts[i] == "cn") by_language = true;
  return by_zone || by_language;
}

bool resolve_auto() {
  if (auto v = env("TOLVANE_WORLDVIEW"); v && valid_utf8(*v))
    if (auto w = parse(*v)) return *w == Worldview::China;
  return guess_from_system(system_time_zone(), preferred_languages());
}

}  // namespace tolvane::engine::worldview
