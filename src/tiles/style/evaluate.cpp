// Evaluation of compiled expressions for one feature at one zoom.
#include <charconv>
#include <cmath>
#include <numbers>

#include "data/text.hpp"
#include "data/utf8.hpp"
#include "tiles/sprite/sprites.hpp"
#include "tiles/style/expr.hpp"

namespace tolvane::tiles::style {

const mvt::Value* EvalContext::property(std::string_view key) const {
  if (!properties) return nullptr;
  for (const auto& [k, v] : *properties)
    if (k == key) return &v;
  return nullptr;
}

namespace {

StyleValue from_mvt(const mvt::Value& v) {
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  if (auto* d = std::get_if<double>(&v)) return *d;
  return std::get<bool>(v);
}

const char* geometry_name(uint8_t code) {
  static const char* names[] = {"Unknown", "Point", "LineString", "Polygon"};
  return code <= 3 ? names[code] : "Unknown";
}

StyleValue key_value(const std::string& key, const EvalContext& ctx) {
  if (key == "$id") return ctx.id ? StyleValue(double(*ctx.id)) : StyleValue();
  if (key == "$type") return geometry_name(ctx.geometry_type);
  const mvt::Value* p = ctx.property(key);
  return p ? from_mvt(*p) : StyleValue();
}

bool key_has(const std::string& key, const EvalContext& ctx) {
  if (key == "$id") return ctx.id.has_value();
  if (key == "$type") return true;
  return ctx.property(key) != nullptr;
}

// Compared in place, without building the property's value.
bool property_equals(const mvt::Value* p, const StyleValue& lit) {
  if (!p) return lit.is_null();
  if (auto* s = std::get_if<std::string>(p)) return lit.as_string() && *lit.as_string() == *s;
  if (auto* d = std::get_if<double>(p)) return lit.as_number() && *lit.as_number() == *d;
  return lit.as_bool() && *lit.as_bool() == std::get<bool>(*p);
}

std::optional<double> parse_number_text(std::string_view s) {
  std::string t(data::text::trim(s));
  if (t.empty()) return std::nullopt;
  std::string lower;
  for (char c : t) lower += char(std::tolower(static_cast<unsigned char>(c)));
  std::string_view body = lower;
  bool neg = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    neg = body[0] == '-';
    body.remove_prefix(1);
  }
  if (body == "inf" || body == "infinity") return neg ? -INFINITY : INFINITY;
  if (body == "nan") return NAN;
  if (body.empty() || body[0] == '+' || body[0] == '-') return std::nullopt;
  double v = 0;
  auto r = std::from_chars(body.data(), body.data() + body.size(), v);
  if (r.ec != std::errc() || r.ptr != body.data() + body.size()) return std::nullopt;
  return neg ? -v : v;
}

uint8_t channel(double v) {
  if (!(v > 0)) return 0;
  if (v >= 255) return 255;
  return uint8_t(std::floor(v + 0.5));
}

std::string_view as_view(const std::string& s) { return s; }

// Clamp an index argument the way "slice" and "index-of" do.
size_t clamp_index(double d, size_t len) {
  d = std::trunc(d);
  if (d < 0) d += double(len);
  if (!(d > 0)) return 0;
  if (d > double(len)) return len;
  return size_t(d);
}

// Byte offset of character n.
size_t char_offset(std::string_view s, size_t n) {
  size_t i = 0;
  while (n > 0 && i < s.size()) {
    i += data::utf8::seq_len(s, i);
    --n;
  }
  return i;
}

StyleValue apply_tokens(const std::string& tmpl, const EvalContext& ctx) {
  std::string out;
  size_t i = 0;
  while (i < tmpl.size()) {
    size_t open = tmpl.find('{', i);
    if (open == std::string::npos) {
      out.append(tmpl, i, std::string::npos);
      break;
    }
    size_t close = tmpl.find('}', open + 1);
    if (close == std::string::npos) {
      out.append(tmpl, i, std::string::npos);
      break;
    }
    out.append(tmpl, i, open - i);
    const mvt::Value* p = ctx.property(std::string_view(tmpl).substr(open + 1, close - open - 1));
    if (p) out += to_text(from_mvt(*p));
    i = close + 1;
    if (out.size() > kMaxText) break;
  }
  cap_text(out);
  return out;
}

StyleValue eval_call(const StyleExpr& e, const EvalContext& ctx, ExprScope& scope);

}  // namespace

StyleValue evaluate(const StyleExpr& e, const EvalContext& ctx, ExprScope& scope) {
  switch (e.kind) {
    case ExprKind::Literal: return e.value;
    case ExprKind::Call: return eval_call(e, ctx, scope);
    case ExprKind::Match: {
      StyleValue in = evaluate(e.args[0], ctx, scope);
      for (size_t b = 0; b < e.labels.size(); ++b)
        for (const auto& label : e.labels[b])
          if (label == in) return evaluate(e.outputs[b], ctx, scope);
      return evaluate(e.args[1], ctx, scope);
    }
    case ExprKind::Step: {
      StyleValue in = evaluate(e.args[0], ctx, scope);
      const double* x = in.as_number();
      if (!x || !std::isfinite(*x)) return StyleValue();
      if (e.stops.empty() || !(e.stops[0] <= *x)) return evaluate(e.args[1], ctx, scope);
      size_t i = 0;
      while (i + 1 < e.stops.size() && e.stops[i + 1] <= *x) ++i;
      return evaluate(e.outputs[i], ctx, scope);
    }
    case ExprKind::Interpolate: {
      StyleValue in = evaluate(e.args[0], ctx, scope);
      const double* x = in.as_number();
      if (!x || !std::isfinite(*x) || e.stops.empty()) return StyleValue();
      if (*x <= e.stops.front()) return evaluate(e.outputs.front(), ctx, scope);
      if (*x >= e.stops.back()) return evaluate(e.outputs.back(), ctx, scope);
      size_t hi = 1;
      while (hi < e.stops.size() && !(e.stops[hi] > *x)) ++hi;
      if (hi >= e.stops.size()) return evaluate(e.outputs.back(), ctx, scope);
      double lo = e.stops[hi - 1];
      double t = interpolation_factor(e.base, *x - lo, e.stops[hi] - lo);
      return interpolate_value(evaluate(e.outputs[hi - 1], ctx, scope), evaluate(e.outputs[hi], ctx, scope), t);
    }
    case ExprKind::Let: {
      size_t mark = scope.size();
      for (size_t i = 0; i < e.names.size(); ++i) {
        StyleValue v = evaluate(e.args[i], ctx, scope);
        scope.emplace_back(e.names[i], std::move(v));
      }
      StyleValue out = evaluate(e.args.back(), ctx, scope);
      scope.resize(mark);
      return out;
    }
    case ExprKind::Var:
      for (auto it = scope.rbegin(); it != scope.rend(); ++it)
        if (it->first == e.name) return it->second;
      return StyleValue();
    case ExprKind::Tokens: {
      StyleValue inner = evaluate(e.args[0], ctx, scope);
      const std::string* s = inner.as_string();
      if (!s) return inner;
      return apply_tokens(*s, ctx);
    }
    case ExprKind::KeyGet: return key_value(e.name, ctx);
    case ExprKind::KeyHas: return key_has(e.name, ctx);
    case ExprKind::KeyIn: {
      const StyleExpr& input = e.args[0];
      if (input.kind == ExprKind::KeyGet && input.name != "$id" && input.name != "$type") {
        const mvt::Value* p = ctx.property(input.name);
        for (const auto& item : e.list)
          if (property_equals(p, item)) return true;
        return false;
      }
      StyleValue in = evaluate(input, ctx, scope);
      for (const auto& item : e.list)
        if (item == in) return true;
      return false;
    }
  }
  return StyleValue();
}

namespace {

const double* num(const std::vector<StyleValue>& a, size_t i) { return i < a.size() ? a[i].as_number() : nullptr; }

StyleValue eval_call(const StyleExpr& e, const EvalContext& ctx, ExprScope& scope) {
  const auto& args = e.args;
  auto arg = [&](size_t i) { return i < args.size() ? evaluate(args[i], ctx, scope) : StyleValue(); };
  switch (e.op) {
    case ExprOp::All:
      for (const auto& a : args)
        if (!evaluate(a, ctx, scope).is_true()) return false;
      return true;
    case ExprOp::Any:
      for (const auto& a : args)
        if (evaluate(a, ctx, scope).is_true()) return true;
      return false;
    case ExprOp::None:
      for (const auto& a : args)
        if (evaluate(a, ctx, scope).is_true()) return false;
      return true;
    case ExprOp::Case: {
      size_t i = 0;
      for (; i + 1 < args.size(); i += 2)
        if (evaluate(args[i], ctx, scope).is_true()) return evaluate(args[i + 1], ctx, scope);
      if (args.size() % 2 == 1) return evaluate(args.back(), ctx, scope);
      return StyleValue();
    }
    case ExprOp::Coalesce:
      for (const auto& a : args) {
        StyleValue v = evaluate(a, ctx, scope);
        if (!v.is_null()) return v;
      }
      return StyleValue();
    case ExprOp::Eq:
    case ExprOp::Ne: {
      // A property compared with a literal is compared in place.
      if (args.size() == 2 && args[1].kind == ExprKind::Literal) {
        const StyleExpr& lhs = args[0];
        std::optional<bool> eq;
        if (lhs.kind == ExprKind::KeyGet && lhs.name != "$id" && lhs.name != "$type")
          eq = property_equals(ctx.property(lhs.name), args[1].value);
        else if (lhs.kind == ExprKind::Call && lhs.op == ExprOp::Get && lhs.args.size() == 1 &&
                 lhs.args[0].kind == ExprKind::Literal && lhs.args[0].value.as_string())
          eq = property_equals(ctx.property(*lhs.args[0].value.as_string()), args[1].value);
        if (eq) return e.op == ExprOp::Eq ? *eq : !*eq;
      }
      bool eq = arg(0) == arg(1);
      return e.op == ExprOp::Eq ? eq : !eq;
    }
    default: break;
  }
  std::vector<StyleValue> v;
  v.reserve(args.size());
  for (const auto& a : args) v.push_back(evaluate(a, ctx, scope));
  auto at = [&](size_t i) -> const StyleValue& {
    static const StyleValue null;
    return i < v.size() ? v[i] : null;
  };
  auto unary = [&](double (*f)(double)) -> StyleValue {
    const double* x = num(v, 0);
    return x ? StyleValue(f(*x)) : StyleValue();
  };
  switch (e.op) {
    case ExprOp::Get: {
      const std::string* k = at(0).as_string();
      if (!k) return StyleValue();
      const mvt::Value* p = ctx.property(*k);
      return p ? from_mvt(*p) : StyleValue();
    }
    case ExprOp::Has: {
      const std::string* k = at(0).as_string();
      return k && ctx.property(*k) != nullptr;
    }
    case ExprOp::Id: return ctx.id ? StyleValue(double(*ctx.id)) : StyleValue();
    case ExprOp::GeometryType: return geometry_name(ctx.geometry_type);
    case ExprOp::Zoom: return double(ctx.zoom);
    case ExprOp::Lt:
    case ExprOp::Le:
    case ExprOp::Gt:
    case ExprOp::Ge: {
      int c;
      const double *a = num(v, 0), *b = num(v, 1);
      if (a && b) {
        if (std::isnan(*a) || std::isnan(*b)) return false;
        c = *a < *b ? -1 : (*a > *b ? 1 : 0);
      } else if (at(0).as_string() && at(1).as_string()) {
        int r = at(0).as_string()->compare(*at(1).as_string());
        c = r < 0 ? -1 : (r > 0 ? 1 : 0);
      } else {
        return false;
      }
      switch (e.op) {
        case ExprOp::Lt: return c < 0;
        case ExprOp::Le: return c <= 0;
        case ExprOp::Gt: return c > 0;
        default: return c >= 0;
      }
    }
    case ExprOp::Not: return at(0).as_bool() ? StyleValue(!*at(0).as_bool()) : StyleValue();
    case ExprOp::In: {
      const StyleValue& needle = at(0);
      const StyleValue& hay = at(1);
      if (const std::string* h = hay.as_string()) {
        if (needle.as_string() || needle.as_bool() || needle.as_number())
          return h->find(to_text(needle)) != std::string::npos;
        return false;
      }
      if (const ValueList* list = hay.as_array()) {
        for (const auto& item : *list)
          if (item == needle) return true;
        return false;
      }
      return false;
    }
    case ExprOp::ToNumber:
      for (const auto& x : v) {
        if (x.is_null()) return 0.0;
        if (x.as_bool()) return *x.as_bool() ? 1.0 : 0.0;
        if (x.as_number()) return x;
        if (x.as_string())
          if (auto d = parse_number_text(*x.as_string())) return *d;
      }
      return StyleValue();
    case ExprOp::ToString: {
      std::string s = to_text(at(0));
      cap_text(s);
      return s;
    }
    case ExprOp::ToBoolean: {
      const StyleValue& x = at(0);
      if (x.as_bool()) return x;
      if (x.as_number()) return *x.as_number() != 0 && !std::isnan(*x.as_number());
      if (x.as_string()) return !x.as_string()->empty();
      return !x.is_null();
    }
    case ExprOp::ToColor:
      for (const auto& x : v) {
        if (x.as_color()) return x;
        if (const ValueList* l = x.as_array()) {
          if ((l->size() == 3 || l->size() == 4)) {
            bool ok = true;
            for (const auto& item : *l) ok = ok && item.as_number();
            if (ok) {
              Color c{channel(*(*l)[0].as_number()), channel(*(*l)[1].as_number()), channel(*(*l)[2].as_number()), 255};
              if (l->size() == 4) c.a = channel(*(*l)[3].as_number() * 255);
              return c;
            }
          }
        }
        if (x.as_string())
          if (auto c = data::color::parse_css(*x.as_string())) return *c;
      }
      return StyleValue();
    case ExprOp::Number:
    case ExprOp::String:
    case ExprOp::Boolean: {
      size_t want = e.op == ExprOp::Number ? 2 : (e.op == ExprOp::String ? 3 : 1);
      for (const auto& x : v)
        if (x.v.index() == want) return x;
      return StyleValue();
    }
    case ExprOp::Array: return !v.empty() && v.back().as_array() ? v.back() : StyleValue();
    case ExprOp::Typeof: return type_name(at(0));
    case ExprOp::Concat:
    case ExprOp::Format: {
      std::string out;
      for (const auto& x : v) {
        out += to_text(x);
        if (out.size() > kMaxText) break;
      }
      cap_text(out);
      return out;
    }
    case ExprOp::Upcase:
    case ExprOp::Downcase: {
      const std::string* s = at(0).as_string();
      if (!s) return StyleValue();
      std::string out = e.op == ExprOp::Upcase ? data::utf8::to_upper(*s) : data::utf8::to_lower(*s);
      cap_text(out);
      return out;
    }
    case ExprOp::Length:
      if (at(0).as_string()) return double(data::utf8::char_count(*at(0).as_string()));
      if (at(0).as_array()) return double(at(0).as_array()->size());
      return StyleValue();
    case ExprOp::Add:
    case ExprOp::Mul: {
      double acc = e.op == ExprOp::Add ? 0 : 1;
      for (const auto& x : v) {
        if (!x.as_number()) return StyleValue();
        acc = e.op == ExprOp::Add ? acc + *x.as_number() : acc * *x.as_number();
      }
      return acc;
    }
    case ExprOp::Sub: {
      const double *a = num(v, 0), *b = num(v, 1);
      if (v.size() == 1 && a) return -*a;
      if (v.size() == 2 && a && b) return *a - *b;
      return StyleValue();
    }
    case ExprOp::Div:
    case ExprOp::Mod:
    case ExprOp::Pow: {
      const double *a = num(v, 0), *b = num(v, 1);
      if (!a || !b) return StyleValue();
      if (e.op == ExprOp::Div) return *a / *b;
      if (e.op == ExprOp::Mod) return std::fmod(*a, *b);
      return std::pow(*a, *b);
    }
    case ExprOp::Min:
    case ExprOp::Max: {
      if (v.empty()) return StyleValue();
      double acc = e.op == ExprOp::Min ? INFINITY : -INFINITY;
      for (const auto& x : v) {
        if (!x.as_number()) return StyleValue();
        double d = *x.as_number();
        if (std::isnan(d)) continue;
        acc = e.op == ExprOp::Min ? std::min(acc, d) : std::max(acc, d);
      }
      return acc;
    }
    case ExprOp::Abs: return unary([](double x) { return std::fabs(x); });
    case ExprOp::Round: return unary([](double x) { return std::round(x); });
    case ExprOp::Floor: return unary([](double x) { return std::floor(x); });
    case ExprOp::Ceil: return unary([](double x) { return std::ceil(x); });
    case ExprOp::Sqrt: return unary([](double x) { return std::sqrt(x); });
    case ExprOp::Ln: return unary([](double x) { return std::log(x); });
    case ExprOp::Log10: return unary([](double x) { return std::log10(x); });
    case ExprOp::Log2: return unary([](double x) { return std::log2(x); });
    case ExprOp::E: return 2.718281828459045;
    case ExprOp::Pi: return 3.141592653589793;
    case ExprOp::Ln2: return 0.6931471805599453;
    case ExprOp::At: {
      const double* i = num(v, 0);
      const ValueList* l = at(1).as_array();
      if (!i || !l || *i < 0 || *i != std::trunc(*i) || !(*i < double(l->size()))) return StyleValue();
      return (*l)[size_t(*i)];
    }
    case ExprOp::IndexOf: {
      const StyleValue& needle = at(0);
      const StyleValue& hay = at(1);
      const double* from = num(v, 2);
      if (const ValueList* l = hay.as_array()) {
        double f = from ? *from : 0;
        if (from && std::trunc(f) > double(l->size())) return -1.0;
        for (size_t i = clamp_index(f, l->size()); i < l->size(); ++i)
          if ((*l)[i] == needle) return double(i);
        return -1.0;
      }
      if (const std::string* s = hay.as_string()) {
        if (!(needle.as_bool() || needle.as_number() || needle.as_string())) return StyleValue();
        size_t len = data::utf8::char_count(*s);
        size_t start = clamp_index(from ? *from : 0, len);
        size_t pos = s->find(to_text(needle), char_offset(*s, start));
        if (pos == std::string::npos) return -1.0;
        return double(data::utf8::char_count(as_view(*s).substr(0, pos)));
      }
      return StyleValue();
    }
    case ExprOp::Slice: {
      const StyleValue& in = at(0);
      const double *s = num(v, 1), *en = num(v, 2);
      if (const std::string* t = in.as_string()) {
        size_t len = data::utf8::char_count(*t);
        size_t a = clamp_index(s ? *s : 0, len), b = en ? clamp_index(*en, len) : len;
        if (b <= a) return std::string();
        size_t ba = char_offset(*t, a), bb = char_offset(*t, b);
        return t->substr(ba, bb - ba);
      }
      if (const ValueList* l = in.as_array()) {
        size_t a = clamp_index(s ? *s : 0, l->size()), b = en ? clamp_index(*en, l->size()) : l->size();
        if (b <= a) return ValueList();
        return ValueList(l->begin() + long(a), l->begin() + long(b));
      }
      return StyleValue();
    }
    case ExprOp::Rgb:
    case ExprOp::Rgba: {
      const double *r = num(v, 0), *g = num(v, 1), *b = num(v, 2), *a = num(v, 3);
      if (!r || !g || !b) return StyleValue();
      return Color{channel(*r), channel(*g), channel(*b), a ? channel(*a * 255) : uint8_t(255)};
    }
    case ExprOp::Elevation: return StyleValue();
    case ExprOp::Image: {
      const std::string* name = at(0).as_string();
      if (!name || !ctx.sprites) return StyleValue();
      if (!sprite::find_icon(*ctx.sprites, *name)) return StyleValue();
      return *name;
    }
    default: return StyleValue();
  }
}

}  // namespace

}  // namespace tolvane::tiles::style
