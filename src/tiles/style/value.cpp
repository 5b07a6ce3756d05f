#include "tiles/style/value.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "data/utf8.hpp"

namespace tolvane::tiles::style {

bool operator==(const StyleValue& a, const StyleValue& b) {
  if (a.v.index() != b.v.index()) return false;
  switch (a.v.index()) {
    case 0: return true;
    case 1: return *a.as_bool() == *b.as_bool();
    case 2: return *a.as_number() == *b.as_number();
    case 3: return *a.as_string() == *b.as_string();
    case 4: return *a.as_color() == *b.as_color();
    default: {
      const auto& x = *a.as_array();
      const auto& y = *b.as_array();
      if (x.size() != y.size()) return false;
      for (size_t i = 0; i < x.size(); ++i)
        if (!(x[i] == y[i])) return false;
      return true;
    }
  }
}

std::vector<float> StyleValue::to_f32_list(float fallback) const {
  auto one = [&](const StyleValue& item) {
    const double* d = item.as_number();
    if (!d || !std::isfinite(*d) || !std::isfinite(float(*d))) return fallback;
    return float(*d);
  };
  if (const ValueList* list = as_array()) {
    std::vector<float> out;
    out.reserve(list->size());
    for (const auto& item : *list) out.push_back(one(item));
    if (out.empty()) out.push_back(fallback);
    return out;
  }
  return {one(*this)};
}

const char* type_name(const StyleValue& v) {
  static const char* names[] = {"null", "boolean", "number", "string", "color", "array"};
  return names[v.v.index()];
}

void cap_text(std::string& s) {
  if (s.size() > kMaxText) s.resize(data::utf8::floor_boundary(s, kMaxText));
}

std::string number_text(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  if (d == std::trunc(d) && std::fabs(d) < 1e15) {
    if (d == 0) return "0";
    return std::to_string(int64_t(d));
  }
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

std::string to_text(const StyleValue& v) {
  switch (v.v.index()) {
    case 0: return "";
    case 1: return *v.as_bool() ? "true" : "false";
    case 2: return number_text(*v.as_number());
    case 3: return *v.as_string();
    case 4: {
      Color c = *v.as_color();
      return "rgba(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + "," +
             number_text(c.a / 255.0) + ")";
    }
    default: {
      std::string out = "[";
      bool first = true;
      for (const auto& item : *v.as_array()) {
        std::string piece = (first ? "" : ",") + to_text(item);
        first = false;
        if (out.size() + piece.size() > kMaxText) {
          piece.resize(data::utf8::floor_boundary(piece, kMaxText - out.size()));
          return out + piece;
        }
        out += piece;
      }
      if (out.size() + 1 > kMaxText) return out;
      return out + "]";
    }
  }
}

std::optional<Color> as_color(const StyleValue& v) {
  if (const Color* c = v.as_color()) return *c;
  if (const std::string* s = v.as_string()) return data::color::parse_css(*s);
  return std::nullopt;
}

double interpolation_factor(double base, double progress, double range) {
  if (!(range > 0)) return 0;
  double linear = progress / range;
  double t = std::fabs(base - 1) < 1e-9 ? linear : (std::pow(base, progress) - 1) / (std::pow(base, range) - 1);
  if (!std::isfinite(t)) t = linear;
  if (!std::isfinite(t)) return 0;
  return std::clamp(t, 0.0, 1.0);
}

namespace {
uint8_t round_byte(double v) {
  if (!(v > 0)) return 0;
  if (v >= 255) return 255;
  return uint8_t(std::floor(v + 0.5));
}
}  // namespace

Color mix_colors(Color a, Color b, double t) {
  double aa = a.a / 255.0, ab = b.a / 255.0;
  double alpha = aa + (ab - aa) * t;
  if (alpha <= 0) return Color{0, 0, 0, 0};
  auto ch = [&](uint8_t ca, uint8_t cb) { return round_byte(((ab * cb - aa * ca) * t + aa * ca) / alpha); };
  return Color{ch(a.r, b.r), ch(a.g, b.g), ch(a.b, b.b), round_byte(std::min(alpha * 255, 255.0))};
}

StyleValue interpolate_value(const StyleValue& a, const StyleValue& b, double t) {
  if (a.as_number() && b.as_number()) return *a.as_number() + (*b.as_number() - *a.as_number()) * t;
  auto ca = as_color(a), cb = as_color(b);
  if (ca && cb) return mix_colors(*ca, *cb, t);
  const ValueList* la = a.as_array();
  const ValueList* lb = b.as_array();
  if (la && lb && la->size() == lb->size()) {
    bool numbers = true;
    for (size_t i = 0; i < la->size() && numbers; ++i) numbers = (*la)[i].as_number() && (*lb)[i].as_number();
    if (numbers) {
      ValueList out;
      for (size_t i = 0; i < la->size(); ++i) {
        double x = *(*la)[i].as_number(), y = *(*lb)[i].as_number();
        out.emplace_back(x + (y - x) * t);
      }
      return out;
    }
  }
  return t < 1 ? a : b;
}

}  // namespace tolvane::tiles::style
