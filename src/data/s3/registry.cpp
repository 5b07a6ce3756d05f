#include "data/s3/registry.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>

#include "data/s3/address.hpp"
#include "data/s3/saved_address.hpp"
#include "data/text.hpp"
#include "data/utf8.hpp"

namespace tolvane::data::s3 {
namespace {

constexpr std::string_view kChooseSaved = "Choose a saved S3 connection before opening this source.";
constexpr size_t kMaxChoices = 4096;
constexpr size_t kMaxGrants = 256;

struct S3Token {
  std::string token;
  std::string connection_id;
  std::string connection_name;
  std::vector<std::string> granted_buckets;
};

struct BucketChoice {
  std::string connection_name;
  std::string bucket;
};

struct Registry {
  std::mutex mutex;
  std::vector<S3Connection> connections;
  std::vector<S3Token> tokens;
  std::mutex choice_mutex;
  std::vector<BucketChoice> choices;
  std::atomic<uint64_t> counter{0};
};

Registry& registry() {
  static Registry* r = new Registry();  // lives until the process ends
  return *r;
}

bool has_control(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    utf8::Decoded d = utf8::decode(s, i);
    if (d.cp < 0x20 || (d.cp >= 0x7f && d.cp <= 0x9f)) return true;
    i += d.len;
  }
  return false;
}

bool is_token(std::string_view t) {
  return t.size() == 16 && s3_address::is_valid_key(t) && t != s3_address::kZeroKey;
}

// Callers hold the registry lock.
void drop_name(Registry& r, std::string_view name) {
  std::erase_if(r.connections, [&](const S3Connection& c) { return c.name == name; });
  std::erase_if(r.tokens, [&](const S3Token& t) { return t.connection_name == name; });
  std::lock_guard choice(r.choice_mutex);
  std::erase_if(r.choices, [&](const BucketChoice& c) { return c.connection_name == name; });
}

size_t others(const Registry& r, std::string_view name) {
  return static_cast<size_t>(
      std::count_if(r.connections.begin(), r.connections.end(), [&](const S3Connection& c) { return c.name != name; }));
}

bool designated(const Registry& r, std::string_view name) {
  return std::any_of(r.tokens.begin(), r.tokens.end(), [&](const S3Token& t) { return t.connection_name == name; });
}

}  // namespace

std::expected<void, std::string> check_credentials(const S3Credentials& c) {
  auto well_formed = [](std::string_view s, size_t max) {
    if (s.empty() || s.size() > max || !utf8::is_valid(s)) return false;
    for (size_t i = 0; i < s.size();) {
      utf8::Decoded d = utf8::decode(s, i);
      if (d.cp < 0x20 || (d.cp >= 0x7f && d.cp <= 0x9f) || d.cp == ' ' || utf8::is_white_space(d.cp)) return false;
      i += d.len;
    }
    return true;
  };
  if (!well_formed(c.access_key_id, 128) || !well_formed(c.secret_access_key, 256) ||
      (c.session_token && !well_formed(*c.session_token, 4096)))
    return std::unexpected(std::string("the access key, secret or session token isn't well formed"));
  return {};
}

std::expected<S3Connection, std::string> S3Connection::normalize() const {
  S3Connection c = *this;
  c.name = std::string(text::trim(name));
  if (c.name.empty() || utf8::char_count(c.name) > 64 || has_control(c.name))
    return std::unexpected(std::string("a connection needs a name of up to 64 characters"));
  if (endpoint) {
    std::string_view e = text::trim(*endpoint);
    if (e.empty()) {
      c.endpoint.reset();
    } else {
      auto parsed = parse_endpoint(e);
      if (!parsed) return std::unexpected(parsed.error());
      c.endpoint = *parsed;
    }
  }
  c.region = std::string(text::trim(region));
  if (c.region.empty()) c.region = std::string(kDefaultRegion);
  bool region_ok = c.region.size() <= 32;
  for (char ch : c.region)
    region_ok = region_ok && ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
                              ch == '-' || ch == '_');
  if (!region_ok) return std::unexpected(fmt::format("'{}' isn't a region name", c.region));
  c.buckets.clear();
  for (const std::string& b : buckets) {
    std::string_view t = text::trim(b);
    if (t.empty()) continue;
    if (!is_bucket_name(t)) return std::unexpected(fmt::format("'{}' isn't a bucket name", t));
    c.buckets.emplace_back(t);
  }
  if (c.buckets.size() > 64) c.buckets.resize(64);
  if (c.credentials) {
    if (auto ok = check_credentials(*c.credentials); !ok) return std::unexpected(ok.error());
  }
  return c;
}

bool S3Connection::grants_bucket(std::string_view bucket) const {
  if (std::find(buckets.begin(), buckets.end(), bucket) != buckets.end()) return true;
  Registry& r = registry();
  std::lock_guard choice(r.choice_mutex);
  return std::any_of(r.choices.begin(), r.choices.end(),
                     [&](const BucketChoice& c) { return c.connection_name == name && c.bucket == bucket; });
}

std::expected<void, std::string> add_connection(const S3Connection& connection) {
  auto c = connection.normalize();
  if (!c) return std::unexpected(c.error());
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  if (others(r, c->name) >= kMaxConnections) return std::unexpected(fmt::format("up to {} connections", kMaxConnections));
  drop_name(r, c->name);
  r.connections.push_back(std::move(*c));
  return {};
}

std::expected<void, std::string> register_saved_connection(const S3Connection& connection, std::string_view token,
                                                           std::string_view connection_id) {
  if (!is_token(token)) return std::unexpected(std::string("not a saved S3 connection token"));
  if (connection_id.empty() || connection_id.size() > 64)
    return std::unexpected(std::string("a saved connection needs an id"));
  auto c = connection.normalize();
  if (!c) return std::unexpected(c.error());
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  if (others(r, c->name) >= kMaxConnections) return std::unexpected(fmt::format("up to {} connections", kMaxConnections));
  std::vector<std::string> carried;
  for (const S3Token& t : r.tokens) {
    if (t.token != token || t.connection_id != connection_id) continue;
    auto old = std::find_if(r.connections.begin(), r.connections.end(),
                            [&](const S3Connection& x) { return x.name == t.connection_name; });
    if (old != r.connections.end() && old->endpoint == c->endpoint) carried = t.granted_buckets;
    break;
  }
  drop_name(r, c->name);
  std::vector<std::string> holders;
  for (const S3Token& t : r.tokens)
    if (t.token == token) holders.push_back(t.connection_name);
  for (const std::string& name : holders) drop_name(r, name);
  r.tokens.push_back(S3Token{std::string(token), std::string(connection_id), c->name, std::move(carried)});
  r.connections.push_back(std::move(*c));
  return {};
}

std::expected<std::string, std::string> new_token() {
  Registry& r = registry();
  uint64_t current = r.counter.load();
  do {
    if (current == std::numeric_limits<uint64_t>::max())
      return std::unexpected(std::string("S3 connection tokens are used up"));
  } while (!r.counter.compare_exchange_weak(current, current + 1));
  return fmt::format("{:016x}", current + 1);
}

bool remove_connection(std::string_view name) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  size_t before = r.connections.size();
  drop_name(r, name);
  return r.connections.size() != before;
}

std::expected<void, std::string> grant_bucket(std::string_view token, std::string_view bucket) {
  if (!is_bucket_name(bucket)) return std::unexpected(fmt::format("'{}' isn't a bucket name", bucket));
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto t = token.empty() ? r.tokens.end()
                         : std::find_if(r.tokens.begin(), r.tokens.end(), [&](const S3Token& x) { return x.token == token; });
  if (t == r.tokens.end()) return std::unexpected(std::string(kChooseSaved));
  if (std::find(t->granted_buckets.begin(), t->granted_buckets.end(), bucket) != t->granted_buckets.end()) return {};
  if (t->granted_buckets.size() >= kMaxGrants) return std::unexpected(std::string("too many buckets for one connection"));
  t->granted_buckets.emplace_back(bucket);
  return {};
}

void choose_connection_for_bucket(std::string_view connection_name, std::string_view bucket) {
  if (!is_bucket_name(bucket) || !find_saved_connection(connection_name)) return;
  Registry& r = registry();
  std::lock_guard choice(r.choice_mutex);
  std::erase_if(r.choices, [&](const BucketChoice& c) { return c.bucket == bucket; });
  if (r.choices.size() < kMaxChoices) r.choices.push_back({std::string(connection_name), std::string(bucket)});
}

std::optional<S3Connection> find_saved_connection(std::string_view name) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  for (const S3Connection& c : r.connections)
    if (c.name == name) return c;
  return std::nullopt;
}

std::vector<S3Connection> saved_connections() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  return r.connections;
}

std::optional<std::string> lookup_login_field(std::string_view connection_name) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  for (const S3Token& t : r.tokens)
    if (t.connection_name == connection_name) return t.token;
  return std::nullopt;
}

std::optional<S3Connection> connection_for_bucket(std::string_view bucket) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  for (const S3Connection& c : r.connections)
    if (!designated(r, c.name) && c.grants_bucket(bucket)) return c;
  return std::nullopt;
}

std::expected<TokenConnection, std::string> connection_for_token(std::string_view token,
                                                                 std::optional<std::string_view> bucket) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  if (!token.empty()) {
    for (const S3Token& t : r.tokens) {
      if (t.token != token) continue;
      for (const S3Connection& c : r.connections) {
        if (c.name != t.connection_name) continue;
        bool granted = bucket && std::find(t.granted_buckets.begin(), t.granted_buckets.end(), *bucket) !=
                                     t.granted_buckets.end();
        return TokenConnection{c, granted};
      }
      break;
    }
  }
  return std::unexpected(std::string(kChooseSaved));
}

bool token_matches(std::optional<std::string_view> token, std::string_view connection_id,
                   std::string_view connection_name) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  for (const S3Token& t : r.tokens) {
    if (t.connection_name != connection_name) continue;
    return token && *token == t.token && connection_id == t.connection_id;
  }
  if (token) return false;
  return std::any_of(r.connections.begin(), r.connections.end(),
                     [&](const S3Connection& c) { return c.name == connection_name; });
}

std::expected<std::string, std::string> resolve_source_connection(std::string_view token, std::string_view address) {
  std::optional<std::string> endpoint;
  {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    const S3Connection* found = nullptr;
    if (!token.empty()) {
      for (const S3Token& t : r.tokens) {
        if (t.token != token) continue;
        for (const S3Connection& c : r.connections)
          if (c.name == t.connection_name) found = &c;
        break;
      }
    }
    if (!found) return std::unexpected(std::string(kChooseSaved));
    endpoint = found->endpoint;
  }
  return s3_address::format_saved(token, endpoint.value_or(std::string()), address);
}

nlohmann::json connection_json(const S3Connection& c) {
  nlohmann::json j = nlohmann::json::object();
  j["buckets"] = c.buckets;
  j["endpoint"] = c.endpoint ? nlohmann::json(*c.endpoint) : nlohmann::json(nullptr);
  j["name"] = c.name;
  j["region"] = c.region;
  j["signed"] = c.credentials.has_value();
  return j;
}

std::vector<S3Connection> untokened_signing_connections() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  std::vector<S3Connection> out;
  for (const S3Connection& c : r.connections)
    if (c.credentials && !designated(r, c.name)) out.push_back(c);
  return out;
}

void reset_registry_for_tests() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.connections.clear();
  r.tokens.clear();
  std::lock_guard choice(r.choice_mutex);
  r.choices.clear();
}

}  // namespace tolvane::data::s3
