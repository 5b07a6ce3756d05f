#include "engine/cmd/routines.hpp"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>

#include "data/text.hpp"
#include "data/utf8.hpp"
#include "map/map_queries.hpp"

namespace tolvane::engine::cmd {
namespace {

std::string_view trim_chars(std::string_view s, char c) {
  while (!s.empty() && s.front() == c) s.remove_prefix(1);
  while (!s.empty() && s.back() == c) s.remove_suffix(1);
  return s;
}

std::optional<std::filesystem::path> absolute(std::string_view p) {
  std::string text(p);
  // Either separator divides components.
  for (auto& ch : text)
    if (ch == '\\') ch = '/';
  std::error_code ec;
  auto abs = std::filesystem::absolute(std::filesystem::path(text), ec);
  if (ec) return std::nullopt;
  return abs.lexically_normal();
}

}  // namespace

bool is_positive_number(const nlohmann::json& v) {
  if (!v.is_number()) return false;
  double d = v.get<double>();
  return std::isfinite(d) && d > 0;
}

bool is_field_name(std::string_view name) {
  for (size_t i = 0; i < name.size();) {
    auto d = data::utf8::decode(name, i);
    if (!(d.cp == U'_' || data::utf8::is_alphabetic(d.cp) || data::utf8::is_numeric(d.cp))) return false;
    i += d.len;
  }
  return true;
}

std::expected<Operand, std::string> parse_operand(std::string_view operand, const data::Dataset& fields) {
  std::string_view t = data::text::trim(operand);
  if (t.size() >= 2 && t.front() == '\'' && t.back() == '\'') return Operand(std::string(t.substr(1, t.size() - 2)));
  double v = 0;
  std::string_view digits = !t.empty() && t.front() == '+' ? t.substr(1) : t;
  auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (!digits.empty() && r.ec == std::errc() && r.ptr == digits.data() + digits.size() && std::isfinite(v))
    return Operand(v);
  std::string_view name = trim_chars(trim_chars(t, '!'), '"');
  for (size_t i = 0; i < fields.fields.size(); ++i)
    if (data::text::iequals_ascii(fields.fields[i].name, name)) return Operand(i);
  return std::unexpected("no field named '" + std::string(name) + "'");
}

const map::FeatureTemplate* find_template(std::span<const map::FeatureTemplate> templates, std::string_view name) {
  for (const auto& t : templates)
    if (data::text::iequals_ascii(t.name, name)) return &t;
  return nullptr;
}

bool all_uint8(std::span<const data::raster::RasterData* const> rasters) {
  for (const auto* r : rasters)
    if (!r || r->data_type != "UInt8") return false;
  return true;
}

geom::Extent combined_extent(const std::vector<map::Map>& maps, size_t active, std::span<const uint32_t> ids) {
  const map::Map* m = maps.empty() ? nullptr : &maps[active < maps.size() ? active : 0];
  return map::combined_layer_extent(m, ids);
}

std::optional<std::string> param_as_text(const nlohmann::json& params, std::string_view key) {
  if (!params.is_object()) return std::nullopt;
  auto it = params.find(key);
  if (it == params.end()) return std::nullopt;
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number()) return it->dump();
  return std::nullopt;
}

std::optional<std::string> read_layers_whole(std::span<map::Layer> layers) {
  for (auto& l : layers) {
    if (!l.visible || l.raster || !l.source) continue;
    auto table = l.load_full_table();
    if (!table) return table.error();
    l.dataset = std::move(*table);
  }
  return std::nullopt;
}

bool is_project_file(std::string_view output, const std::optional<std::string>& project,
                     const std::optional<std::string>& package) {
  auto out = absolute(output);
  if (!out) return false;
  for (const auto* p : {&project, &package}) {
    if (!*p) continue;
    auto abs = absolute(**p);
    if (abs && *abs == *out) return true;
  }
  return false;
}

NodeListing bucket_listing(const std::function<std::optional<std::string>()>& next_candidate,
                           const std::function<std::optional<std::string>(std::string_view)>& clean,
                           const std::function<nlohmann::json(const std::string&)>& node) {
  constexpr size_t kKept = 500;
  NodeListing out;
  while (out.children.size() <= kKept) {
    auto candidate = next_candidate();
    if (!candidate) break;
    if (auto name = clean(*candidate)) out.children.push_back(node(*name));
  }
  if (out.children.size() > kKept) {
    out.children.pop_back();
    out.truncated = true;
  }
  return out;
}

std::string with_layer_name(std::string_view layer, std::string_view message) {
  return std::string(layer) + ": " + std::string(message);
}

}  // namespace tolvane::engine::cmd
