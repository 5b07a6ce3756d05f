#include "tiles/services/catalogue_entries.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "data/text.hpp"

namespace tolvane::tiles {
namespace {

// The first `n` characters (Unicode scalar values) of UTF-8 text.
std::string first_chars(std::string_view s, size_t n) {
  size_t i = 0, count = 0;
  while (i < s.size() && count < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    i = std::min(s.size(), i + len);
    ++count;
  }
  return std::string(s.substr(0, i));
}

}  // namespace

namespace source_coop {

std::expected<std::string, std::string> check_name(std::string_view name) {
  std::string_view t = data::text::trim(name);
  bool ok = !t.empty() && t.size() <= 100 && t.front() != '.';
  for (char c : t)
    ok = ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                c == '_');
  if (!ok) return std::unexpected(fmt::format("'{}' isn't a Source Cooperative account or product", name));
  return std::string(t);
}

std::optional<SourceCoopProduct> read_product(const nlohmann::json& e) {
  if (!e.is_object()) return std::nullopt;
  auto name_of = [&](const char* key) -> std::optional<std::string> {
    auto it = e.find(key);
    if (it == e.end() || !it->is_string()) return std::nullopt;
    auto n = check_name(it->get_ref<const std::string&>());
    if (!n) return std::nullopt;
    return *n;
  };
  auto account = name_of("account_id");
  auto product = name_of("product_id");
  if (!account || !product) return std::nullopt;
  SourceCoopProduct p;
  p.account = *account;
  p.product = *product;
  const auto ptr = nlohmann::json::json_pointer("/metadata/tags");
  if (e.contains(ptr) && e.at(ptr).is_array()) {
    const auto& tags = e.at(ptr);
    for (size_t i = 0; i < tags.size() && i < 20; ++i)
      if (tags[i].is_string()) p.tags.push_back(first_chars(tags[i].get_ref<const std::string&>(), 300));
  }
  if (auto it = e.find("title"); it != e.end() && it->is_string()) p.title = first_chars(it->get_ref<const std::string&>(), 200);
  if (data::text::trim(p.title).empty()) p.title = p.product;
  if (auto it = e.find("description"); it != e.end() && it->is_string())
    p.description = first_chars(it->get_ref<const std::string&>(), 600);
  return p;
}

}  // namespace source_coop

namespace overture {

std::optional<std::string> release_from_link(const nlohmann::json& link) {
  if (!link.is_object()) return std::nullopt;
  auto it = link.find("href");
  if (it == link.end() || !it->is_string()) return std::nullopt;
  std::string_view href = it->get_ref<const std::string&>();
  if (!href.starts_with(kStacBase)) return std::nullopt;
  href.remove_prefix(kStacBase.size());
  while (!href.empty() && href.front() == '/') href.remove_prefix(1);
  return std::string(href.substr(0, href.find('/')));
}

}  // namespace overture

}  // namespace tolvane::tiles
