#include "engine/cmd/params.hpp"

#include <cmath>

#include <nlohmann/json.hpp>

#include "data/text.hpp"
#include "geom/saturate.hpp"

namespace tolvane::engine::cmd::params {
namespace {

const nlohmann::json* member(const nlohmann::json& params, std::string_view key) {
  if (!params.is_object()) return nullptr;
  auto it = params.find(key);
  return it == params.end() ? nullptr : &*it;
}

// A JSON number, or a text that reads as a decimal number after trimming.
std::optional<double> number_of(const nlohmann::json& v) {
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    return data::text::parse_number(data::text::trim(s));
  }
  return std::nullopt;
}

}  // namespace

std::optional<bool> get_bool(const nlohmann::json& params, std::string_view key) {
  const auto* v = member(params, key);
  if (!v) return std::nullopt;
  if (v->is_boolean()) return v->get<bool>();
  if (v->is_string()) {
    const auto& s = v->get_ref<const std::string&>();
    return s == "1" || s == "on" || s == "yes" || s == "true";
  }
  return std::nullopt;
}

std::optional<std::string> get_str(const nlohmann::json& params, std::string_view key) {
  const auto* v = member(params, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<uint64_t> get_u64(const nlohmann::json& params, std::string_view key) {
  const auto* v = member(params, key);
  if (!v) return std::nullopt;
  auto x = number_of(*v);
  if (!x || !std::isfinite(*x) || *x < 0.0 || std::trunc(*x) != *x) return std::nullopt;
  if (*x > 18446744073709551616.0) return std::nullopt;  // above 2^64
  return geom::saturate_cast<uint64_t>(*x);
}

std::optional<double> get_f64(const nlohmann::json& params, std::string_view key) {
  const auto* v = member(params, key);
  if (!v) return std::nullopt;
  auto x = number_of(*v);
  if (!x || !std::isfinite(*x)) return std::nullopt;
  return x;
}

}  // namespace tolvane::engine::cmd::params
