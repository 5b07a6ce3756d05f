// The where-clause and field-expression language. parse_expression binds a
// text once to a dataset's field positions and geometry kind, giving an
// immutable tree; the tree is evaluated per feature (evaluate.hpp) only
// against that dataset or one with the same field order. Parse errors are
// texts in the system's own words; evaluation never fails.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "data/query/measure.hpp"
#include "data/value.hpp"

namespace tolvane::data {
class Dataset;
}

namespace tolvane::data::query {

enum class CompareOp : uint8_t { Eq = 0, Ne = 1, Lt = 2, Le = 3, Gt = 4, Ge = 5 };
enum class ArithOp : uint8_t { Add = 0, Sub = 1, Mul = 2, Div = 3, Rem = 4, Pow = 5 };
enum class VariableKind : uint8_t { MapScale = 0, RowNumber = 1, FeatureId = 2, Measure = 3 };

// Built-in functions; the value is the identity, the order is the table's.
enum class Function : uint8_t {
  If, Coalesce, Nullif, Abs, Round, Floor, Ceil, Sqrt, Exp, Ln, Log10, Pi, Min, Max, Clamp,
  ScaleLinear, ScaleExp, ToString, ToInt, ToReal, Length, Upper, Lower, Trim, Substr, Left,
  Right, Replace, Concat, ColorRgb, ColorRgba, Area, Perimeter, LineLength
};

std::string_view function_name(Function f);

inline constexpr size_t kMaxExpressionChars = 10000;
inline constexpr size_t kMaxDepth = 64;
inline constexpr size_t kMaxTerms = 256;
inline constexpr size_t kMaxArgs = 32;

// One node. Which members are used depends on `kind`:
//   And, Or, Concat      children = operands
//   Not                  children[0]
//   FieldCompare         op, field, value (the literal on the right)
//   FieldLike            negated, field, pattern
//   FieldIsNull          negated, field
//   FieldIn              negated, field, values
//   Literal              value
//   FieldRef             field
//   Variable             variable, measure, factor
//   Compare              op, children = {left, right}
//   Like                 negated, children = {value, pattern}
//   IsNull               negated, children[0]
//   In                   negated, children = {value, items...}
//   Between              negated, children = {value, low, high}
//   Arith                children = {first, operands...}, ops[i] applies children[i + 1]
//   Case                 has_operand / has_else; children = {[operand], when, then, ..., [else]}
//   Call                 function, children = args
struct Expression {
  enum class Kind : uint8_t {
    And, Or, Not, FieldCompare, FieldLike, FieldIsNull, FieldIn, Literal, FieldRef, Variable,
    Compare, Like, IsNull, In, Between, Arith, Concat, Case, Call
  };

  Kind kind = Kind::Literal;
  bool negated = false;
  CompareOp op = CompareOp::Eq;
  uint64_t field = 0;
  Value value;
  std::string pattern;
  std::vector<Value> values;
  VariableKind variable = VariableKind::MapScale;
  Measure measure = Measure::Area;
  double factor = 1.0;
  std::vector<ArithOp> ops;
  bool has_operand = false;
  bool has_else = false;
  Function function = Function::If;
  std::vector<Expression> children;
};

std::expected<Expression, std::string> parse_expression(std::string_view text, const Dataset& dataset);

}  // namespace tolvane::data::query
