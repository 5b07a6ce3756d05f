// The data sources a session remembers for adding again with one click:
// favourites, saved sources (at most 200 each) and the 20 most recently added.
// Two entries are the same source when kind and address are byte-equal.
// Addresses are stored tidied: no credentials, no control characters.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tolvane::engine {

struct SourceEntry {
  std::string kind;
  std::string name;
  std::string address;
  std::string extra = "null";  // compact JSON of what adding it again needs

  static SourceEntry with_optional_name(std::string kind, std::optional<std::string> name,
                                        std::string address, const nlohmann::json& extra);
  friend bool operator==(const SourceEntry&, const SourceEntry&) = default;
};

struct SourceLists {
  static constexpr size_t kMaxListed = 200;
  static constexpr size_t kMaxRecent = 20;

  std::vector<SourceEntry> favourites;
  std::vector<SourceEntry> recent;
  std::vector<SourceEntry> saved;
  uint64_t change_count = 0;

  // "saved", "recent" or "favourites", exactly.
  std::expected<std::vector<SourceEntry>*, std::string> list(std::string_view name);
  std::expected<SourceEntry, std::string> add(std::string_view list_name, SourceEntry entry);
  void record_recent(SourceEntry entry);
};

namespace sources {
// {key: trimmed text} when the parameters hold a non-blank text under key.
std::optional<nlohmann::json> extra_with(const nlohmann::json& params, std::string_view key);
// The entry cleaned before it is kept: one of the nine kinds, the address
// trimmed and without credentials (1 to 2048 bytes, no control characters),
// the name trimmed to 200 characters or taken from the address, at most eight
// short text settings that name no secret.
std::expected<SourceEntry, std::string> clean_saved_source(SourceEntry entry);
std::expected<SourceEntry, std::string> check_entry(SourceEntry entry);
}  // namespace sources

}  // namespace tolvane::engine
