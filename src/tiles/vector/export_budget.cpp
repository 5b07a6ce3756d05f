#include "tiles/vector/export_budget.hpp"

#include <variant>

namespace tolvane::tiles::vector_export {

const std::string_view kMemoryMessage =
    "vector export exceeds the conservative 256 MiB memory limit; reduce the input or zoom range";
const std::string_view kWorkMessage =
    "vector export exceeds the 100,000,000-unit geometry work limit; simplify polygon rings, reduce the input "
    "extent, or narrow the zoom range";

namespace {

std::unexpected<std::string> memory() { return std::unexpected(std::string(kMemoryMessage)); }
std::unexpected<std::string> too_much_work() { return std::unexpected(std::string(kWorkMessage)); }

// Adds to a running estimate that may never pass the memory limit.
struct Running {
  uint64_t total = 0;
  bool over = false;
  void add(uint64_t n) {
    if (over) return;
    if (n > kMemoryLimit - total) over = true;
    else total += n;
  }
  void add_times(uint64_t count, uint64_t each) {
    if (over) return;
    if (each != 0 && count > (kMemoryLimit - total) / each) over = true;
    else total += count * each;
  }
};

}  // namespace

std::expected<uint64_t, std::string> add(uint64_t a, uint64_t b) {
  if (b > UINT64_MAX - a) return memory();
  return a + b;
}

std::expected<uint64_t, std::string> mul(uint64_t a, uint64_t b) {
  if (a != 0 && b > UINT64_MAX / a) return memory();
  return a * b;
}

Charge ExportBudget::reserve(uint64_t n) {
  if (n > kMemoryLimit || reserved > kMemoryLimit - n) return memory();
  reserved += n;
  return {};
}

Charge ExportBudget::fits(uint64_t n) const {
  if (n > kMemoryLimit || reserved > kMemoryLimit - n) return memory();
  return {};
}

Charge ExportBudget::release(uint64_t n) {
  if (n > reserved) return std::unexpected(std::string("vector export memory budget accounting underflow"));
  reserved -= n;
  return {};
}

Charge ExportBudget::add_work(uint64_t vertices, uint64_t rings) {
  if (rings > UINT64_MAX - vertices) return too_much_work();
  uint64_t s = vertices + rings;
  if (s != 0 && s > UINT64_MAX / s) return too_much_work();
  uint64_t sq = s * s;
  if (sq > kWorkLimit || work > kWorkLimit - sq) return too_much_work();
  work += sq;
  return {};
}

Charge ExportBudget::add_candidates(uint64_t tiles, uint64_t points) {
  if (tiles != 0 && points > UINT64_MAX / tiles) return too_much_work();
  uint64_t n = tiles * points;
  if (n > kWorkLimit || work > kWorkLimit - n) return too_much_work();
  work += n;
  return {};
}

std::expected<uint64_t, std::string> input_bytes(const data::Dataset& ds, size_t selected) {
  Running r;
  r.add(112);
  r.add(ds.name.capacity());
  if (ds.source) r.add(ds.source->capacity());
  const auto& rows = ds.features();
  r.add_times(rows.capacity(), 64);
  r.add_times(ds.fields.capacity(), 56);
  for (const auto& f : ds.fields) {
    r.add(f.name.capacity());
    if (f.alias) r.add(f.alias->capacity());
  }
  for (const auto& row : rows) {
    if (r.over) break;
    r.add_times(row.attrs.capacity(), 24);
    for (const auto& v : row.attrs)
      if (const auto* t = std::get_if<std::string>(&v.v)) r.add(t->capacity());
    if (!row.geometry) continue;
    if (const auto* mp = std::get_if<data::MultiPoint>(&*row.geometry)) {
      r.add_times(mp->points.capacity(), 16);
    } else if (const auto* ml = std::get_if<data::MultiLineString>(&*row.geometry)) {
      r.add_times(ml->lines.capacity(), 24);
      for (const auto& l : ml->lines) r.add_times(l.capacity(), 16);
    } else if (const auto* pg = std::get_if<data::MultiPolygon>(&*row.geometry)) {
      r.add_times(pg->polygons.capacity(), 24);
      for (const auto& p : pg->polygons) {
        r.add_times(p.capacity(), 24);
        for (const auto& ring : p) r.add_times(ring.capacity(), 16);
      }
    }
  }
  if (r.over) return memory();
  r.add(r.total);
  r.add_times(selected, 8);
  if (r.over) return memory();
  return r.total;
}

std::expected<uint64_t, std::string> property_bytes(const data::Dataset& ds, const data::Feature& row) {
  uint64_t total = 0;
  const size_t n = std::min(ds.fields.size(), row.attrs.size());
  for (size_t i = 0; i < n; ++i) {
    const auto* t = std::get_if<std::string>(&row.attrs[i].v);
    uint64_t one = ds.fields[i].name.size() + (t ? t->size() : 16) + 128;
    auto sum = add(total, one);
    if (!sum) return sum;
    total = *sum;
  }
  return total;
}

std::expected<uint64_t, std::string> component_bytes(uint64_t points, uint64_t parts, bool polygon) {
  auto a = add(points, parts);
  if (!a) return a;
  auto b = add(*a, 8);
  if (!b) return b;
  return mul(*b, polygon ? 2048 : 256);
}

std::expected<uint64_t, std::string> layer_bytes(const mvt::Layer& layer) {
  auto total = add(layer.name.size(), 128);
  for (const auto& f : layer.features) {
    if (!total) return total;
    total = add(*total, 128);
    for (const auto& [k, v] : f.properties) {
      if (!total) return total;
      const auto* t = std::get_if<std::string>(&v);
      total = add(*total, k.size() + (t ? t->size() : 16) + 128);
    }
    for (const auto& part : f.parts) {
      if (!total) return total;
      auto pts = mul(part.size(), 32);
      if (!pts) return pts;
      total = add(*total, *pts);
    }
  }
  return total;
}

}  // namespace tolvane::tiles::vector_export
