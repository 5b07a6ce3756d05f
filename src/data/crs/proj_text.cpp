#include "data/crs/proj_text.hpp"

#include <cmath>
#include <fmt/format.h>

#include "data/text.hpp"
#include "geom/proj_tokens.hpp"

namespace tolvane::data::crs {

bool is_forbidden_parameter(std::string_view key, std::string_view value) {
  std::string k(text::trim(key));
  for (char& c : k) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  if (k.find("grid") != std::string::npos) return true;
  if (k == "catalog" || k == "init" || k == "file" || k == "step") return true;
  if (k == "proj" && text::iequals_ascii(text::trim(value), "pipeline")) return true;
  return false;
}

std::optional<std::string> refused_parameter_message(std::string_view proj_text) {
  for (auto token : geom::proj_tokens::split(proj_text)) {
    auto p = geom::proj_tokens::split_param(token);
    if (is_forbidden_parameter(p.key, p.value)) {
      std::string_view shown = token;
      while (!shown.empty() && shown.front() == '+') shown.remove_prefix(1);
      return fmt::format("parameter '+{}' is not allowed in coordinate system definition", shown);
    }
    if (p.value.find("..") != std::string_view::npos || p.value.find('/') != std::string_view::npos ||
        p.value.find('\\') != std::string_view::npos) {
      return std::string("file path in parameter is not allowed in coordinate system definition");
    }
  }
  return std::nullopt;
}

std::optional<UnitText> unit_in_proj_text(std::string_view text, std::string_view name_key,
                                          std::string_view factor_key) {
  auto tokens = geom::proj_tokens::split(text);
  for (auto t : tokens) {
    if (t.substr(0, name_key.size()) == name_key) {
      auto rest = t.substr(name_key.size());
      if (rest == "m") return UnitText{true, {}};
      return UnitText{false, std::string(rest)};
    }
  }
  for (auto t : tokens) {
    if (t.substr(0, factor_key.size()) == factor_key) {
      auto rest = t.substr(factor_key.size());
      auto v = geom::proj_tokens::parse_decimal(rest);
      if (v && *v == 1.0) return UnitText{true, {}};
      return UnitText{false, fmt::format("{} m", rest)};
    }
  }
  return std::nullopt;
}

ProjParameterList parameter_list(std::string_view proj_text) {
  ProjParameterList out;
  for (auto t : geom::proj_tokens::split(proj_text)) {
    if (t.empty() || t.front() != '+') continue;
    t.remove_prefix(1);
    size_t eq = t.find('=');
    if (eq == std::string_view::npos) {
      out.push_back({std::string(t), std::nullopt});
    } else {
      out.push_back({std::string(t.substr(0, eq)), std::string(t.substr(eq + 1))});
    }
  }
  return out;
}

const ProjParameter* first_parameter(const ProjParameterList& list, std::string_view key) {
  for (const auto& p : list) {
    if (p.key == key) return &p;
  }
  return nullptr;
}

std::optional<double> finite_parameter(const ProjParameterList& list, std::string_view key) {
  const ProjParameter* p = first_parameter(list, key);
  if (!p || !p->value) return std::nullopt;
  auto v = text::parse_number(*p->value);
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return v;
}

std::optional<std::string> units_parameter(const ProjParameterList& list) {
  const ProjParameter* p = first_parameter(list, "units");
  if (!p || !p->value) return std::nullopt;
  return p->value;
}

}  // namespace tolvane::data::crs
