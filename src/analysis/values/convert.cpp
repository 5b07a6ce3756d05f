#include "analysis/values/convert.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

#include "analysis/text.hpp"

namespace tolvane::analysis::values {

namespace {

std::optional<double> read_float(std::string_view t) {
  std::string s(t);
  if (s.empty()) return std::nullopt;
  // Hexadecimal floats are not decimal text.
  if (s.find_first_of("xX") != std::string::npos) return std::nullopt;
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size()) return std::nullopt;
  return v;
}

std::optional<int64_t> read_integer(std::string_view t) {
  size_t i = 0;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) i = 1;
  if (i == t.size()) return std::nullopt;
  for (size_t k = i; k < t.size(); ++k)
    if (t[k] < '0' || t[k] > '9') return std::nullopt;
  std::string s(t);
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(s.c_str(), &end, 10);
  if (errno == ERANGE) return std::nullopt;
  return int64_t(v);
}

data::Value float_to_integer(double f) {
  if (!std::isfinite(f)) return {};
  double t = std::trunc(f);
  if (t < -9223372036854775808.0 || t >= 9223372036854775808.0) return {};
  return int64_t(t);
}

}  // namespace

data::Value convert_to(const data::Value& v, data::FieldType ty) {
  using data::FieldType;
  if (v.is_null()) return {};
  if (auto* i = v.as_int()) {
    switch (ty) {
      case FieldType::Integer: return v;
      case FieldType::Double: return double(*i);
      case FieldType::Text: return data::Value::parse_as(v.fmt(), FieldType::Text);
      case FieldType::Boolean: return data::Value::parse_as(v.fmt(), FieldType::Boolean);
    }
  }
  if (auto* f = v.as_float()) {
    switch (ty) {
      case FieldType::Integer: return float_to_integer(*f);
      case FieldType::Double: return v;
      case FieldType::Text: return data::shortest_positional(*f == 0 ? 0.0 : *f);
      case FieldType::Boolean: return data::Value::parse_as(v.fmt(), FieldType::Boolean);
    }
  }
  if (auto* s = v.as_text()) {
    auto t = trim(*s);
    switch (ty) {
      case FieldType::Integer: {
        if (auto n = read_integer(t)) return *n;
        if (auto f = read_float(t)) return float_to_integer(*f);
        return {};
      }
      case FieldType::Double: {
        auto f = read_float(t);
        if (!f || !std::isfinite(*f)) return {};
        return *f;
      }
      case FieldType::Text: return v;
      case FieldType::Boolean: return data::Value::parse_as(*s, FieldType::Boolean);
    }
  }
  if (auto* b = v.as_bool()) {
    switch (ty) {
      case FieldType::Integer: return int64_t(*b ? 1 : 0);
      case FieldType::Double: return *b ? 1.0 : 0.0;
      case FieldType::Text: return std::string(*b ? "True" : "False");
      case FieldType::Boolean: return v;
    }
  }
  return {};
}

}  // namespace tolvane::analysis::values
