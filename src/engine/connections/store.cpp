#include "engine/connections/store.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "data/text.hpp"
#include "data/utf8.hpp"

namespace tolvane::engine {
namespace {

using data::secrets::Secret;
using data::secrets::SecretError;

bool loadable_id(std::string_view id) {
  if (id.empty() || id.size() > 32) return false;
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      return false;
  return true;
}

// The number of an id "c{n}", when n reads as an unsigned 64-bit decimal.
std::optional<uint64_t> id_number(std::string_view id) {
  if (id.size() < 2 || id[0] != 'c') return std::nullopt;
  std::string_view digits = id.substr(1);
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t d = static_cast<uint64_t>(c - '0');
    if (n > (std::numeric_limits<uint64_t>::max() - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

// Parses JSON and drops every object that repeats a member (and the objects
// holding such an object), so a record given a member twice doesn't read.
nlohmann::json parse_without_repeats(std::string_view text) {
  struct Frame {
    bool object = false;
    std::set<std::string> keys;
    bool repeated = false;
  };
  std::vector<Frame> frames;
  auto cb = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    using E = nlohmann::json::parse_event_t;
    switch (event) {
      case E::object_start:
        frames.push_back({true, {}, false});
        break;
      case E::array_start:
        frames.push_back({false, {}, false});
        break;
      case E::key:
        if (!frames.empty() && !frames.back().keys.insert(parsed.get<std::string>()).second)
          frames.back().repeated = true;
        break;
      case E::object_end: {
        bool repeated = !frames.empty() && frames.back().repeated;
        if (!frames.empty()) frames.pop_back();
        if (repeated && frames.size() > 1 && frames.back().object) frames.back().repeated = true;
        return !repeated;
      }
      case E::array_end:
        if (!frames.empty()) frames.pop_back();
        break;
      case E::value:
        break;
    }
    return true;
  };
  try {
    return nlohmann::json::parse(text.begin(), text.end(), cb);
  } catch (const nlohmann::json::exception&) {
    return nlohmann::json::object();
  }
}

template <class Map>
std::optional<std::string> take(Map& m, std::string_view key) {
  auto it = m.find(key);
  if (it == m.end()) return std::nullopt;
  std::string v = std::move(it->second);
  m.erase(it);
  return v;
}

std::string json_text(std::string_view s) { return nlohmann::json(std::string(s)).dump(); }

}  // namespace

// ---- saved half ----------------------------------------------------------

ConnectionStore ConnectionStore::from_json_text(std::string_view text) {
  ConnectionStore store;
  nlohmann::json j = parse_without_repeats(text);
  store.next_id = 1;
  if (j.is_object()) {
    if (auto it = j.find("next"); it != j.end() && it->is_number_unsigned())
      store.next_id = std::max<uint64_t>(it->get<uint64_t>(), 1);
    else if (it != j.end() && it->is_number_integer() && it->get<int64_t>() >= 0)
      store.next_id = std::max<uint64_t>(static_cast<uint64_t>(it->get<int64_t>()), 1);
    auto list = j.find("connections");
    if (list != j.end() && list->is_array()) {
      std::set<std::string> ids;
      for (const auto& element : *list) {
        if (store.connections.size() >= connections::kMaxConnections) break;
        if (element.is_discarded()) continue;
        auto read = records::connection_from_json(element);
        if (!read) continue;
        auto valid = connections::validate(std::move(*read));
        if (!valid) continue;
        Connection c = std::move(valid->connection);
        if (!loadable_id(c.id) || !ids.insert(c.id).second) continue;
        if (auto n = id_number(c.id)) {
          uint64_t next = *n == std::numeric_limits<uint64_t>::max() ? *n : *n + 1;
          store.next_id = std::max(store.next_id, next);
        }
        store.connections.push_back(std::move(c));
      }
    }
  }
  // Names unique in list order; every loaded id counts as taken.
  for (size_t i = 0; i < store.connections.size(); ++i) {
    std::vector<Connection> before(store.connections.begin(), store.connections.begin() + static_cast<long>(i));
    store.connections[i].name = store.unique_name(store.connections[i].name, std::nullopt, before);
  }
  store.change_count = 0;
  return store;
}

void ConnectionStore::replace_saved(ConnectionStore&& loaded) {
  connections = std::move(loaded.connections);
  next_id = loaded.next_id;
  change_count = loaded.change_count;
}

const Connection* ConnectionStore::find(std::string_view id) const {
  for (const auto& c : connections)
    if (c.id == id) return &c;
  return nullptr;
}

std::string ConnectionStore::unique_name(std::string_view name, std::optional<std::string_view> except_id,
                                         const std::vector<Connection>& names_from) const {
  // Ids and names lower-cased once, so a long run of suffixes stays cheap.
  std::set<std::string, std::less<>> lowered;
  for (const auto& c : connections) lowered.insert(data::utf8::to_lower(c.id));
  for (const auto& c : names_from)
    if (!except_id || c.id != *except_id) lowered.insert(data::utf8::to_lower(c.name));
  auto taken = [&](std::string_view candidate) {
    return connections::has_id_form(candidate) || lowered.contains(data::utf8::to_lower(candidate));
  };
  if (!taken(name)) return std::string(name);
  for (uint64_t n = 2;; ++n) {
    std::string suffix = fmt::format(" ({})", n);
    size_t keep = connections::kMaxLabelChars > suffix.size() ? connections::kMaxLabelChars - suffix.size() : 0;
    std::string candidate = std::string(data::utf8::first_chars(name, keep)) + suffix;
    if (!taken(candidate)) return candidate;
  }
}

std::expected<connections::Validated, std::string> ConnectionStore::add(Connection connection, bool name_given) {
  auto valid = connections::validate(std::move(connection));
  if (!valid) return valid;
  if (connections.size() >= connections::kMaxConnections)
    return std::unexpected(fmt::format("up to {} connections", connections::kMaxConnections));
  Connection& c = valid->connection;
  if (name_given) {
    const std::string low = data::utf8::to_lower(c.name);
    bool id_like = connections::has_id_form(c.name);
    for (const auto& other : connections) id_like |= data::utf8::to_lower(other.id) == low;
    if (id_like) return std::unexpected(std::string("a connection name cannot be a connection id"));
    if (unique_name(c.name, std::nullopt, connections) != c.name)
      return std::unexpected(fmt::format("a connection named '{}' exists", c.name));
  } else {
    c.name = unique_name(c.name, std::nullopt, connections);
  }
  uint64_t n = next_id == 0 ? 1 : next_id;
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  while (n != kMax && find(fmt::format("c{}", n))) ++n;
  if (n == kMax) return std::unexpected(std::string("connection ids exhausted"));
  next_id = n + 1;
  c.id = fmt::format("c{}", n);
  connections.push_back(c);
  ++change_count;
  return valid;
}

std::expected<connections::Validated, std::string> ConnectionStore::edit(std::string_view id,
                                                                        Connection connection) const {
  const bool name_given = !data::text::trim(connection.name).empty();
  auto valid = connections::validate(std::move(connection));
  if (!valid) return valid;
  Connection& c = valid->connection;
  if (name_given) {
    const std::string low = data::utf8::to_lower(c.name);
    bool id_like = connections::has_id_form(c.name);
    for (const auto& other : connections) id_like |= data::utf8::to_lower(other.id) == low;
    if (id_like) return std::unexpected(std::string("a connection name cannot be a connection id"));
    if (unique_name(c.name, id, connections) != c.name)
      return std::unexpected(fmt::format("a connection named '{}' exists", c.name));
  } else {
    c.name = unique_name(c.name, id, connections);
  }
  const Connection* old = find(id);
  if (!old) return std::unexpected(fmt::format("no connection '{}'", id));
  c.id = old->id;
  c.saved_keys = old->saved_keys && c.kind == "s3";
  c.remembered = old->remembered && c.kind == old->kind && c.address == old->address;
  return valid;
}

const Connection& ConnectionStore::replace(size_t index, Connection connection) {
  connections.at(index) = std::move(connection);
  ++change_count;
  return connections[index];
}

bool ConnectionStore::set_remembered(std::string_view id, bool flag) {
  for (auto& c : connections) {
    if (c.id != id || !connections::is_database_kind(c.kind)) continue;
    if (c.remembered == flag) return false;
    c.remembered = flag;
    ++change_count;
    return true;
  }
  return false;
}

void ConnectionStore::set_saved_keys(std::string_view id, bool flag) {
  for (auto& c : connections) {
    if (c.id != id || c.kind != "s3") continue;
    if (c.saved_keys != flag) {
      c.saved_keys = flag;
      ++change_count;
    }
    return;
  }
}

std::vector<Connection> ConnectionStore::connections_for_database(std::string_view kind,
                                                                  std::string_view address) const {
  std::vector<Connection> out;
  auto wanted = connections::resolve_database(address);
  if (!wanted || wanted->kind != kind) return out;
  for (const auto& c : connections)
    if (c.kind == kind && connections::resolve_database(c.address) == wanted) out.push_back(c);
  return out;
}

// ---- credentials ----------------------------------------------------------

void ConnectionStore::set_secret_store(std::shared_ptr<data::secrets::SecretStore> store) {
  secret_store_ = std::move(store);
  remembered_passwords_.clear();
  environment_passwords_.clear();
  unreadable_.clear();
}

void ConnectionStore::set_session_password(std::string_view id, std::string password) {
  session_passwords_[std::string(id)] = std::move(password);
}

void ConnectionStore::remember_session_value(std::string_view identity, std::string_view id) {
  active_logins_[std::string(identity)] = std::string(id);
}

void ConnectionStore::select_for_database(std::string_view kind, std::string_view identity, std::string_view id) {
  selections_[{std::string(kind), std::string(identity)}] = std::string(id);
}

std::optional<std::string> ConnectionStore::selected_for_database(std::string_view kind,
                                                                  std::string_view identity) const {
  auto it = selections_.find({std::string(kind), std::string(identity)});
  if (it == selections_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> ConnectionStore::known_password(std::string_view id) const {
  for (const auto* m : {&session_passwords_, &environment_passwords_, &remembered_passwords_})
    if (auto it = m->find(id); it != m->end()) return it->second;
  return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> ConnectionStore::active_logins() const {
  return {active_logins_.begin(), active_logins_.end()};
}

SavedPassword ConnectionStore::saved_password(const Connection& connection) {
  const std::string& id = connection.id;
  if (auto it = remembered_passwords_.find(id); it != remembered_passwords_.end())
    return {SavedRead::Found, Secret(it->second)};
  if (unreadable_.contains(id)) return {SavedRead::Unavailable, std::nullopt};
  if (!secret_store_) {
    unreadable_.insert(id);
    return {SavedRead::Unavailable, std::nullopt};
  }
  auto got = secret_store_->get(account_of(id));
  if (!got) {
    unreadable_.insert(id);
    return {SavedRead::Unavailable, std::nullopt};
  }
  if (!*got) return {SavedRead::None, std::nullopt};
  // The envelope is bound to the connection's kind and address: a password
  // saved for another server is never sent to this one.
  nlohmann::json j = nlohmann::json::parse((*got)->expose(), nullptr, false);
  if (!j.is_object() || j.size() != 3) return {SavedRead::None, std::nullopt};
  auto kind = j.find("kind"), address = j.find("address"), password = j.find("password");
  if (kind == j.end() || address == j.end() || password == j.end() || !kind->is_string() || !address->is_string() ||
      !password->is_string() || kind->get_ref<const std::string&>() != connection.kind ||
      address->get_ref<const std::string&>() != connection.address)
    return {SavedRead::None, std::nullopt};
  std::string pw = password->get<std::string>();
  remembered_passwords_[id] = pw;
  return {SavedRead::Found, Secret(std::move(pw))};
}

bool ConnectionStore::save_password(const Connection& connection, const std::string& password) {
  if (!secret_store_) return false;
  Secret envelope(fmt::format(R"({{"address":{},"kind":{},"password":{}}})", json_text(connection.address),
                              json_text(connection.kind), json_text(password)));
  if (!secret_store_->set(account_of(connection.id), envelope)) return false;
  remembered_passwords_[connection.id] = password;
  unreadable_.erase(connection.id);
  refused_.erase(connection.id);
  return true;
}

std::expected<void, SecretError> ConnectionStore::delete_saved_password(std::string_view id) {
  if (!secret_store_) return std::unexpected(SecretError::unavailable("no secret store"));
  if (auto r = secret_store_->remove(account_of(id)); !r) return r;
  take(remembered_passwords_, id);
  if (auto it = unreadable_.find(id); it != unreadable_.end()) unreadable_.erase(it);
  if (auto it = refused_.find(id); it != refused_.end()) refused_.erase(it);
  return {};
}

std::optional<std::string> ConnectionStore::environment_password(const Connection& connection) {
  if (!saved_secrets_enabled) return std::nullopt;
  if (auto it = environment_passwords_.find(connection.id); it != environment_passwords_.end()) return it->second;
  auto db = connections::resolve_database(connection.address);
  if (!db) return std::nullopt;
  const char* var = db->kind == "postgres" ? "PGPASSWORD" : db->kind == "mysql" ? "MYSQL_PWD" : "SQLCMDPASSWORD";
  const char* value = std::getenv(var);
  if (!value) return std::nullopt;
  environment_passwords_[connection.id] = value;
  return std::string(value);
}

void ConnectionStore::mark_refused(std::string_view id) {
  take(remembered_passwords_, id);
  refused_.insert(std::string(id));
}

void ConnectionStore::password_refused(const Connection& connection) {
  const std::string& id = connection.id;
  auto typed = take(session_passwords_, id);
  if (!typed) {
    if (take(environment_passwords_, id) && connection.remembered) refused_.insert(id);
    return;
  }
  if (!connection.remembered || refused_.contains(id)) return;
  if (auto it = remembered_passwords_.find(id); it != remembered_passwords_.end()) {
    if (it->second == *typed) mark_refused(id);
    return;
  }
  auto saved = saved_password(connection);
  if (saved.outcome == SavedRead::Found && saved.password->expose() == *typed) mark_refused(id);
}

void ConnectionStore::forget_cached_password(std::string_view id) {
  take(remembered_passwords_, id);
  take(environment_passwords_, id);
  if (auto it = refused_.find(id); it != refused_.end()) refused_.erase(it);
  if (!session_passwords_.contains(id))
    std::erase_if(active_logins_, [&](const auto& kv) { return kv.second == id; });
}

void ConnectionStore::forget_connection_secrets(std::string_view id) {
  take(session_passwords_, id);
  take(remembered_passwords_, id);
  take(environment_passwords_, id);
  if (auto it = unreadable_.find(id); it != unreadable_.end()) unreadable_.erase(it);
  if (auto it = refused_.find(id); it != refused_.end()) refused_.erase(it);
  std::erase_if(selections_, [&](const auto& kv) { return kv.second == id; });
  std::erase_if(active_logins_, [&](const auto& kv) { return kv.second == id; });
  std::erase_if(login_requests_, [&](const LoginRequest& r) {
    return std::find(r.candidates.begin(), r.candidates.end(), id) != r.candidates.end();
  });
}

void ConnectionStore::push_login_request(LoginRequest request) {
  drop_login_requests(request.kind, request.identity);
  login_requests_.push_back(std::move(request));
}

void ConnectionStore::drop_login_requests(std::string_view kind, std::string_view identity) {
  std::erase_if(login_requests_,
                [&](const LoginRequest& r) { return r.kind == kind && r.identity == identity; });
}

SavedS3KeysRead ConnectionStore::load_s3_keys(data::secrets::SecretStore* store, const Connection& connection) {
  if (!store) return {SavedRead::Unavailable, std::nullopt};
  auto got = store->get(account_of(connection.id));
  if (!got) return {SavedRead::Unavailable, std::nullopt};
  if (!*got) return {SavedRead::None, std::nullopt};
  std::optional<std::string> endpoint;
  if (!data::text::trim(connection.address).empty()) {
    auto e = connections::parse_s3_endpoint(connection.address);
    if (!e) return {SavedRead::Unusable, std::nullopt};
    endpoint = *e;
  }
  records::SavedS3Keys keys;
  if (records::check_saved_s3_keys((*got)->expose(), endpoint, &keys) != records::SavedKeysOutcome::Usable)
    return {SavedRead::Unusable, std::nullopt};
  S3Keys out{std::move(keys.access_key_id), Secret(std::move(keys.secret_access_key))};
  return {SavedRead::Found, std::move(out)};
}

bool ConnectionStore::save_s3_keys(data::secrets::SecretStore* store, const Connection& connection,
                                   std::string_view access_key_id, std::string_view secret_access_key) {
  if (!store) return false;
  records::SavedS3Keys keys{std::nullopt, std::string(access_key_id), std::string(secret_access_key)};
  if (!data::text::trim(connection.address).empty()) {
    auto e = connections::parse_s3_endpoint(connection.address);
    if (!e) return false;
    keys.endpoint = *e;
  }
  auto text = records::saved_s3_keys_text(keys);
  Secret wipe_key(std::move(keys.secret_access_key));
  if (!text) return false;
  Secret value(std::move(*text));
  return store->set(account_of(connection.id), value).has_value();
}

}  // namespace tolvane::engine
