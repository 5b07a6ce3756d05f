#include "engine/cmd/layer/class_params.hpp"

#include <limits>

#include <nlohmann/json.hpp>

#include "data/utf8.hpp"
#include "engine/cmd/params.hpp"

namespace tolvane::engine::cmd::layer {

using nlohmann::json;

namespace {
constexpr const char* kNameOneClass =
    "name one class: value (Unique Values), index (Graduated Colors) or other: true";
}

std::string value_text(const data::Value& v) { return v.fmt(); }

std::expected<ClassSelector, std::string> class_selector(const json& params) {
  if (!params.is_object()) return ClassSelector{};
  const bool other = params::get_bool(params, "other").value_or(false);
  if (params.contains("index")) {
    auto n = params::get_u64(params, "index");
    if (!n) return std::unexpected(std::string("index must be a whole number from 0"));
    if (params.contains("value") || other) return std::unexpected(std::string(kNameOneClass));
    return map::ClassKey{map::ClassKey::Kind::Index, *n, {}};
  }
  if (auto it = params.find("value"); it != params.end()) {
    if (other) return std::unexpected(std::string(kNameOneClass));
    const json& v = *it;
    if (v.is_string()) return map::ClassKey{map::ClassKey::Kind::Value, 0, v.get<std::string>()};
    if (v.is_number()) {
      data::Value value;
      if (v.is_number_integer() && !v.is_number_unsigned())
        value = data::Value(v.get<int64_t>());
      else if (v.is_number_unsigned() && v.get<uint64_t>() <= uint64_t(std::numeric_limits<int64_t>::max()))
        value = data::Value(static_cast<int64_t>(v.get<uint64_t>()));
      else
        value = data::Value(v.get<double>());
      return map::ClassKey{map::ClassKey::Kind::Value, 0, value_text(value)};
    }
    return std::unexpected(std::string("value must be a text or a number"));
  }
  if (other) return map::ClassKey{map::ClassKey::Kind::Other, 0, {}};
  return ClassSelector{};
}

std::expected<std::optional<std::string>, std::string> char_param(const json& params) {
  if (!params.is_object()) return std::optional<std::string>{};
  auto it = params.find("char");
  if (it == params.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string() || it->get_ref<const std::string&>().empty())
    return std::unexpected(std::string("char is a character"));
  return std::optional<std::string>(std::string(data::utf8::first_chars(it->get_ref<const std::string&>(), 1)));
}

}  // namespace tolvane::engine::cmd::layer
