#include "data/formats/xml/escape.hpp"

#include "data/utf8.hpp"

namespace tolvane::data::xml {

std::string escape_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    auto d = utf8::decode(text, i);
    char32_t cp = d.cp;
    bool control = (cp < 0x20 && cp != 0x09 && cp != 0x0A && cp != 0x0D) || (cp >= 0x7F && cp <= 0x9F);
    if (!control) {
      switch (cp) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out.append(text.substr(i, d.len));
      }
    }
    i += d.len;
  }
  return out;
}

}  // namespace tolvane::data::xml
