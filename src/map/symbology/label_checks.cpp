#include "map/symbology/label_checks.hpp"

#include <nlohmann/json.hpp>

#include "data/query/expression.hpp"
#include "data/text.hpp"

namespace tolvane::map::labels {
namespace {

bool parses(const std::optional<std::string>& e, const data::Dataset& fields) {
  return e && data::query::parse_expression(*e, fields).has_value();
}

}  // namespace

std::vector<const LabelClass*> classes_in_order(const Labeling& l) {
  std::vector<const LabelClass*> out;
  for (size_t i = 0; i < l.classes.size() && i < 64; ++i) out.push_back(&l.classes[i]);
  out.push_back(&l.base);
  return out;
}

size_t count_unreadable_expressions(const Labeling& l, const data::Dataset& fields) {
  size_t n = 0;
  for (const auto* c : classes_in_order(l))
    for (const auto* e : {&c->by.text, &c->by.size, &c->by.color, &c->by.angle})
      if (*e && !parses(*e, fields)) ++n;
  return n;
}

bool any_class_labels(const Labeling& l, const data::Dataset& fields) {
  for (const auto* c : classes_in_order(l)) {
    if (!c->visible) continue;
    for (const auto& f : fields.fields)
      if (data::text::iequals_ascii(f.name, c->field)) return true;
    if (parses(c->by.text, fields)) return true;
  }
  return false;
}

std::vector<std::optional<size_t>> class_field_indices(const Labeling& l, const data::Dataset& fields) {
  std::vector<std::optional<size_t>> out;
  for (const auto* c : classes_in_order(l)) {
    std::optional<size_t> at;
    for (size_t i = 0; i < fields.fields.size() && !at; ++i)
      if (data::text::iequals_ascii(fields.fields[i].name, c->field)) at = i;
    out.push_back(at);
  }
  return out;
}

std::vector<nlohmann::json> class_summaries(const Labeling& l) {
  std::vector<nlohmann::json> out;
  for (const auto* c : classes_in_order(l))
    out.push_back({{"field", c->field},
                   {"name", c->name},
                   {"text", c->by.text ? nlohmann::json(*c->by.text) : nlohmann::json()},
                   {"visible", c->visible},
                   {"where", c->where ? nlohmann::json(*c->where) : nlohmann::json()}});
  return out;
}

bool name_taken(const Labeling& l, std::string_view name, std::optional<std::string_view> current) {
  for (const auto* c : classes_in_order(l)) {
    if (!data::text::iequals_ascii(c->name, name)) continue;
    if (current && data::text::iequals_ascii(c->name, data::text::trim(*current))) continue;
    return true;
  }
  return false;
}

}  // namespace tolvane::map::labels
