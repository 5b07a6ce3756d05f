// The built-in functions of the expression language, evaluated for one
// feature. Arguments are evaluated left to right, at most once, and only as
// far as the function needs them.
#include <algorithm>
#include <climits>
#include <cmath>

#include <fmt/format.h>

#include "data/query/evaluate.hpp"
#include "data/query/text_ops.hpp"
#include "data/text.hpp"
#include "data/utf8.hpp"
#include "geom/saturate.hpp"

namespace tolvane::data::query {
namespace {

Value float_result(double x) { return std::isfinite(x) ? Value(x) : Value(); }

// Int when |r| < 9e15 (truncated), else Float when finite, else Null.
Value int_or_float(double r) {
  if (std::fabs(r) < 9e15) return Value(static_cast<int64_t>(std::trunc(r)));
  return float_result(r);
}

std::vector<char32_t> chars_of(std::string_view s) {
  std::vector<char32_t> out;
  for (size_t i = 0; i < s.size();) {
    auto d = utf8::decode(s, i);
    out.push_back(d.cp);
    i += d.len;
  }
  return out;
}

std::string text_of(const std::vector<char32_t>& cs, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to; ++i) utf8::append(out, cs[i]);
  return cap_text(std::move(out));
}

double round_half_away(double x) { return std::round(x); }

std::optional<std::string> colour_channels(const EvalContext& ctx, const std::vector<Expression>& args) {
  std::string out;
  for (size_t i = 0; i < args.size(); ++i) {
    auto n = eval_expression(ctx, args[i])->is_number();
    if (!n) return std::nullopt;
    double c = std::clamp(round_half_away(*n), 0.0, 255.0);
    if (i) out += ',';
    out += std::to_string(static_cast<int>(c));
  }
  return out;
}

}  // namespace

ValueRef call_function(const EvalContext& ctx, Function f, const std::vector<Expression>& args) {
  auto arg = [&](size_t i) -> ValueRef {
    if (i >= args.size()) return ValueRef(Value());
    return eval_expression(ctx, args[i]);
  };
  auto unary_number = [&]() { return arg(0)->is_number(); };

  switch (f) {
    case Function::If: {
      if (test_predicate(ctx, args[0]) == Truth::True) return arg(1);
      if (args.size() > 2) return arg(2);
      return Value();
    }
    case Function::Coalesce:
      for (const auto& a : args) {
        ValueRef v = eval_expression(ctx, a);
        if (!v->is_null()) return v;
      }
      return Value();
    case Function::Nullif: {
      ValueRef a = arg(0);
      ValueRef b = arg(1);
      if (!a->is_null() && !b->is_null() && values_equal(a.get(), b.get())) return Value();
      return a;
    }
    case Function::Abs: {
      ValueRef v = arg(0);
      if (const int64_t* i = v->as_int()) return *i == INT64_MIN ? Value() : Value(*i < 0 ? -*i : *i);
      auto n = v->is_number();
      return n ? float_result(std::fabs(*n)) : Value();
    }
    case Function::Round: {
      ValueRef v = arg(0);
      double places = 0;
      if (args.size() > 1) {
        auto p = arg(1)->is_number();
        if (!p) return Value();
        places = std::trunc(std::clamp(*p, -15.0, 15.0));
      }
      if (v->as_int() && places >= 0) return v;
      auto x = v->is_number();
      if (!x) return Value();
      double p = std::pow(10.0, places);
      double y = *x * p;
      double r = std::isfinite(y) ? round_half_away(y) / p : *x;
      if (places <= 0) return int_or_float(r);
      return float_result(r);
    }
    case Function::Floor: {
      auto n = unary_number();
      return n ? int_or_float(std::floor(*n)) : Value();
    }
    case Function::Ceil: {
      auto n = unary_number();
      return n ? int_or_float(std::ceil(*n)) : Value();
    }
    case Function::Sqrt: {
      auto n = unary_number();
      return n && *n >= 0 ? float_result(std::sqrt(*n)) : Value();
    }
    case Function::Exp: {
      auto n = unary_number();
      return n ? float_result(std::exp(*n)) : Value();
    }
    case Function::Ln: {
      auto n = unary_number();
      return n && *n > 0 ? float_result(std::log(*n)) : Value();
    }
    case Function::Log10: {
      auto n = unary_number();
      return n && *n > 0 ? float_result(std::log10(*n)) : Value();
    }
    case Function::Pi: return Value(3.141592653589793);
    case Function::Min:
    case Function::Max: {
      std::optional<ValueRef> best;
      double best_n = 0;
      for (const auto& a : args) {
        ValueRef v = eval_expression(ctx, a);
        auto n = v->is_number();
        if (!n) continue;
        if (!best || (f == Function::Min ? *n < best_n : *n > best_n)) {
          best_n = *n;
          best.emplace(std::move(v));
        }
      }
      if (!best) return Value();
      return std::move(*best);
    }
    case Function::Clamp: {
      ValueRef lo = arg(0);
      ValueRef x = arg(1);
      ValueRef hi = arg(2);
      auto nl = lo->is_number(), nx = x->is_number(), nh = hi->is_number();
      if (!nl || !nx || !nh || *nl > *nh) return Value();
      if (*nx < *nl) return lo;
      if (*nx > *nh) return hi;
      return x;
    }
    case Function::ScaleLinear:
    case Function::ScaleExp: {
      double exponent = 1;
      if (f == Function::ScaleExp) {
        auto e = arg(5)->is_number();
        if (!e) return Value();
        exponent = *e;
      }
      double n[5];
      for (size_t i = 0; i < 5; ++i) {
        auto v = arg(i)->is_number();
        if (!v) return Value();
        n[i] = *v;
      }
      double x = n[0], d0 = n[1], d1 = n[2], r0 = n[3], r1 = n[4];
      double t = d0 != d1 ? std::clamp((x - d0) / (d1 - d0), 0.0, 1.0) : (x <= d0 ? 0.0 : 1.0);
      return float_result(std::pow(t, exponent) * (r1 - r0) + r0);
    }
    case Function::ToString: {
      ValueRef v = arg(0);
      if (v->is_null()) return Value();
      return Value(cap_text(v->fmt()));
    }
    case Function::ToInt: {
      ValueRef v = arg(0);
      if (v->as_int()) return v;
      auto n = v->is_number();
      return n ? int_or_float(std::trunc(*n)) : Value();
    }
    case Function::ToReal: {
      auto n = unary_number();
      return n ? float_result(*n) : Value();
    }
    case Function::Length: {
      ValueRef v = arg(0);
      if (v->is_null()) return Value();
      return Value(static_cast<int64_t>(utf8::char_count(v->fmt())));
    }
    case Function::Upper:
    case Function::Lower:
    case Function::Trim: {
      ValueRef v = arg(0);
      if (v->is_null()) return Value();
      std::string s = v->fmt();
      if (f == Function::Upper) return Value(cap_text(utf8::to_upper(s)));
      if (f == Function::Lower) return Value(cap_text(utf8::to_lower(s)));
      return Value(cap_text(std::string(text::trim(s))));
    }
    case Function::Substr: {
      ValueRef v = arg(0);
      if (v->is_null()) return Value();
      auto start = arg(1)->is_number();
      if (!start) return Value();
      auto cs = chars_of(v->fmt());
      double n = static_cast<double>(cs.size());
      double i = *start > 0 ? *start - 1 : (*start < 0 && *start + n > 0 ? *start + n : 0);
      double end = n;
      if (args.size() > 2) {
        auto len = arg(2)->is_number();
        if (!len) return Value();
        end = *len < 0 ? n + *len : i + *len;
      }
      auto from = static_cast<size_t>(std::trunc(std::clamp(i, 0.0, n)));
      auto to = static_cast<size_t>(std::trunc(std::clamp(end, 0.0, n)));
      if (to < from) to = from;
      return Value(text_of(cs, from, to));
    }
    case Function::Left:
    case Function::Right: {
      ValueRef v = arg(0);
      if (v->is_null()) return Value();
      auto k = arg(1)->is_number();
      if (!k) return Value();
      auto cs = chars_of(v->fmt());
      auto count = static_cast<size_t>(std::trunc(std::clamp(*k, 0.0, static_cast<double>(cs.size()))));
      if (f == Function::Left) return Value(text_of(cs, 0, count));
      return Value(text_of(cs, cs.size() - count, cs.size()));
    }
    case Function::Replace: {
      ValueRef t = arg(0);
      ValueRef find = arg(1);
      ValueRef with = arg(2);
      if (t->is_null() || find->is_null() || with->is_null()) return Value();
      return Value(replace_capped(t->fmt(), find->fmt(), with->fmt()));
    }
    case Function::Concat: {
      std::string out;
      for (const auto& a : args) {
        ValueRef v = eval_expression(ctx, a);
        if (v->is_null()) continue;
        if (out.size() <= kTextLimit) out += v->fmt();
      }
      return Value(cap_text(std::move(out)));
    }
    case Function::ColorRgb:
    case Function::ColorRgba: {
      auto s = colour_channels(ctx, args);
      return s ? Value(std::move(*s)) : Value();
    }
    case Function::Area:
    case Function::Perimeter:
    case Function::LineLength:
      return Value();  // the parser turns measures into variables
  }
  return Value();
}

}  // namespace tolvane::data::query
