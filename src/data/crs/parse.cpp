#include "data/crs/parse.hpp"

#include <charconv>
#include <fmt/format.h>
#include <string>

#include "data/crs/crs.hpp"
#include "data/crs/epsg.hpp"
#include "data/crs/proj_text.hpp"
#include "data/crs/registry.hpp"
#include "data/crs/wkt/to_proj.hpp"
#include "data/text.hpp"

namespace tolvane::data::crs {
namespace {

constexpr size_t kMaxProjText = 1024;

std::string reduced_name(std::string_view text) {
  std::string n;
  for (char c : text) {
    if (c >= 'a' && c <= 'z') n.push_back(static_cast<char>(c - 32));
    else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) n.push_back(c);
  }
  return n;
}

std::optional<uint32_t> read_code(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  uint32_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

std::optional<uint16_t> vn2000_code(std::string_view text) {
  std::string n = reduced_name(text);
  for (const char* name : {"VN200048", "VN200048N", "VN2000UTM48", "VN2000UTM48N", "VN2000UTMZONE48",
                           "VN2000UTMZONE48N"}) {
    if (n == name) return 3405;
  }
  for (const char* name : {"VN200049", "VN200049N", "VN2000UTM49", "VN2000UTM49N", "VN2000UTMZONE49",
                           "VN2000UTMZONE49N"}) {
    if (n == name) return 3406;
  }
  for (const char* name : {"VN2000TM3", "VN2000TM3105", "VN2000TM3VIETNAM", "VN2000TM3LON0105"}) {
    if (n == name) return 5897;
  }
  return std::nullopt;
}

}  // namespace tolvane::data::crs

namespace tolvane::data {

std::expected<Crs, std::string> Crs::parse(std::string_view input) {
  std::string_view t = text::trim(input);
  if (t.find('[') != std::string_view::npos) {
    auto r = crs::wkt::to_proj(t);
    if (!r) return std::unexpected(r.error());
    return r->crs;
  }
  if (t.size() >= 6 && text::iequals_ascii(t.substr(0, 6), "+proj=")) {
    if (t.size() > crs::kMaxProjText) return std::unexpected(std::string("coordinate system definition is too long"));
    std::string proj = "+proj" + std::string(t.substr(5));
    if (auto refused = crs::refused_parameter_message(proj)) return std::unexpected(*refused);
    return crs::register_definition({proj, std::string(crs::kTypedProjLabel), {}, {}, {}}, true);
  }
  std::string u(t);
  for (char& c : u) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  if (u.ends_with("CRS84")) return Crs::wgs84();
  std::string n = crs::reduced_name(t);
  if (n == "VN2000") {
    return std::unexpected(fmt::format(
        "coordinate system '{}' is ambiguous: specify 'VN-2000 / UTM zone 48N' (vn2000Utm48, EPSG:3405), "
        "'VN-2000 / UTM zone 49N' (vn2000Utm49, EPSG:3406), or TM-3 ('vn2000tm3' / 'VN-2000 / TM-3')",
        t));
  }
  if (n.starts_with("VN2000")) {
    auto code = crs::vn2000_code(t);
    auto c = code ? crs::from_epsg_code(*code) : std::nullopt;
    if (!c) return std::unexpected(fmt::format("unknown coordinate system '{}'", t));
    return *c;
  }
  size_t cut = t.find_last_of(":/");
  std::string_view candidate = text::trim(cut == std::string_view::npos ? t : t.substr(cut + 1));
  bool digits_only = !t.empty() && t.find_first_not_of("0123456789") == std::string_view::npos;
  bool accepted = digits_only || u.find("EPSG") != std::string::npos;
  auto number = accepted ? crs::read_code(candidate) : std::nullopt;
  if (!number) {
    return std::unexpected(fmt::format("'{}': give a coordinate system as EPSG:<code>, WKT, or +proj string", t));
  }
  if (auto c = crs::from_epsg_code(*number)) return *c;
  return std::unexpected(fmt::format("unknown coordinate system EPSG:{}", *number));
}

}  // namespace tolvane::data
