#include "tiles/services/small_routines.hpp"

#include "data/source/remote_file.hpp"
#include "data/utf8.hpp"

namespace tolvane::tiles {

namespace portals {

std::string search_words(std::string_view text) {
  std::string out;
  size_t i = 0;
  for (size_t n = 0; i < text.size() && n < 200; ++n) {
    auto d = data::utf8::decode(text, i);
    char32_t c = d.cp;
    bool keep = c == U'_' || c == U'.' || data::utf8::is_alphabetic(c) || data::utf8::is_numeric(c);
    if (keep) out.append(text.substr(i, d.len));
    else out += ' ';
    i += d.len;
  }
  return out;
}

}  // namespace portals

namespace arcgis_auth {

const SignIn* pick_session(std::span<const SignIn> sessions, std::string_view origin, std::string_view path,
                           const SignIn* best) {
  auto rank = [](const SignIn& x) { return std::pair{x.client_id.empty(), x.portal.size()}; };
  for (const SignIn& s : sessions) {
    bool reaches = false;
    for (const TokenScope& scope : s.scopes)
      if (scope_matches(scope, origin, path)) {
        reaches = true;
        break;
      }
    if (reaches && (!best || rank(s) >= rank(*best))) best = &s;
  }
  return best;
}

std::optional<std::string> normalise_port(std::optional<std::string> port) {
  if (port && *port == "443") return std::nullopt;
  return port;
}

}  // namespace arcgis_auth

namespace embeddings {

bool is_due(const std::map<std::string, Clock::time_point, std::less<>>& last, std::string_view name, Clock::time_point now) {
  auto it = last.find(name);
  if (it == last.end()) return true;
  if (now < it->second) return false;
  return now - it->second > std::chrono::milliseconds(1500);
}

}  // namespace embeddings

namespace tessera {

std::expected<std::vector<std::optional<std::vector<uint8_t>>>, std::string> read_cells(
    std::span<const CellRequest> cells, std::span<const uint8_t> index, data::remote::RemoteFile& file,
    const ChunkDecoder& decode) {
  std::vector<std::optional<std::vector<uint8_t>>> slots;
  slots.reserve(cells.size());
  for (const auto& cell : cells) {
    // Row-major, 128 entries a row, 16 bytes each; overflow means no entry.
    uint64_t at = 0;
    if (__builtin_mul_overflow(cell.row, uint64_t(2048), &at) || cell.column > (UINT64_MAX - at) / 16 ||
        __builtin_add_overflow(at, cell.column * 16, &at) || at > index.size() || index.size() - at < 16) {
      slots.emplace_back();
      continue;
    }
    int64_t offset = 0;
    uint64_t length = 0;
    for (int i = 0; i < 8; ++i) offset |= int64_t(uint64_t(index[at + i]) << (8 * i));
    for (int i = 0; i < 8; ++i) length |= uint64_t(index[at + 8 + i]) << (8 * i);
    if (offset == -1 || offset < 0 || length == 0 || length > 4'194'304) {
      slots.emplace_back();
      continue;
    }
    auto slice = file.read_at(uint64_t(offset), length, true);
    if (!slice) return std::unexpected(std::string("waiting for the file's bytes"));
    auto decoded = decode(slice->bytes());
    if (!decoded) return std::unexpected(decoded.error());
    slots.emplace_back(std::move(*decoded));
  }
  return slots;
}

}  // namespace tessera

namespace remote {

FailureRecord failure_record(std::span<const uint8_t> body, std::string message, uint16_t code, uint16_t status) {
  return FailureRecord{std::vector<uint8_t>(body.begin(), body.end()), std::move(message), code, status};
}

}  // namespace remote

}  // namespace tolvane::tiles
