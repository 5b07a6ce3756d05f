#include "render/map/basemap.hpp"

#include <atomic>
#include <string>

namespace tolvane::render {

namespace {

constexpr BasemapColours kTable[] = {
    {{221, 228, 234, 255}, {246, 245, 241, 255}, {201, 201, 196, 255}, {154, 168, 180, 60}},
    {{26, 31, 38, 255}, {46, 51, 58, 255}, {71, 77, 85, 255}, {128, 144, 160, 40}},
    {{156, 198, 224, 255}, {233, 228, 212, 255}, {184, 176, 152, 255}, {255, 255, 255, 90}},
    {{181, 213, 230, 255}, {220, 232, 200, 255}, {168, 180, 144, 255}, {96, 128, 144, 50}},
    {{255, 255, 255, 255}, {255, 255, 255, 255}, {0, 0, 0, 0}, {0, 0, 0, 0}},
};

std::atomic<uint8_t> g_worldview{0};

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200a) ||
         c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// Decodes one UTF-8 character at i (forward) or ending at i (backward);
// malformed bytes count as themselves and are never white space.
char32_t decode_at(std::string_view s, size_t i, size_t& len) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  len = 1;
  if (c < 0x80) return c;
  int n = c >= 0xf0 ? 3 : c >= 0xe0 ? 2 : c >= 0xc0 ? 1 : 0;
  if (n == 0 || i + n >= s.size()) return 0xfffd;
  char32_t v = c & (0x3f >> n);
  for (int k = 1; k <= n; ++k) {
    unsigned char d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xc0) != 0x80) return 0xfffd;
    v = (v << 6) | (d & 0x3f);
  }
  len = static_cast<size_t>(n) + 1;
  return v;
}

std::string_view trim_white_space(std::string_view s) {
  size_t b = 0;
  while (b < s.size()) {
    size_t len;
    char32_t c = decode_at(s, b, len);
    if (!is_white_space(c)) break;
    b += len;
  }
  size_t e = s.size();
  while (e > b) {
    size_t start = e - 1;
    while (start > b && (static_cast<unsigned char>(s[start]) & 0xc0) == 0x80) --start;
    size_t len;
    char32_t c = decode_at(s, start, len);
    if (start + len != e || !is_white_space(c)) break;
    e = start;
  }
  return s.substr(b, e - b);
}

}  // namespace

BasemapColours basemap_colours(Basemap b, bool earth) {
  size_t i = static_cast<size_t>(b);
  BasemapColours c = kTable[i < 5 ? i : 0];
  if (!earth) {
    uint8_t g = static_cast<uint8_t>((3 * c.land.r + 6 * c.land.g + c.land.b) / 10);
    c.land = c.backdrop = {g, g, g, 255};
    c.coast = {0, 0, 0, 0};
  }
  return c;
}

std::optional<Worldview> parse_worldview(std::string_view text) {
  std::string t(trim_white_space(text));
  for (char& ch : t)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  if (t == "default") return Worldview::Default;
  if (t == "cn" || t == "chn" || t == "china") return Worldview::China;
  return std::nullopt;
}

std::string_view worldview_name(Worldview w) { return w == Worldview::China ? "china" : "default"; }

void set_worldview(Worldview w) {
  g_worldview.store(static_cast<uint8_t>(w));
  set_world_outline_worldview(w);
}
Worldview current_worldview() { return static_cast<Worldview>(g_worldview.load()); }

}  // namespace tolvane::render
