#include "data/formats/dxf/groups.hpp"

#include <cmath>

#include "data/text.hpp"

namespace tolvane::data::dxf {
namespace {

std::optional<double> finite(std::string_view t) {
  auto v = text::parse_number(text::trim(t));
  if (v && std::isfinite(*v)) return v;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> resolve_by_layer(const std::optional<std::string>& entity,
                                            const std::optional<std::string>& layer,
                                            const std::optional<std::string>& block_reference) {
  if (!entity || text::iequals_ascii(*entity, "bylayer")) {
    if (layer && !layer->empty()) return layer;
    return std::nullopt;
  }
  if (text::iequals_ascii(*entity, "byblock")) return block_reference;
  return entity;
}

void collect_once(std::set<std::string>& seen, std::vector<std::string>& list, const std::string& key,
                  const std::string& name) {
  if (seen.insert(key).second) list.push_back(name);
}

std::optional<double> group_f64(const std::vector<Record>& records, int code) {
  for (const Record& r : records)
    if (r.code == code) return finite(r.text);
  return std::nullopt;
}

std::array<double, 3> extrusion_direction(const std::vector<Record>& records) {
  auto x = group_f64(records, 210);
  auto y = group_f64(records, 220);
  if (!x || !y) return {0, 0, 1};
  double z = group_f64(records, 230).value_or(0);
  if (std::sqrt(*x * *x + *y * *y + z * z) <= 1e-12) return {0, 0, 1};
  return {*x, *y, z};
}

std::optional<std::pair<double, double>> next_point(const std::vector<Record>& records, size_t& cursor, int code) {
  size_t i = cursor;
  while (i < records.size() && records[i].code != code) ++i;
  if (i == records.size()) {
    cursor = records.size();
    return std::nullopt;
  }
  auto x = finite(records[i].text);
  size_t j = i + 1;
  while (j < records.size() && records[j].code != code + 10) ++j;
  if (j == records.size()) {
    cursor = records.size();
    return std::nullopt;
  }
  cursor = j + 1;
  auto y = finite(records[j].text);
  if (!x || !y) return std::nullopt;
  return std::pair{*x, *y};
}

}  // namespace tolvane::data::dxf
