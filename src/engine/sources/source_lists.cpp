#include "engine/sources/source_lists.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "data/source/credentials.hpp"
#include "data/text.hpp"
#include "engine/sources/addresses.hpp"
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

std::expected<SourceEntry, std::string> clean_saved_source(SourceEntry entry) {
  static constexpr std::string_view kKinds[] = {"file", "url", "tiles", "service", "database",
                                                "zarr", "stac", "sample", "s3"};
  if (std::find(std::begin(kKinds), std::end(kKinds), entry.kind) == std::end(kKinds))
    return std::unexpected(fmt::format("unknown kind '{}' (file, url, tiles, service, database, zarr, stac, sample, s3)",
                                       entry.kind));
  std::string address = redact_address(data::text::trim(entry.address));
  const std::string refused = "a source needs an address (a path, web address or connection)";
  if (address.empty() || address.size() > 2048) return std::unexpected(refused);
  for (size_t i = 0; i < address.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(address[i]);
    const bool c1 = c == 0xC2 && i + 1 < address.size() && static_cast<unsigned char>(address[i + 1]) < 0xA0 &&
                    static_cast<unsigned char>(address[i + 1]) >= 0x80;
    if (c < 0x20 || c == 0x7F || c1) return std::unexpected(refused);
  }
  entry.address = std::move(address);
  entry.name = std::string(data::utf8::first_chars(data::text::trim(entry.name), 200));
  if (entry.name.empty()) entry.name = name_from_address(entry.address);

  nlohmann::json kept = nlohmann::json::object();
  auto extra = nlohmann::json::parse(entry.extra, nullptr, false);
  if (extra.is_object()) {
    for (auto it = extra.begin(); it != extra.end() && kept.size() < 8; ++it) {
      const std::string& key = it.key();
      if (key.size() > 32 || data::credentials::is_secret_parameter(key)) continue;
      if (!it->is_string() || it->get_ref<const std::string&>().size() > 512) continue;
      kept[key] = *it;
    }
  }
  entry.extra = kept.empty() ? std::string("null") : kept.dump();
  return entry;
}

std::expected<SourceEntry, std::string> check_entry(SourceEntry entry) { return clean_saved_source(std::move(entry)); }

}  // namespace sources
}  // namespace tolvane::engine
