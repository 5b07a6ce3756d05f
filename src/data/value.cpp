#include "data/value.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "data/text.hpp"
#include "geom/saturate.hpp"

namespace tolvane::data {

namespace {

struct Decimal {
  bool negative = false;
  std::string digits;  // significant digits, the first non-zero unless the value is zero
  int exp10 = 0;       // value = d1.d2d3... x 10^exp10
};

// The shortest digits that read back to y (finite).
Decimal shortest_digits(double y) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, y, std::chars_format::scientific);
  Decimal d;
  if (ec != std::errc{}) return d;
  std::string_view sci(buf, static_cast<size_t>(end - buf));
  if (sci.front() == '-') {
    d.negative = true;
    sci.remove_prefix(1);
  }
  size_t e = sci.find('e');
  for (char c : sci.substr(0, e))
    if (c != '.') d.digits.push_back(c);
  d.exp10 = std::atoi(std::string(sci.substr(e + 1)).c_str());
  return d;
}

std::string positional(const Decimal& d) {
  std::string out;
  if (d.negative) out.push_back('-');
  const std::string& digits = d.digits;
  if (digits.empty() || digits == "0") return out + "0";
  // value = 0.d1d2... x 10^(exp10 + 1)
  int point = d.exp10 + 1;
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (static_cast<size_t>(point) >= digits.size()) {
    out += digits;
    out.append(static_cast<size_t>(point) - digits.size(), '0');
  } else {
    out += digits.substr(0, static_cast<size_t>(point));
    out += '.';
    out += digits.substr(static_cast<size_t>(point));
  }
  return out;
}

}  // namespace

std::string format_float(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
  if (std::fabs(x) < 1e15 && x - std::trunc(x) == 0.0) return shortest_positional(x);
  // Six decimals, rounded half away from zero on the decimal digits
  // themselves: scaling by a million in binary would change the digits of
  // large values and can flip the last kept decimal.
  Decimal d = shortest_digits(x);
  int keep = d.exp10 + 7;  // digits at or above the sixth decimal
  if (keep >= static_cast<int>(d.digits.size())) return positional(d);
  bool up = keep >= 0 && d.digits[static_cast<size_t>(keep)] >= '5';
  d.digits.resize(static_cast<size_t>(std::max(keep, 0)));
  if (up) {
    int i = static_cast<int>(d.digits.size()) - 1;
    while (i >= 0 && d.digits[static_cast<size_t>(i)] == '9') d.digits[static_cast<size_t>(i--)] = '0';
    if (i >= 0) {
      ++d.digits[static_cast<size_t>(i)];
    } else {
      d.digits.insert(d.digits.begin(), '1');
      ++d.exp10;
    }
  }
  while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
  if (d.digits.empty()) return d.negative ? "-0" : "0";
  return positional(d);
}

std::string shortest_positional(double y) {
  if (std::isnan(y)) return "NaN";
  if (std::isinf(y)) return y < 0 ? "-inf" : "inf";
  // Shortest digits that read back to y, spelled out positionally (libstdc++'s
  // fixed form prints the exact binary expansion for large values instead).
  return positional(shortest_digits(y));
}

std::string Value::fmt() const {
  struct Visitor {
    std::string operator()(Null) const { return "<Null>"; }
    std::string operator()(int64_t i) const { return std::to_string(i); }
    std::string operator()(double d) const { return format_float(d); }
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(bool b) const { return b ? "True" : "False"; }
  };
  return std::visit(Visitor{}, v);
}

std::optional<double> Value::is_number() const {
  struct Visitor {
    std::optional<double> operator()(Null) const { return std::nullopt; }
    std::optional<double> operator()(int64_t i) const { return static_cast<double>(i); }
    std::optional<double> operator()(double d) const {
      return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
    }
    std::optional<double> operator()(const std::string& s) const {
      auto n = text::parse_number(text::trim(s));
      if (n && std::isfinite(*n)) return n;
      return std::nullopt;
    }
    std::optional<double> operator()(bool b) const { return b ? 1.0 : 0.0; }
  };
  return std::visit(Visitor{}, v);
}

namespace {

std::optional<int64_t> parse_integer(std::string_view t) {
  std::string_view digits = t;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  // from_chars takes '-' but not '+'.
  std::string_view body = (t[0] == '+') ? t.substr(1) : t;
  int64_t out = 0;
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), out);
  if (ec != std::errc{} || ptr != body.data() + body.size()) return std::nullopt;
  return out;
}

}  // namespace

Value Value::parse_as(std::string_view input, FieldType ty) {
  std::string_view t = text::trim(input);
  if (t.empty() || text::iequals_ascii(t, "<Null>")) return Value{};
  switch (ty) {
    case FieldType::Integer: {
      if (auto i = parse_integer(t)) return Value{*i};
      if (auto n = text::parse_number(t)) return Value{geom::saturate_cast<int64_t>(*n)};
      return Value{};
    }
    case FieldType::Double: {
      if (auto n = text::parse_number(t)) return Value{*n};
      return Value{};
    }
    case FieldType::Text:
      return Value{std::string(t)};
    case FieldType::Boolean: {
      return Value{text::iequals_ascii(t, "1") || text::iequals_ascii(t, "y") ||
                   text::iequals_ascii(t, "yes") || text::iequals_ascii(t, "true")};
    }
  }
  return Value{};
}

Value Value::from_json(const nlohmann::json& j) {
  switch (j.type()) {
    case nlohmann::json::value_t::null:
      return Value{};
    case nlohmann::json::value_t::boolean:
      return Value{j.get<bool>()};
    case nlohmann::json::value_t::number_unsigned: {
      uint64_t u = j.get<uint64_t>();
      if (u <= static_cast<uint64_t>(INT64_MAX)) return Value{static_cast<int64_t>(u)};
      return Value{static_cast<double>(u)};
    }
    case nlohmann::json::value_t::number_integer:
      return Value{j.get<int64_t>()};
    case nlohmann::json::value_t::number_float:
      return Value{j.get<double>()};
    case nlohmann::json::value_t::string:
      return Value{j.get<std::string>()};
    default:
      // Objects and arrays become their JSON text; bytes that are not UTF-8
      // (a reader may pass them through) are replaced rather than thrown on.
      return Value{j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
  }
}

std::string_view field_type_word(FieldType t) {
  switch (t) {
    case FieldType::Integer: return "Long";
    case FieldType::Double: return "Double";
    case FieldType::Text: return "Text";
    case FieldType::Boolean: return "Boolean";
  }
  return "Text";
}

std::string_view field_type_name(FieldType t) {
  switch (t) {
    case FieldType::Integer: return "Integer";
    case FieldType::Double: return "Double";
    case FieldType::Text: return "Text";
    case FieldType::Boolean: return "Boolean";
  }
  return "Text";
}

std::string_view value_variant_name(const Value& v) {
  static constexpr std::string_view names[] = {"Null", "Int", "Float", "Text", "Bool"};
  return names[v.v.index()];
}

}  // namespace tolvane::data
