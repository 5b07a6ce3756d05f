#include "data/formats/shapefile/dbase_values.hpp"

#include <cmath>

#include <fmt/format.h>

#include "data/text.hpp"
#include "data/utf8.hpp"

namespace tolvane::data::shapefile {
namespace {

constexpr double kTwo53 = 9007199254740992.0;

std::optional<double> as_number(const Value& v, bool& from_int_out_of_range) {
  from_int_out_of_range = false;
  if (const auto* i = v.as_int()) {
    double d = static_cast<double>(*i);
    if (*i > static_cast<int64_t>(kTwo53) || *i < -static_cast<int64_t>(kTwo53)) from_int_out_of_range = true;
    return d;
  }
  if (const auto* f = v.as_float()) return std::isfinite(*f) ? std::optional<double>(*f) : std::nullopt;
  if (const auto* t = v.as_text()) {
    auto n = text::parse_number(text::trim(*t));
    if (n && std::isfinite(*n)) return n;
    return std::nullopt;
  }
  if (const auto* b = v.as_bool()) return *b ? 1.0 : 0.0;
  return std::nullopt;
}

}  // namespace

DbaseRecord dbase_values(const std::vector<Field>& fields, const std::vector<std::string>& names,
                         const std::vector<uint8_t>& decimals, const std::vector<Value>& attrs) {
  DbaseRecord record;
  size_t n = std::min(fields.size(), names.size());
  static const Value kNull;
  for (size_t i = 0; i < n; ++i) {
    const Value& v = i < attrs.size() ? attrs[i] : kNull;
    int dec = i < decimals.size() ? decimals[i] : 0;
    switch (fields[i].ty) {
      case FieldType::Integer:
      case FieldType::Double: {
        bool int_out_of_range = false;
        std::optional<double> num = as_number(v, int_out_of_range);
        bool is_double = fields[i].ty == FieldType::Double;
        if (num) {
          std::string written = fmt::format("{:.{}f}", *num, is_double ? dec : 0);
          if (int_out_of_range || (is_double && *num != 0 && std::fabs(*num) < 0.5 * std::pow(10.0, -dec)) ||
              written.size() > (is_double ? 24u : 18u))
            num.reset();
        }
        if (num && !is_double) num = std::round(*num);  // halves away from zero
        record[names[i]] = Numeric{num};
        break;
      }
      case FieldType::Text: {
        Character c;
        if (!v.is_null()) {
          std::string t = v.fmt();
          if (t.size() > 254) t.resize(utf8::floor_boundary(t, 254));
          c.text = std::move(t);
        }
        record[names[i]] = c;
        break;
      }
      case FieldType::Boolean: {
        Logical l;
        if (const auto* iv = v.as_int()) l.value = *iv != 0;
        if (const auto* bv = v.as_bool()) l.value = *bv;
        record[names[i]] = l;
        break;
      }
    }
  }
  return record;
}

std::pair<uint64_t, std::string> fields_summary_counts(const std::vector<Field>& fields,
                                                       const std::vector<uint64_t>& counts) {
  uint64_t total = 0;
  std::vector<std::string_view> named;
  size_t n = std::min(fields.size(), counts.size());
  for (size_t i = 0; i < n; ++i) {
    total += counts[i];
    if (counts[i] != 0) named.push_back(fields[i].name);
  }
  std::string text;
  for (size_t i = 0; i < named.size() && i < 5; ++i) {
    if (i) text += ", ";
    text += named[i];
  }
  if (named.size() > 5) text += fmt::format(" and {} more", named.size() - 5);
  return {total, text};
}

}  // namespace tolvane::data::shapefile
