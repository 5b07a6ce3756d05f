#include "data/formats/asc/ascii_grid.hpp"

#include <charconv>
#include <cmath>
#include <map>

#include <fmt/format.h>

#include "data/formats/tiff/decode.hpp"
#include "data/raster/cells.hpp"
#include "data/text.hpp"

namespace tolvane::data::ascii_grid {

namespace {

DataError fail(std::string reason) { return DataError::message("ASCII grid: " + std::move(reason)); }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

struct Tokens {
  std::string_view text;
  size_t pos = 0;
  std::optional<std::string_view> next() {
    while (pos < text.size() && is_space(text[pos])) ++pos;
    if (pos >= text.size()) return std::nullopt;
    size_t start = pos;
    while (pos < text.size() && !is_space(text[pos])) ++pos;
    return text.substr(start, pos - start);
  }
};

template <typename T>
std::optional<T> number(std::string_view t) {
  if (!t.empty() && t[0] == '+') {
    t.remove_prefix(1);
    if (!t.empty() && (t[0] == '-' || t[0] == '+')) return std::nullopt;
  }
  T v{};
  auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  if (r.ec == std::errc::result_out_of_range) {
    // Beyond the type's range: read wide and let the conversion give ±inf or 0.
    double d{};
    auto r2 = std::from_chars(t.data(), t.data() + t.size(), d);
    if (r2.ptr != t.data() + t.size()) return std::nullopt;
    return static_cast<T>(d);
  }
  if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return std::nullopt;
  return v;
}

// Half a unit in the last decimal place written, with a written exponent.
double half_unit(std::string_view t) {
  int frac = 0;
  bool in_frac = false;
  int exp = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    if (c == '.') {
      in_frac = true;
    } else if (c == 'e' || c == 'E') {
      int e = 0;
      std::from_chars(t.data() + i + 1 + (t[i + 1] == '+' ? 1 : 0), t.data() + t.size(), e);
      exp = e;
      break;
    } else if (in_frac && c >= '0' && c <= '9') {
      ++frac;
    }
  }
  return 0.5 * std::pow(10.0, exp - frac);
}

bool short_token(std::string_view t) {
  size_t limit = 6;
  if (t.find('.') != std::string_view::npos) ++limit;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) ++limit;
  return t.size() <= limit;
}

}  // namespace

std::expected<raster::RasterData, DataError> read(std::string_view text, const std::string& name,
                                                  std::optional<Crs> crs, std::optional<double> side_nodata,
                                                  uint64_t cell_budget) {
  Tokens tok{text};
  std::map<std::string, double> header;
  std::optional<tiff::NodataExact> nodata_exact;
  std::optional<std::string_view> first_value;
  int keys = 0;
  while (auto t = tok.next()) {
    std::string key(*t);
    for (char& c : key)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (number<double>(*t)) {
      first_value = t;
      break;
    }
    if (++keys > 16) return std::unexpected(fail("not an ASCII grid header"));
    auto v = tok.next();
    auto d = v ? number<double>(*v) : std::nullopt;
    if (!d) return std::unexpected(fail(fmt::format("bad value for {}", key)));
    header[key] = *d;
    if (key == "nodata_value") nodata_exact = tiff::NodataExact::from_text(*v);
  }
  auto dim = [&](const char* k) -> std::expected<uint32_t, DataError> {
    auto it = header.find(k);
    if (it == header.end()) return std::unexpected(fail(fmt::format("missing {}", k)));
    double v = it->second;
    if (!(v >= 1 && v <= 4294967295.0 && std::trunc(v) == v)) return std::unexpected(fail(fmt::format("bad {}", k)));
    return static_cast<uint32_t>(v);
  };
  auto ncols = dim("ncols");
  if (!ncols) return std::unexpected(ncols.error());
  auto nrows = dim("nrows");
  if (!nrows) return std::unexpected(nrows.error());
  const uint64_t n = uint64_t{*ncols} * *nrows;
  if (n > (cell_budget ? cell_budget : raster::decode_budget())) return std::unexpected(fail("too large"));
  auto has = [&](const char* k) { return header.contains(k); };
  double cw, ch;
  auto positive = [](double v) { return std::isfinite(v) && v > 0; };
  if (has("cellsize")) {
    cw = ch = header["cellsize"];
    if (!positive(cw)) return std::unexpected(fail("missing or invalid cell width"));
  } else {
    if (!has("dx") || !positive(header["dx"])) return std::unexpected(fail("missing or invalid cell width"));
    if (!has("dy") || !positive(header["dy"])) return std::unexpected(fail("missing or invalid cell height"));
    cw = header["dx"];
    ch = header["dy"];
  }
  double x, y;
  if (has("xllcorner")) x = header["xllcorner"];
  else if (has("xllcenter")) x = header["xllcenter"] - cw / 2;
  else return std::unexpected(fail("missing xllcorner"));
  if (has("yllcorner")) y = header["yllcorner"];
  else if (has("yllcenter")) y = header["yllcenter"] - ch / 2;
  else return std::unexpected(fail("missing yllcorner"));

  // Every value takes at least two characters, so the text bounds the first reservation.
  uint64_t rest = first_value ? text.size() - static_cast<size_t>(first_value->data() - text.data()) : 0;
  auto cells = raster::alloc_cells(std::min<uint64_t>(n, rest / 2 + 1), *ncols, *nrows);
  if (!cells) return std::unexpected(cells.error());

  std::optional<double> header_nd;
  if (has("nodata_value")) header_nd = header["nodata_value"];
  tiff::NodataExact count_nd;
  if (header_nd && std::isfinite(*header_nd)) count_nd = *nodata_exact;
  else if (side_nodata && std::isfinite(*side_nodata)) count_nd = tiff::NodataExact::from_double(*side_nodata);

  uint64_t changed = 0;
  std::optional<std::string_view> t = first_value;
  while (cells->size() < n && t) {
    auto f = number<float>(*t);
    if (!f) {
      std::string cut(t->substr(0, 20));
      return std::unexpected(fail(fmt::format("value {} ('{}') isn't a number", cells->size() + 1, cut)));
    }
    float v = *f;
    if (!std::isnan(v)) {
      if (count_nd.present && count_nd.f32_finite && v == count_nd.f32) {
        auto written = tiff::NodataExact::from_text(*t);
        bool same = written.is_integer && count_nd.is_integer ? written.integer == count_nd.integer
                                                              : written.real == count_nd.real;
        if (!same) ++changed;
      } else if (!(short_token(*t) && std::isnormal(v))) {
        auto d = number<double>(*t);
        if (d && (!std::isfinite(v) || std::abs(static_cast<double>(v) - *d) > half_unit(*t))) {
          if (!(std::isinf(v) && std::isinf(*d))) ++changed;
        }
      }
    }
    cells->push_back(v);
    if (cells->size() < n) t = tok.next();
  }
  if (cells->size() < n) return std::unexpected(fail("fewer values than ncols \u00d7 nrows"));
  Crs c = Crs::wgs84();
  if (crs) {
    c = *crs;
  } else if (!(x >= -180 && x + *ncols * cw <= 180 && y >= -90 && y + *nrows * ch <= 90)) {
    return std::unexpected(fail("unknown coordinate system: put a .prj file next to it"));
  }
  std::vector<std::vector<float>> bands;
  bands.push_back(std::move(*cells));
  auto r = raster::RasterData::from_cells(name, *ncols, *nrows, std::move(bands), {x, y + *nrows * ch, cw, -ch}, c,
                                          header_nd, raster::ColourModel::grey(), "Float32");
  if (!r) return r;
  if (changed > 0) r->decode_counts = {changed};
  return r;
}

}  // namespace tolvane::data::ascii_grid
