#include "ambrel/catalogue.hpp"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "ambrel/runner.hpp"
#include "ambrel/text.hpp"
#include "analysis/registry.hpp"
#include "data/utf8.hpp"

namespace tolvane::ambrel {
namespace {

using nlohmann::json;
using analysis::ParamKind;

std::mutex g_info_mutex;
ToolInfoTable g_info;

const json* member(const json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

const std::string* string_member(const json& obj, std::string_view key) {
  const json* v = member(obj, key);
  return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

AmbrelRole role_of(const std::string* text) {
  if (text && *text == "input") return AmbrelRole::Input;
  if (text && *text == "output") return AmbrelRole::Output;
  return AmbrelRole::Parameter;
}

AmbrelDataKind kind_of(const std::string* text) {
  static constexpr std::pair<std::string_view, AmbrelDataKind> kKinds[] = {
      {"raster", AmbrelDataKind::Raster}, {"vector", AmbrelDataKind::Vector}, {"table", AmbrelDataKind::Table},
      {"lidar", AmbrelDataKind::Lidar},   {"text", AmbrelDataKind::Text},     {"json", AmbrelDataKind::Json},
      {"file", AmbrelDataKind::File},     {"bool", AmbrelDataKind::Bool},     {"number", AmbrelDataKind::Number}};
  if (!text) return AmbrelDataKind::Other;
  for (auto [name, kind] : kKinds)
    if (*text == name) return kind;
  return AmbrelDataKind::Other;
}

bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

ParamKind input_kind(AmbrelDataKind kind, bool several) {
  using T = ParamKind::Tag;
  switch (kind) {
    case AmbrelDataKind::Raster: return ParamKind{several ? T::RasterLayers : T::RasterLayer};
    case AmbrelDataKind::Vector: return ParamKind{several ? T::VectorLayers : T::VectorLayer};
    case AmbrelDataKind::Table: return ParamKind{several ? T::Text : T::Layer};
    default: return ParamKind{several ? T::Text : T::Path};
  }
}

ParamKind plain_kind(std::string_view name, AmbrelDataKind kind, const json* schema) {
  using T = ParamKind::Tag;
  if (schema && schema->is_object()) {
    const std::string* k = string_member(*schema, "kind");
    if (k && *k == "enum") {
      const json* options = member(*schema, "options");
      auto values = choice_values(options && options->is_array() ? options : nullptr);
      if (values.empty()) return ParamKind{T::Text};
      ParamKind p{T::Choice};
      p.choices = std::move(values);
      return p;
    }
  }
  if (kind == AmbrelDataKind::Bool) return ParamKind{T::Bool};
  if (kind == AmbrelDataKind::Number) return ParamKind{T::Number};
  std::vector<std::string_view> words;
  size_t start = 0;
  while (true) {
    size_t end = name.find('_', start);
    words.push_back(name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  std::string_view last = words.back();
  if (iequal(last, "fields")) return ParamKind{T::FieldNames};
  if (iequal(last, "field")) {
    bool numeric = std::any_of(words.begin(), words.end(),
                               [](std::string_view w) { return iequal(w, "numeric") || iequal(w, "weight"); });
    return ParamKind{numeric ? T::NumericField : T::Field};
  }
  return ParamKind{T::Text};
}

}  // namespace

std::string label_from_name(std::string_view name) {
  std::string spaced(name);
  std::replace(spaced.begin(), spaced.end(), '_', ' ');
  if (spaced.empty()) return spaced;
  size_t first = data::utf8::seq_len(spaced, 0);
  return data::utf8::to_upper(std::string_view(spaced).substr(0, first)) + spaced.substr(first);
}

std::vector<std::string> choice_values(const json* options) {
  std::vector<std::string> out;
  if (!options || !options->is_array()) return out;
  for (const auto& o : *options)
    if (const std::string* v = string_member(o, "value")) out.push_back(*v);
  return out;
}

std::optional<analysis::ToolSpec> describe_tools(const json& manifest, ToolInfoTable& table) {
  if (!manifest.is_object()) return std::nullopt;
  const std::string* id = string_member(manifest, "id");
  if (!id) return std::nullopt;
  const std::string* display = string_member(manifest, "display_name");
  std::string label = display && !display->empty() ? *display : *id;
  const std::string* category_text = string_member(manifest, "category");
  std::string category = category_text ? *category_text : std::string("Other");
  const std::string* summary = string_member(manifest, "summary");
  const json* defaults = member(manifest, "defaults");
  if (defaults && (!defaults->is_object() || defaults->empty())) defaults = nullptr;
  auto default_of = [&](const std::string& name) -> const json* {
    const json* d = defaults ? member(*defaults, name) : nullptr;
    return d && !d->is_null() ? d : nullptr;
  };

  AmbrelToolInfo info{category, {}};
  std::vector<analysis::ParamSpec> specs;
  if (const json* params = member(manifest, "params"); params && params->is_array()) {
    for (const auto& p : *params) {
      const std::string* name = string_member(p, "name");
      if (!name) continue;
      AmbrelRole role = role_of(string_member(p, "io_role"));
      AmbrelDataKind kind = kind_of(string_member(p, "data_kind"));
      const json* req = member(p, "required");
      bool required = req && req->is_boolean() && req->get<bool>();
      const std::string* description = string_member(p, "description");
      const json* schema = member(p, "schema");
      if (schema && !schema->is_object()) schema = nullptr;
      const std::string* cardinality = schema ? string_member(*schema, "cardinality") : nullptr;
      bool several = cardinality && *cardinality != "single";

      AmbrelParam ap{*name, std::nullopt, role, kind};
      if (!required)
        if (const json* d = default_of(*name)) ap.default_value = *d;
      info.params.push_back(std::move(ap));
      if (role == AmbrelRole::Output) continue;

      analysis::ParamSpec spec;
      if (role == AmbrelRole::Input) {
        spec.kind = input_kind(kind, several);
      } else {
        spec.kind = plain_kind(*name, kind, schema);
        if (const json* d = default_of(*name)) spec.default_json = d->dump(-1, ' ', false, json::error_handler_t::replace);
      }
      spec.name = *name;
      spec.label = label_from_name(*name);
      spec.description = description ? *description : std::string();
      if (several) spec.description += " (layer names or file paths, separated by ;)";
      spec.required = required;
      specs.push_back(std::move(spec));
    }
  }

  std::string full_id = fmt::format("{}{}", kIdPrefix, *id);
  std::string path;
  const json* taxonomy = member(manifest, "taxonomy");
  std::string_view tax_category, tax_sub;
  if (taxonomy && taxonomy->is_object()) {
    if (const std::string* c = string_member(*taxonomy, "category")) tax_category = trim_unicode(*c);
    if (const std::string* s = string_member(*taxonomy, "subcategory")) tax_sub = trim_unicode(*s);
  }
  if (!tax_category.empty() && !tax_sub.empty())
    path = fmt::format("Ambrel \u203a {} \u203a {}", tax_category, tax_sub);
  else if (!tax_category.empty())
    path = fmt::format("Ambrel \u203a {}", tax_category);
  else
    path = fmt::format("Ambrel \u203a {}", category);

  std::string_view key = full_id;
  while (key.starts_with(kIdPrefix)) key.remove_prefix(kIdPrefix.size());
  table[std::string(key)] = std::move(info);

  analysis::ToolSpec tool;
  tool.id = std::move(full_id);
  tool.label = std::move(label);
  tool.category = std::move(path);
  tool.description = summary ? *summary : std::string();
  tool.params = std::move(specs);
  tool.run = &analysis::external_suite_message;
  return tool;
}

std::vector<analysis::ToolSpec> list_tools() {
  auto manifests = read_manifests();
  // No runner, or an answer that can't be read, is an empty catalogue: the
  // status command says why, and nothing else is told.
  if (!manifests) manifests = std::vector<json>{};
  ToolInfoTable table;
  std::vector<analysis::ToolSpec> tools;
  for (const auto& m : *manifests)
    if (auto t = describe_tools(m, table)) tools.push_back(std::move(*t));
  {
    std::lock_guard lock(g_info_mutex);
    g_info.swap(table);
  }
  std::stable_sort(tools.begin(), tools.end(), [](const analysis::ToolSpec& a, const analysis::ToolSpec& b) {
    if (a.category != b.category) return a.category < b.category;
    return a.label < b.label;
  });
  return tools;
}

std::optional<AmbrelToolInfo> tool_info(std::string_view id) {
  std::lock_guard lock(g_info_mutex);
  auto it = g_info.find(std::string(id));
  if (it == g_info.end()) return std::nullopt;
  return it->second;
}

}  // namespace tolvane::ambrel
