#include "geom/planet.hpp"

#include <array>

namespace tolvane::geom::planet {
namespace {

constexpr std::array<Body, 12> kBodies{{
    {"earth", "Earth", 6378137, 298.257223563},
    {"moon", "Moon", 1737400, 0},
    {"mars", "Mars", 3396190, 169.894447},
    {"callisto", "Callisto", 2410300, 0},
    {"charon", "Charon", 606000, 0},
    {"europa", "Europa", 1560800, 0},
    {"ganymede", "Ganymede", 2631200, 0},
    {"io", "Io", 1821600, 0},
    {"mercury", "Mercury", 2439400, 0},
    {"pluto", "Pluto", 1188300, 0},
    {"titan", "Titan", 2574730, 0},
    {"venus", "Venus", 6051800, 0},
}};

constexpr Body kDefault = kBodies[0];

bool is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x += 32;
    if (y >= 'A' && y <= 'Z') y += 32;
    if (x != y) return false;
  }
  return true;
}

double mean_radius_factor(const Body& b) {
  double a = b.radius;
  double minor = b.inverse_flattening > 0 ? a * (1 - 1 / b.inverse_flattening) : a;
  return (2 * a + minor) / 3 / 6371008.8;
}

}  // namespace

std::span<const Body> bodies() { return kBodies; }

const Body& by_name(std::string_view text) {
  while (!text.empty() && is_space(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && is_space(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  if (text.size() > 15) return kDefault;
  for (const Body& b : kBodies) {
    if (iequals(b.name, text) || iequals(b.display_name, text)) return b;
  }
  return kDefault;
}

double scale_length(const Body& body, double metres) {
  if (body.name == "earth") return metres;
  return metres * mean_radius_factor(body);
}

double scale_area(const Body& body, double square_metres) {
  if (body.name == "earth") return square_metres;
  double k = mean_radius_factor(body);
  return square_metres * k * k;
}

}  // namespace tolvane::geom::planet
