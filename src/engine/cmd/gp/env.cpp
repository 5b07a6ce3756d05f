#include "engine/cmd/gp/env.hpp"
#include "data/system/memory.hpp"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>
#include <unistd.h>

#include "data/json/cursor.hpp"
#include "map/records/json_io.hpp"

namespace tolvane::engine::cmd::gp {
namespace {

using nlohmann::json;

std::optional<std::array<double, 4>> read_extent(const json& v) {
  std::array<double, 4> out{};
  if (v.is_array() && v.size() == 4) {
    for (size_t i = 0; i < 4; ++i) {
      if (!v[i].is_number()) return std::nullopt;
      out[i] = v[i].get<double>();
    }
    return out;
  }
  if (v.is_object()) {
    const char* keys[] = {"min_x", "min_y", "max_x", "max_y"};
    for (size_t i = 0; i < 4; ++i) {
      auto it = v.find(keys[i]);
      if (it == v.end() || !it->is_number()) return std::nullopt;
      out[i] = it->get<double>();
    }
    return out;
  }
  return std::nullopt;
}

std::optional<uint64_t> total_memory() {
  return data::system::total_physical_memory();
}

uint64_t clamp_limit(uint64_t value, uint64_t floor, uint64_t ceiling) {
  return std::min(std::max(value, floor), ceiling);
}

std::optional<std::string> check_extent(const json& v) {
  const char* keys[] = {"min_x", "min_y", "max_x", "max_y"};
  if (v.is_array()) {
    if (v.size() > 4) return std::string("trailing characters");
    for (size_t i = 0; i < 4; ++i) {
      if (i >= v.size()) return "invalid length " + std::to_string(i) + ", expected struct Extent with 4 elements";
      if (!v[i].is_number()) return "invalid type: " + std::string(data::json::type_word(v[i])) + ", expected f64";
    }
    return std::nullopt;
  }
  if (!v.is_object()) return "invalid type: " + std::string(data::json::type_word(v)) + ", expected struct Extent";
  for (const char* k : keys) {
    auto it = v.find(k);
    if (it == v.end()) return "missing field `" + std::string(k) + "`";
    if (!it->is_number()) return "invalid type: " + std::string(data::json::type_word(*it)) + ", expected f64";
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> check_environment_record(std::string_view stored) {
  auto j = json::parse(stored, nullptr, false);
  if (!j.is_object() && !j.is_array()) return "invalid type: " + std::string(data::json::type_word(j)) + ", expected struct GpEnvironment";
  if (j.is_array() && j.size() > 2) return std::string("trailing characters");
  const json* extent = nullptr;
  const json* cell = nullptr;
  if (j.is_object()) {
    if (auto it = j.find("extent"); it != j.end()) extent = &*it;
    if (auto it = j.find("cell_size"); it != j.end()) cell = &*it;
  } else {
    if (!j.empty()) extent = &j[0];
    if (j.size() > 1) cell = &j[1];
  }
  if (extent && !extent->is_null())
    if (auto e = check_extent(*extent)) return e;
  if (cell && !cell->is_null() && !cell->is_number())
    return "invalid type: " + std::string(data::json::type_word(*cell)) + ", expected f64";
  return std::nullopt;
}

GpEnvironment read_environment(std::string_view stored) {
  GpEnvironment env;
  auto j = json::parse(stored, nullptr, false);
  const json* extent = nullptr;
  const json* cell = nullptr;
  if (j.is_object()) {
    if (auto it = j.find("extent"); it != j.end()) extent = &*it;
    if (auto it = j.find("cell_size"); it != j.end()) cell = &*it;
  } else if (j.is_array()) {
    if (!j.empty()) extent = &j[0];
    if (j.size() > 1) cell = &j[1];
  }
  if (extent) env.extent = read_extent(*extent);
  if (cell && cell->is_number()) env.cell_size = cell->get<double>();
  return env;
}

std::string write_environment(const GpEnvironment& env) {
  namespace rec = map::records;
  std::string out;
  rec::Obj o(out);
  if (env.extent) {
    std::string& s = o.key("extent");
    rec::Obj e(s);
    e.f64("min_x", (*env.extent)[0]);
    e.f64("min_y", (*env.extent)[1]);
    e.f64("max_x", (*env.extent)[2]);
    e.f64("max_y", (*env.extent)[3]);
    e.end();
  } else {
    o.null("extent");
  }
  if (env.cell_size) o.f64("cell_size", *env.cell_size);
  else o.null("cell_size");
  o.end();
  return out;
}

MemoryLimits limits_for(std::optional<uint64_t> memory) {
  if (memory && *memory == 0) memory.reset();
  if (!memory)
    return {std::nullopt, 120000000, 64000000, 100000, 16000000, 536870912, 268435456};
  const uint64_t m = *memory;
  return {memory,
          clamp_limit(m >> 5, 120000000, 1000000000),
          clamp_limit(m >> 6, 64000000, 512000000),
          clamp_limit(m / 81920, 100000, 1000000),
          clamp_limit(m >> 6, 16000000, 512000000),
          clamp_limit(m >> 2, 536870912, 8589934592ull),
          clamp_limit(m >> 4, 268435456, 4294967296ull)};
}

const MemoryLimits& memory_limits() {
  static const MemoryLimits limits = limits_for(total_memory());
  return limits;
}

}  // namespace tolvane::engine::cmd::gp
