#include "tiles/sprite/sprites.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

#include "data/text.hpp"

namespace tolvane::tiles {

namespace routing {

std::expected<TravelMode, std::string> parse_travel_mode(std::string_view text) {
  std::string t = data::text::ascii_lower(data::text::trim(text));
  if (t.empty() || t == "car" || t == "auto" || t == "drive" || t == "driving") return TravelMode::Drive;
  if (t == "bike" || t == "bicycle" || t == "cycling") return TravelMode::Bicycle;
  if (t == "walk" || t == "foot" || t == "walking" || t == "pedestrian") return TravelMode::Walk;
  return std::unexpected(fmt::format("unknown travel mode '{}' (drive, bike or walk)", t));
}

}  // namespace routing

namespace sprite {
namespace {

std::mutex g_registry_mutex;
std::map<std::string, SharedSheet> g_registry;
std::mutex g_store_mutex;

uint32_t u32_of(const nlohmann::json& v) {
  if (!v.is_number()) return 0;
  double d = v.get<double>();
  if (!(d >= 0)) return 0;
  return d >= 4294967295.0 ? UINT32_MAX : uint32_t(d);
}

// One member of a sheet's index: missing or unreadable numbers count as 0,
// a missing pixel ratio as 1.
void parse_icon_entry(const std::string& name, const nlohmann::json& value, std::map<std::string, IconEntry>& icons) {
  if (!value.is_object()) return;
  IconEntry e;
  auto get = [&](const char* key) { return value.contains(key) ? u32_of(value[key]) : 0u; };
  e.x = get("x"), e.y = get("y"), e.width = get("width"), e.height = get("height");
  if (auto r = value.find("pixelRatio"); r != value.end() && r->is_number() && r->get<double>() > 0) e.pixel_ratio = r->get<double>();
  if (auto s = value.find("sdf"); s != value.end() && s->is_boolean()) e.sdf = s->get<bool>();
  icons[name] = e;
}

bool fits(const SpriteSheet& sheet, const IconEntry& e) {
  uint64_t right = uint64_t(e.x) + e.width, bottom = uint64_t(e.y) + e.height;
  return right <= sheet.picture.width && bottom <= sheet.picture.height;
}

void empty_cache(const SpriteSheet& s) {
  std::lock_guard lock(s.cache_mutex);
  s.cache.clear();
  s.cached_bytes = 0;
}

}  // namespace

std::shared_ptr<SpriteSheet> make_sheet(Picture picture, const nlohmann::json& index) {
  auto sheet = std::make_shared<SpriteSheet>();
  sheet->picture = std::move(picture);
  if (index.is_object()) {
    size_t n = 0;
    for (auto it = index.begin(); it != index.end() && n < kMaxIcons; ++it, ++n) parse_icon_entry(it.key(), it.value(), sheet->icons);
  }
  return sheet;
}

bool icon_fits(const SpriteSheet& sheet, std::string_view name) {
  auto it = sheet.icons.find(std::string(name));
  return it != sheet.icons.end() && fits(sheet, it->second);
}

const std::pair<std::string, SharedSheet>* longest_prefix_sheet(std::span<const std::pair<std::string, SharedSheet>> rest,
                                                               std::string_view reference,
                                                               const std::pair<std::string, SharedSheet>* best) {
  for (const auto& entry : rest) {
    const auto& [id, sheet] = entry;
    if (id == "default" || reference.size() <= id.size() || !reference.starts_with(id) || reference[id.size()] != ':')
      continue;
    if (!sheet || !icon_fits(*sheet, reference.substr(id.size() + 1))) continue;
    if (!best || id.size() >= best->first.size()) best = &entry;
  }
  return best;
}

std::optional<std::pair<SharedSheet, std::string>> find_icon(const SpriteSet& set, std::string_view reference) {
  // A prefixed sheet ("id:name"): the longest id wins, the later one on equal length.
  if (const auto* best = longest_prefix_sheet(set, reference, nullptr))
    return std::pair{best->second, std::string(reference.substr(best->first.size() + 1))};
  for (const auto& [id, sheet] : set) {
    if (id != "default") continue;
    if (sheet && icon_fits(*sheet, reference)) return std::pair{sheet, std::string(reference)};
    break;
  }
  return std::nullopt;
}

std::optional<std::pair<SharedPicture, double>> icon_image(const SpriteSet& set, std::string_view reference,
                                                          std::optional<Rgba> colour) {
  auto found = find_icon(set, reference);
  if (!found) return std::nullopt;
  const SpriteSheet& sheet = *found->first;
  auto entry_it = sheet.icons.find(found->second);
  if (entry_it == sheet.icons.end()) return std::nullopt;
  const IconEntry& e = entry_it->second;
  if (!e.sdf) colour.reset();
  auto key = std::pair{found->second, colour};
  {
    std::lock_guard lock(sheet.cache_mutex);
    if (auto it = sheet.cache.find(key); it != sheet.cache.end()) return std::pair{it->second, e.pixel_ratio};
  }
  if (!fits(sheet, e) || e.width == 0 || e.height == 0) return std::nullopt;
  auto icon = std::make_shared<Picture>();
  icon->width = e.width;
  icon->height = e.height;
  icon->pixels.resize(size_t(e.width) * e.height * 4);
  for (uint32_t row = 0; row < e.height; ++row)
    std::copy_n(sheet.picture.pixels.begin() + (size_t(e.y + row) * sheet.picture.width + e.x) * 4, size_t(e.width) * 4,
                icon->pixels.begin() + size_t(row) * e.width * 4);
  if (colour) {
    const Rgba& c = *colour;
    for (size_t i = 0; i < icon->pixels.size(); i += 4) {
      double t = std::clamp((icon->pixels[i + 3] / 255.0 - 0.69) / 0.12, 0.0, 1.0);
      double s = t * t * (3 - 2 * t) * c[3] / 255.0;
      auto ch = [](double v) { return uint8_t(std::clamp(std::round(v), 0.0, 255.0)); };
      icon->pixels[i] = ch(s * c[0]);
      icon->pixels[i + 1] = ch(s * c[1]);
      icon->pixels[i + 2] = ch(s * c[2]);
      icon->pixels[i + 3] = ch(s * 255);
    }
  }
  SharedPicture shared = icon;
  uint64_t bytes = shared->pixels.size();
  std::lock_guard store(g_store_mutex);
  std::vector<SharedSheet> others;
  {
    std::lock_guard lock(g_registry_mutex);
    for (const auto& [name, s] : g_registry) others.push_back(s);
  }
  uint64_t total = bytes;
  {
    std::lock_guard lock(sheet.cache_mutex);
    total += sheet.cached_bytes;
  }
  for (const auto& s : others)
    if (s.get() != &sheet) {
      std::lock_guard lock(s->cache_mutex);
      total += s->cached_bytes;
    }
  if (total > kAllIconBytes) {
    for (const auto& s : others) empty_cache(*s);
    empty_cache(sheet);
  }
  std::lock_guard lock(sheet.cache_mutex);
  if (sheet.cached_bytes + bytes > kSheetIconBytes) {
    sheet.cache.clear();
    sheet.cached_bytes = 0;
  }
  sheet.cache[key] = shared;
  sheet.cached_bytes += bytes;
  return std::pair{shared, e.pixel_ratio};
}

void register_sheet(const std::string& name, SharedSheet sheet) {
  std::lock_guard lock(g_registry_mutex);
  g_registry[name] = std::move(sheet);
}

void clear_registry() {
  std::lock_guard lock(g_registry_mutex);
  g_registry.clear();
}

}  // namespace sprite
}  // namespace tolvane::tiles
