#include "map/map_queries.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

#include "data/text.hpp"
#include "data/utf8.hpp"

namespace tolvane::map {
namespace {

const Layer* layer_with_id(const Map& m, uint32_t id) {
  for (const auto& l : m.layers)
    if (l.id == id) return &l;
  return nullptr;
}

bool is_empty_box(const geom::Extent& e) { return e.max_x < e.min_x || e.max_y < e.min_y; }

std::optional<double> finite_number(std::string_view s) {
  s = data::text::trim(s);
  if (s.empty()) return std::nullopt;
  if (s.front() == '+') s.remove_prefix(1);
  double v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<LinkView> view_of(std::string_view value) {
  std::vector<double> n;
  size_t start = 0;
  for (;;) {
    size_t slash = value.find('/', start);
    auto piece = value.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    auto v = finite_number(piece);
    if (!v) return std::nullopt;
    n.push_back(*v);
    if (n.size() > 5) return std::nullopt;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (n.size() < 3) return std::nullopt;
  LinkView view{n[0], n[1], n[2], n.size() > 3 ? n[3] : 0, n.size() > 4 ? n[4] : 0};
  if (view.zoom < 0 || view.zoom > 30 || std::fabs(view.lat) > 90 || std::fabs(view.lon) > 180) return std::nullopt;
  return view;
}

}  // namespace

geom::Extent combined_layer_extent(const Map* m, std::span<const uint32_t> ids) {
  geom::Extent box;
  if (!m) return box;
  for (uint32_t id : ids) {
    const Layer* l = layer_with_id(*m, id);
    if (!l) continue;
    geom::Extent e = l->extent();
    if (is_empty_box(box)) {
      box = e;
    } else if (!is_empty_box(e)) {
      box.merge(e);
    }
  }
  return box;
}

geom::Extent extent_of_layer_ids(const Map& m, const nlohmann::json& result) {
  std::vector<uint32_t> ids;
  auto take = [&](const nlohmann::json& v) {
    if (v.is_number_unsigned() && v.get<uint64_t>() < (uint64_t{1} << 32)) ids.push_back(static_cast<uint32_t>(v.get<uint64_t>()));
  };
  if (result.is_object()) {
    if (auto ls = result.find("layers"); ls != result.end() && ls->is_array())
      for (const auto& v : *ls) take(v);
    if (auto l = result.find("layer"); l != result.end()) take(*l);
  }
  geom::Extent box;
  for (uint32_t id : ids) {
    const Layer* l = layer_with_id(m, id);
    if (!l) continue;
    geom::Extent e = l->extent();
    if (!e.is_valid()) continue;
    if (!box.is_valid()) box = e;
    else box.merge(e);
  }
  return box;
}

nlohmann::json legend_json(const TileLegend& l) {
  nlohmann::json j = {{"url", l.url}};
  auto number = [](double v) { return std::isfinite(v) ? nlohmann::json(v) : nlohmann::json(); };
  if (l.min_scale) j["minScale"] = number(*l.min_scale);
  if (l.max_scale) j["maxScale"] = number(*l.max_scale);
  return j;
}

const Layer* SelectableLayers::next() {
  while (at_ < layers_.size()) {
    const Layer& l = layers_[at_++];
    if (!l.visible || !l.selectable) continue;
    if (l.min_scale && !(scale_ <= *l.min_scale)) continue;
    if (l.max_scale && !(scale_ >= *l.max_scale)) continue;
    if (!hidden_.empty() && hidden_.contains(l.id)) continue;
    return &l;
  }
  return nullptr;
}

std::optional<LinkView> parse_link_parts(
    std::span<const std::pair<std::optional<std::string_view>, std::string_view>> parts) {
  for (int pass = 0; pass < 2; ++pass)
    for (const auto& [key, value] : parts) {
      const bool first_kind = !key || *key == "map";
      if (first_kind != (pass == 0)) continue;
      if (auto v = view_of(value)) return v;
    }
  return std::nullopt;
}

std::optional<LinkView> parse_map_link(std::string_view url) {
  url = data::text::trim(url);
  url = url.substr(0, data::utf8::floor_boundary(url, std::min<size_t>(url.size(), 4096)));
  std::string_view taken;
  if (size_t hash = url.find('#'); hash != std::string_view::npos) {
    taken = url.substr(hash + 1);
  } else {
    if (url.find_first_of(":=?") != std::string_view::npos) return std::nullopt;
    taken = url;
  }
  std::vector<std::pair<std::optional<std::string_view>, std::string_view>> parts;
  size_t start = 0;
  for (;;) {
    size_t amp = taken.find('&', start);
    auto part = taken.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    if (size_t eq = part.find('='); eq != std::string_view::npos) parts.push_back({part.substr(0, eq), part.substr(eq + 1)});
    else parts.push_back({std::nullopt, part});
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return parse_link_parts(parts);
}

}  // namespace tolvane::map
