#include "data/io/numeric_fields.hpp"

#include <charconv>
#include <cmath>
#include <optional>

#include "data/text.hpp"

namespace tolvane::data::io {
namespace {

enum class Verdict { None, Integer, Double, Text };

bool is_integer(std::string_view t) {
  std::string_view digits = t;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  if (digits.empty()) return false;
  for (char c : digits)
    if (c < '0' || c > '9') return false;
  std::string_view body = t[0] == '+' ? t.substr(1) : t;
  int64_t v;
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
  return ec == std::errc{} && ptr == body.data() + body.size();
}

Verdict judge(Verdict v, std::string_view t) {
  std::string_view unsigned_part = t;
  if (!unsigned_part.empty() && (unsigned_part[0] == '+' || unsigned_part[0] == '-')) unsigned_part.remove_prefix(1);
  if (unsigned_part.size() >= 2 && unsigned_part[0] == '0' && unsigned_part[1] >= '0' && unsigned_part[1] <= '9')
    return Verdict::Text;
  if (is_integer(t)) return v == Verdict::None ? Verdict::Integer : v;
  auto n = text::parse_number(t);
  if (n && std::isfinite(*n)) return Verdict::Double;
  return Verdict::Text;
}

}  // namespace

void infer_numeric_fields(Dataset& dataset, std::span<const std::string_view> exceptions) {
  for (size_t k = 0; k < dataset.fields.size(); ++k) {
    Field& field = dataset.fields[k];
    if (field.ty != FieldType::Text) continue;
    bool excepted = false;
    for (std::string_view e : exceptions) excepted = excepted || text::iequals_ascii(field.name, e);
    if (excepted) continue;
    Verdict v = Verdict::None;
    for (const Feature& f : dataset.features()) {
      if (k >= f.attrs.size()) continue;
      const std::string* t = f.attrs[k].as_text();
      if (!t) continue;
      std::string_view trimmed = text::trim(*t);
      if (trimmed.empty()) continue;
      v = judge(v, trimmed);
      if (v == Verdict::Text) break;  // text is final
    }
    if (v != Verdict::Integer && v != Verdict::Double) continue;
    field.ty = v == Verdict::Integer ? FieldType::Integer : FieldType::Double;
    for (Feature& f : dataset.features_mut()) {
      if (k >= f.attrs.size()) continue;
      const std::string* t = f.attrs[k].as_text();
      if (!t) continue;
      f.attrs[k] = text::trim(*t).empty() ? Value{} : Value::parse_as(*t, field.ty);
    }
  }
}

}  // namespace tolvane::data::io
