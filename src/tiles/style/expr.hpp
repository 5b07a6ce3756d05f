// Compiled style expressions: the supported subset of the MapLibre expression
// language, parsed once from JSON and evaluated per feature and zoom. Nothing
// fails: unsupported forms and type mismatches yield null (false for tests)
// and the caller falls back to the property's default.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tiles/style/value.hpp"
#include "tiles/vector/mvt.hpp"

namespace tolvane::tiles::sprite {
struct SpriteSheet;
}

namespace tolvane::tiles::style {

enum class ExprOp : uint8_t {
  Get, Has, Id, GeometryType, Zoom, Eq, Ne, Lt, Le, Gt, Ge, Not, All, Any, None, In, Case, Coalesce,
  ToNumber, ToString, ToBoolean, ToColor, Number, String, Boolean, Array, Typeof, Concat, Format,
  Upcase, Downcase, Length, Add, Mul, Sub, Div, Mod, Pow, Min, Max, Abs, Round, Floor, Ceil, Sqrt, Ln,
  Log10, Log2, E, Pi, Ln2, At, IndexOf, Slice, Rgb, Rgba, Elevation, Image
};

std::optional<ExprOp> op_by_name(std::string_view name);

enum class ExprKind : uint8_t { Literal, Call, Match, Step, Interpolate, Let, Var, Tokens, KeyGet, KeyHas, KeyIn };

// One node. Which fields are used depends on the kind:
// Literal: value. Call: op, args. Match: args[0] input, args[1] fallback,
// labels and outputs per branch. Step: args[0] input, args[1] default
// output, stops with outputs. Interpolate: args[0] input, base, stops with
// outputs. Let: names with args (values), then the body last in args.
// Var: name. Tokens: args[0]. KeyGet, KeyHas: name. KeyIn: args[0] input, list.
struct StyleExpr {
  ExprKind kind = ExprKind::Literal;
  ExprOp op = ExprOp::Get;
  StyleValue value;
  std::string name;
  std::vector<StyleExpr> args;
  std::vector<double> stops;
  std::vector<StyleExpr> outputs;
  std::vector<ValueList> labels;
  std::vector<std::string> names;
  ValueList list;
  double base = 1;

  static StyleExpr literal(StyleValue v) {
    StyleExpr e;
    e.value = std::move(v);
    return e;
  }
  static StyleExpr call(ExprOp op, std::vector<StyleExpr> args) {
    StyleExpr e;
    e.kind = ExprKind::Call;
    e.op = op;
    e.args = std::move(args);
    return e;
  }
  static StyleExpr key(ExprKind kind, std::string key) {
    StyleExpr e;
    e.kind = kind;
    e.name = std::move(key);
    return e;
  }

  bool uses_operator(ExprOp op) const;
  bool is_feature_independent() const;
};

// What an expression reads: one feature (or none) at one zoom.
struct EvalContext {
  float zoom = 0;
  uint8_t geometry_type = 0;  // 0 unknown, 1 point, 2 line string, 3 polygon
  std::optional<uint64_t> id;
  const std::vector<std::pair<std::string, mvt::Value>>* properties = nullptr;
  // The loaded sprite sheets ((id, sheet) in style order), when the caller has them.
  const std::vector<std::pair<std::string, std::shared_ptr<const sprite::SpriteSheet>>>* sprites = nullptr;

  static EvalContext at_zoom(float z) {
    EvalContext c;
    c.zoom = z;
    return c;
  }
  static EvalContext for_feature(float z, const mvt::Feature& f) {
    EvalContext c;
    c.zoom = z;
    c.geometry_type = uint8_t(f.geom_type);
    c.id = f.id;
    c.properties = &f.properties;
    return c;
  }
  const mvt::Value* property(std::string_view key) const;
};

using ExprScope = std::vector<std::pair<std::string, StyleValue>>;

inline constexpr int kMaxDepth = 32;
inline constexpr size_t kMaxItems = 4096;
inline constexpr size_t kMaxPairs = 1024;

StyleExpr parse_expression(const nlohmann::json& value, int depth);
// A JSON value as a plain literal: objects and null give null, arrays nest.
StyleValue literal_value(const nlohmann::json& value, int depth);
StyleValue evaluate(const StyleExpr& expr, const EvalContext& ctx, ExprScope& scope);
inline StyleValue evaluate(const StyleExpr& expr, const EvalContext& ctx) {
  ExprScope scope;
  return evaluate(expr, ctx, scope);
}

}  // namespace tolvane::tiles::style
