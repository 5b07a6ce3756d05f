#include "engine/sources/source_lists.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "data/text.hpp"
#include "engine/redaction.hpp"
#include "engine/session_log.hpp"
#include "data/utf8.hpp"

namespace tolvane::engine {

SourceEntry SourceEntry::with_optional_name(std::string kind, std::optional<std::string> name,
                                            std::string address, const nlohmann::json& extra) {
  return SourceEntry{std::move(kind), std::move(name).value_or(""), std::move(address),
                     json_util::compact(extra)};
}

std::expected<std::vector<SourceEntry>*, std::string> SourceLists::list(std::string_view name) {
  if (name == "saved") return &saved;
  if (name == "recent") return &recent;
  if (name == "favourites") return &favourites;
  return std::unexpected(fmt::format("unknown list '{}' (favourites, saved or recent)", name));
}

std::expected<SourceEntry, std::string> SourceLists::add(std::string_view list_name,
                                                         SourceEntry entry) {
  auto checked = sources::check_entry(std::move(entry));
  if (!checked) return std::unexpected(checked.error());
  auto target = list(list_name);
  if (!target) return std::unexpected(target.error());
  auto& items = **target;
  auto same = std::find_if(items.begin(), items.end(), [&](const SourceEntry& e) {
    return e.kind == checked->kind && e.address == checked->address;
  });
  if (same != items.end()) {
    *same = *checked;
  } else {
    if (items.size() >= kMaxListed)
      return std::unexpected(fmt::format("up to {} sources in {}", kMaxListed, list_name));
    items.push_back(*checked);
  }
  ++change_count;
  return *checked;
}

void SourceLists::record_recent(SourceEntry entry) {
  auto checked = sources::check_entry(std::move(entry));
  if (!checked) return;
  std::erase_if(recent, [&](const SourceEntry& e) {
    return e.kind == checked->kind && e.address == checked->address;
  });
  recent.insert(recent.begin(), std::move(*checked));
  if (recent.size() > kMaxRecent) recent.resize(kMaxRecent);
  ++change_count;
}

namespace sources {

std::optional<nlohmann::json> extra_with(const nlohmann::json& params, std::string_view key) {
  if (!params.is_object()) return std::nullopt;
  auto it = params.find(key);
  if (it == params.end() || !it->is_string()) return std::nullopt;
  std::string_view t = data::text::trim(it->get_ref<const std::string&>());
  if (t.empty()) return std::nullopt;
  nlohmann::json out = nlohmann::json::object();
  out[std::string(key)] = std::string(t);
  return out;
}

std::expected<SourceEntry, std::string> check_entry(SourceEntry entry) {
  std::string address;
  for (char c : redaction::redact_text(data::text::trim(entry.address))) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) continue;
    address.push_back(c);
  }
  if (address.empty())
    return std::unexpected(std::string("a source needs an address (a path, web address or connection)"));
  if (address.size() > 2048)
    return std::unexpected(std::string("a source address is limited to 2048 bytes"));
  entry.address = std::move(address);
  if (entry.kind.empty() || entry.kind.size() > 32)
    return std::unexpected(std::string("a source needs a kind"));
  entry.name = std::string(data::utf8::first_chars(entry.name, 200));
  return entry;
}

}  // namespace sources
}  // namespace tolvane::engine
