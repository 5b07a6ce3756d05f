// layer.addDataBytes: a file sent with the command as base64 text, checked,
// decoded and handed to the add path that picks its reader by name.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/cmd/layer/specs.hpp"
#include "engine/cmd/raster/add.hpp"
#include "engine/session.hpp"

namespace tolvane::engine::cmd::layer {
namespace {

using nlohmann::json;

// 715,827,883 characters decode to at most 512 MiB.
constexpr size_t kMaxDataChars = 715'827'883;

int symbol_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

// Standard base64 in its canonical form: padding required, no white space,
// no bits left set after the last byte.
std::expected<std::vector<uint8_t>, std::string> decode_base64_strict(std::string_view text) {
  size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  const size_t body = text.size() - pad;
  for (size_t i = 0; i < body; ++i)
    if (symbol_value(static_cast<unsigned char>(text[i])) < 0)
      return std::unexpected(fmt::format("invalid symbol {}, offset {}", static_cast<unsigned char>(text[i]), i));
  if (text.size() % 4 != 0) return std::unexpected(std::string("invalid length"));
  if (pad > 0 && body % 4 + pad != 4) return std::unexpected(std::string("invalid padding"));
  std::vector<uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < body; ++i) {
    acc = (acc << 6) | static_cast<uint32_t>(symbol_value(static_cast<unsigned char>(text[i])));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>(acc >> bits));
      acc &= (1u << bits) - 1;
    }
  }
  if (acc != 0) {
    const size_t last = body - 1;
    return std::unexpected(
        fmt::format("invalid last symbol {}, offset {}", static_cast<unsigned char>(text[last]), last));
  }
  return out;
}

CommandResult add_data_bytes(Session& s, const json& params) {
  auto name_it = params.is_object() ? params.find("fileName") : params.end();
  if (!params.is_object() || name_it == params.end() || !name_it->is_string())
    return std::unexpected(std::string("fileName is required"));
  const std::string file_name = name_it->get<std::string>();
  auto data_it = params.find("data");
  if (data_it == params.end() || !data_it->is_string()) return std::unexpected(std::string("data is required"));
  const std::string& text = data_it->get_ref<const std::string&>();
  if (text.size() > kMaxDataChars) return std::unexpected(fmt::format("{} is too large to open", file_name));
  auto bytes = decode_base64_strict(text);
  if (!bytes) return std::unexpected("data: " + bytes.error());
  return raster::add_data_path(s, params, file_name, std::move(*bytes));
}

}  // namespace tolvane::engine::cmd::layer
