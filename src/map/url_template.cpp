#include "map/url_template.hpp"

#include <charconv>
#include <cmath>

#include "data/source/time_placeholder.hpp"
#include "data/text_names.hpp"
#include "map/tile_layer.hpp"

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

}  // namespace url_template
}  // namespace tolvane::map
