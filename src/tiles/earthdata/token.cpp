#include "tiles/earthdata/token.hpp"

#include <atomic>
#include <chrono>
#include <limits>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "data/text.hpp"

namespace tolvane::tiles::earthdata {
namespace {

using data::secrets::Secret;
using data::secrets::SecretError;
using data::secrets::SecretStore;

constexpr std::string_view kAccount = "earthdata/token";
constexpr std::string_view kDataDomains[] = {"earthdata.nasa.gov", "earthdatacloud.nasa.gov"};
constexpr std::string_view kLoginHost = "urs.earthdata.nasa.gov";
// Login, catalogue search, the search web application, imagery and the GIS portal.
constexpr std::string_view kServiceHosts[] = {kLoginHost, "cmr.earthdata.nasa.gov", "search.earthdata.nasa.gov",
                                              "gibs.earthdata.nasa.gov", "gis.earthdata.nasa.gov"};

constexpr std::string_view kNotRemembered =
    "The token is kept for this session, but the system's credential store didn't remember it.";
constexpr std::string_view kNoStore =
    "The token is kept for this session only: there is no credential store here to remember it in.";
constexpr std::string_view kNotDeleted =
    "The token remembered on this computer couldn't be deleted from the system's credential store.";

// Lock order: `state` first, held across a whole operation with its store
// calls; `token` and `store` only briefly under it, one at a time.
struct Shared {
  std::mutex state;
  bool read_back_done = false;
  std::atomic<bool> remembered{false};
  std::atomic<bool> expired_forgotten{false};
  std::mutex token;
  std::optional<Secret> held;
  std::mutex store;
  std::shared_ptr<SecretStore> secret_store;
};

Shared& shared() {
  static Shared s;
  return s;
}

std::shared_ptr<SecretStore> current_store() {
  std::lock_guard lock(shared().store);
  return shared().secret_store;
}

std::optional<std::string> held_copy() {
  std::lock_guard lock(shared().token);
  if (!shared().held) return std::nullopt;
  return shared().held->expose();
}

void set_held(std::optional<std::string> token) {
  std::lock_guard lock(shared().token);
  if (token) shared().held.emplace(std::move(*token));
  else shared().held.reset();
}

int64_t now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

bool expired(std::string_view token) {
  auto exp = token_expiry(token);
  return exp && now() >= *exp;
}

bool token_char(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~' || c == '+' || c == '/' || c == '=';
}

bool is_under(std::string_view host, std::string_view name) {
  return host == name || (host.size() > name.size() && host.ends_with(name) && host[host.size() - name.size() - 1] == '.');
}

std::string host_lower(std::string_view host) {
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  return data::text::ascii_lower(host);
}

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+' || c == '-') return 62;
  if (c == '/' || c == '_') return 63;
  return -1;
}

}  // namespace

std::optional<int64_t> token_expiry(std::string_view token) {
  size_t dot = token.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view payload = token.substr(dot + 1);
  payload = payload.substr(0, payload.find('.'));
  payload = payload.substr(0, std::min<size_t>(payload.size(), 16384));
  std::string bytes;
  uint32_t buffer = 0;
  int bits = 0;
  for (char c : payload) {
    if (c == '=') break;
    int v = base64_value(c);
    if (v < 0) return std::nullopt;
    buffer = (buffer << 6) | uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes += char((buffer >> bits) & 0xFF);
    }
  }
  nlohmann::json doc = nlohmann::json::parse(bytes, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  auto exp = doc.find("exp");
  if (exp == doc.end()) return std::nullopt;
  if (exp->is_number_unsigned()) {
    uint64_t v = exp->get<uint64_t>();
    if (v > uint64_t(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return int64_t(v);
  }
  if (exp->is_number_integer()) return exp->get<int64_t>();
  return std::nullopt;
}

std::optional<int64_t> token_expiry() {
  auto held = held_copy();
  if (!held) return std::nullopt;
  return token_expiry(*held);
}

void set_secret_store(std::shared_ptr<SecretStore> store) {
  Shared& s = shared();
  std::lock_guard lock(s.state);
  {
    std::lock_guard slot(s.store);
    s.secret_store = std::move(store);
  }
  s.read_back_done = false;
  s.remembered = false;
}

std::expected<std::optional<std::string>, std::string> normalize_token(std::string_view text) {
  std::string_view t = data::text::trim(text);
  if (t.empty()) return std::optional<std::string>{};
  if (t.size() > 6 && t.starts_with("Bearer ")) t = data::text::trim(t.substr(7));
  bool ok = !t.empty() && t.size() <= 16384;
  for (unsigned char c : t) ok = ok && token_char(c);
  if (!ok)
    return std::unexpected(
        "an Earthdata Login token is one word of letters, digits and - _ . ~ + / = (Generate Token on Earthdata Login)");
  return std::optional<std::string>(std::string(t));
}

std::expected<std::optional<std::string>, std::string> set_token(std::string_view text, bool remember) {
  auto token = normalize_token(text);
  if (!token) return std::unexpected(token.error());
  if (!*token) return std::unexpected("token is required (Earthdata Login › Generate Token)");
  Shared& s = shared();
  std::lock_guard lock(s.state);
  s.read_back_done = true;
  s.expired_forgotten = false;
  Secret secret(**token);
  set_held(std::move(**token));
  auto store = current_store();
  if (!store) return remember ? std::optional<std::string>(kNoStore) : std::nullopt;
  bool was_remembered = s.remembered;
  std::optional<std::string> notice;
  if (remember) {
    if (store->set(kAccount, secret)) {
      s.remembered = true;
      return std::nullopt;
    }
    notice = std::string(kNotRemembered);
  }
  auto removed = store->remove(kAccount);
  s.remembered = was_remembered && !removed;
  if (!remember && !removed && (was_remembered || removed.error().kind != SecretError::Kind::Unavailable))
    notice = std::string(kNotDeleted);
  return notice;
}

std::optional<std::string> forget_token() {
  Shared& s = shared();
  std::lock_guard lock(s.state);
  s.read_back_done = true;
  s.expired_forgotten = false;
  set_held(std::nullopt);
  auto store = current_store();
  if (!store) {
    s.remembered = false;
    return std::nullopt;
  }
  auto removed = store->remove(kAccount);
  if (removed) {
    s.remembered = false;
    return std::nullopt;
  }
  if (removed.error().kind == SecretError::Kind::Unavailable && !s.remembered) return std::nullopt;
  return std::string(kNotDeleted);
}

ReadBack load_remembered_token() {
  Shared& s = shared();
  std::lock_guard lock(s.state);
  if (s.read_back_done) return ReadBack::Nothing;
  s.read_back_done = true;
  auto store = current_store();
  if (!store) return ReadBack::Nothing;
  auto got = store->get(kAccount);
  if (!got || !*got) return ReadBack::Nothing;
  auto value = normalize_token((*got)->expose());
  std::optional<std::string> valid = value && *value ? std::optional<std::string>(**value) : std::nullopt;
  if (auto held = held_copy()) {
    s.remembered = valid && *valid == *held;
    return ReadBack::Nothing;
  }
  if (!valid) {
    s.remembered = !store->remove(kAccount);
    return ReadBack::Nothing;
  }
  if (expired(*valid)) {
    s.remembered = !store->remove(kAccount);
    s.expired_forgotten = true;
    return ReadBack::ExpiredForgotten;
  }
  set_held(std::move(*valid));
  s.remembered = true;
  return ReadBack::Loaded;
}

bool forget_expired_token() {
  Shared& s = shared();
  std::lock_guard lock(s.state);
  auto held = held_copy();
  if (!held || !expired(*held)) return false;
  set_held(std::nullopt);
  s.read_back_done = true;
  s.expired_forgotten = true;
  if (s.remembered)
    if (auto store = current_store()) s.remembered = !store->remove(kAccount);
  return true;
}

bool has_token() {
  std::lock_guard lock(shared().token);
  return shared().held.has_value();
}
bool is_remembered() { return shared().remembered; }
bool expired_token_forgotten() { return shared().expired_forgotten; }

bool is_earthdata_address(std::string_view address) {
  if (address.size() < 8 || !data::text::iequals_ascii(address.substr(0, 8), "https://")) return false;
  std::string_view authority = address.substr(8);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (authority.empty() || authority.find_first_of(":@[\\") != std::string_view::npos) return false;
  std::string host = host_lower(authority);
  bool data_host = false;
  for (auto d : kDataDomains) data_host = data_host || is_under(host, d);
  if (!data_host) return false;
  for (auto h : kServiceHosts)
    if (is_under(host, h)) return false;
  return true;
}

bool is_login_address(std::string_view address) {
  size_t scheme = address.find("://");
  std::string_view rest = scheme == std::string_view::npos ? address : address.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (size_t at = rest.find('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  rest = rest.substr(0, rest.find(':'));
  return is_under(host_lower(rest), kLoginHost);
}

std::optional<std::string> authorization_for(std::string_view address) {
  if (!is_earthdata_address(address)) return std::nullopt;
  (void)load_remembered_token();
  (void)forget_expired_token();
  auto held = held_copy();
  if (!held) return std::nullopt;
  return "Bearer " + *held;
}

std::string refusal_message(std::string_view address) {
  std::string_view cut = address.substr(0, address.find_first_of("?#"));
  std::string_view name = cut.substr(cut.rfind('/') == std::string_view::npos ? 0 : cut.rfind('/') + 1);
  if (has_token())
    return fmt::format("{}: Earthdata Login didn't accept the token (it may have expired, or the dataset needs its "
                       "EULA accepted on Earthdata Login)",
                       name);
  if (expired_token_forgotten())
    return fmt::format("{}: the Earthdata Login token expired and was forgotten: give a new one in Web Data › NASA "
                       "Earthaccess (or earthdata.login)",
                       name);
  return fmt::format("{}: NASA asks for an Earthdata Login token for this file: give one in Web Data › NASA "
                     "Earthaccess (or earthdata.login)",
                     name);
}

}  // namespace tolvane::tiles::earthdata
