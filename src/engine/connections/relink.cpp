#include "engine/connections/relink.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "data/db/passwords.hpp"
#include "data/diagnostics/sanitize.hpp"
#include "data/text.hpp"
#include "data/utf8.hpp"
#include "engine/session.hpp"
#include "map/source/layer_source.hpp"

namespace tolvane::engine::connections {
namespace {

// The database a layer's stored origin names, first of PostGIS, MySQL, SQL Server.
std::optional<DatabaseIdentity> database_of_layer(const map::Layer& l) {
  if (!l.source) return std::nullopt;
  const map::SourceLayer& s = *l.source;
  const map::TableOrigin* origin = s.postgis ? &*s.postgis : s.mysql ? &*s.mysql : s.sqlserver ? &*s.sqlserver : nullptr;
  if (!origin) return std::nullopt;
  return resolve_database(origin->database);
}

void notify(Session& s, const std::string& text, uint8_t level) {
  s.notify(data::diagnostics::sanitize(text), level);
}

void drop_database_password(Session& s, const DatabaseIdentity& key, std::string_view id) {
  data::db::set_session_password(key.identity, id, std::nullopt);
  s.connections.forget_active_login(key.identity);
}

}  // namespace

DatabaseGroups database_layer_groups(const Session& s) {
  DatabaseGroups groups;
  for (const auto& m : s.project.maps)
    for (const auto& l : m.layers) {
      if (!l.source || l.source->source) continue;
      if (auto key = database_of_layer(l)) groups[*key].push_back(l.id);
    }
  return groups;
}

void request_login(Session& s, const Connection& c) {
  auto key = resolve_database(c.address);
  if (!key) return;
  auto groups = database_layer_groups(s);
  std::vector<uint32_t> layers;
  if (auto it = groups.find(*key); it != groups.end()) layers = it->second;
  s.connections.push_login_request(
      LoginRequest{key->identity, {c.id}, std::move(layers), key->kind, s.project_generation, true});
}

std::expected<std::optional<ChosenPassword>, std::string> connection_password(Session& s, const Connection& c) {
  if (auto known = s.connections.known_password(c.id)) return ChosenPassword{*known, false};
  if (!c.remembered || s.connections.is_refused(c.id)) return std::nullopt;
  if (auto env = s.connections.environment_password(c)) return ChosenPassword{*env, false};
  SavedPassword saved = s.connections.saved_password(c);
  switch (saved.outcome) {
    case SavedRead::Found: return ChosenPassword{std::string(saved.password->expose()), true};
    case SavedRead::Unavailable: return std::unexpected(std::string("The saved password couldn't be used on this computer."));
    case SavedRead::None:
    case SavedRead::Unusable: break;
  }
  s.connections.set_remembered(c.id, false);
  notify(s, "The saved password is missing or doesn't match this connection.", 1);
  return std::nullopt;
}

void activate_connection_password(Session& s, const Connection& c, const std::string& password) {
  auto key = resolve_database(c.address);
  if (!key) return;
  data::db::set_session_password(key->identity, c.id, password);
  s.connections.remember_session_value(key->identity, c.id);
}

Reopened reopen_connection_layers(Session& s, const Connection& c, bool from_store, bool reused,
                                  bool include_unopened) {
  Reopened out;
  auto key = resolve_database(c.address);
  if (!key) return out;
  std::optional<std::string> first_error;
  for (auto& m : s.project.maps)
    for (auto& l : m.layers) {
      if (!l.source || database_of_layer(l) != key) continue;
      bool waiting = l.source->needs_connection;
      if (!waiting && !(include_unopened && !l.source->source)) continue;
      if (first_error) {
        l.source->needs_connection = true;
        l.source->error = *first_error;
        ++out.failed;
        continue;
      }
      if (auto r = map::layer_source::reopen(*l.source); r) {
        ++out.reopened;
        continue;
      }
      ++out.failed;
      first_error = l.source->error.value_or("the layer can't be read");
      if (waiting) out.refused = true;
    }
  if (out.refused) {
    if (from_store) s.connections.mark_refused(c.id);
    if (reused) s.connections.password_refused(c);
    if (from_store || reused) drop_database_password(s, *key, c.id);
    s.connections.drop_login_requests(key->kind, key->identity);
    request_login(s, c);
  } else {
    s.connections.drop_login_requests(key->kind, key->identity);
  }
  if (out.reopened > 0)
    notify(s, fmt::format("{} layer(s) from the connection '{}' opened again", out.reopened, c.name), 2);
  if (out.failed > 0)
    notify(s, fmt::format("{} layer(s) from the connection '{}' still can't be read: {}", out.failed, c.name,
                          first_error.value_or("")),
           0);
  return out;
}

void relink_connection_sources(Session& s, const std::optional<std::vector<DatabaseIdentity>>& limit) {
  DatabaseGroups groups = database_layer_groups(s);
  for (const auto& [key, layers] : groups) {
    if (limit && std::find(limit->begin(), limit->end(), key) == limit->end()) continue;
    if (data::db::session_login_without_password(key.identity)) {
      s.connections.drop_login_requests(key.kind, key.identity);
      continue;
    }
    // The connection chosen for this database earlier in the session, if it still names it.
    std::optional<Connection> chosen;
    if (auto sel = s.connections.selected_for_database(key.kind, key.identity)) {
      const Connection* c = s.connections.find(*sel);
      if (!c) {
        std::string wanted = data::utf8::to_lower(data::text::trim(*sel));
        for (const auto& k : s.connections.connections)
          if (data::utf8::to_lower(k.name) == wanted) {
            c = &k;
            break;
          }
      }
      if (c && resolve_database(c->address) == key) chosen = *c;
    }
    std::vector<const Connection*> candidates, eligible;
    for (const auto& c : s.connections.connections) {
      if (c.kind != key.kind || resolve_database(c.address) != key) continue;
      candidates.push_back(&c);
      if (c.remembered && !s.connections.is_refused(c.id)) eligible.push_back(&c);
    }
    if (!chosen && eligible.size() == 1) chosen = *eligible.front();
    if (chosen) {
      auto password = connection_password(s, *chosen);
      if (!password || !*password) {
        drop_database_password(s, key, chosen->id);
        if (!password) notify(s, password.error(), 0);
        request_login(s, *chosen);
        continue;
      }
      activate_connection_password(s, *chosen, (*password)->password);
      reopen_connection_layers(s, *chosen, (*password)->from_store, !(*password)->from_store, true);
      continue;
    }
    data::db::set_session_password(key.identity, "", std::nullopt);
    s.connections.forget_active_login(key.identity);
    if (eligible.size() >= 2) {
      std::vector<std::string> ids;
      for (const auto* c : eligible) ids.push_back(c->id);
      s.connections.push_login_request(LoginRequest{key.identity, std::move(ids), layers, key.kind,
                                                    s.project_generation, false});
    } else if (!candidates.empty()) {
      for (const auto* c : candidates)
        if (s.connections.is_refused(c->id)) {
          request_login(s, *c);
          break;
        }
    }
  }
}

void rearm_database_logins(Session& s) {
  for (const auto& [identity, id] : s.connections.active_logins())
    if (auto pw = s.connections.known_password(id)) data::db::set_session_password(identity, id, *pw);
}

void report_layers_needing_login(Session& s) {
  std::map<std::string, uint64_t> one;  // connection id → waiting layers it alone serves
  std::map<std::vector<std::string>, uint64_t> choices;
  for (const auto& m : s.project.maps)
    for (const auto& l : m.layers) {
      if (!l.source || !l.source->needs_connection) continue;
      auto key = database_of_layer(l);
      if (!key) continue;
      std::vector<std::string> ids;
      for (const auto& c : s.connections.connections)
        if (c.kind == key->kind && resolve_database(c.address) == key) ids.push_back(c.id);
      if (ids.size() == 1) ++one[ids.front()];
      if (ids.size() > 1) {
        std::sort(ids.begin(), ids.end());
        ++choices[ids];
      }
    }
  // Not through the secret filter: "password: …" reads to it as a secret
  // assignment and would hide the advice; the name is a cleaned label.
  for (const auto& c : s.connections.connections)
    if (auto it = one.find(c.id); it != one.end())
      s.notify(fmt::format("{} layer(s) read the database of the connection '{}' and need its password: right-click "
                           "the connection in Data Sources \u203a Connections, or one of the layers, and choose Log "
                           "In\u2026",
                           it->second, c.name),
               2);
  for (const auto& [ids, count] : choices)
    notify(s,
           fmt::format("{} layer(s) need an explicit connection choice: {}. Use connection.login {{id}}.", count,
                       fmt::join(ids, ", ")),
           2);
}

}  // namespace tolvane::engine::connections
