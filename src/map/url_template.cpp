#include "map/url_template.hpp"

#include <charconv>
#include <algorithm>
#include <cmath>

#include "data/source/time_placeholder.hpp"
#include "data/text_names.hpp"
#include "map/tile_layer.hpp"
#include "map/view_sample_grid.hpp"

namespace tolvane::map {

namespace url {
std::string percent_encode_set(std::string_view text, std::string_view set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c < 33 || c > 126 || set.find(char(c)) != std::string_view::npos) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += char(c);
    }
  }
  return out;
}
}  // namespace url

namespace url_template {
namespace {

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(sep, start);
    if (at == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, at - start));
    start = at + 1;
  }
}

template <class T>
std::optional<T> read_unsigned(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '-' || s.front() == '+') return std::nullopt;
  T v{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<double> read_number(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<WarpTileMatrix> read_matrix(std::string_view item) {
  auto f = split(item, '|');
  if (f.size() != 8) return std::nullopt;
  WarpTileMatrix m;
  m.id = data::text::percent_decode(f[0]);
  auto ox = read_number(f[1]), oy = read_number(f[2]), res = read_number(f[3]);
  auto tw = read_unsigned<uint32_t>(f[4]), th = read_unsigned<uint32_t>(f[5]);
  auto mw = read_unsigned<uint32_t>(f[6]), mh = read_unsigned<uint32_t>(f[7]);
  if (!ox || !oy || !res || !tw || !th || !mw || !mh) return std::nullopt;
  if (!std::isfinite(*ox) || !std::isfinite(*oy) || !std::isfinite(*res) || !(*res > 0)) return std::nullopt;
  if (*tw < 1 || *tw > 4096 || *th < 1 || *th > 4096 || *mw < 1 || *mh < 1) return std::nullopt;
  m.origin_x = *ox;
  m.origin_y = *oy;
  m.resolution = *res;
  m.tile_width = *tw;
  m.tile_height = *th;
  m.matrix_width = *mw;
  m.matrix_height = *mh;
  return m;
}

}  // namespace

std::string number_text(double v) {
  if (!std::isfinite(v)) return std::isnan(v) ? "NaN" : (v > 0 ? "inf" : "-inf");
  if (v == 0) return "0";
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (ec != std::errc{}) return "0";
  return std::string(buf, end);
}

std::string fill(std::string_view tmpl, const WarpCrs& system, const std::array<double, 4>& box, uint32_t width,
                 uint32_t height) {
  const auto& [x0, y0, x1, y1] = box;
  std::string bbox = system.north_first
                         ? number_text(y0) + "," + number_text(x0) + "," + number_text(y1) + "," + number_text(x1)
                         : number_text(x0) + "," + number_text(y0) + "," + number_text(x1) + "," + number_text(y1);
  std::string out(tmpl);
  replace_all(out, "{ncrs}", data::url::encode_query_value(system.name));
  replace_all(out, "{nbbox}", bbox);
  replace_all(out, "{nw}", std::to_string(width));
  replace_all(out, "{nh}", std::to_string(height));
  return out;
}

std::string parameterise(std::string_view address) {
  std::string out(address);
  replace_all(out, "CRS=EPSG:3857&", "CRS={ncrs}&");
  replace_all(out, "SRS=EPSG:3857&", "SRS={ncrs}&");
  if (out.find("BBOX={bbox-epsg-3857}") == std::string::npos) return out;
  out = set_size(out, "{nw}", "{nh}");
  replace_all(out, "BBOX={bbox-epsg-3857}", "BBOX={nbbox}");
  return out;
}

std::optional<WarpSpec> parse_warp(std::string_view address) {
  static constexpr std::string_view kMarker = "#tolvane-warp=";
  const size_t at = address.find(kMarker);
  if (at == std::string_view::npos) return std::nullopt;
  WarpSpec spec;
  spec.address = std::string(address.substr(0, at));
  std::string_view rest = address.substr(at + kMarker.size());
  const size_t semi = rest.find(';');
  std::string_view tile = rest.substr(0, semi);
  auto zxy = split(tile, '/');
  if (zxy.size() < 3) return std::nullopt;
  auto z = read_unsigned<uint8_t>(zxy[0]);
  auto x = read_unsigned<uint32_t>(zxy[1]);
  auto y = read_unsigned<uint32_t>(zxy[2]);
  if (!z || !x || !y) return std::nullopt;
  spec.zoom = *z;
  spec.x = *x;
  spec.y = *y;

  std::optional<uint16_t> code;
  bool has_mode = false;
  if (semi != std::string_view::npos) {
    for (std::string_view setting : split(rest.substr(semi + 1), ';')) {
      const size_t eq = setting.find('=');
      if (eq == std::string_view::npos) return std::nullopt;
      std::string_view key = setting.substr(0, eq), value = setting.substr(eq + 1);
      if (key == "crs") {
        code = read_unsigned<uint16_t>(value);
      } else if (key == "in") {
        std::vector<double> numbers;
        for (std::string_view item : split(value, ',')) {
          auto n = read_number(item);
          if (!n) break;
          numbers.push_back(*n);
        }
        spec.bounds.reset();
        if (numbers.size() == 4 && std::isfinite(numbers[0]) && std::isfinite(numbers[1]) &&
            std::isfinite(numbers[2]) && std::isfinite(numbers[3]) && numbers[0] < numbers[2] && numbers[1] < numbers[3])
          spec.bounds = std::array<double, 4>{numbers[0], numbers[1], numbers[2], numbers[3]};
      } else if (key == "sys") {
        std::vector<WarpCrs> options;
        auto items = split(value, '~');
        for (size_t i = 0; i < items.size() && i < 64; ++i) {
          std::string_view item = items[i];
          const size_t bar1 = item.find('|');
          if (bar1 == std::string_view::npos) continue;
          const size_t bar2 = item.find('|', bar1 + 1);
          if (bar2 == std::string_view::npos) continue;
          auto c = read_unsigned<uint16_t>(item.substr(0, bar1));
          std::string_view axis = item.substr(bar1 + 1, bar2 - bar1 - 1);
          std::string name = data::text::percent_decode(item.substr(bar2 + 1));
          if (!c || name.empty() || name.size() > 100) continue;
          options.push_back({std::move(name), *c, axis == "n"});
        }
        spec.crs_options = std::move(options);
      } else if (key == "map") {
        spec.mode = WarpMap{value == "north"};
        has_mode = true;
      } else if (key == "tiles") {
        WarpTiles matrices;
        auto items = split(value, '~');
        for (size_t i = 0; i < items.size() && i < 40; ++i) {
          auto m = read_matrix(items[i]);
          if (!m) return std::nullopt;
          matrices.push_back(std::move(*m));
        }
        if (matrices.empty()) return std::nullopt;
        spec.mode = std::move(matrices);
        has_mode = true;
      }
    }
  }
  if (!code || !has_mode) return std::nullopt;
  spec.crs = *code;
  return spec;
}


WarpPlan plan_warp_requests(const WarpSpec& spec, std::string_view tmpl, const std::array<double, 4>& box,
                            uint32_t edge, const data::crs::Projection& source) {
  WarpPlan plan;
  auto keep = [&](double lon, double lat) { return near_source_bounds(spec.bounds, lon, lat); };
  auto spans = [](const ViewSamples& v) {
    return v.max.first - v.min.first > 0 && v.max.second - v.min.second > 0;
  };
  ViewSamples grid = sample_view_grid(box[0], box[1], box[2], box[3], source, keep);
  if (!spans(grid)) {
    if (!spec.bounds) return plan;
    // The display tile's own longitude and latitude range.
    auto lon = [](double x) { return x / 6378137 * 57.29577951308232; };
    auto lat = [](double y) { return (2 * std::atan(std::exp(y / 6378137)) - 1.5707963267948966) * 57.29577951308232; };
    const auto& b = *spec.bounds;
    if (!(lon(box[0]) <= b[2] && lon(box[2]) >= b[0] && lat(box[1]) <= b[3] && lat(box[3]) >= b[1])) return plan;
    grid = sample_view_grid(box[0], box[1], box[2], box[3], source, [](double, double) { return true; });
    if (!spans(grid)) return plan;
  }
  const double gw = (grid.max.first - grid.min.first) / 16, gh = (grid.max.second - grid.min.second) / 16;
  const std::array<double, 4> grown{grid.min.first - gw, grid.min.second - gh, grid.max.first + gw,
                                    grid.max.second + gh};
  plan.samples = std::move(grid.samples);
  const double w = grown[2] - grown[0], h = grown[3] - grown[1];

  if (const auto* single = std::get_if<WarpMap>(&spec.mode)) {
    const double aspect = std::clamp(w / h, 0.25, 4.0);
    const double m = std::sqrt(aspect);
    const double base = std::clamp<double>(edge, 64, 1024);
    const auto width = uint32_t(std::clamp(std::round(base * m), 32.0, 2048.0));
    const auto height = uint32_t(std::clamp(std::round(base / m), 32.0, 2048.0));
    WarpCrs system{"EPSG:" + std::to_string(spec.crs), spec.crs, single->north_first};
    for (const auto& o : spec.crs_options)
      if (o.code == spec.crs) {
        system = o;
        break;
      }
    plan.requests.push_back({fill(tmpl, system, grown, width, height), grown[0], grown[1], grown[2], grown[3], {}});
    return plan;
  }

  const auto& matrices = std::get<WarpTiles>(spec.mode);
  if (matrices.empty()) return plan;
  const double wanted = (std::isnan(h) ? w : std::max(w, h)) / (edge == 0 ? 1.0 : double(edge)) * 1.25;
  size_t at = matrices.size() - 1;
  for (size_t i = 0; i < matrices.size(); ++i)
    if (matrices[i].resolution <= wanted) {
      at = i;
      break;
    }
  int64_t c0 = 0, c1 = -1, r0 = 0, r1 = -1;
  auto range = [&](const WarpTileMatrix& m) {
    const double sx = m.resolution * m.tile_width, sy = m.resolution * m.tile_height;
    auto floor64 = [](double v) { return int64_t(std::clamp(std::floor(v), -9e18, 9e18)); };
    c0 = std::max<int64_t>(0, floor64((grown[0] - m.origin_x) / sx));
    c1 = std::min<int64_t>(int64_t(m.matrix_width) - 1, floor64((grown[2] - m.origin_x) / sx));
    r0 = std::max<int64_t>(0, floor64((m.origin_y - grown[3]) / sy));
    r1 = std::min<int64_t>(int64_t(m.matrix_height) - 1, floor64((m.origin_y - grown[1]) / sy));
  };
  auto count = [&] { return c0 > c1 || r0 > r1 ? 0.0 : double(c1 - c0 + 1) * double(r1 - r0 + 1); };
  range(matrices[at]);
  if (count() == 0) {
    plan.matrix = matrices[at];
    return plan;
  }
  while (count() > 16 && at > 0) range(matrices[--at]);
  if (count() > 64) {
    const int64_t cc = (c0 + c1) / 2, rc = (r0 + r1) / 2;
    c0 = std::max(c0, cc - 4);
    c1 = std::min(c1, cc + 3);
    r0 = std::max(r0, rc - 4);
    r1 = std::min(r1, rc + 3);
  }
  const WarpTileMatrix& m = matrices[at];
  const double sx = m.resolution * m.tile_width, sy = m.resolution * m.tile_height;
  const std::string id = url::percent_encode_set(m.id, "/?#&%+{}");
  for (int64_t r = r0; r <= r1; ++r)
    for (int64_t c = c0; c <= c1; ++c) {
      std::string a(tmpl);
      replace_all(a, "{nm}", id);
      replace_all(a, "{ncol}", std::to_string(c));
      replace_all(a, "{nrow}", std::to_string(r));
      const double x0 = m.origin_x + double(c) * sx, y1 = m.origin_y - double(r) * sy;
      plan.requests.push_back({std::move(a), x0, y1 - sy, x0 + sx, y1, std::pair{uint32_t(c), uint32_t(r)}});
    }
  plan.matrix = m;
  return plan;
}

}  // namespace url_template
}  // namespace tolvane::map
