#include "engine/connections/s3_sources.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "data/diagnostics/sanitize.hpp"
#include "data/s3/address.hpp"
#include "data/s3/registry.hpp"
#include "data/s3/saved_address.hpp"
#include "data/text.hpp"
#include "engine/cmd/connections/s3_login.hpp"
#include "engine/project.hpp"
#include "engine/session.hpp"
#include "engine/sources/addresses.hpp"
#include "map/source/layer_source.hpp"
#include "map/source/raster_source.hpp"
#include "tiles/cache/tile_cache.hpp"

namespace tolvane::engine::s3_connections {
namespace {

constexpr std::string_view kChooseSaved = "Choose a saved S3 connection before opening this source.";
constexpr std::string_view kNoLongerMatches = "The saved S3 connection no longer matches this source.";
constexpr std::string_view kNoLongerAvailable = "This S3 connection choice is no longer available.";

struct Split {
  std::string prefix;
  std::string rest;
};

Split split_reader_prefix(std::string_view address) {
  if (auto wrapped = sources::split_wrapped_address(address))
    return {std::string(wrapped->first), std::string(wrapped->second)};
  return {std::string(), std::string(address)};
}

// The connection's endpoint as sources name it: "" for Amazon S3, none when
// its address doesn't read as an endpoint.
std::optional<std::string> connection_endpoint(const Connection& c) {
  std::string_view a = data::text::trim(c.address);
  if (a.empty()) return std::string();
  auto e = data::s3::parse_endpoint(a);
  if (!e) return std::nullopt;
  return *e;
}

std::optional<std::string> explicit_buckets_option(const Connection& c) {
  auto it = c.options.find("buckets");
  if (it == c.options.end() || data::text::trim(it->second).empty()) return std::nullopt;
  return it->second;
}

bool lists_bucket(const std::string& list, std::string_view bucket) {
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    std::string_view item(list.data() + start, (comma == std::string::npos ? list.size() : comma) - start);
    if (data::text::trim(item) == bucket) return true;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return false;
}

bool raster_waits(const map::Layer& l) {
  return l.raster && !l.raster->time_zarr && !l.raster->data && !l.raster->embedded && !l.raster->pending_read &&
         l.raster->path;
}

bool source_waits(const map::Layer& l) {
  return l.source && l.source->path && (!l.source->source || l.source->error);
}

bool read_again(map::Layer& l) {
  l.source->error.reset();
  l.source->pending_open.reset();
  return map::layer_source::read_layer(*l.source).has_value();
}

void notify(Session& s, const std::string& text, uint8_t level) { s.notify(data::diagnostics::sanitize(text), level); }

}  // namespace

std::optional<S3SourceIdentity> source_identity(std::string_view address) {
  Split split = split_reader_prefix(address);
  if (auto saved = data::s3_address::parse_saved(split.rest)) {
    if (!*saved) return std::nullopt;
    const auto& parts = **saved;
    bool zero = parts.key == data::s3_address::kZeroKey;
    if (!parts.key.empty() && !zero) return std::nullopt;
    std::string endpoint;
    if (std::string_view e = data::text::trim(parts.name); !e.empty()) {
      auto parsed = data::s3::parse_endpoint(e);
      if (!parsed) return std::nullopt;
      endpoint = *parsed;
    }
    auto bucket = data::s3::bucket_of_address(endpoint.empty() ? std::nullopt : std::optional<std::string>(endpoint),
                                              parts.target);
    if (!bucket) return std::nullopt;
    if (zero) return S3SourceIdentity{*bucket, std::nullopt};
    return S3SourceIdentity{*bucket, endpoint};
  }
  if (data::s3::is_s3_address(split.rest)) {
    auto parsed = data::s3::parse_address(split.rest);
    if (!parsed) return std::nullopt;
    return S3SourceIdentity{parsed->bucket, std::nullopt};
  }
  return std::nullopt;
}

bool same_connection(const S3SourceIdentity& identity, std::string_view address) {
  auto other = source_identity(address);
  return other && *other == identity;
}

bool fits_s3_source(const Connection& c, const std::optional<std::string>& endpoint, std::string_view bucket) {
  if (c.kind != "s3") return false;
  if (auto list = explicit_buckets_option(c); list && !lists_bucket(*list, bucket)) return false;
  if (!endpoint) return true;
  auto own = connection_endpoint(c);
  return own && *own == *endpoint;
}

size_t block_sources(Session& s, const S3SourceIdentity& identity) {
  size_t n = 0;
  for (auto* a : project::collect_source_addresses(s.project))
    if (same_connection(identity, *a)) ++n;
  for (auto& m : s.project.maps)
    for (auto& l : m.layers)
      if (l.source && l.source->path && !l.source->source && same_connection(identity, *l.source->path))
        l.source->error = std::string(kChooseSaved);
  return n;
}

std::vector<std::string> bind_addresses(Session& s, const S3SourceIdentity& identity, std::string_view endpoint,
                                        std::string_view id) {
  std::vector<std::string> out;
  for (auto* a : project::collect_source_addresses(s.project)) {
    if (!same_connection(identity, *a)) continue;
    Split split = split_reader_prefix(*a);
    std::string object = split.rest;
    if (auto saved = data::s3_address::parse_saved(split.rest); saved && *saved) object = std::string((*saved)->target);
    auto text = data::s3_address::format_saved(id, endpoint, object);
    if (!text) continue;
    *a = split.prefix + *text;
    out.push_back(*a);
  }
  return out;
}

std::expected<std::pair<size_t, size_t>, std::string> reopen_sources(Session& s, const S3SourceIdentity& identity,
                                                                     const Connection& connection) {
  auto endpoint = connection_endpoint(connection);
  if (!endpoint) return std::unexpected(std::string(kNoLongerMatches));
  auto key = cmd::connections::s3_login_key(s, connection);
  if (!key) return std::unexpected(key.error());
  if (auto granted = data::s3::grant_bucket(*key, identity.bucket); !granted) return std::unexpected(granted.error());
  std::vector<std::string> rebound = bind_addresses(s, identity, *endpoint, *key);
  for (const auto& a : rebound) tiles::TileCache::forget_address(split_reader_prefix(a).rest);
  auto is_new = [&](const std::string& a) { return std::find(rebound.begin(), rebound.end(), a) != rebound.end(); };
  size_t reopened = 0, failed = 0;
  for (auto& m : s.project.maps) {
    for (auto& l : m.layers) {
      if (source_waits(l) && is_new(*l.source->path)) (read_again(l) ? reopened : failed)++;
      if (raster_waits(l) && is_new(*l.raster->path))
        (map::layer_source::open_raster(*l.raster) ? reopened : failed)++;
    }
    for (auto& t : m.tiles)
      if (is_new(t.url) || (t.time_url && is_new(*t.time_url))) ++reopened;
  }
  return std::pair{reopened, failed};
}

namespace {

// A source bound to a login key: whether that login still lives in this process.
std::optional<bool> bound_to_live_login(std::string_view address) {
  Split split = split_reader_prefix(address);
  auto saved = data::s3_address::parse_saved(split.rest);
  if (!saved || !*saved) return std::nullopt;
  std::string_view key = (*saved)->key;
  if (key.empty() || key == data::s3_address::kZeroKey) return std::nullopt;
  return data::s3::connection_for_token(key, std::nullopt).has_value();
}

}  // namespace

void resolve_project_sources(Session& s) {
  // A login key outlives neither its process nor its login: a source bound to
  // one that is gone is bound to no login again, its endpoint kept.
  for (auto* a : project::collect_source_addresses(s.project)) {
    if (bound_to_live_login(*a) != false) continue;
    Split split = split_reader_prefix(*a);
    const auto parts = **data::s3_address::parse_saved(split.rest);
    if (auto unbound = data::s3_address::format_saved("", parts.name, parts.target)) *a = split.prefix + *unbound;
  }
  std::vector<S3SourceIdentity> identities;
  for (auto* a : project::collect_source_addresses(s.project))
    if (auto id = source_identity(*a); id && std::find(identities.begin(), identities.end(), *id) == identities.end())
      identities.push_back(*id);

  std::vector<PendingS3Choice> pending;
  const std::vector<PendingS3Choice> before = s.pending_s3_choices;
  for (const auto& identity : identities) {
    std::vector<const Connection*> fitting;
    for (const auto& c : s.connections.connections)
      if (fits_s3_source(c, identity.endpoint, identity.bucket)) fitting.push_back(&c);
    std::vector<std::string> ids;
    for (const auto* c : fitting) ids.push_back(c->id);
    auto carried = std::find_if(before.begin(), before.end(), [&](const PendingS3Choice& p) {
      return p.bucket == identity.bucket && p.endpoint == identity.endpoint && p.candidates == ids;
    });
    if (carried != before.end()) {
      pending.push_back(*carried);
      continue;
    }
    const size_t m = fitting.size();
    const std::string suffix =
        identity.endpoint && !identity.endpoint->empty() ? " at " + *identity.endpoint : std::string();
    if (!identity.endpoint && m == 0) {
      // An older project's bare storage source: read anonymously as before.
      for (auto* a : project::collect_source_addresses(s.project)) {
        if (!same_connection(identity, *a)) continue;
        Split split = split_reader_prefix(*a);
        if (auto saved = data::s3_address::parse_saved(split.rest);
            saved && *saved && (*saved)->key == data::s3_address::kZeroKey)
          *a = split.prefix + std::string((*saved)->target);
      }
      for (auto& mp : s.project.maps)
        for (auto& l : mp.layers) {
          if (source_waits(l) && same_connection(identity, *l.source->path)) (void)read_again(l);
          if (raster_waits(l) && same_connection(identity, *l.raster->path))
            (void)map::layer_source::open_raster(*l.raster);
        }
      continue;
    }
    if (m == 0) {
      size_t n = block_sources(s, identity);
      notify(s,
             fmt::format("{} source(s) read the S3 bucket '{}'{}, and no saved connection does: add one under Data "
                         "Sources › Connections, then open the project again",
                         n, identity.bucket, suffix),
             0);
      continue;
    }
    if (m == 1) {
      if (auto list = explicit_buckets_option(*fitting[0]); list && lists_bucket(*list, identity.bucket)) {
        const Connection c = *fitting[0];
        auto reopened = reopen_sources(s, identity, c);
        if (reopened) continue;
        std::string endpoint = connection_endpoint(c).value_or(std::string());
        block_sources(s, identity);
        auto rewritten = bind_addresses(s, identity, endpoint, "");
        if (!rewritten.empty()) {
          notify(s,
                 fmt::format("Log in to the saved S3 connection '{}' to open the sources that read the bucket '{}': {}",
                             c.name, identity.bucket, reopened.error()),
                 2);
          pending.push_back({rewritten.front(), identity.bucket, {c.id}, endpoint});
        }
        continue;
      }
    }
    block_sources(s, identity);
    auto rewritten = bind_addresses(s, identity, identity.endpoint.value_or(std::string()),
                                    identity.endpoint ? std::string_view{} : data::s3_address::kZeroKey);
    if (rewritten.empty()) continue;
    if (m == 1)
      notify(s,
             fmt::format("The saved S3 connection '{}' could read the bucket '{}'{}, but it does not list that bucket: "
                         "confirm it under Data Sources › Choose S3 connection…; nothing is read until you do",
                         fitting[0]->name, identity.bucket, suffix),
             2);
    else
      notify(s,
             fmt::format("{} saved S3 connections could read the bucket '{}'{}: choose which one reads this project's "
                         "sources (Data Sources › Choose S3 connection…); nothing is read until you do",
                         m, identity.bucket, suffix),
             2);
    pending.push_back({rewritten.front(), identity.bucket, ids, identity.endpoint});
  }
  s.pending_s3_choices = std::move(pending);

  // Sources bound to a live login are read through it.
  for (auto& m : s.project.maps)
    for (auto& l : m.layers) {
      if (source_waits(l) && bound_to_live_login(*l.source->path) == true) (void)read_again(l);
      if (raster_waits(l) && bound_to_live_login(*l.raster->path) == true) (void)map::layer_source::open_raster(*l.raster);
    }
}

std::expected<nlohmann::json, std::string> choose_connection(Session& s, std::string_view source, std::string_view id) {
  const std::vector<PendingS3Choice>& list = s.pending_s3_choices;
  auto record = std::find_if(list.begin(), list.end(), [&](const PendingS3Choice& p) { return p.source == source; });
  if (record == list.end()) return std::unexpected(std::string(kNoLongerAvailable));
  const Connection* found = s.connections.find(id);
  if (!found || !fits_s3_source(*found, record->endpoint, record->bucket))
    return std::unexpected(std::string(kNoLongerAvailable));
  const Connection connection = *found;
  const S3SourceIdentity identity{record->bucket, record->endpoint};
  bool still_read = false;
  for (auto* a : project::collect_source_addresses(s.project)) still_read = still_read || same_connection(identity, *a);
  const std::string chosen_source = record->source;
  auto drop = [&] {
    std::erase_if(s.pending_s3_choices, [&](const PendingS3Choice& p) { return p.source == chosen_source; });
  };
  if (!still_read) {
    drop();
    return std::unexpected(std::string(kNoLongerAvailable));
  }
  auto reopened = reopen_sources(s, identity, connection);
  if (!reopened) return std::unexpected(reopened.error());
  drop();
  return nlohmann::json{{"id", connection.id}, {"reopened", reopened->first}, {"failed", reopened->second}};
}

}  // namespace tolvane::engine::s3_connections
