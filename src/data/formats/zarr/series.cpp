#include "data/formats/zarr/series.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "data/formats/zarr/chunks.hpp"
#include "data/formats/zarr/dimensions.hpp"
#include "data/formats/zarr/metadata.hpp"
#include "data/formats/zarr/slice.hpp"
#include "data/formats/zarr/variables.hpp"

namespace tolvane::data::zarr {
namespace {

constexpr uint64_t kReserve = 1'048'576;

uint64_t chunk_of(const ZarrArray& a, size_t d) { return a.chunks[d] ? a.chunks[d] : 1; }

std::string key_at(const ZarrArray& a, const std::vector<uint64_t>& steps, size_t dim, uint64_t chunk_index) {
  std::vector<uint64_t> grid(a.shape.size());
  for (size_t d = 0; d < grid.size(); ++d) grid[d] = d == dim ? chunk_index : steps[d] / chunk_of(a, d);
  return chunk_key(a, grid);
}

// Keys of chunks 0 .. min(ceil(length / chunk), 4096) - 1 of a coordinate.
void axis_keys(const ZarrArray& c, std::vector<std::string>& out, bool unique) {
  const uint64_t chunk = chunk_of(c, 0);
  const uint64_t n = std::min<uint64_t>(c.shape[0] / chunk + (c.shape[0] % chunk != 0), kMaxChunksRead);
  for (uint64_t k = 0; k < n; ++k) {
    const uint64_t g[1] = {k};
    std::string key = chunk_key(c, g);
    if (!unique || std::ranges::find(out, key) == out.end()) out.push_back(std::move(key));
  }
}

}  // namespace

std::expected<SeriesPlan, std::string> plan_series(const Store& store, const ZarrAddress& address,
                                                   std::string_view dimension, uint64_t start, uint64_t count,
                                                   uint64_t row, uint64_t column) {
  const ZarrArray* a = find_variable(store, address.variable);
  if (!a) return std::unexpected(fmt::format("no variable named {}", address.variable));
  if (auto p = codecs_problem(a->codecs)) return std::unexpected(*p);
  const auto names = labels_or_indexes(*a);
  const auto [y, x] = spatial_dimensions(*a);
  auto it = std::ranges::find(names, dimension);
  const size_t dim = static_cast<size_t>(it - names.begin());
  if (it == names.end() || a->shape.size() < 2 || dim == y || dim == x)
    return std::unexpected(fmt::format("{} has no dimension {}", a->path, dimension));
  const uint64_t size = a->shape[dim];
  uint64_t end;
  const bool over = __builtin_add_overflow(start, count, &end);
  if (count == 0 || over || end > size)
    return std::unexpected(fmt::format("{} has {} steps; {} to {} is past them", dimension, size, start,
                                       over ? UINT64_MAX : end));
  if (row >= a->shape[y] || column >= a->shape[x]) return std::unexpected(std::string("the cell is outside the grid"));
  SeriesPlan plan;
  plan.variable = a->path;
  plan.dim = dim;
  plan.start = start;
  plan.count = count;
  plan.steps.assign(a->shape.size(), 0);
  for (const auto& [name, index] : address.selections) {
    auto n = std::ranges::find(names, name);
    if (n == names.end()) return std::unexpected(fmt::format("{} has no dimension {}", a->path, name));
    const size_t d = static_cast<size_t>(n - names.begin());
    if (d == dim || d == y || d == x) continue;
    if (index >= a->shape[d]) return std::unexpected(fmt::format("{} has {} steps; {} is past them", name, a->shape[d], index));
    plan.steps[d] = index;
  }
  plan.steps[y] = row;
  plan.steps[x] = column;
  const uint64_t chunk = chunk_of(*a, dim);
  const uint64_t first = start / chunk, last = (end - 1) / chunk;
  if (last - first + 1 > kMaxChunksRead)
    return std::unexpected(fmt::format("{} steps of {} need {} chunks, more than {}: take a shorter period", count,
                                       a->path, last - first + 1, kMaxChunksRead));
  for (uint64_t k = first; k <= last; ++k) plan.keys.push_back(key_at(*a, plan.steps, dim, k));
  return plan;
}

std::expected<std::vector<double>, std::string> series_values(const Store& store, const SeriesPlan& plan,
                                                              const ChunkMap& chunks) {
  const ZarrArray* a = find_variable(store, plan.variable);
  if (!a || plan.steps.size() != a->shape.size() || plan.dim >= a->shape.size())
    return std::unexpected(std::string("the variable is gone"));
  std::vector<double> missing;
  auto add = [&](std::optional<double> v) {
    if (!v) return;
    if (!missing.empty() && (missing.back() == *v || (std::isnan(missing.back()) && std::isnan(*v)))) return;
    missing.push_back(*v);
  };
  if (a->version == 2) add(a->fill_number);
  if (a->attributes) {
    add(float_attribute(*a->attributes, "_FillValue"));
    add(float_attribute(*a->attributes, "missing_value"));
  }
  const nlohmann::json none = nlohmann::json::object();
  const nlohmann::json& attrs = a->attributes ? *a->attributes : none;
  const double scale = float_attribute(attrs, "scale_factor").value_or(1.0);
  const double offset = float_attribute(attrs, "add_offset").value_or(0.0);
  const size_t n = a->chunks.size();
  std::vector<uint64_t> stride(n, 1);
  if (a->order_f) {
    for (size_t d = 1; d < n; ++d) stride[d] = sat_mul(stride[d - 1], a->chunks[d - 1]);
  } else {
    for (size_t d = n; d-- > 1;) stride[d - 1] = sat_mul(stride[d], a->chunks[d]);
  }
  // A format 3 chunk never written holds only the fill value.
  double unwritten = std::numeric_limits<double>::quiet_NaN();
  if (a->version != 2 && a->fill_number && !std::isnan(*a->fill_number) &&
      std::ranges::none_of(missing, [&](double mv) { return mv == *a->fill_number; }))
    unwritten = *a->fill_number * scale + offset;
  std::vector<double> out;
  out.reserve(std::min(plan.count, kReserve));
  const uint64_t chunk = chunk_of(*a, plan.dim);
  const uint64_t end = sat_add(plan.start, plan.count);
  std::optional<uint64_t> current;
  std::optional<DecodedChunk> held;
  for (uint64_t m = plan.start; m < end; ++m) {
    const uint64_t k = m / chunk;
    if (current != k) {
      current = k;
      held.reset();
      auto it = chunks.find(key_at(*a, plan.steps, plan.dim, k));
      if (it != chunks.end()) {
        auto d = decode_chunk(*a, it->second);
        if (!d) return std::unexpected(d.error());
        held = std::move(*d);
      }
    }
    if (!held) {
      out.push_back(unwritten);
      continue;
    }
    uint64_t offset_items = 0;
    for (size_t d = 0; d < n; ++d) {
      const uint64_t pos = d == plan.dim ? m : plan.steps[d];
      offset_items = sat_add(offset_items, sat_mul(pos % chunk_of(*a, d), stride[d]));
    }
    const uint64_t w = std::max<uint64_t>(a->data_type.width, 1);
    if (offset_items >= held->bytes.size() / w) {
      out.push_back(std::numeric_limits<double>::quiet_NaN());
      continue;
    }
    ZarrDataType t = a->data_type;
    t.little_endian = held->item.little_endian;
    const double v = item_to_number(t, std::span<const uint8_t>(held->bytes).subspan(offset_items * w, w));
    const bool is_missing = std::isnan(v) || std::ranges::any_of(missing, [&](double mv) { return mv == v; });
    out.push_back(is_missing ? std::numeric_limits<double>::quiet_NaN() : v * scale + offset);
  }
  return out;
}

std::expected<CellAnswer, std::string> cell_at_point(const Store& store, std::string_view variable,
                                                     const ChunkMap& chunks, double x, double y) {
  const ZarrArray* a = find_variable(store, variable);
  if (!a) return std::unexpected(fmt::format("no variable named {}", variable));
  const auto names = labels_or_indexes(*a);
  const auto [yd, xd] = spatial_dimensions(*a);
  const ZarrArray* rc = dimension_coordinate(store, *a, names, yd);
  const ZarrArray* cc = dimension_coordinate(store, *a, names, xd);
  if (!rc || !cc || a->shape.size() < 2)
    return std::unexpected(fmt::format("{}: its y and x dimensions have no coordinates", a->path));
  auto rows = read_axis_values(*rc, chunks);
  if (!rows) return std::unexpected(rows.error());
  auto cols = read_axis_values(*cc, chunks);
  if (!cols) return std::unexpected(cols.error());
  auto ry = regular_axis(*rows);
  auto rx = regular_axis(*cols);
  if (!ry || !rx) return std::unexpected(fmt::format("{}: its coordinates aren't evenly spaced", a->path));
  auto to_u = [](double v) -> uint64_t {
    if (!(v > 0)) return 0;
    if (v >= 1.8446744073709552e19) return UINT64_MAX;
    return static_cast<uint64_t>(v);
  };
  const double row = std::floor((y - ry->first) / ry->second);
  const bool row_in = row >= 0 && row < static_cast<double>(rows->size());
  double column = 0;
  bool col_in = false;
  const bool geographic = is_geographic_axis(*cc);
  for (double shift : {0.0, 360.0, -360.0}) {
    column = std::floor((x + shift - rx->first) / rx->second);
    col_in = column >= 0 && column < static_cast<double>(cols->size());
    if (col_in || !geographic) break;
  }
  return CellAnswer{row_in && col_in, to_u(row), to_u(column)};
}

std::vector<std::string> coordinate_keys(const Store& store, std::string_view variable) {
  std::vector<std::string> out;
  const ZarrArray* a = find_variable(store, variable);
  if (!a) return out;
  const auto names = labels_or_indexes(*a);
  const auto [y, x] = spatial_dimensions(*a);
  for (size_t d : {y, x})
    if (const ZarrArray* c = dimension_coordinate(store, *a, names, d)) axis_keys(*c, out, false);
  return out;
}

bool has_geographic_axes(const Store& store, std::string_view variable) {
  const ZarrArray* a = find_variable(store, variable);
  if (!a) return false;
  const auto names = labels_or_indexes(*a);
  const auto [y, x] = spatial_dimensions(*a);
  if (y >= names.size() || x >= names.size()) return false;
  const ZarrArray* ya = coordinate_array(store, *a, names[y]);
  const ZarrArray* xa = coordinate_array(store, *a, names[x]);
  return ya && xa && is_geographic_axis(*ya) && is_geographic_axis(*xa);
}

std::optional<Crs> variable_crs(const Store& store, std::string_view variable) {
  const ZarrArray* a = find_variable(store, variable);
  if (!a) return std::nullopt;
  return grid_mapping_crs(store, *a);
}

std::vector<std::string> label_keys(const Store& store) {
  std::vector<std::string> out;
  const auto flags = data_variable_flags(store);
  for (size_t i = 0; i < store.size(); ++i) {
    if (!flags[i]) continue;
    const ZarrArray& a = store[i];
    const auto names = labels_or_indexes(a);
    const auto [y, x] = spatial_dimensions(a);
    for (size_t d = 0; d < a.shape.size(); ++d) {
      if (d == y || d == x) continue;
      const ZarrArray* c = coordinate_array(store, a, names[d]);
      if (!c || c->shape.empty() || c->shape[0] > kMaxAxisValues || codecs_problem(c->codecs)) continue;
      axis_keys(*c, out, true);
    }
  }
  return out;
}

}  // namespace tolvane::data::zarr
