#include "data/crs/registry.hpp"

#include <mutex>
#include <variant>

#include "data/crs/proj_adapter.hpp"
#include "data/crs/proj_text.hpp"
#include "geom/proj_tokens.hpp"
#include "geom/sinusoidal.hpp"

namespace tolvane::data::crs {
namespace {

constexpr size_t kMaxEntries = 1024;
constexpr size_t kMaxTyped = 256;

struct Registry {
  std::mutex lock;
  std::vector<std::shared_ptr<const CrsDefinition>> entries;
};

Registry& registry() {
  static Registry r;
  return r;
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

}  // namespace

std::expected<Crs, std::string> register_definition(CrsDefinition definition, bool typed) {
  // Every path that adds a definition refuses parameters that reach files or
  // chain operations, not only text typed by the user.
  if (auto refused = refused_parameter_message(definition.proj)) return std::unexpected(*refused);
  auto sinu = geom::sinusoidal::parse(definition.proj);
  if (auto* e = std::get_if<geom::sinusoidal::ParseError>(&sinu)) {
    return std::unexpected(definition.proj + ": " + e->text);
  }
  if (std::holds_alternative<geom::sinusoidal::NotSinusoidal>(sinu)) {
    auto built = proj::inspect(definition.proj);
    if (!built) return std::unexpected(definition.proj + ": " + built.error().text);
  }

  Registry& r = registry();
  std::lock_guard guard(r.lock);
  for (size_t i = 0; i < r.entries.size(); ++i) {
    const auto& stored = r.entries[i];
    if (stored->proj != definition.proj) continue;
    if (stored->geokeys.empty() && !definition.geokeys.empty()) {
      r.entries[i] = std::make_shared<const CrsDefinition>(std::move(definition));
    }
    return Crs::custom(static_cast<uint32_t>(i));
  }
  if (r.entries.size() >= kMaxEntries) return std::unexpected("too many coordinate systems defined by files");
  if (typed) {
    size_t count = 0;
    for (const auto& e : r.entries) count += e->label == kTypedProjLabel;
    if (count >= kMaxTyped) return std::unexpected("too many coordinate systems typed as PROJ strings");
  }
  r.entries.push_back(std::make_shared<const CrsDefinition>(std::move(definition)));
  return Crs::custom(static_cast<uint32_t>(r.entries.size() - 1));
}

std::shared_ptr<const CrsDefinition> registered_definition(const Crs& crs) {
  if (crs.kind != Crs::Kind::Custom) return nullptr;
  Registry& r = registry();
  std::lock_guard guard(r.lock);
  if (crs.code >= r.entries.size()) return nullptr;
  return r.entries[crs.code];
}

std::vector<std::string> datum_tokens(std::string_view proj_text) {
  std::vector<std::string> out;
  for (auto t : geom::proj_tokens::split(proj_text)) {
    if (starts_with(t, "+ellps=") || starts_with(t, "+datum=") || starts_with(t, "+towgs84=")) out.emplace_back(t);
  }
  return out;
}

}  // namespace tolvane::data::crs

namespace tolvane::data {

bool Crs::datum_shift_missing() const {
  auto entry = crs::registered_definition(*this);
  if (!entry) return false;
  auto tokens = geom::proj_tokens::split(entry->proj);
  if (tokens.empty()) return false;
  auto starts = [](std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; };
  bool has_shift = false, has_figure = false, wgs84_like = false, is_merc = false;
  std::optional<double> r, a, b;
  for (auto t : tokens) {
    if (starts(t, "+towgs84=") || starts(t, "+datum=") || starts(t, "+nadgrids=")) has_shift = true;
    if (starts(t, "+ellps=") || starts(t, "+a=") || starts(t, "+R=")) has_figure = true;
    if (t == "+ellps=WGS84" || t == "+ellps=GRS80") wgs84_like = true;
    if (t == "+proj=merc") is_merc = true;
    auto read_first = [&](std::string_view prefix, std::optional<double>& slot) {
      if (!slot && starts(t, prefix)) slot = geom::proj_tokens::parse_decimal(t.substr(prefix.size()));
    };
    read_first("+R=", r);
    read_first("+a=", a);
    read_first("+b=", b);
  }
  if (is_merc && ((r && *r == 6378137) || (a && b && *a == 6378137 && *b == 6378137))) wgs84_like = true;
  return !has_shift && has_figure && !wgs84_like;
}

}  // namespace tolvane::data
