#include "tiles/draw/tile_math.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace tolvane::tiles {

double tile_span(uint8_t z) { return std::ldexp(kWorldWidth, -static_cast<int>(std::min<uint8_t>(z, 30))); }

geom::Extent tile_box(int64_t column, uint32_t row, uint8_t z) {
  double span = tile_span(z);
  double min_x = static_cast<double>(column) * span - kHalfWorld;
  double max_y = kHalfWorld - static_cast<double>(row) * span;
  return {min_x, max_y - span, min_x + span, max_y};
}

std::optional<TileRange> tile_range(const geom::Extent& b, uint8_t z) {
  if (!std::isfinite(b.min_x) || !std::isfinite(b.min_y) || !std::isfinite(b.max_x) || !std::isfinite(b.max_y))
    return std::nullopt;
  z = std::min<uint8_t>(z, 30);
  const double n = std::ldexp(1.0, z);
  const double span = tile_span(z);
  auto column = [&](double x) { return std::clamp(std::floor((x + kHalfWorld) / span), -4 * n, 5 * n); };
  auto row = [&](double y) { return std::clamp(std::floor((kHalfWorld - y) / span), -1.0, n); };
  TileRange r;
  r.first_column = static_cast<int64_t>(column(b.min_x));
  r.last_column = static_cast<int64_t>(column(b.max_x));
  r.first_row = static_cast<int64_t>(std::max(row(b.max_y), 0.0));
  r.last_row = static_cast<int64_t>(std::min(row(b.min_y), n - 1));
  return r;
}

std::vector<TileCoord> tile_cover(const geom::Extent& box, uint8_t z) {
  z = std::min<uint8_t>(z, 30);
  auto r = tile_range(box, z);
  if (!r || r->last_column < r->first_column || r->last_row < r->first_row) return {};
  const int64_t cols = r->last_column - r->first_column + 1, rows = r->last_row - r->first_row + 1;
  if (cols > 1600 || rows > 1600 || cols * rows > 1600) return {};
  const int64_t n = int64_t(1) << z;
  std::vector<TileCoord> out;
  out.reserve(static_cast<size_t>(cols * rows));
  for (int64_t c = r->first_column; c <= r->last_column; ++c)
    for (int64_t row = r->first_row; row <= r->last_row; ++row)
      out.push_back({c, static_cast<uint32_t>(((c % n) + n) % n), static_cast<uint32_t>(row), z});
  const double cc = (static_cast<double>(r->first_column) + static_cast<double>(r->last_column)) / 2;
  const double cr = (static_cast<double>(r->first_row) + static_cast<double>(r->last_row)) / 2;
  auto dist = [&](const TileCoord& t) {
    double dx = static_cast<double>(t.column) - cc, dy = static_cast<double>(t.y) - cr;
    return dx * dx + dy * dy;
  };
  std::stable_sort(out.begin(), out.end(), [&](const TileCoord& a, const TileCoord& b) { return dist(a) < dist(b); });
  if (out.size() > 400) out.resize(400);
  return out;
}

std::string expand_template(std::string_view t, uint32_t x, uint32_t y, uint8_t z, const TemplateOptions& o) {
  const uint8_t zs = std::min<uint8_t>(z, 30);
  const uint64_t last = (uint64_t(1) << zs) - 1;
  const uint64_t flipped = y > last ? 0 : last - y;
  const uint64_t pick = uint64_t(x) + uint64_t(y);
  std::string out;
  out.reserve(t.size() + 16);
  size_t i = 0;
  while (i < t.size()) {
    size_t open = t.find('{', i);
    if (open == std::string_view::npos) {
      out.append(t.substr(i));
      break;
    }
    out.append(t.substr(i, open - i));
    size_t close = t.find('}', open + 1);
    if (close == std::string_view::npos) {
      out.append(t.substr(open));
      break;
    }
    std::string_view name = t.substr(open + 1, close - open - 1);
    if (name == "x") {
      out += std::to_string(x);
    } else if (name == "y") {
      out += std::to_string(o.tms ? flipped : y);
    } else if (name == "-y") {
      out += std::to_string(o.tms ? y : flipped);
    } else if (name == "z" || name == "zoom") {
      out += std::to_string(z);
    } else if (name == "s") {
      static const std::vector<std::string> abc{"a", "b", "c"};
      const auto& subs = o.subdomains.empty() ? abc : o.subdomains;
      out += subs[pick % subs.size()];
    } else if (name.starts_with("switch:")) {
      std::vector<std::string_view> parts;
      std::string_view list = name.substr(7);
      for (size_t p = 0;;) {
        size_t comma = list.find(',', p);
        parts.push_back(list.substr(p, comma == std::string_view::npos ? std::string_view::npos : comma - p));
        if (comma == std::string_view::npos) break;
        p = comma + 1;
      }
      if (!parts.empty()) out += parts[pick % parts.size()];
    } else if (name == "q" || name == "quadkey") {
      for (int l = z; l >= 1; --l) {
        uint32_t bit = static_cast<uint32_t>(l - 1);
        int digit = bit < 32 ? static_cast<int>(2 * ((y >> bit) & 1) + ((x >> bit) & 1)) : 0;
        out += static_cast<char>('0' + digit);
      }
    } else if (name == "r") {
    } else if (name == "ratio") {
      out += "1";
    } else if (name == "width" || name == "height") {
      out += std::to_string(o.tile_size);
    } else if (name == "bbox-epsg-3857") {
      geom::Extent b = tile_box(x, y, z);
      out += fmt::format("{:.3f},{:.3f},{:.3f},{:.3f}", b.min_x, b.min_y, b.max_x, b.max_y);
    } else {
      out.append(t.substr(open, close - open + 1));
    }
    i = close + 1;
  }
  return out;
}

}  // namespace tolvane::tiles
