#include "map/symbology/custom_ramp.hpp"

#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "data/text.hpp"
#include "map/symbology/colour.hpp"
#include "map/symbology/json_strict.hpp"
#include "data/utf8.hpp"

namespace tolvane::map {
namespace {

constexpr std::string_view kUntaggedStop = "data did not match any variant of untagged enum StopFile";

std::string number_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  return fmt::format("{}", v);
}

std::expected<RampKind, std::string> read_kind(const nlohmann::json& j) {
  std::string s;
  if (j.is_object()) {
    if (j.size() != 1 || !j.begin().value().is_null())
      return std::unexpected(std::string("invalid type: map, expected enum RampKind"));
    s = j.begin().key();
  } else if (j.is_string()) {
    s = j.get<std::string>();
  } else {
    return std::unexpected(json_strict::invalid_type(j, "enum RampKind"));
  }
  if (auto k = ramp_kind_from_text(s)) return *k;
  return std::unexpected(fmt::format(
      "unknown variant `{}`, expected one of `sequential`, `diverging`, `qualitative`", s));
}

std::expected<StopFile, std::string> read_stop(const nlohmann::json& j) {
  if (j.is_string()) return StopFile{std::nullopt, j.get<std::string>()};
  if (j.is_object()) {
    auto p = j.find("pos");
    auto c = j.find("color");
    if (p != j.end() && c != j.end() && p->is_number() && c->is_string())
      return StopFile{p->get<double>(), c->get<std::string>()};
  }
  return std::unexpected(std::string(kUntaggedStop));
}

std::expected<std::vector<StopFile>, std::string> read_stops(const nlohmann::json& j) {
  if (!j.is_array()) return std::unexpected(json_strict::invalid_type(j, "a sequence"));
  std::vector<StopFile> out;
  out.reserve(std::min<size_t>(j.size(), 257));
  for (const auto& e : j) {
    auto s = read_stop(e);
    if (!s) return std::unexpected(s.error());
    out.push_back(std::move(*s));
  }
  return out;
}

}  // namespace

std::string_view ramp_kind_text(RampKind k) {
  switch (k) {
    case RampKind::Diverging: return "diverging";
    case RampKind::Qualitative: return "qualitative";
    default: return "sequential";
  }
}

std::optional<RampKind> ramp_kind_from_text(std::string_view t) {
  if (t == "sequential") return RampKind::Sequential;
  if (t == "diverging") return RampKind::Diverging;
  if (t == "qualitative") return RampKind::Qualitative;
  return std::nullopt;
}

std::expected<CustomRampFile, std::string> CustomRampFile::from_value(const nlohmann::json& j) {
  CustomRampFile out;
  if (j.is_array()) {
    if (j.size() < 3)
      return std::unexpected(
          fmt::format("invalid length {}, expected struct CustomRampFile with 3 elements", j.size()));
    if (j.size() > 3)
      return std::unexpected(
          fmt::format("invalid length {}, expected fewer elements in array", j.size()));
    if (!j[0].is_string()) return std::unexpected(json_strict::invalid_type(j[0], "a string"));
    out.name = j[0].get<std::string>();
    auto k = read_kind(j[1]);
    if (!k) return std::unexpected(k.error());
    out.kind = *k;
    auto s = read_stops(j[2]);
    if (!s) return std::unexpected(s.error());
    out.stops = std::move(*s);
    return out;
  }
  if (!j.is_object())
    return std::unexpected(json_strict::invalid_type(j, "struct CustomRampFile"));
  auto n = j.find("name");
  if (n == j.end()) return std::unexpected(std::string("missing field `name`"));
  if (!n->is_string()) return std::unexpected(json_strict::invalid_type(*n, "a string"));
  out.name = n->get<std::string>();
  if (auto k = j.find("kind"); k != j.end()) {
    auto kind = read_kind(*k);
    if (!kind) return std::unexpected(kind.error());
    out.kind = *kind;
  }
  auto s = j.find("stops");
  if (s == j.end()) return std::unexpected(std::string("missing field `stops`"));
  auto stops = read_stops(*s);
  if (!stops) return std::unexpected(stops.error());
  out.stops = std::move(*stops);
  return out;
}

std::expected<CustomRamp, std::string> CustomRamp::build(
    std::string_view name_in, RampKind kind,
    std::vector<std::pair<std::optional<double>, Rgba>> stops) {
  std::string name(data::utf8::first_chars(data::text::trim(name_in), 200));
  if (name.empty()) return std::unexpected(std::string("a colour ramp needs a name"));
  size_t min = kind == RampKind::Qualitative ? 1 : 2;
  if (stops.size() < min || stops.size() > 256)
    return std::unexpected(fmt::format("{}: a colour ramp has {} to {} stops, not {}", name, min,
                                       256, stops.size()));
  for (const auto& [pos, c] : stops) {
    if (pos && !(std::isfinite(*pos) && *pos >= 0 && *pos <= 1))
      return std::unexpected(
          fmt::format("{}: stop position {} is outside 0 to 1", name, number_text(*pos)));
  }
  if (!stops.front().first) stops.front().first = 0.0;
  if (!stops.back().first) stops.back().first = 1.0;
  for (size_t i = 0; i < stops.size();) {
    if (stops[i].first) {
      ++i;
      continue;
    }
    size_t j = i;
    while (!stops[j].first) ++j;  // the last stop has a position
    double a = *stops[i - 1].first, b = *stops[j].first;
    double n = double(j - i);
    for (size_t k = i; k < j; ++k) stops[k].first = a + double(k - i + 1) * (b - a) / (n + 1);
    i = j;
  }
  for (size_t i = 0; i + 1 < stops.size(); ++i)
    if (*stops[i].first > *stops[i + 1].first)
      return std::unexpected(fmt::format("{}: stop positions must go up from 0 to 1", name));
  CustomRamp out;
  out.name = std::move(name);
  out.kind = kind;
  out.stops.reserve(stops.size());
  for (const auto& [pos, c] : stops) out.stops.push_back(RampStop{*pos, c});
  return out;
}

nlohmann::ordered_json CustomRamp::write() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["name"] = name;
  j["kind"] = std::string(ramp_kind_text(kind));
  size_t n = stops.size();
  bool even = true;
  for (size_t i = 0; i < n && even; ++i) {
    double want = n > 1 ? double(i) / double(n - 1) : 0.0;
    even = std::fabs(stops[i].pos - want) <= 1e-9;
  }
  nlohmann::ordered_json arr = nlohmann::ordered_json::array();
  for (const auto& s : stops) {
    if (even) {
      arr.push_back(color::to_hex(s.color));
    } else {
      nlohmann::ordered_json o = nlohmann::ordered_json::object();
      o["pos"] = s.pos;
      o["color"] = color::to_hex(s.color);
      arr.push_back(std::move(o));
    }
  }
  j["stops"] = std::move(arr);
  return j;
}

}  // namespace tolvane::map
