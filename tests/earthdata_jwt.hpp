// Earthdata Login tokens for tests: a JSON Web Token whose payload carries the
// given expiry, made the way the service writes them (base64url, no padding).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace tolvane::testing {

inline std::string b64url(std::string_view s) {
  static constexpr char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  uint32_t buf = 0;
  int bits = 0;
  for (unsigned char c : s) {
    buf = (buf << 8) | c;
    bits += 8;
    while (bits >= 6) out += k[(buf >> (bits -= 6)) & 63];
  }
  if (bits > 0) out += k[(buf << (6 - bits)) & 63];
  return out;
}

inline std::string jwt(int64_t exp) {
  return "eyJ0eXAiOiJKV1QifQ." + b64url("{\"exp\":" + std::to_string(exp) + "}") + ".c2ln";
}

// Seconds since 1970.
inline int64_t now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace tolvane::testing
