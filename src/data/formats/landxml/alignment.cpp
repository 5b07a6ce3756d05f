#include "data/formats/landxml/alignment.hpp"

#include <cmath>
#include <optional>
#include <sstream>

#include "data/text.hpp"

namespace tolvane::data::landxml {
namespace {

std::string all_text(const pugi::xml_node& n) {
  std::string out;
  for (pugi::xml_node d = n.first_child(); d; d = d.next_sibling()) {
    if (d.type() == pugi::node_pcdata || d.type() == pugi::node_cdata) out += d.value();
    else if (d.type() == pugi::node_element) out += all_text(d);
  }
  return out;
}

std::optional<std::pair<double, double>> point_of(const pugi::xml_node& child, const NamedPoints& points) {
  std::string t(text::trim(all_text(child)));
  if (!t.empty()) {
    std::vector<double> nums;
    size_t i = 0;
    while (i < t.size()) {
      while (i < t.size() && std::isspace(static_cast<unsigned char>(t[i]))) ++i;
      size_t j = i;
      while (j < t.size() && !std::isspace(static_cast<unsigned char>(t[j]))) ++j;
      if (j == i) break;
      auto n = text::parse_number(std::string_view(t).substr(i, j - i));
      if (!n) return std::nullopt;
      nums.push_back(*n);
      i = j;
    }
    if (nums.size() < 2 || !std::isfinite(nums[0]) || !std::isfinite(nums[1])) return std::nullopt;
    return std::pair{nums[1], nums[0]};
  }
  pugi::xml_attribute ref = child.attribute("pntRef");
  if (!ref || points.empty()) return std::nullopt;
  auto it = points.find(ref.value());
  if (it == points.end()) return std::nullopt;
  return it->second;
}

void visit(const pugi::xml_node& n, const NamedPoints& points, uint64_t& unreadable,
           std::vector<std::pair<double, double>>& out) {
  const std::string_view name = n.name();
  if (name == "Line" || name == "Curve" || name == "Spiral" || name == "IrregularLine") {
    for (const char* which : {"Start", "End"}) {
      pugi::xml_node child = n.child(which);
      if (!child) continue;
      auto p = point_of(child, points);
      if (!p) {
        ++unreadable;
        continue;
      }
      if (out.empty() || out.back() != *p) out.push_back(*p);
    }
  }
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element) visit(c, points, unreadable, out);
}

}  // namespace

std::vector<std::pair<double, double>> coord_geom_points(const pugi::xml_node& element, const NamedPoints& points,
                                                         uint64_t& unreadable) {
  std::vector<std::pair<double, double>> out;
  visit(element, points, unreadable, out);
  return out;
}

}  // namespace tolvane::data::landxml
