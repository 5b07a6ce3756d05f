// Tokenizer and recursive-descent parser of the expression language. Errors
// travel as a private exception inside this file only and come out of
// parse_expression as the error text.
#include <array>
#include <charconv>
#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "data/dataset.hpp"
#include "data/query/expression.hpp"
#include "data/text.hpp"
#include "data/utf8.hpp"

namespace tolvane::data::query {
namespace {

struct ParseError {
  std::string text;
};

[[noreturn]] void fail(std::string text) { throw ParseError{std::move(text)}; }

enum class Tok : uint8_t {
  Word, QuotedName, TextLiteral, NumberLiteral, Comparison, Operator, Concatenation,
  VariableName, OpenParen, CloseParen, Comma
};

struct Token {
  Tok kind;
  std::string text;  // Word, QuotedName, TextLiteral, Comparison, VariableName
  double number = 0;
  ArithOp op = ArithOp::Add;
};

struct FunctionInfo {
  std::string_view name;
  size_t min, max;
};

constexpr std::array<FunctionInfo, 34> kFunctions = {{
    {"if", 2, 3},          {"coalesce", 1, 32},   {"nullif", 2, 2},    {"abs", 1, 1},
    {"round", 1, 2},       {"floor", 1, 1},       {"ceil", 1, 1},      {"sqrt", 1, 1},
    {"exp", 1, 1},         {"ln", 1, 1},          {"log10", 1, 1},     {"pi", 0, 0},
    {"min", 1, 32},        {"max", 1, 32},        {"clamp", 3, 3},     {"scale_linear", 5, 5},
    {"scale_exp", 6, 6},   {"to_string", 1, 1},   {"to_int", 1, 1},    {"to_real", 1, 1},
    {"length", 1, 1},      {"upper", 1, 1},       {"lower", 1, 1},     {"trim", 1, 1},
    {"substr", 2, 3},      {"left", 2, 2},        {"right", 2, 2},     {"replace", 3, 3},
    {"concat", 1, 32},     {"color_rgb", 3, 3},   {"color_rgba", 4, 4}, {"area", 0, 1},
    {"perimeter", 0, 1},   {"line_length", 0, 1},
}};

std::string shortest_fixed(double x) {
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

std::string describe(const Token* t) {
  if (!t) return "the end";
  switch (t->kind) {
    case Tok::QuotedName: return "\"" + t->text + "\"";
    case Tok::NumberLiteral: return shortest_fixed(t->number);
    case Tok::Operator: {
      static constexpr char kOps[] = "+-*/%^";
      return fmt::format("'{}'", kOps[static_cast<int>(t->op)]);
    }
    case Tok::Concatenation: return "'||'";
    case Tok::OpenParen: return "'('";
    case Tok::CloseParen: return "')'";
    case Tok::Comma: return "','";
    default: return "'" + t->text + "'";
  }
}

bool is_name_start(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || utf8::is_alphabetic(c) ||
         (c > 0xB1 && utf8::is_numeric(c));
}
bool is_name_char(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         utf8::is_alphabetic(c) || utf8::is_numeric(c);
}

std::vector<Token> tokenize(std::string_view s) {
  std::vector<Token> out;
  size_t i = 0;
  auto at = [&](size_t k) -> char { return k < s.size() ? s[k] : '\0'; };
  while (i < s.size()) {
    auto d = utf8::decode(s, i);
    char32_t c = d.cp;
    if (utf8::is_white_space(c)) {
      i += d.len;
      continue;
    }
    if (c == '\'' || c == '"') {
      char q = static_cast<char>(c);
      std::string body;
      size_t k = i + 1;
      while (true) {
        if (k >= s.size()) fail("unterminated quote");
        if (s[k] == q) {
          if (at(k + 1) == q) {
            body += q;
            k += 2;
            continue;
          }
          break;
        }
        body += s[k++];
      }
      out.push_back({q == '\'' ? Tok::TextLiteral : Tok::QuotedName, std::move(body)});
      i = k + 1;
      continue;
    }
    if (c == '!') {
      if (at(i + 1) == '=') {
        out.push_back({Tok::Comparison, "!="});
        i += 2;
        continue;
      }
      size_t close = s.find('!', i + 1);
      if (close == std::string_view::npos) fail("unexpected '!'");
      out.push_back({Tok::QuotedName, std::string(s.substr(i + 1, close - i - 1))});
      i = close + 1;
      continue;
    }
    if (c == '<' || c == '=' || c == '>') {
      std::string op(1, static_cast<char>(c));
      char n = at(i + 1);
      if (n == '=' || (c == '<' && n == '>')) op += n;
      i += op.size();
      out.push_back({Tok::Comparison, std::move(op)});
      continue;
    }
    if (c == '+' || c == '-' || c == '*' || c == '/' || c == '%' || c == '^') {
      static constexpr std::string_view kOps = "+-*/%^";
      Token t{Tok::Operator, std::string(1, static_cast<char>(c))};
      t.op = static_cast<ArithOp>(kOps.find(static_cast<char>(c)));
      out.push_back(std::move(t));
      ++i;
      continue;
    }
    if (c == '(' || c == ')' || c == ',') {
      out.push_back({c == '(' ? Tok::OpenParen : c == ')' ? Tok::CloseParen : Tok::Comma, std::string(1, static_cast<char>(c))});
      ++i;
      continue;
    }
    if (c == '|' && at(i + 1) == '|') {
      out.push_back({Tok::Concatenation, "||"});
      i += 2;
      continue;
    }
    if ((c >= '0' && c <= '9') || c == '.') {
      size_t k = i;
      while (k < s.size() && ((s[k] >= '0' && s[k] <= '9') || s[k] == '.')) ++k;
      if (at(k) == 'e' || at(k) == 'E') {
        size_t e = k + 1;
        if (at(e) == '+' || at(e) == '-') ++e;
        if (at(e) >= '0' && at(e) <= '9') {
          while (at(e) >= '0' && at(e) <= '9') ++e;
          k = e;
        }
      }
      std::string_view run = s.substr(i, k - i);
      auto n = text::parse_number(run);
      if (!n) fail(fmt::format("bad number '{}'", run));
      Token t{Tok::NumberLiteral, std::string(run)};
      t.number = *n;
      out.push_back(std::move(t));
      i = k;
      continue;
    }
    if (c == '$' || c == '@') {
      size_t k = i + 1;
      while (k < s.size()) {
        auto e = utf8::decode(s, k);
        if (!is_name_char(e.cp)) break;
        k += e.len;
      }
      if (k == i + 1) fail(fmt::format("unexpected '{}'", static_cast<char>(c)));
      out.push_back({Tok::VariableName, std::string(s.substr(i, k - i))});
      i = k;
      continue;
    }
    if (is_name_start(c)) {
      size_t k = i + d.len;
      while (k < s.size()) {
        auto e = utf8::decode(s, k);
        if (!is_name_char(e.cp)) break;
        k += e.len;
      }
      out.push_back({Tok::Word, std::string(s.substr(i, k - i))});
      i = k;
      continue;
    }
    fail(fmt::format("unexpected '{}'", s.substr(i, d.len)));
  }
  if (out.empty()) fail("the expression is empty");
  return out;
}

Expression node(Expression::Kind k) {
  Expression e;
  e.kind = k;
  return e;
}

Expression literal(Value v) {
  Expression e = node(Expression::Kind::Literal);
  e.value = std::move(v);
  return e;
}

class Parser {
 public:
  Parser(std::vector<Token> tokens, const Dataset& ds) : toks_(std::move(tokens)), ds_(ds) {}

  Expression parse() {
    Expression e = parse_or();
    if (const Token* t = peek()) fail("unexpected " + describe(t));
    return e;
  }

 private:
  const Token* peek(size_t ahead = 0) const {
    return pos_ + ahead < toks_.size() ? &toks_[pos_ + ahead] : nullptr;
  }
  const Token* next() { return pos_ < toks_.size() ? &toks_[pos_++] : nullptr; }

  bool is_keyword(const Token* t, std::string_view kw) const {
    return t && t->kind == Tok::Word && text::iequals_ascii(t->text, kw);
  }
  bool peek_keyword(std::string_view kw) const { return is_keyword(peek(), kw); }

  void depth_up() {
    if (++depth_ > kMaxDepth) fail("the expression is nested too deeply");
  }
  void depth_down() { --depth_; }

  Expression parse_or() {
    depth_up();
    Expression first = parse_and();
    if (!peek_keyword("or")) {
      depth_down();
      return first;
    }
    Expression e = node(Expression::Kind::Or);
    e.children.push_back(std::move(first));
    while (peek_keyword("or")) {
      next();
      if (e.children.size() >= kMaxTerms) fail("the expression has too many terms");
      e.children.push_back(parse_and());
    }
    depth_down();
    return e;
  }

  Expression parse_and() {
    Expression first = parse_not();
    if (!peek_keyword("and")) return first;
    Expression e = node(Expression::Kind::And);
    e.children.push_back(std::move(first));
    while (peek_keyword("and")) {
      next();
      if (e.children.size() >= kMaxTerms) fail("the expression has too many terms");
      e.children.push_back(parse_not());
    }
    return e;
  }

  Expression parse_not() {
    if (peek_keyword("not")) {
      next();
      depth_up();
      Expression inner = parse_not();
      depth_down();
      Expression e = node(Expression::Kind::Not);
      e.children.push_back(std::move(inner));
      return e;
    }
    return parse_comparison();
  }

  static CompareOp compare_op(std::string_view t) {
    if (t == "=" || t == "==") return CompareOp::Eq;
    if (t == "<>" || t == "!=") return CompareOp::Ne;
    if (t == "<") return CompareOp::Lt;
    if (t == "<=") return CompareOp::Le;
    if (t == ">") return CompareOp::Gt;
    return CompareOp::Ge;
  }

  Expression parse_comparison() {
    Expression left = parse_concat();
    const Token* t = peek();
    if (!t) return left;
    if (t->kind == Tok::Comparison) {
      CompareOp op = compare_op(next()->text);
      Expression right = parse_concat();
      if (left.kind == Expression::Kind::FieldRef && right.kind == Expression::Kind::Literal) {
        Expression e = node(Expression::Kind::FieldCompare);
        e.op = op;
        e.field = left.field;
        e.value = std::move(right.value);
        return e;
      }
      Expression e = node(Expression::Kind::Compare);
      e.op = op;
      e.children.push_back(std::move(left));
      e.children.push_back(std::move(right));
      return e;
    }
    if (is_keyword(t, "is")) {
      next();
      bool negated = false;
      if (peek_keyword("not")) {
        next();
        negated = true;
      }
      if (!peek_keyword("null")) fail("expected NULL after IS");
      next();
      if (left.kind == Expression::Kind::FieldRef) {
        Expression e = node(Expression::Kind::FieldIsNull);
        e.negated = negated;
        e.field = left.field;
        return e;
      }
      Expression e = node(Expression::Kind::IsNull);
      e.negated = negated;
      e.children.push_back(std::move(left));
      return e;
    }
    bool negated = false;
    if (is_keyword(t, "not")) {
      next();
      negated = true;
      t = peek();
      if (!(is_keyword(t, "like") || is_keyword(t, "ilike") || is_keyword(t, "in") || is_keyword(t, "between")))
        fail("expected LIKE, IN or BETWEEN after NOT");
    }
    if (is_keyword(t, "like") || is_keyword(t, "ilike")) {
      next();
      Expression pattern = parse_concat();
      if (left.kind == Expression::Kind::FieldRef && pattern.kind == Expression::Kind::Literal &&
          pattern.value.as_text()) {
        Expression e = node(Expression::Kind::FieldLike);
        e.negated = negated;
        e.field = left.field;
        e.pattern = *pattern.value.as_text();
        return e;
      }
      Expression e = node(Expression::Kind::Like);
      e.negated = negated;
      e.children.push_back(std::move(left));
      e.children.push_back(std::move(pattern));
      return e;
    }
    if (is_keyword(t, "in")) {
      next();
      const Token* open = peek();
      if (!open || open->kind != Tok::OpenParen) fail("expected '(' after IN, found " + describe(open));
      next();
      std::vector<Expression> items;
      while (true) {
        items.push_back(parse_in_item());
        const Token* sep = next();
        if (sep && sep->kind == Tok::Comma) continue;
        if (sep && sep->kind == Tok::CloseParen) break;
        fail("expected ',' or ')', found " + describe(sep));
      }
      bool all_literal = true;
      for (const auto& it : items) all_literal = all_literal && it.kind == Expression::Kind::Literal;
      if (left.kind == Expression::Kind::FieldRef && all_literal) {
        Expression e = node(Expression::Kind::FieldIn);
        e.negated = negated;
        e.field = left.field;
        for (auto& it : items) e.values.push_back(std::move(it.value));
        return e;
      }
      Expression e = node(Expression::Kind::In);
      e.negated = negated;
      e.children.push_back(std::move(left));
      for (auto& it : items) e.children.push_back(std::move(it));
      return e;
    }
    if (is_keyword(t, "between")) {
      next();
      Expression low = parse_concat();
      if (!peek_keyword("and")) fail("expected AND after BETWEEN \xE2\x80\xA6");
      next();
      Expression high = parse_concat();
      Expression e = node(Expression::Kind::Between);
      e.negated = negated;
      e.children.push_back(std::move(left));
      e.children.push_back(std::move(low));
      e.children.push_back(std::move(high));
      return e;
    }
    return left;
  }

  Expression parse_in_item() {
    size_t k = 0;
    const Token* t = peek();
    if (t && t->kind == Tok::Operator && (t->op == ArithOp::Add || t->op == ArithOp::Sub)) k = 1;
    const Token* v = peek(k);
    const Token* after = peek(k + 1);
    bool single = v &&
                  (v->kind == Tok::Word || v->kind == Tok::QuotedName || v->kind == Tok::TextLiteral ||
                   v->kind == Tok::NumberLiteral || v->kind == Tok::VariableName) &&
                  after && (after->kind == Tok::CloseParen || after->kind == Tok::Comma);
    return single ? parse_unary() : parse_or();
  }

  Expression parse_concat() {
    Expression first = parse_sum();
    const Token* t = peek();
    if (!t || t->kind != Tok::Concatenation) return first;
    Expression e = node(Expression::Kind::Concat);
    e.children.push_back(std::move(first));
    while ((t = peek()) && t->kind == Tok::Concatenation) {
      next();
      if (e.children.size() >= kMaxTerms) fail("the expression has too many terms");
      e.children.push_back(parse_sum());
    }
    return e;
  }

  template <class Operand>
  Expression chain(bool sum, Operand operand) {
    Expression first = operand();
    auto in_set = [&](const Token* t) {
      if (!t || t->kind != Tok::Operator) return false;
      if (sum) return t->op == ArithOp::Add || t->op == ArithOp::Sub;
      return t->op == ArithOp::Mul || t->op == ArithOp::Div || t->op == ArithOp::Rem;
    };
    if (!in_set(peek())) return first;
    Expression e = node(Expression::Kind::Arith);
    e.children.push_back(std::move(first));
    while (in_set(peek())) {
      ArithOp op = next()->op;
      if (e.ops.size() >= kMaxTerms - 1) fail("the expression has too many terms");
      e.ops.push_back(op);
      e.children.push_back(operand());
    }
    return e;
  }

  Expression parse_sum() {
    return chain(true, [&] { return parse_product(); });
  }
  Expression parse_product() {
    return chain(false, [&] { return parse_unary(); });
  }

  Expression parse_unary() {
    const Token* t = peek();
    if (!t || t->kind != Tok::Operator || (t->op != ArithOp::Add && t->op != ArithOp::Sub)) return parse_power();
    bool minus = next()->op == ArithOp::Sub;
    Expression operand;
    const Token* n = peek();
    if (n && n->kind == Tok::NumberLiteral) {
      operand = parse_unary();
    } else {
      depth_up();
      operand = parse_unary();
      depth_down();
    }
    if (!minus) return operand;
    if (operand.kind == Expression::Kind::Literal) {
      if (const int64_t* i = operand.value.as_int()) return literal(Value(-*i));
      if (const double* f = operand.value.as_float()) return literal(Value(-*f));
    }
    Expression e = node(Expression::Kind::Arith);
    e.children.push_back(literal(Value(int64_t{0})));
    e.ops.push_back(ArithOp::Sub);
    e.children.push_back(std::move(operand));
    return e;
  }

  Expression parse_power() {
    Expression base = parse_primary();
    const Token* t = peek();
    if (!t || t->kind != Tok::Operator || t->op != ArithOp::Pow) return base;
    next();
    depth_up();
    Expression exponent = parse_unary();
    depth_down();
    Expression e = node(Expression::Kind::Arith);
    e.children.push_back(std::move(base));
    e.ops.push_back(ArithOp::Pow);
    e.children.push_back(std::move(exponent));
    return e;
  }

  std::optional<size_t> find_field(std::string_view name) const {
    for (size_t i = 0; i < ds_.fields.size(); ++i)
      if (text::iequals_ascii(ds_.fields[i].name, name)) return i;
    return std::nullopt;
  }

  Expression field_ref(std::string_view name) {
    auto idx = find_field(name);
    if (!idx) fail(fmt::format("no field named '{}'", name));
    Expression e = node(Expression::Kind::FieldRef);
    e.field = *idx;
    return e;
  }

  Expression parse_primary() {
    const Token* t = peek();
    if (!t) fail("expected a value, found the end");
    switch (t->kind) {
      case Tok::Word: {
        const Token* after = peek(1);
        if (after && after->kind == Tok::OpenParen) return parse_call();
        bool special = text::iequals_ascii(t->text, "true") || text::iequals_ascii(t->text, "false") ||
                       text::iequals_ascii(t->text, "null") || text::iequals_ascii(t->text, "case");
        if (special) {
          bool as_field = find_field(t->text) && after &&
                          (after->kind == Tok::Comparison || is_keyword(after, "in") || is_keyword(after, "is") ||
                           is_keyword(after, "not") || is_keyword(after, "like") || is_keyword(after, "ilike") ||
                           is_keyword(after, "between"));
          if (as_field) return field_ref(next()->text);
          if (text::iequals_ascii(t->text, "case")) {
            next();
            return parse_case();
          }
          next();
          if (text::iequals_ascii(t->text, "true")) return literal(Value(true));
          if (text::iequals_ascii(t->text, "false")) return literal(Value(false));
          return literal(Value());
        }
        return field_ref(next()->text);
      }
      case Tok::QuotedName: return field_ref(next()->text);
      case Tok::TextLiteral: return literal(Value(next()->text));
      case Tok::NumberLiteral: {
        double x = next()->number;
        if (std::isinf(x)) fail("the number is too large");
        if (x == std::trunc(x) && std::fabs(x) < 9e15) return literal(Value(static_cast<int64_t>(x)));
        return literal(Value(x));
      }
      case Tok::VariableName: return parse_variable(next()->text);
      case Tok::OpenParen: {
        next();
        Expression inner = parse_or();
        const Token* close = next();
        if (!close || close->kind != Tok::CloseParen) fail("missing ')'");
        return inner;
      }
      default: fail("expected a value, found " + describe(t));
    }
  }

  Expression parse_variable(const std::string& name) {
    std::string lower = name;
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    Expression e = node(Expression::Kind::Variable);
    if (lower == "$scale" || lower == "@map_scale") {
      e.variable = VariableKind::MapScale;
      return e;
    }
    if (lower == "@row_number") {
      e.variable = VariableKind::RowNumber;
      return e;
    }
    if (lower == "$id") {
      e.variable = VariableKind::FeatureId;
      return e;
    }
    if (name[0] == '$') {
      if (auto m = measure_function(std::string_view(name).substr(1))) return measure_node(*m, 1.0, name);
    }
    fail(fmt::format("unknown variable '{}'", name));
  }

  Expression measure_node(Measure m, double factor, std::string_view name) {
    GeometryKind want = m == Measure::Length ? GeometryKind::Polyline : GeometryKind::Polygon;
    if (ds_.geometry_type != want)
      fail(fmt::format("'{}' measures {} layers{}", name, m == Measure::Length ? "polyline" : "polygon",
                       m == Measure::Length ? " (use perimeter on polygons)" : ""));
    Expression e = node(Expression::Kind::Variable);
    e.variable = VariableKind::Measure;
    e.measure = m;
    e.factor = factor;
    return e;
  }

  Expression parse_call() {
    const Token* name_tok = next();
    std::optional<size_t> id;
    for (size_t i = 0; i < kFunctions.size(); ++i)
      if (text::iequals_ascii(kFunctions[i].name, name_tok->text)) id = i;
    if (!id) fail(fmt::format("unknown function '{}'", name_tok->text));
    const FunctionInfo& info = kFunctions[*id];
    next();  // (
    std::vector<Expression> args;
    const Token* t = peek();
    if (t && t->kind == Tok::CloseParen) {
      next();
    } else {
      while (true) {
        args.push_back(parse_or());
        const Token* sep = next();
        if (sep && sep->kind == Tok::Comma) {
          if (args.size() >= kMaxArgs) fail(fmt::format("{} has too many arguments", info.name));
          continue;
        }
        if (sep && sep->kind == Tok::CloseParen) break;
        fail("expected ',' or ')', found " + describe(sep));
      }
    }
    if (args.size() < info.min || args.size() > info.max) {
      std::string n;
      if (info.min == info.max)
        n = std::to_string(info.min);
      else if (info.max == kMaxArgs)
        n = fmt::format("{} or more", info.min);
      else
        n = fmt::format("{} to {}", info.min, info.max);
      fail(fmt::format("{} takes {} argument{}", info.name, n, n == "1" ? "" : "s"));
    }
    auto f = static_cast<Function>(*id);
    if (f == Function::Area || f == Function::Perimeter || f == Function::LineLength) {
      Measure m = f == Function::Area ? Measure::Area : f == Function::Perimeter ? Measure::Perimeter : Measure::Length;
      double factor = 1.0;
      if (!args.empty()) {
        const Expression& a = args[0];
        if (a.kind != Expression::Kind::Literal || !a.value.as_text())
          fail(fmt::format("{} measures the feature's own geometry: its argument is a unit as text, such as '{}'",
                           info.name, m == Measure::Area ? "ha" : "km"));
        auto unit = measure_unit(m, *a.value.as_text());
        if (!unit)
          fail(fmt::format("{} has no unit '{}': use one of {}", info.name, *a.value.as_text(), measure_unit_names(m)));
        factor = *unit;
      }
      return measure_node(m, factor, info.name);
    }
    Expression e = node(Expression::Kind::Call);
    e.function = f;
    e.children = std::move(args);
    return e;
  }

  Expression parse_case() {
    depth_up();
    Expression e = node(Expression::Kind::Case);
    if (!peek_keyword("when")) {
      e.has_operand = true;
      e.children.push_back(parse_or());
    }
    size_t branches = 0;
    while (peek_keyword("when")) {
      next();
      if (branches >= kMaxTerms) fail("the expression has too many terms");
      e.children.push_back(parse_or());
      if (!peek_keyword("then")) fail("expected THEN, found " + describe(peek()));
      next();
      e.children.push_back(parse_or());
      ++branches;
    }
    if (branches == 0) fail("expected WHEN, found " + describe(peek()));
    if (peek_keyword("else")) {
      next();
      e.has_else = true;
      e.children.push_back(parse_or());
    }
    if (!peek_keyword("end")) fail("expected END, found " + describe(peek()));
    next();
    depth_down();
    return e;
  }

  std::vector<Token> toks_;
  const Dataset& ds_;
  size_t pos_ = 0;
  size_t depth_ = 0;
};

}  // namespace

std::string_view function_name(Function f) { return kFunctions[static_cast<size_t>(f)].name; }

std::expected<Expression, std::string> parse_expression(std::string_view text, const Dataset& dataset) {
  try {
    if (utf8::char_count(text) > kMaxExpressionChars) return std::unexpected("the expression is too long");
    return Parser(tokenize(text), dataset).parse();
  } catch (const ParseError& e) {
    return std::unexpected(e.text);
  }
}

}  // namespace tolvane::data::query
