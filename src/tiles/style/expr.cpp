// Expressions from JSON: operator forms, special forms and plain literals,
// with the nesting, argument and pair limits that bound a hostile style.
#include "tiles/style/expr.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <string_view>

namespace tolvane::tiles::style {

using nlohmann::json;

namespace {

struct OpName {
  std::string_view name;
  ExprOp op;
};

constexpr std::array kOps = {
    OpName{"get", ExprOp::Get}, OpName{"has", ExprOp::Has}, OpName{"id", ExprOp::Id},
    OpName{"geometry-type", ExprOp::GeometryType}, OpName{"zoom", ExprOp::Zoom}, OpName{"==", ExprOp::Eq},
    OpName{"!=", ExprOp::Ne}, OpName{"<", ExprOp::Lt}, OpName{"<=", ExprOp::Le}, OpName{">", ExprOp::Gt},
    OpName{">=", ExprOp::Ge}, OpName{"!", ExprOp::Not}, OpName{"all", ExprOp::All}, OpName{"any", ExprOp::Any},
    OpName{"none", ExprOp::None}, OpName{"in", ExprOp::In}, OpName{"case", ExprOp::Case},
    OpName{"coalesce", ExprOp::Coalesce}, OpName{"to-number", ExprOp::ToNumber},
    OpName{"to-string", ExprOp::ToString}, OpName{"to-boolean", ExprOp::ToBoolean},
    OpName{"to-color", ExprOp::ToColor}, OpName{"number", ExprOp::Number}, OpName{"string", ExprOp::String},
    OpName{"boolean", ExprOp::Boolean}, OpName{"array", ExprOp::Array}, OpName{"typeof", ExprOp::Typeof},
    OpName{"concat", ExprOp::Concat}, OpName{"format", ExprOp::Format}, OpName{"upcase", ExprOp::Upcase},
    OpName{"downcase", ExprOp::Downcase}, OpName{"length", ExprOp::Length}, OpName{"+", ExprOp::Add},
    OpName{"*", ExprOp::Mul}, OpName{"-", ExprOp::Sub}, OpName{"/", ExprOp::Div}, OpName{"%", ExprOp::Mod},
    OpName{"^", ExprOp::Pow}, OpName{"min", ExprOp::Min}, OpName{"max", ExprOp::Max}, OpName{"abs", ExprOp::Abs},
    OpName{"round", ExprOp::Round}, OpName{"floor", ExprOp::Floor}, OpName{"ceil", ExprOp::Ceil},
    OpName{"sqrt", ExprOp::Sqrt}, OpName{"ln", ExprOp::Ln}, OpName{"log10", ExprOp::Log10},
    OpName{"log2", ExprOp::Log2}, OpName{"e", ExprOp::E}, OpName{"pi", ExprOp::Pi}, OpName{"ln2", ExprOp::Ln2},
    OpName{"at", ExprOp::At}, OpName{"index-of", ExprOp::IndexOf}, OpName{"slice", ExprOp::Slice},
    OpName{"rgb", ExprOp::Rgb}, OpName{"rgba", ExprOp::Rgba}, OpName{"elevation", ExprOp::Elevation},
    OpName{"image", ExprOp::Image},
};

constexpr std::array<std::string_view, 10> kNullForms = {
    "object", "collator", "distance", "properties", "accumulated", "global-state", "line-progress",
    "feature-state", "resolved-locale", "heatmap-density"};

StyleExpr null_literal() { return StyleExpr::literal(StyleValue()); }

StyleExpr arg_or_null(const json& a, size_t i, int depth) {
  return i < a.size() ? parse_expression(a[i], depth) : null_literal();
}

// Stop pairs from index `from`: (number, output); non-numeric stops are skipped.
void parse_stops(const json& a, size_t from, int depth, StyleExpr& e) {
  size_t pairs = 0;
  for (size_t i = from; i + 1 < a.size() && pairs < kMaxPairs; i += 2, ++pairs) {
    if (!a[i].is_number()) continue;
    e.stops.push_back(a[i].get<double>());
    e.outputs.push_back(parse_expression(a[i + 1], depth));
  }
}

}  // namespace

std::optional<ExprOp> op_by_name(std::string_view name) {
  for (const auto& o : kOps)
    if (o.name == name) return o.op;
  return std::nullopt;
}

StyleValue literal_value(const json& value, int depth) {
  switch (value.type()) {
    case json::value_t::boolean: return value.get<bool>();
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float: return value.get<double>();
    case json::value_t::string: return value.get<std::string>();
    case json::value_t::array: {
      if (depth >= kMaxDepth) return StyleValue();
      ValueList out;
      size_t n = std::min(value.size(), kMaxItems);
      out.reserve(n);
      for (size_t i = 0; i < n; ++i) out.push_back(literal_value(value[i], depth + 1));
      return out;
    }
    default: return StyleValue();
  }
}

StyleExpr parse_expression(const json& value, int depth) {
  if (depth > kMaxDepth) return null_literal();
  if (!value.is_array()) {
    if (value.is_object() || value.is_null()) return null_literal();
    return StyleExpr::literal(literal_value(value, depth));
  }
  if (value.empty() || !value[0].is_string()) return StyleExpr::literal(literal_value(value, depth));
  if (depth >= kMaxDepth) return null_literal();
  const std::string& name = value[0].get_ref<const std::string&>();
  const int d = depth + 1;
  const size_t argc = value.size() - 1;  // arguments start at index 1

  if (name == "let") {
    if (argc == 0) return null_literal();
    StyleExpr e;
    e.kind = ExprKind::Let;
    size_t pairs = 0;
    for (size_t i = 1; i + 1 < value.size() - 1 && pairs < kMaxPairs; i += 2, ++pairs) {
      if (!value[i].is_string()) continue;
      e.names.push_back(value[i].get<std::string>());
      e.args.push_back(parse_expression(value[i + 1], d));
    }
    e.args.push_back(parse_expression(value.back(), d));
    return e;
  }
  if (name == "var") {
    StyleExpr e;
    e.kind = ExprKind::Var;
    if (argc >= 1 && value[1].is_string()) e.name = value[1].get<std::string>();
    return e;
  }
  if (name == "step") {
    StyleExpr e;
    e.kind = ExprKind::Step;
    e.args.push_back(arg_or_null(value, 1, d));
    e.args.push_back(arg_or_null(value, 2, d));
    parse_stops(value, 3, d, e);
    return e;
  }
  if (name == "match") {
    if (argc < 2) return null_literal();
    StyleExpr e;
    e.kind = ExprKind::Match;
    e.args.push_back(parse_expression(value[1], d));
    e.args.push_back(parse_expression(value.back(), d));
    size_t pairs = 0;
    for (size_t i = 2; i + 1 < value.size() - 1 && pairs < kMaxPairs; i += 2, ++pairs) {
      ValueList labels;
      if (value[i].is_array()) {
        size_t n = std::min(value[i].size(), kMaxItems);
        for (size_t k = 0; k < n; ++k) labels.push_back(literal_value(value[i][k], d + 1));
      } else {
        labels.push_back(literal_value(value[i], d));
      }
      e.labels.push_back(std::move(labels));
      e.outputs.push_back(parse_expression(value[i + 1], d));
    }
    return e;
  }
  if (name == "interpolate" || name == "interpolate-hcl" || name == "interpolate-lab") {
    StyleExpr e;
    e.kind = ExprKind::Interpolate;
    if (argc >= 1) {
      const json& type = value[1];
      if (type.is_array() && type.size() >= 2 && type[0].is_string() && type[0].get_ref<const std::string&>() == "exponential" &&
          type[1].is_number()) {
        double b = type[1].get<double>();
        if (b > 0 && std::isfinite(b)) e.base = b;
      }
    }
    e.args.push_back(arg_or_null(value, 2, d));
    parse_stops(value, 3, d, e);
    return e;
  }
  if (name == "literal") {
    if (argc == 0) return null_literal();
    return StyleExpr::literal(literal_value(value[1], d));
  }
  if (name == "format") {
    std::vector<StyleExpr> args;
    for (size_t i = 1; i < value.size() && args.size() < kMaxItems; ++i)
      if (!value[i].is_object()) args.push_back(parse_expression(value[i], d));
    return StyleExpr::call(ExprOp::Format, std::move(args));
  }
  if (name == "number-format") {
    std::vector<StyleExpr> args;
    args.push_back(arg_or_null(value, 1, d));
    return StyleExpr::call(ExprOp::ToString, std::move(args));
  }
  if (name == "!has") {
    std::vector<StyleExpr> inner;
    inner.push_back(arg_or_null(value, 1, d));
    std::vector<StyleExpr> outer;
    outer.push_back(StyleExpr::call(ExprOp::Has, std::move(inner)));
    return StyleExpr::call(ExprOp::Not, std::move(outer));
  }
  if (name == "within") return StyleExpr::literal(false);
  if (name == "is-supported-script") return StyleExpr::literal(true);
  for (auto n : kNullForms)
    if (n == name) return null_literal();
  auto op = op_by_name(name);
  if (!op) return null_literal();
  std::vector<StyleExpr> args;
  size_t n = std::min(argc, kMaxItems);
  args.reserve(n);
  for (size_t i = 1; i <= n; ++i) args.push_back(parse_expression(value[i], d));
  return StyleExpr::call(*op, std::move(args));
}

namespace {

template <class Pred>
bool any_node(const StyleExpr& e, const Pred& pred) {
  if (pred(e)) return true;
  for (const auto& a : e.args)
    if (any_node(a, pred)) return true;
  for (const auto& o : e.outputs)
    if (any_node(o, pred)) return true;
  return false;
}

}  // namespace

bool StyleExpr::uses_operator(ExprOp wanted) const {
  return any_node(*this, [&](const StyleExpr& e) { return e.kind == ExprKind::Call && e.op == wanted; });
}

bool StyleExpr::is_feature_independent() const {
  return !any_node(*this, [](const StyleExpr& e) {
    if (e.kind == ExprKind::Tokens || e.kind == ExprKind::KeyGet || e.kind == ExprKind::KeyHas || e.kind == ExprKind::KeyIn)
      return true;
    return e.kind == ExprKind::Call && (e.op == ExprOp::Get || e.op == ExprOp::Has || e.op == ExprOp::Id ||
                                        e.op == ExprOp::GeometryType || e.op == ExprOp::Image);
  });
}

}  // namespace tolvane::tiles::style
