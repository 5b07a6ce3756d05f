// Small steps of DXF reading over a drawing's (group code, text) records:
// inherited BYLAYER/BYBLOCK properties, first-seen name lists, numbers and
// points by group code, and the extrusion direction of an entity.
#pragma once

#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane::data::dxf {

struct Record {
  int code = 0;
  std::string text;
};

std::optional<std::string> resolve_by_layer(const std::optional<std::string>& entity,
                                            const std::optional<std::string>& layer,
                                            const std::optional<std::string>& block_reference);

void collect_once(std::set<std::string>& seen, std::vector<std::string>& list, const std::string& key,
                  const std::string& name);

std::optional<double> group_f64(const std::vector<Record>& records, int code);

std::array<double, 3> extrusion_direction(const std::vector<Record>& records);

// x from the next record with `code`, y from the next one after it with code + 10.
std::optional<std::pair<double, double>> next_point(const std::vector<Record>& records, size_t& cursor, int code);

}  // namespace tolvane::data::dxf
