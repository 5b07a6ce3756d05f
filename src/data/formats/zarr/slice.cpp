#include "data/formats/zarr/slice.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <new>
#include <limits>

#include <fmt/format.h>

#include "data/crs/epsg.hpp"
#include "data/crs/proj_adapter.hpp"
#include "data/crs/registry.hpp"
#include "data/formats/zarr/chunks.hpp"
#include "data/formats/zarr/dimensions.hpp"
#include "data/formats/zarr/metadata.hpp"
#include "data/formats/zarr/store.hpp"
#include "data/formats/zarr/variables.hpp"
#include "data/raster/cells.hpp"
#include "data/text.hpp"
#include "data/utf8.hpp"

namespace tolvane::data::zarr {
namespace {

using nlohmann::json;

constexpr uint64_t kMaxChunkFile = 1'073'741'824;
constexpr uint64_t kMaxSliceFiles = 4'294'967'296;
constexpr double kTwo127 = 1.7014118346046923e38;

std::optional<__int128> whole_of(double v) {
  if (!std::isfinite(v) || v != std::trunc(v) || !(std::fabs(v) < kTwo127)) return std::nullopt;
  return static_cast<__int128>(v);
}

bool same(const ExactNumber& a, const ExactNumber& b) {
  if (a.integer != b.integer) return false;
  return a.integer ? a.whole == b.whole : (a.number == b.number || (std::isnan(a.number) && std::isnan(b.number)));
}

std::optional<__int128> int128_text(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    neg = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  unsigned __int128 v = 0;
  const unsigned __int128 limit = (static_cast<unsigned __int128>(1) << 127);
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
    if (v > limit) return std::nullopt;
  }
  if (!neg && v == limit) return std::nullopt;
  return neg ? static_cast<__int128>(0 - v) : static_cast<__int128>(v);
}

std::optional<double> float_text(std::string_view s) {
  s = data::text::trim(s);
  if (s.empty()) return std::nullopt;
  std::string owned(s);
  char* end = nullptr;
  double v = std::strtod(owned.c_str(), &end);
  if (end != owned.c_str() + owned.size()) return std::nullopt;
  return v;
}

std::optional<ExactNumber> exact_of(const json& v) {
  if (v.is_number_unsigned()) return ExactNumber{true, static_cast<__int128>(v.get<uint64_t>()), 0};
  if (v.is_number_integer()) return ExactNumber{true, static_cast<__int128>(v.get<int64_t>()), 0};
  if (v.is_number_float()) return ExactNumber{false, 0, v.get<double>()};
  return std::nullopt;
}

std::string folder_stem(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  size_t slash = folder.rfind('/');
  std::string last = slash == std::string::npos ? folder : folder.substr(slash + 1);
  size_t dot = last.rfind('.');
  std::string stem = dot != std::string::npos && dot > 0 ? last.substr(0, dot) : last;
  if (stem.empty() || stem == "." || stem == ".." || !utf8::is_valid(stem)) return "zarr";
  return stem;
}

std::vector<uint64_t> strides(const ZarrArray& a) {
  const size_t n = a.chunks.size();
  std::vector<uint64_t> s(n, 1);
  auto mul = [](uint64_t x, uint64_t y) {
    uint64_t r;
    return __builtin_mul_overflow(x, y, &r) ? UINT64_MAX : r;
  };
  if (a.order_f) {
    for (size_t d = 1; d < n; ++d) s[d] = mul(s[d - 1], a.chunks[d - 1]);
  } else {
    for (size_t d = n; d-- > 1;) s[d - 1] = mul(s[d], a.chunks[d]);
  }
  return s;
}

// One stored item: an exact integer for integer kinds, else a float.
struct Item {
  bool integer = false;
  __int128 whole = 0;
  double number = 0;
};

Item read_item(const ZarrDataType& t, bool little_endian, const uint8_t* p) {
  Item it;
  if (t.kind == ZarrDataType::Kind::Signed || t.kind == ZarrDataType::Kind::Unsigned) {
    const size_t w = std::min<size_t>(t.width, 8);
    uint64_t raw = 0;
    for (size_t i = 0; i < w; ++i) raw |= uint64_t{p[little_endian ? i : w - 1 - i]} << (8 * i);
    it.integer = true;
    if (t.kind == ZarrDataType::Kind::Signed && w > 0 && w < 8) {
      const uint64_t sign = uint64_t{1} << (8 * w - 1);
      if (raw & sign) raw |= ~((sign << 1) - 1);
    }
    it.whole = t.kind == ZarrDataType::Kind::Signed ? static_cast<__int128>(static_cast<int64_t>(raw))
                                                    : static_cast<__int128>(raw);
    return it;
  }
  ZarrDataType lt = t;
  lt.little_endian = little_endian;
  it.number = item_to_number(lt, std::span<const uint8_t>(p, t.width));
  return it;
}

bool is_missing(const Item& it, const std::vector<ExactNumber>& missing) {
  if (it.integer) {
    for (const auto& m : missing) {
      if (m.integer && m.whole == it.whole) return true;
      if (!m.integer)
        if (auto w = whole_of(m.number); w && *w == it.whole) return true;
    }
    return false;
  }
  if (std::isnan(it.number)) return true;
  const auto w = whole_of(it.number);
  for (const auto& m : missing) {
    if (m.integer) {
      if (w && *w == m.whole) return true;
    } else if (m.number == it.number) {
      return true;
    }
  }
  return false;
}

// The array's fill value as a stored item of its type; none without one.
std::optional<Item> fill_item(const ZarrArray& a) {
  const bool integer_type =
      a.data_type.kind == ZarrDataType::Kind::Signed || a.data_type.kind == ZarrDataType::Kind::Unsigned;
  Item it;
  switch (a.fill_value.kind) {
    case ZarrFillValue::Kind::None: return std::nullopt;
    case ZarrFillValue::Kind::Integer:
      if (integer_type) {
        it.integer = true;
        it.whole = a.fill_value.integer;
      } else {
        it.number = static_cast<double>(a.fill_value.integer);
      }
      return it;
    case ZarrFillValue::Kind::Float:
      if (integer_type) {
        auto w = whole_of(a.fill_value.number);
        if (!w) return std::nullopt;
        it.integer = true;
        it.whole = *w;
      } else {
        it.number = a.fill_value.number;
      }
      return it;
  }
  return std::nullopt;
}

// A Zarr attribute "_CRS" as GDAL writes it: an object with "url" (an EPSG
// address), "wkt" and "projjson", or one such text.
std::optional<Crs> gdal_crs(const json& v) {
  auto from_text = [](const std::string& t) -> std::optional<Crs> {
    if (auto c = Crs::parse(t)) return *c;
    // PROJJSON, and WKT the WKT reader doesn't know, through PROJ.
    if (auto d = crs::proj::text_definition(t)) {
      if (auto c = crs::register_definition({d->proj, d->name.empty() ? "Custom projection" : d->name, {}, {}, {}}, false))
        return *c;
    }
    return std::nullopt;
  };
  if (v.is_string()) return from_text(v.get_ref<const std::string&>());
  if (!v.is_object()) return std::nullopt;
  if (auto it = v.find("url"); it != v.end() && it->is_string()) {
    std::string_view u = it->get_ref<const std::string&>();
    if (size_t at = u.find("/EPSG/0/"); at != std::string_view::npos) {
      std::string_view digits = u.substr(at + 8);
      uint32_t code = 0;
      bool ok = !digits.empty() && digits.size() <= 9;
      for (char c : digits) {
        if (c < '0' || c > '9') {
          ok = false;
          break;
        }
        code = code * 10 + static_cast<uint32_t>(c - '0');
      }
      if (ok)
        if (auto c = crs::from_epsg_code(code)) return c;
    }
  }
  if (auto it = v.find("wkt"); it != v.end() && it->is_string())
    if (auto c = from_text(it->get_ref<const std::string&>())) return c;
  if (auto it = v.find("projjson"); it != v.end() && it->is_object())
    if (auto c = from_text(it->dump())) return c;
  return std::nullopt;
}

std::string data_type_name(const ZarrDataType& t, bool packed) {
  if (packed) return "Float32";
  switch (t.kind) {
    case ZarrDataType::Kind::Signed: return t.width == 1 ? "Int8" : t.width == 2 ? "Int16" : "Int32";
    case ZarrDataType::Kind::Unsigned: return t.width == 1 ? "UInt8" : t.width == 2 ? "UInt16" : "UInt32";
    case ZarrDataType::Kind::Float: return t.width == 8 ? "Float64" : "Float32";
    case ZarrDataType::Kind::Boolean: return "UInt8";
  }
  return "Float32";
}

std::optional<Crs> epsg_value(const json& v, bool strict, bool& stop) {
  std::optional<uint64_t> code;
  if (v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() >= 0)) {
    code = v.get<uint64_t>();
  } else if (v.is_string()) {
    std::string_view s = v.get_ref<const std::string&>();
    while (s.starts_with("EPSG:")) s.remove_prefix(5);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    bool digits = !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
    if (digits) {
      uint64_t n = 0;
      bool over = false;
      for (char c : s)
        if (__builtin_mul_overflow(n, 10, &n) || __builtin_add_overflow(n, static_cast<uint64_t>(c - '0'), &n)) over = true;
      if (!over) code = n;
    }
  }
  if (code && *code <= 4'294'967'295ull)
    if (auto c = crs::from_epsg_code(static_cast<uint32_t>(*code))) return c;
  if (strict) stop = true;
  return std::nullopt;
}

}  // namespace

std::optional<ExactNumber> number_attribute(const json& attrs, std::string_view name) {
  if (!attrs.is_object()) return std::nullopt;
  auto it = attrs.find(std::string(name));
  if (it == attrs.end()) return std::nullopt;
  const json& v = *it;
  if (auto e = exact_of(v)) return e;
  if (v.is_string()) {
    std::string_view s = data::text::trim(v.get_ref<const std::string&>());
    if (auto i = int128_text(s)) return ExactNumber{true, *i, 0};
    if (auto f = float_text(s)) return ExactNumber{false, 0, *f};
    return std::nullopt;
  }
  if (v.is_array() && !v.empty()) return exact_of(v.front());
  return std::nullopt;
}

std::optional<double> float_attribute(const json& attrs, std::string_view name) {
  if (!attrs.is_object()) return std::nullopt;
  auto it = attrs.find(std::string(name));
  if (it == attrs.end()) return std::nullopt;
  const json& v = *it;
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) return float_text(v.get_ref<const std::string&>());
  if (v.is_array() && !v.empty() && v.front().is_number()) return v.front().get<double>();
  return std::nullopt;
}

std::vector<ExactNumber> missing_values(const ZarrArray& a) {
  std::vector<ExactNumber> out;
  auto add = [&](std::optional<ExactNumber> e) {
    if (!e) return;
    if (!out.empty() && same(out.back(), *e)) return;
    out.push_back(*e);
  };
  if (a.version == 2) {
    if (a.fill_value.kind == ZarrFillValue::Kind::Integer) add(ExactNumber{true, a.fill_value.integer, 0});
    else if (a.fill_value.kind == ZarrFillValue::Kind::Float) add(ExactNumber{false, 0, a.fill_value.number});
  }
  if (a.attributes) {
    add(number_attribute(*a.attributes, "_FillValue"));
    add(number_attribute(*a.attributes, "missing_value"));
  }
  return out;
}

std::optional<std::pair<double, double>> regular_axis(const std::vector<double>& v) {
  const size_t n = v.size();
  if (n < 2) return std::nullopt;
  const double step = (v.back() - v.front()) / static_cast<double>(n - 1);
  if (!std::isfinite(step) || step == 0) return std::nullopt;
  for (size_t i = 0; i < n; ++i)
    if (!std::isfinite(v[i]) || !(std::fabs(v[i] - (v.front() + static_cast<double>(i) * step)) <= 0.2 * std::fabs(step)))
      return std::nullopt;
  return std::pair{v.front() - step / 2, step};
}

bool is_geographic_axis(const ZarrArray& a) {
  if (const std::string* u = text_attribute(a, "units"); u && data::text::ascii_lower(*u).starts_with("degree"))
    return true;
  if (const std::string* s = text_attribute(a, "standard_name")) {
    const std::string l = data::text::ascii_lower(*s);
    if (l == "longitude" || l == "latitude") return true;
  }
  size_t slash = a.path.rfind('/');
  const std::string last = data::text::ascii_lower(slash == std::string::npos ? a.path : a.path.substr(slash + 1));
  return last == "longitude" || last == "latitude" || last == "lon" || last == "lat";
}

std::optional<Crs> crs_from_attributes(const ZarrArray& a) {
  if (!a.attributes || !a.attributes->is_object()) return std::nullopt;
  const json& attrs = *a.attributes;
  for (const char* name : {"crs_wkt", "spatial_ref", "crs", "proj4", "proj4text", "proj4_params"}) {
    auto it = attrs.find(name);
    if (it == attrs.end() || !it->is_string()) continue;
    if (auto c = Crs::parse(it->get_ref<const std::string&>())) return *c;
  }
  if (auto it = attrs.find("_CRS"); it != attrs.end())
    if (auto c = gdal_crs(*it)) return c;
  bool stop = false;
  if (auto it = attrs.find("epsg_code"); it != attrs.end())
    if (auto c = epsg_value(*it, false, stop)) return c;
  if (auto it = attrs.find("epsg"); it != attrs.end()) return epsg_value(*it, true, stop);
  return std::nullopt;
}

std::optional<Crs> grid_mapping_crs(const Store& store, const ZarrArray& a) {
  if (auto c = crs_from_attributes(a)) return c;
  if (const std::string* gm = text_attribute(a, "grid_mapping")) {
    const ZarrArray* m = coordinate_array(store, a, *gm);
    if (!m) m = find_variable(store, *gm);
    if (m)
      if (auto c = crs_from_attributes(*m)) return c;
  }
  for (const char* name : {"spatial_ref", "crs"})
    if (const ZarrArray* m = find_variable(store, name))
      if (auto c = crs_from_attributes(*m)) return c;
  return std::nullopt;
}

std::optional<std::expected<std::vector<double>, std::string>> read_coordinate(
    const Store& store, const ChunkMap& chunks, const std::optional<std::string>& variable) {
  if (!variable) return std::nullopt;
  const ZarrArray* a = find_variable(store, *variable);
  if (!a) return std::nullopt;
  return read_axis_values(*a, chunks);
}

std::optional<std::string> first_readable_variable(const Store& store) {
  auto flags = data_variable_flags(store);
  for (size_t i = 0; i < store.size(); ++i)
    if (flags[i] && !codecs_problem(store[i].codecs)) return store[i].path;
  return std::nullopt;
}

std::expected<SlicePlan, std::string> plan_slice(const Store& store, const ZarrAddress& address) {
  const ZarrArray* a = find_variable(store, address.variable);
  if (!a) return std::unexpected(fmt::format("no variable named {}", address.variable));
  if (auto p = codecs_problem(a->codecs)) return std::unexpected(*p);
  if (a->shape.size() < 2) return std::unexpected(fmt::format("{} has fewer than two dimensions", a->path));
  SlicePlan plan;
  plan.variable = a->path;
  std::tie(plan.y_dim, plan.x_dim) = spatial_dimensions(*a);
  plan.dimension_names = labels_or_indexes(*a);
  const uint64_t height = a->shape[plan.y_dim], width = a->shape[plan.x_dim];
  uint64_t cells;
  if (__builtin_mul_overflow(height, width, &cells)) return std::unexpected(std::string("too large"));
  const uint64_t budget = raster::decode_budget();
  if (cells - 1 >= budget)
    return std::unexpected(fmt::format("{} is {} × {}, more than the {} cells a raster holds on this computer", a->path,
                                       width, height, budget));
  uint64_t items = 1;
  for (uint64_t c : a->chunks)
    if (__builtin_mul_overflow(items, c, &items)) return std::unexpected(std::string("a chunk too large"));
  uint64_t bytes;
  if (__builtin_mul_overflow(items, uint64_t{a->data_type.width}, &bytes) || bytes > kMaxChunkBytes)
    return std::unexpected(fmt::format("{}: chunks of {} values are too large to read", a->path, items));
  plan.steps.assign(a->shape.size(), 0);
  for (const auto& [name, index] : address.selections) {
    auto it = std::ranges::find(plan.dimension_names, name);
    if (it == plan.dimension_names.end()) return std::unexpected(fmt::format("{} has no dimension {}", a->path, name));
    const size_t d = static_cast<size_t>(it - plan.dimension_names.begin());
    if (d == plan.y_dim || d == plan.x_dim) continue;
    if (index >= a->shape[d]) return std::unexpected(fmt::format("{} has {} steps; {} is past them", name, a->shape[d], index));
    plan.steps[d] = index;
  }
  const uint64_t cy = a->chunks[plan.y_dim] ? a->chunks[plan.y_dim] : 1;
  const uint64_t cx = a->chunks[plan.x_dim] ? a->chunks[plan.x_dim] : 1;
  const uint64_t rows = height / cy + (height % cy != 0), cols = width / cx + (width % cx != 0);
  uint64_t count;
  if (__builtin_mul_overflow(rows, cols, &count) || count > kMaxChunksRead)
    return std::unexpected(fmt::format("{} needs {} chunks for one slice, more than {}", a->path,
                                       __builtin_mul_overflow(rows, cols, &count) ? UINT64_MAX : count, kMaxChunksRead));
  std::vector<uint64_t> grid(a->shape.size());
  for (size_t d = 0; d < grid.size(); ++d) grid[d] = plan.steps[d] / (a->chunks[d] ? a->chunks[d] : 1);
  for (uint64_t r = 0; r < rows; ++r)
    for (uint64_t c = 0; c < cols; ++c) {
      grid[plan.y_dim] = r;
      grid[plan.x_dim] = c;
      plan.keys.push_back(chunk_key(*a, grid));
    }
  for (size_t dim : {plan.y_dim, plan.x_dim}) {
    const ZarrArray* coord = dimension_coordinate(store, *a, plan.dimension_names, dim);
    if (!coord) continue;
    (dim == plan.y_dim ? plan.y_coordinate : plan.x_coordinate) = coord->path;
    const uint64_t chunk = coord->chunks[0] ? coord->chunks[0] : 1;
    const uint64_t n = std::min<uint64_t>(coord->shape[0] / chunk + (coord->shape[0] % chunk != 0), kMaxChunksRead);
    for (uint64_t k = 0; k < n; ++k) {
      const uint64_t g[1] = {k};
      plan.keys.push_back(chunk_key(*coord, g));
    }
  }
  return plan;
}

std::expected<raster::RasterData, DataError> read_slice(const Store& store, const SlicePlan& plan, const ChunkMap& chunks,
                                                        std::string name, const std::optional<Crs>& given) {
  const auto fail = [](std::string t) { return std::unexpected(DataError::message(std::move(t))); };
  const ZarrArray* a = find_variable(store, plan.variable);
  if (!a || a->shape.size() < 2 || plan.steps.size() != a->shape.size() || plan.y_dim >= a->shape.size() ||
      plan.x_dim >= a->shape.size())
    return fail("the variable is gone");
  const uint64_t height = a->shape[plan.y_dim], width = a->shape[plan.x_dim];
  if (width > UINT32_MAX || height > UINT32_MAX) return fail("too large");
  auto cells = raster::alloc_cells_filled(width, height, std::numeric_limits<float>::quiet_NaN());
  if (!cells) return std::unexpected(cells.error());
  const auto missing = missing_values(*a);
  const json none = json::object();
  const json& attrs = a->attributes ? *a->attributes : none;
  const double scale = float_attribute(attrs, "scale_factor").value_or(1.0);
  const double offset = float_attribute(attrs, "add_offset").value_or(0.0);
  const bool packed = scale != 1.0 || offset != 0.0;
  const auto stride = strides(*a);
  uint64_t base = 0;
  for (size_t d = 0; d < a->shape.size(); ++d)
    if (d != plan.y_dim && d != plan.x_dim)
      base = sat_add(base, sat_mul(plan.steps[d] % (a->chunks[d] ? a->chunks[d] : 1), stride[d]));
  const uint64_t cy = a->chunks[plan.y_dim] ? a->chunks[plan.y_dim] : 1;
  const uint64_t cx = a->chunks[plan.x_dim] ? a->chunks[plan.x_dim] : 1;
  const uint64_t rows = height / cy + (height % cy != 0), cols = width / cx + (width % cx != 0);
  std::vector<uint64_t> grid(a->shape.size());
  for (size_t d = 0; d < grid.size(); ++d) grid[d] = plan.steps[d] / (a->chunks[d] ? a->chunks[d] : 1);
  bool found = false;
  uint64_t narrowed = 0;
  float* out = cells->data();
  // A chunk never written holds only the fill value (a format 2 fill value
  // is a missing value, so its cells stay empty).
  float unwritten = std::numeric_limits<float>::quiet_NaN();
  bool unwritten_narrowed = false;
  if (auto fill = fill_item(*a); fill && !is_missing(*fill, missing)) {
    const double value = fill->integer ? static_cast<double>(fill->whole) : fill->number;
    unwritten = static_cast<float>(scale * value + offset);
    if (!packed) {
      const auto back = whole_of(static_cast<double>(unwritten));
      unwritten_narrowed = fill->integer ? (!back || *back != fill->whole) : static_cast<double>(unwritten) != fill->number;
    }
  }
  for (uint64_t r = 0; r < rows; ++r)
    for (uint64_t c = 0; c < cols; ++c) {
      grid[plan.y_dim] = r;
      grid[plan.x_dim] = c;
      auto it = chunks.find(chunk_key(*a, grid));
      if (it == chunks.end()) {
        if (std::isnan(unwritten)) continue;
        for (uint64_t i = 0; i < cy && r * cy + i < height; ++i)
          for (uint64_t j = 0; j < cx && c * cx + j < width; ++j) {
            out[(r * cy + i) * width + (c * cx + j)] = unwritten;
            narrowed += unwritten_narrowed;
          }
        continue;
      }
      found = true;
      auto dec = decode_chunk(*a, it->second);
      if (!dec) return fail(dec.error());
      const uint64_t w = a->data_type.width;
      const uint64_t n_items = dec->bytes.size() / w;
      for (uint64_t i = 0; i < cy && r * cy + i < height; ++i)
        for (uint64_t j = 0; j < cx && c * cx + j < width; ++j) {
          const uint64_t idx = sat_add(base, sat_add(sat_mul(i, stride[plan.y_dim]), sat_mul(j, stride[plan.x_dim])));
          if (idx >= n_items) continue;
          const Item item = read_item(a->data_type, dec->item.little_endian, dec->bytes.data() + idx * w);
          float& cell = out[(r * cy + i) * width + (c * cx + j)];
          if (is_missing(item, missing)) {
            cell = std::numeric_limits<float>::quiet_NaN();
            continue;
          }
          const double value = item.integer ? static_cast<double>(item.whole) : item.number;
          cell = static_cast<float>(scale * value + offset);
          if (!packed) {
            if (item.integer) {
              const auto back = whole_of(static_cast<double>(cell));
              if (!back || *back != item.whole) ++narrowed;
            } else if (static_cast<double>(cell) != item.number) {
              ++narrowed;
            }
          }
        }
    }
  if (!found) return std::unexpected(DataError::slice_unreadable(a->path));
  auto ys = read_coordinate(store, chunks, plan.y_coordinate);
  if (ys && !*ys) return fail(ys->error());
  auto xs = read_coordinate(store, chunks, plan.x_coordinate);
  if (xs && !*xs) return fail(xs->error());
  if (!ys || !xs) return fail(fmt::format("{}: its y and x dimensions have no coordinates, so it can't be placed on the map", a->path));
  auto ry = regular_axis(**ys);
  auto rx = regular_axis(**xs);
  if (!ry || !rx)
    return fail(fmt::format("{}: its coordinates aren't evenly spaced (a curvilinear or irregular grid isn't read)", a->path));
  double west = rx->first, cw = rx->second, north = ry->first, ch = ry->second;
  std::vector<float>& v = *cells;
  if (ch > 0) {
    auto flipped = raster::alloc_cells_filled(width, height, 0.0f);
    if (!flipped) return std::unexpected(flipped.error());
    for (uint64_t row = 0; row < height; ++row)
      std::memcpy(flipped->data() + row * width, v.data() + (height - 1 - row) * width, width * sizeof(float));
    v = std::move(*flipped);
    north = north + static_cast<double>(height) * ch;
    ch = -ch;
  }
  if (cw < 0) {
    for (uint64_t row = 0; row < height; ++row) std::reverse(v.begin() + row * width, v.begin() + (row + 1) * width);
    west = west + static_cast<double>(width) * cw;
    cw = -cw;
  }
  std::optional<Crs> crs;
  const ZarrArray* ya = plan.y_coordinate ? find_variable(store, *plan.y_coordinate) : nullptr;
  const ZarrArray* xa = plan.x_coordinate ? find_variable(store, *plan.x_coordinate) : nullptr;
  if (ya && xa && is_geographic_axis(*ya) && is_geographic_axis(*xa)) crs = Crs::wgs84();
  if (!crs) crs = grid_mapping_crs(store, *a);
  if (!crs) crs = given;
  if (!crs)
    return fail(fmt::format("{}: the store doesn't say its coordinate system; give \"crs\" (such as EPSG:3035)", a->path));
  if (*crs == Crs::wgs84()) {
    const double span = static_cast<double>(width) * cw;
    const double east = west + span;
    if (east <= 180.5) {
    } else if (west >= 180.0) {
      west -= 360.0;
    } else if (span >= 359.0 && west > -1.0 - cw) {
      double kf = std::round((180.0 - west) / cw);
      uint64_t k = kf <= 0 || std::isnan(kf) ? 0 : std::min<uint64_t>(static_cast<uint64_t>(std::min(kf, 1.8e19)), width);
      if (k > 0 && k < width)
        for (uint64_t row = 0; row < height; ++row)
          std::rotate(v.begin() + row * width, v.begin() + row * width + k, v.begin() + (row + 1) * width);
      west = west + static_cast<double>(k) * cw - 360.0;
    }
  }
  std::vector<std::vector<float>> bands;
  bands.push_back(std::move(v));
  auto r = raster::RasterData::from_cells(std::move(name), static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                                          std::move(bands), raster::GeoTransform{west, north, cw, ch}, *crs, std::nullopt,
                                          raster::ColourModel::grey(), data_type_name(a->data_type, packed));
  if (!r) return r;
  if (narrowed > 0) r->decode_counts = {narrowed};
  return r;
}

std::expected<raster::RasterData, DataError> open_raster(const std::string& folder, std::string_view address_text,
                                                         const std::optional<std::string>& crs_text) {
  const auto fail = [](std::string t) { return std::unexpected(DataError::message(std::move(t))); };
  auto store = open_store(folder);
  if (!store) return fail(store.error());
  ZarrAddress address = parse_store_address(address_text);
  if (address.variable.empty()) {
    auto first = first_readable_variable(*store);
    if (!first) return fail("the store has no variable that can be read");
    address.variable = *first;
  }
  auto plan = plan_slice(*store, address);
  if (!plan) return fail(plan.error());
  ChunkMap chunks;
  uint64_t total = 0;
  const std::string base = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  for (const auto& key : plan->keys) {
    if (chunks.contains(key)) continue;
    const std::string p = base + key;
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) continue;
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    total = sat_add(total, size);
    if (!S_ISREG(st.st_mode) || size > kMaxChunkFile || total > kMaxSliceFiles)
      return fail(fmt::format("{}: the slice's chunks are too large to read", folder));
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::unexpected(DataError::from_io(IoError::from_os(errno ? errno : EIO)));
    std::vector<uint8_t> bytes;
    try {
      bytes.resize(size);
    } catch (const std::bad_alloc&) {
      return fail(fmt::format("{}: not enough memory to read the slice's chunks", folder));
    }
    if (size && !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size)))
      return std::unexpected(DataError::from_io(IoError::from_os(EIO)));
    chunks.emplace(key, std::move(bytes));
  }
  std::optional<Crs> crs;
  if (crs_text) {
    auto c = Crs::parse(*crs_text);
    if (!c) return fail(c.error());
    crs = *c;
  }
  std::string name = folder_stem(folder) + " " + store_address_text(address);
  auto r = read_slice(*store, *plan, chunks, std::move(name), crs);
  if (r) r->source_path = folder;
  return r;
}

}  // namespace tolvane::data::zarr
