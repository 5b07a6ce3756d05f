// The attribute value of every feature (Value), the declared type of a column
// (FieldType) and the column description (Field). Value::fmt is the one display
// text the whole system shows and compares.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json_fwd.hpp>

namespace tolvane::data {

enum class FieldType : uint8_t { Integer = 0, Double = 1, Text = 2, Boolean = 3 };

struct Null {
  friend bool operator==(Null, Null) { return true; }
};

// Variant order is the serialised order: Null, Int, Float, Text, Bool.
struct Value {
  std::variant<Null, int64_t, double, std::string, bool> v;

  Value() = default;
  Value(Null) {}
  Value(int64_t i) : v(i) {}
  Value(int i) : v(int64_t{i}) {}
  Value(double d) : v(d) {}
  Value(std::string s) : v(std::move(s)) {}
  Value(const char* s) : v(std::string(s)) {}
  Value(bool b) : v(b) {}

  bool is_null() const { return std::holds_alternative<Null>(v); }
  const int64_t* as_int() const { return std::get_if<int64_t>(&v); }
  const double* as_float() const { return std::get_if<double>(&v); }
  const std::string* as_text() const { return std::get_if<std::string>(&v); }
  const bool* as_bool() const { return std::get_if<bool>(&v); }

  // Display text: "<Null>", decimal ints, floats rounded to 6 decimals in
  // positional notation, text unchanged, "True"/"False".
  std::string fmt() const;

  // The number the value reads as (Int, Bool, finite Float, numeric Text).
  std::optional<double> is_number() const;

  static Value parse_as(std::string_view text, FieldType ty);
  static Value from_json(const nlohmann::json& j);

  // Structural equality (Float compares by IEEE equality).
  friend bool operator==(const Value&, const Value&) = default;
};

std::string_view field_type_name(FieldType t);
// The word tables and tools show for a field's type: "Long", "Double",
// "Text" or "Boolean".
std::string_view field_type_word(FieldType t);
std::string_view value_variant_name(const Value& v);

struct Field {
  std::string name;
  FieldType ty = FieldType::Text;
  std::optional<std::string> alias;

  friend bool operator==(const Field&, const Field&) = default;
};

// Display text of a float value, as Value::fmt shows it.
std::string format_float(double x);

// The shortest digits that read back to x, always positional (never an
// exponent); "NaN", "inf" and "-inf" for the non-finite values.
std::string shortest_positional(double x);

}  // namespace tolvane::data
