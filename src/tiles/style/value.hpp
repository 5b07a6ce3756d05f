// Values of style expressions: null, boolean, number, text, colour (straight
// 8-bit channels) and lists, with the equality, text and mixing rules every
// style property shares.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "data/colour.hpp"

namespace tolvane::tiles::style {

using Color = data::Rgba;

struct StyleValue;
using ValueList = std::vector<StyleValue>;

// Alternatives in type order: null, boolean, number, string, color, array.
struct StyleValue {
  std::variant<std::monostate, bool, double, std::string, Color, ValueList> v;

  StyleValue() = default;
  StyleValue(bool b) : v(b) {}
  StyleValue(double d) : v(d) {}
  StyleValue(std::string s) : v(std::move(s)) {}
  StyleValue(const char* s) : v(std::string(s)) {}
  StyleValue(Color c) : v(c) {}
  StyleValue(ValueList a) : v(std::move(a)) {}

  bool is_null() const { return v.index() == 0; }
  const bool* as_bool() const { return std::get_if<bool>(&v); }
  const double* as_number() const { return std::get_if<double>(&v); }
  const std::string* as_string() const { return std::get_if<std::string>(&v); }
  const Color* as_color() const { return std::get_if<Color>(&v); }
  const ValueList* as_array() const { return std::get_if<ValueList>(&v); }
  bool is_true() const { return as_bool() && *as_bool(); }

  // Finite numbers that fit a 32-bit float; otherwise the default; empty lists give [default].
  std::vector<float> to_f32_list(float fallback) const;
};

// Same variant and equal content (NaN equals nothing).
bool operator==(const StyleValue& a, const StyleValue& b);

inline constexpr size_t kMaxText = 65'536;

const char* type_name(const StyleValue& v);
// The "to-string" text of a value.
std::string to_text(const StyleValue& v);
std::string number_text(double d);
// True for a text of at least one byte.
inline bool is_nonempty_text(const StyleValue& v) { return v.as_string() && !v.as_string()->empty(); }
// A Color, or a text the CSS colour parser reads.
std::optional<Color> as_color(const StyleValue& v);
// The longest prefix of s of at most kMaxText bytes ending on a character boundary.
void cap_text(std::string& s);

// t in 0..1 of an exponential (base) or linear (base 1) ramp.
double interpolation_factor(double base, double progress, double range);
StyleValue interpolate_value(const StyleValue& a, const StyleValue& b, double t);
// Two colours mixed with premultiplied alpha.
Color mix_colors(Color a, Color b, double t);

}  // namespace tolvane::tiles::style
