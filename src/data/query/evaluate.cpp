#include "data/query/evaluate.hpp"

#include <climits>
#include <cmath>

#include "data/dataset.hpp"
#include "data/geometry/helpers.hpp"
#include "data/query/text_ops.hpp"
#include "data/utf8.hpp"

namespace tolvane::data::query {
namespace {

const Value& null_value() {
  static const Value kNull;
  return kNull;
}

const Value& field_value(const EvalContext& ctx, uint64_t field) {
  const auto& rows = ctx.dataset.features();
  if (ctx.position >= rows.size()) return null_value();
  const auto& attrs = rows[ctx.position].attrs;
  if (field >= attrs.size()) return null_value();
  return attrs[field];
}

Truth from_bool(bool b) { return b ? Truth::True : Truth::False; }
Truth flip(Truth t, bool negated) {
  if (!negated || t == Truth::Unknown) return t;
  return t == Truth::True ? Truth::False : Truth::True;
}

Truth value_truth(const Value& v) {
  if (v.is_null()) return Truth::Unknown;
  if (const bool* b = v.as_bool()) return from_bool(*b);
  if (const int64_t* i = v.as_int()) return from_bool(*i != 0);
  if (const double* f = v.as_float()) {
    if (std::isnan(*f)) return Truth::Unknown;
    return from_bool(*f != 0);
  }
  return from_bool(!v.as_text()->empty());
}

Truth compare_truth(const Value& l, CompareOp op, const Value& r) {
  if (l.is_null() || r.is_null()) return Truth::Unknown;
  switch (op) {
    case CompareOp::Eq: return from_bool(values_equal(l, r));
    case CompareOp::Ne: return from_bool(!values_equal(l, r));
    case CompareOp::Lt: return from_bool(compare_values(l, r) < 0);
    case CompareOp::Le: return from_bool(compare_values(l, r) <= 0);
    case CompareOp::Gt: return from_bool(compare_values(l, r) > 0);
    case CompareOp::Ge: return from_bool(compare_values(l, r) >= 0);
  }
  return Truth::Unknown;
}

// Patterns taken from the expression text are within the length limit
// already; only computed patterns need the check.
Truth like_truth(const Value& v, std::string_view pattern_text, bool negated, bool check_length = true) {
  if (check_length && utf8::char_count(pattern_text) > kMaxExpressionChars) return flip(Truth::False, negated);
  switch (like_match(v.fmt(), pattern_text)) {
    case LikeResult::BudgetExhausted: return Truth::Unknown;
    case LikeResult::Match: return flip(Truth::True, negated);
    case LikeResult::NoMatch: return flip(Truth::False, negated);
  }
  return Truth::Unknown;
}

Value float_result(double x) { return std::isfinite(x) ? Value(x) : Value(); }

Value arith_step(const Value& a, ArithOp op, const Value& b) {
  if (a.is_null() || b.is_null()) return Value();
  auto na = a.is_number(), nb = b.is_number();
  if (!na || !nb) {
    if (op != ArithOp::Add) return Value();
    std::string joined = a.fmt();
    joined += b.fmt();
    return Value(cap_text(std::move(joined)));
  }
  const int64_t* ia = a.as_int();
  const int64_t* ib = b.as_int();
  if (ia && ib && op != ArithOp::Pow) {
    int64_t r;
    switch (op) {
      case ArithOp::Add:
        if (!__builtin_add_overflow(*ia, *ib, &r)) return Value(r);
        break;
      case ArithOp::Sub:
        if (!__builtin_sub_overflow(*ia, *ib, &r)) return Value(r);
        break;
      case ArithOp::Mul:
        if (!__builtin_mul_overflow(*ia, *ib, &r)) return Value(r);
        break;
      case ArithOp::Div:
        if (*ib == 0) return Value();
        return float_result(*na / *nb);
      case ArithOp::Rem:
        if (*ib == 0 || (*ia == INT64_MIN && *ib == -1)) return Value();
        return Value(*ia % *ib);
      default: break;
    }
  }
  double x = *na, y = *nb;
  switch (op) {
    case ArithOp::Add: return float_result(x + y);
    case ArithOp::Sub: return float_result(x - y);
    case ArithOp::Mul: return float_result(x * y);
    case ArithOp::Div: return y == 0 ? Value() : float_result(x / y);
    case ArithOp::Rem: return y == 0 ? Value() : float_result(std::fmod(x, y));
    case ArithOp::Pow: return float_result(std::pow(x, y));
  }
  return Value();
}

ValueRef eval_measure(const EvalContext& ctx, const Expression& e) {
  const auto& rows = ctx.dataset.features();
  if (ctx.position >= rows.size() || !rows[ctx.position].geometry) return Value();
  geometry::MeasureKind kind = e.measure == Measure::Area        ? geometry::MeasureKind::Area
                               : e.measure == Measure::Perimeter ? geometry::MeasureKind::Perimeter
                                                                 : geometry::MeasureKind::Length;
  auto m = geometry::geodesic_measure(*rows[ctx.position].geometry, kind);
  if (!m || std::isnan(*m) || *m < 0) return Value();
  return float_result(*m / e.factor);
}

}  // namespace

std::strong_ordering compare_values(const Value& a, const Value& b) {
  bool both_text = a.as_text() && b.as_text();
  if (!both_text) {
    auto na = a.is_number(), nb = b.is_number();
    if (na && nb) {
      if (*na < *nb) return std::strong_ordering::less;
      if (*na > *nb) return std::strong_ordering::greater;
      return std::strong_ordering::equal;
    }
  }
  if (a.is_null() || b.is_null()) {
    if (a.is_null() && b.is_null()) return std::strong_ordering::equal;
    return a.is_null() ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  std::string la = utf8::to_lower(a.fmt()), lb = utf8::to_lower(b.fmt());
  int c = la.compare(lb);
  return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

Truth test_predicate(const EvalContext& ctx, const Expression& e) {
  using K = Expression::Kind;
  switch (e.kind) {
    case K::And: {
      bool unknown = false;
      for (const auto& c : e.children) {
        Truth t = test_predicate(ctx, c);
        if (t == Truth::False) return Truth::False;
        unknown = unknown || t == Truth::Unknown;
      }
      return unknown ? Truth::Unknown : Truth::True;
    }
    case K::Or: {
      bool unknown = false;
      for (const auto& c : e.children) {
        Truth t = test_predicate(ctx, c);
        if (t == Truth::True) return Truth::True;
        unknown = unknown || t == Truth::Unknown;
      }
      return unknown ? Truth::Unknown : Truth::False;
    }
    case K::Not: return flip(test_predicate(ctx, e.children[0]), true);
    case K::Compare: {
      ValueRef l = eval_expression(ctx, e.children[0]);
      ValueRef r = eval_expression(ctx, e.children[1]);
      return compare_truth(l.get(), e.op, r.get());
    }
    case K::FieldCompare: return compare_truth(field_value(ctx, e.field), e.op, e.value);
    case K::Like: {
      ValueRef v = eval_expression(ctx, e.children[0]);
      ValueRef p = eval_expression(ctx, e.children[1]);
      if (v->is_null() || p->is_null()) return Truth::Unknown;
      return like_truth(v.get(), p->fmt(), e.negated);
    }
    case K::FieldLike: {
      const Value& v = field_value(ctx, e.field);
      if (v.is_null()) return Truth::Unknown;
      return like_truth(v, e.pattern, e.negated, false);
    }
    case K::IsNull: return flip(from_bool(eval_expression(ctx, e.children[0])->is_null()), e.negated);
    case K::FieldIsNull: return flip(from_bool(field_value(ctx, e.field).is_null()), e.negated);
    case K::In: {
      ValueRef v = eval_expression(ctx, e.children[0]);
      if (v->is_null()) return Truth::Unknown;
      bool found = false;
      for (size_t i = 1; i < e.children.size() && !found; ++i) {
        ValueRef item = eval_expression(ctx, e.children[i]);
        found = !item->is_null() && values_equal(v.get(), item.get());
      }
      return flip(from_bool(found), e.negated);
    }
    case K::FieldIn: {
      const Value& v = field_value(ctx, e.field);
      if (v.is_null()) return Truth::Unknown;
      bool found = false;
      for (const auto& item : e.values)
        if (!item.is_null() && values_equal(v, item)) {
          found = true;
          break;
        }
      return flip(from_bool(found), e.negated);
    }
    case K::Between: {
      ValueRef v = eval_expression(ctx, e.children[0]);
      ValueRef lo = eval_expression(ctx, e.children[1]);
      ValueRef hi = eval_expression(ctx, e.children[2]);
      Truth lower = (v->is_null() || lo->is_null()) ? Truth::Unknown : from_bool(compare_values(v.get(), lo.get()) >= 0);
      Truth upper = (v->is_null() || hi->is_null()) ? Truth::Unknown : from_bool(compare_values(v.get(), hi.get()) <= 0);
      Truth both = (lower == Truth::False || upper == Truth::False)       ? Truth::False
                   : (lower == Truth::Unknown || upper == Truth::Unknown) ? Truth::Unknown
                                                                          : Truth::True;
      return flip(both, e.negated);
    }
    default: return value_truth(eval_expression(ctx, e).get());
  }
}

ValueRef eval_expression(const EvalContext& ctx, const Expression& e) {
  using K = Expression::Kind;
  switch (e.kind) {
    case K::Literal: return ValueRef(e.value);
    case K::FieldRef: return ValueRef(field_value(ctx, e.field));
    case K::Variable:
      switch (e.variable) {
        case VariableKind::MapScale:
          if (ctx.map_scale && std::isfinite(*ctx.map_scale)) return Value(*ctx.map_scale);
          return Value();
        case VariableKind::RowNumber:
          return Value(static_cast<int64_t>(ctx.position >= static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : ctx.position + 1));
        case VariableKind::FeatureId: {
          const auto& rows = ctx.dataset.features();
          if (ctx.position < rows.size() && rows[ctx.position].id <= static_cast<uint64_t>(INT64_MAX))
            return Value(static_cast<int64_t>(rows[ctx.position].id));
          return Value();
        }
        case VariableKind::Measure: return eval_measure(ctx, e);
      }
      return Value();
    case K::Arith: {
      Value running = eval_expression(ctx, e.children[0]).get();
      for (size_t i = 0; i < e.ops.size(); ++i) {
        ValueRef operand = eval_expression(ctx, e.children[i + 1]);
        if (running.is_null()) continue;
        running = arith_step(running, e.ops[i], operand.get());
      }
      return running;
    }
    case K::Concat: {
      std::string out;
      for (const auto& c : e.children) {
        ValueRef v = eval_expression(ctx, c);
        if (v->is_null()) return Value();
        if (out.size() <= kTextLimit) out += v->fmt();
      }
      return Value(cap_text(std::move(out)));
    }
    case K::Case: {
      size_t i = 0;
      std::optional<ValueRef> operand;
      if (e.has_operand) operand.emplace(eval_expression(ctx, e.children[i++]));
      size_t end = e.children.size() - (e.has_else ? 1 : 0);
      for (; i + 1 < end; i += 2) {
        bool taken;
        if (operand) {
          ValueRef w = eval_expression(ctx, e.children[i]);
          taken = !(*operand)->is_null() && !w->is_null() && values_equal((*operand).get(), w.get());
        } else {
          taken = test_predicate(ctx, e.children[i]) == Truth::True;
        }
        if (taken) return eval_expression(ctx, e.children[i + 1]);
      }
      if (e.has_else) return eval_expression(ctx, e.children.back());
      return Value();
    }
    case K::Call: return call_function(ctx, e.function, e.children);
    default: {
      Truth t = test_predicate(ctx, e);
      if (t == Truth::Unknown) return Value();
      return Value(t == Truth::True);
    }
  }
}

std::expected<std::vector<uint64_t>, std::string> matching_rows(std::string_view text, const Dataset& dataset) {
  auto expr = parse_expression(text, dataset);
  if (!expr) return std::unexpected(expr.error());
  std::optional<double> no_scale;
  std::vector<uint64_t> out;
  for (uint64_t i = 0; i < dataset.size(); ++i) {
    EvalContext ctx{dataset, no_scale, i};
    if (test_predicate(ctx, *expr) == Truth::True) out.push_back(i);
  }
  return out;
}

Value eval_value(const Expression& e, const Dataset& dataset, uint64_t position, std::optional<double> map_scale) {
  EvalContext ctx{dataset, map_scale, position};
  return eval_expression(ctx, e).get();
}

}  // namespace tolvane::data::query
