// Paint and layout properties and filters compiled once when a style is read:
// expressions, literals, legacy zoom and property functions ("stops") and
// legacy key filters, all rewritten into ordinary expression nodes.
#include <nlohmann/json.hpp>

#include <cmath>

#include "tiles/style/document.hpp"
#include "tiles/style/stops.hpp"

namespace tolvane::tiles::style {

using nlohmann::json;

namespace {

StyleExpr get_call(const std::string& property) {
  std::vector<StyleExpr> args;
  args.push_back(StyleExpr::literal(property));
  return StyleExpr::call(ExprOp::Get, std::move(args));
}

bool is_color_text(const json& v) {
  return v.is_string() && data::color::parse_css(v.get_ref<const std::string&>()).has_value();
}

bool is_number_list(const json& v) {
  if (!v.is_array() || v.empty()) return false;
  for (const auto& x : v)
    if (!x.is_number()) return false;
  return true;
}

using Pair = std::pair<const json*, const json*>;

// Step, match or exponential interpolation over pairs (input, output).
StyleExpr function_of(StyleExpr input, const std::vector<Pair>& pairs, const std::string& type, double base) {
  if (type == "interval") {
    std::vector<Stop> stops;
    for (const auto& p : pairs)
      if (p.first->is_number()) stops.push_back(Stop{p.first->get<double>(), literal_value(*p.second, 0)});
    return step_from_stops(std::move(input), std::move(stops));
  }
  if (type == "categorical") {
    StyleExpr e;
    e.kind = ExprKind::Match;
    e.args.push_back(std::move(input));
    e.args.push_back(StyleExpr::literal(StyleValue()));
    for (const auto& p : pairs) {
      e.labels.push_back(ValueList{literal_value(*p.first, 0)});
      e.outputs.push_back(StyleExpr::literal(literal_value(*p.second, 0)));
    }
    return e;
  }
  StyleExpr e;
  e.kind = ExprKind::Interpolate;
  e.base = base;
  e.args.push_back(std::move(input));
  for (const auto& p : pairs) {
    if (!p.first->is_number()) continue;
    e.stops.push_back(p.first->get<double>());
    e.outputs.push_back(StyleExpr::literal(literal_value(*p.second, 0)));
  }
  return e;
}

std::string inferred_type(const json& first_input, const json& first_output) {
  if (first_input.is_boolean() || first_input.is_string()) return "categorical";
  if (first_output.is_number() || is_color_text(first_output) || is_number_list(first_output)) return "exponential";
  return "interval";
}

StyleExpr legacy_function(const json& obj) {
  StyleValue fallback;
  if (auto it = obj.find("default"); it != obj.end()) fallback = literal_value(*it, 0);
  std::optional<std::string> property;
  if (auto it = obj.find("property"); it != obj.end() && it->is_string()) property = it->get<std::string>();
  double base = 1;
  if (auto it = obj.find("base"); it != obj.end() && it->is_number()) {
    double b = it->get<double>();
    if (b > 0 && std::isfinite(b)) base = b;
  }
  std::optional<std::string> type;
  if (auto it = obj.find("type"); it != obj.end() && it->is_string()) type = it->get<std::string>();
  std::vector<Pair> stops;
  if (auto it = obj.find("stops"); it != obj.end() && it->is_array()) {
    size_t n = std::min(it->size(), kMaxStops);
    for (size_t i = 0; i < n; ++i) {
      const json& s = (*it)[i];
      if (s.is_array() && s.size() >= 2) stops.emplace_back(&s[0], &s[1]);
    }
  }
  StyleExpr input = property ? get_call(*property) : StyleExpr::call(ExprOp::Zoom, {});
  StyleExpr result;
  if (type && *type == "identity") {
    result = std::move(input);
  } else {
    bool zoom_and_property = !stops.empty() && stops[0].first->is_object();
    if (!type) {
      if (stops.empty()) {
        type = "interval";
      } else if (zoom_and_property) {
        const json& in = *stops[0].first;
        auto v = in.find("value");
        type = v != in.end() ? inferred_type(*v, *stops[0].second) : "interval";
      } else {
        type = inferred_type(*stops[0].first, *stops[0].second);
      }
    }
    if (!zoom_and_property) {
      result = function_of(std::move(input), stops, *type, base);
    } else {
      std::vector<std::pair<double, std::vector<Pair>>> groups;
      for (const auto& [in, out] : stops) {
        if (!in->is_object()) continue;
        auto z = in->find("zoom");
        auto v = in->find("value");
        if (z == in->end() || !z->is_number() || v == in->end()) continue;
        double zoom = z->get<double>();
        if (groups.empty() || groups.back().first != zoom) groups.push_back({zoom, {}});
        groups.back().second.emplace_back(&*v, out);
      }
      // The outer function over the groups' zooms, each output a function of the property.
      StyleExpr outer;
      if (*type == "exponential") {
        outer.kind = ExprKind::Interpolate;
        outer.base = base;
        outer.args.push_back(StyleExpr::call(ExprOp::Zoom, {}));
        for (auto& [zoom, pairs] : groups) {
          outer.stops.push_back(zoom);
          outer.outputs.push_back(function_of(input, pairs, *type, base));
        }
      } else if (groups.empty()) {
        outer = StyleExpr::literal(StyleValue());
      } else {
        outer.kind = ExprKind::Step;
        outer.args.push_back(StyleExpr::call(ExprOp::Zoom, {}));
        outer.args.push_back(function_of(input, groups[0].second, *type, base));
        for (size_t i = 1; i < groups.size(); ++i) {
          outer.stops.push_back(groups[i].first);
          outer.outputs.push_back(function_of(input, groups[i].second, *type, base));
        }
      }
      result = std::move(outer);
    }
  }
  if (property && !fallback.is_null()) {
    std::vector<StyleExpr> args;
    args.push_back(std::move(result));
    args.push_back(StyleExpr::literal(std::move(fallback)));
    return StyleExpr::call(ExprOp::Coalesce, std::move(args));
  }
  return result;
}

}  // namespace

StyleExpr compile_property(const json& value) {
  if (value.is_object()) return legacy_function(value);
  if (value.is_array() && !value.empty() && value[0].is_string()) {
    const std::string& name = value[0].get_ref<const std::string&>();
    static const char* special[] = {"let", "var", "step", "match", "interpolate", "interpolate-hcl", "interpolate-lab",
                                    "literal", "format", "number-format", "!has", "within", "is-supported-script",
                                    "object", "collator", "distance", "properties", "accumulated", "global-state",
                                    "line-progress", "feature-state", "resolved-locale", "heatmap-density"};
    bool known = op_by_name(name).has_value();
    for (const char* s : special) known = known || name == s;
    if (!known) return StyleExpr::literal(literal_value(value, 0));
    return parse_expression(value, 0);
  }
  if (value.is_array()) return StyleExpr::literal(literal_value(value, 0));
  return StyleExpr::literal(literal_value(value, 0));
}

PropertyMap parse_properties(const json* object) {
  PropertyMap out;
  if (!object || !object->is_object()) return out;
  size_t n = 0;
  for (auto it = object->begin(); it != object->end() && n < kMaxProperties; ++it, ++n) {
    StyleExpr e = compile_property(it.value());
    if ((it.key() == "text-field" || it.key() == "icon-image") && !it.value().is_array()) {
      StyleExpr t;
      t.kind = ExprKind::Tokens;
      t.args.push_back(std::move(e));
      e = std::move(t);
    }
    out.insert_or_assign(it.key(), std::move(e));
  }
  return out;
}

bool is_expression(const json& value, int depth) {
  if (value.is_boolean()) return true;
  if (!value.is_array() || value.empty()) return false;
  if (depth > kMaxDepth) return true;
  if (!value[0].is_string()) return true;
  const std::string& op = value[0].get_ref<const std::string&>();
  if (op == "has") {
    if (value.size() == 1) return false;
    if (value[1].is_string() && (value[1] == "$type" || value[1] == "$id")) return false;
    return true;
  }
  if (op == "in") {
    if (value.size() < 3) return false;
    if (!value[1].is_string()) return true;
    return value[2].is_array();
  }
  if (op == "!in" || op == "!has" || op == "none") return false;
  if (op == "any" || op == "all") {
    for (size_t i = 1; i < value.size(); ++i)
      if (!value[i].is_boolean() && !is_expression(value[i], depth + 1)) return false;
    return true;
  }
  if (op == "==" || op == "!=" || op == "<" || op == "<=" || op == ">" || op == ">=") {
    if (value.size() == 3 && !value[1].is_array()) return value[2].is_array();
    return true;
  }
  return true;
}

StyleExpr convert_legacy_filter(const json& value, int depth) {
  if (value.is_boolean()) return StyleExpr::literal(value.get<bool>());
  if (!value.is_array() || value.empty() || depth > kMaxDepth || !value[0].is_string()) return StyleExpr::literal(false);
  const std::string& op = value[0].get_ref<const std::string&>();
  std::optional<std::string> key;
  if (value.size() >= 2 && value[1].is_string()) key = value[1].get<std::string>();
  auto negate = [](StyleExpr e) {
    std::vector<StyleExpr> args;
    args.push_back(std::move(e));
    return StyleExpr::call(ExprOp::Not, std::move(args));
  };
  if (auto cmp = op_by_name(op); cmp && (op == "==" || op == "!=" || op == "<" || op == "<=" || op == ">" || op == ">=")) {
    if (!key || value.size() < 3) return StyleExpr::literal(false);
    std::vector<StyleExpr> args;
    args.push_back(StyleExpr::key(ExprKind::KeyGet, *key));
    args.push_back(StyleExpr::literal(literal_value(value[2], 0)));
    return StyleExpr::call(*cmp, std::move(args));
  }
  if (op == "in" || op == "!in") {
    if (!key) return StyleExpr::literal(false);
    StyleExpr e;
    e.kind = ExprKind::KeyIn;
    e.args.push_back(StyleExpr::key(ExprKind::KeyGet, *key));
    for (size_t i = 2; i < value.size() && e.list.size() < kMaxItems; ++i) e.list.push_back(literal_value(value[i], 0));
    return op == "in" ? e : negate(std::move(e));
  }
  if (op == "has" || op == "!has") {
    if (!key) return StyleExpr::literal(false);
    StyleExpr e = StyleExpr::key(ExprKind::KeyHas, *key);
    return op == "has" ? e : negate(std::move(e));
  }
  if (op == "all" || op == "any" || op == "none") {
    std::vector<StyleExpr> args;
    for (size_t i = 1; i < value.size() && args.size() < kMaxItems; ++i)
      args.push_back(convert_legacy_filter(value[i], depth + 1));
    return StyleExpr::call(*op_by_name(op), std::move(args));
  }
  return StyleExpr::literal(false);
}

std::optional<StyleExpr> compile_filter(const json& value) {
  if (value.is_null()) return std::nullopt;
  if (is_expression(value, 0)) return parse_expression(value, 0);
  return convert_legacy_filter(value, 0);
}

}  // namespace tolvane::tiles::style
