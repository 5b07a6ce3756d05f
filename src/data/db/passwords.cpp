#include "data/db/passwords.hpp"

#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "data/utf8.hpp"

namespace tolvane::data::db {
namespace {

struct Entry {
  std::string password;
  std::optional<std::string> origin;
};

struct Table {
  std::mutex mutex;
  std::unordered_map<std::string, Entry> entries;
};

Table& table() {
  static Table t;
  return t;
}

}  // namespace

void remember_session_password(std::string_view address, std::string password) {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  t.entries[std::string(address)] = Entry{std::move(password), std::nullopt};
}

std::optional<std::string> lookup_session_password(std::string_view address) {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  auto it = t.entries.find(std::string(address));
  if (it == t.entries.end()) return std::nullopt;
  return it->second.password;
}

bool has_typed_session_password(std::string_view address) {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  auto it = t.entries.find(std::string(address));
  return it != t.entries.end() && !it->second.origin;
}

bool session_password_is_from(std::string_view address, std::string_view id) {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  auto it = t.entries.find(std::string(address));
  return it != t.entries.end() && it->second.origin && *it->second.origin == id;
}

void set_session_password(std::string_view address, std::string_view id, std::optional<std::string> password) {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  if (password) {
    t.entries[std::string(address)] = Entry{std::move(*password), std::string(id)};
    return;
  }
  auto it = t.entries.find(std::string(address));
  if (it != t.entries.end() && it->second.origin) t.entries.erase(it);
}

bool session_login_without_password(std::string_view address) {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  auto it = t.entries.find(std::string(address));
  return it != t.entries.end() && !it->second.origin && it->second.password.empty();
}

void remove_session_password(std::string_view id) {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  std::erase_if(t.entries, [&](const auto& e) { return e.second.origin && *e.second.origin == id; });
}

void forget_saved_session_passwords() {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  std::erase_if(t.entries, [](const auto& e) { return e.second.origin.has_value(); });
}

void clear_session_passwords() {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  t.entries.clear();
}

std::optional<std::string> env_nonempty(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v || !utf8::is_valid(v)) return std::nullopt;
  return std::string(v);
}

std::optional<std::string> password_from_environment(std::string_view kind) {
  if (kind == "postgres") return env_nonempty("PGPASSWORD");
  if (kind == "mysql") return env_nonempty("MYSQL_PWD");
  if (kind == "sqlserver") return env_nonempty("SQLCMDPASSWORD");
  return std::nullopt;
}

}  // namespace tolvane::data::db
