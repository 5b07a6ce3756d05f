#include "map/symbology/font_names.hpp"

#include <mutex>
#include <set>

#include "data/text.hpp"
#include "data/utf8.hpp"

namespace tolvane::map::symbology {
namespace {

constexpr size_t kMaxNames = 4096;

struct FontTable {
  std::mutex mutex;
  std::set<std::string, std::less<>> names;  // node-based: stored names never move
};

FontTable& table() {
  static FontTable* t = new FontTable();  // lives for the whole process, never destroyed
  return *t;
}

}  // namespace

std::optional<std::string> clean_font_name(std::string_view text) {
  std::string_view t = data::text::trim(text);
  std::string out;
  size_t kept = 0;
  for (size_t i = 0; i < t.size() && kept < 128;) {
    size_t n = data::utf8::seq_len(t, i);
    unsigned char c = static_cast<unsigned char>(t[i]);
    bool control = (n == 1 && (c < 32 || c == 127)) ||
                   (n == 2 && c == 0xC2 && static_cast<unsigned char>(t[i + 1]) <= 0x9F);
    if (!control) {
      out.append(t.substr(i, n));
      ++kept;
    }
    i += n;
  }
  std::string_view trimmed = data::text::trim(out);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::string_view intern_font_name(std::string_view text) {
  auto cleaned = clean_font_name(text);
  if (!cleaned) return {};
  FontTable& t = table();
  std::lock_guard lock(t.mutex);
  if (auto it = t.names.find(*cleaned); it != t.names.end()) return *it;
  if (t.names.size() >= kMaxNames) return {};
  return *t.names.insert(std::move(*cleaned)).first;
}

}  // namespace tolvane::map::symbology
