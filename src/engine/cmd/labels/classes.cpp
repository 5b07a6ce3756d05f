// A layer's label classes: adding, removing, renaming, updating and ordering
// them. Every command edits a copy of the layer's labelling and stores it
// only once all its checks have passed.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "data/query/expression.hpp"
#include "data/text.hpp"
#include "engine/cmd/labels/specs.hpp"
#include "engine/cmd/layer/labels.hpp"
#include "engine/cmd/params.hpp"
#include "engine/cmd/shared.hpp"
#include "engine/session.hpp"

namespace tolvane::engine::cmd::labels {
namespace {

using nlohmann::json;
using data::text::iequals_ascii;

constexpr size_t kMaxClasses = 64;

CommandResult fail(std::string text) { return std::unexpected(std::move(text)); }

size_t looked_at(const map::Labeling& l) { return std::min(l.classes.size(), kMaxClasses); }

std::optional<std::string> trimmed_text(const json& params, const char* key) {
  if (!params.is_object()) return std::nullopt;
  auto it = params.find(key);
  if (it == params.end() || !it->is_string()) return std::nullopt;
  return std::string(data::text::trim(it->get_ref<const std::string&>()));
}

}  // namespace

std::expected<std::string, std::string> validate_class_name(const map::Labeling& labeling, std::string_view name,
                                                            std::optional<std::string_view> ignore) {
  std::string cut = map::text::truncate_label(name);
  if (cut.empty()) return std::unexpected(std::string("a label class needs a name"));
  auto ignored = [&](const std::string& n) {
    return ignore && iequals_ascii(data::text::trim(*ignore), n);
  };
  auto clash = [&](const std::string& n) { return !ignored(n) && iequals_ascii(n, cut); };
  bool taken = clash(labeling.base.name);
  for (size_t i = 0; i < looked_at(labeling) && !taken; ++i) taken = clash(labeling.classes[i].name);
  if (taken) return std::unexpected(fmt::format("there is already a label class named '{}'", cut));
  return cut;
}

std::expected<size_t, std::string> class_position(const map::Labeling& labeling, std::string_view name) {
  if (iequals_ascii(labeling.base.name, name))
    return std::unexpected(fmt::format("{} is the Default class: it stays last in the list", name));
  for (size_t i = 0; i < looked_at(labeling); ++i)
    if (iequals_ascii(labeling.classes[i].name, name)) return i;
  return std::unexpected(fmt::format("no label class named '{}'", name));
}

std::expected<WhereParam, std::string> where_param(const json& params, const Layer& layer) {
  if (!params.is_object() || !params.contains("where")) return WhereParam{};
  const json& v = params["where"];
  if (v.is_null()) return WhereParam{std::optional<std::string>{}};
  if (!v.is_string()) return std::unexpected(std::string("where must be a SQL clause"));
  std::string text(data::text::trim(v.get_ref<const std::string&>()));
  if (text.empty()) return WhereParam{std::optional<std::string>{}};
  auto parsed = data::query::parse_expression(text, layer.dataset);
  if (!parsed) return std::unexpected(fmt::format("the class's clause doesn't read: {}", parsed.error()));
  return WhereParam{text};
}

CommandResult class_add(Session& s, const json& params) {
  if (!params.is_object() || !params.contains("name") || !params["name"].is_string()) return fail("name is required");
  std::optional<std::string> from;
  if (params.contains("from") && !params["from"].is_null()) {
    from = trimmed_text(params, "from");
    if (!from || from->empty()) return fail("from must be a label class's name");
  }
  auto l = target_layer(s, params);
  if (!l) return fail(l.error());
  auto where = where_param(params, **l);
  if (!where) return fail(where.error());
  map::Labeling labeling = (*l)->labels;
  if (labeling.classes.size() >= kMaxClasses) return fail("a layer keeps at most 64 label classes besides Default");
  auto name = validate_class_name(labeling, params["name"].get_ref<const std::string&>(), std::nullopt);
  if (!name) return fail(name.error());
  const map::LabelClass* source = &labeling.base;
  if (from) {
    source = nullptr;
    for (size_t i = 0; i < looked_at(labeling) && !source; ++i)
      if (iequals_ascii(labeling.classes[i].name, *from)) source = &labeling.classes[i];
    if (!source && iequals_ascii(labeling.base.name, *from)) source = &labeling.base;
    if (!source) return fail(fmt::format("no label class named '{}'", *from));
  }
  map::LabelClass added = *source;
  added.name = *name;
  added.where = *where ? **where : std::nullopt;
  added.visible = true;
  labeling.classes.push_back(std::move(added));
  (*l)->labels = std::move(labeling);
  return json{{"class", *name}};
}

CommandResult class_remove(Session& s, const json& params) {
  auto cls = trimmed_text(params, "class");
  if (!cls) return fail("class is required");
  auto l = target_layer(s, params);
  if (!l) return fail(l.error());
  map::Labeling labeling = (*l)->labels;
  auto at = class_position(labeling, *cls);
  if (!at) return fail(at.error());
  labeling.classes.erase(labeling.classes.begin() + static_cast<ptrdiff_t>(*at));
  (*l)->labels = std::move(labeling);
  return json(nullptr);
}

CommandResult class_clear(Session& s, const json& params) {
  auto l = target_layer(s, params);
  if (!l) return fail(l.error());
  const size_t removed = (*l)->labels.classes.size();
  (*l)->labels.classes.clear();
  return json{{"removed", removed}};
}

CommandResult class_rename(Session& s, const json& params) {
  auto cls = trimmed_text(params, "class");
  if (!cls) return fail("class is required");
  if (!params.contains("name") || !params["name"].is_string()) return fail("name is required");
  auto l = target_layer(s, params);
  if (!l) return fail(l.error());
  map::Labeling labeling = (*l)->labels;
  auto name = validate_class_name(labeling, params["name"].get_ref<const std::string&>(), *cls);
  if (!name) return fail(name.error());
  map::LabelClass* target = nullptr;
  if (iequals_ascii(labeling.base.name, *cls)) target = &labeling.base;
  for (size_t i = 0; i < looked_at(labeling) && !target; ++i)
    if (iequals_ascii(labeling.classes[i].name, *cls)) target = &labeling.classes[i];
  if (!target) return fail(fmt::format("no label class named '{}'", *cls));
  target->name = *name;
  (*l)->labels = std::move(labeling);
  return json(nullptr);
}

CommandResult class_update(Session& s, const json& params) {
  auto l = target_layer(s, params);
  if (!l) return fail(l.error());
  auto where = where_param(params, **l);
  if (!where) return fail(where.error());
  auto visible = params::get_bool(params, "visible");
  map::Labeling labeling = (*l)->labels;
  auto index = class_index_param(labeling, params);
  if (!index) return fail(index.error());
  map::LabelClass& c = *index ? labeling.classes[**index] : labeling.base;
  if (*where) c.where = **where;
  if (visible) c.visible = *visible;
  (*l)->labels = std::move(labeling);
  return json(nullptr);
}

CommandResult class_move(Session& s, const json& params) {
  auto cls = trimmed_text(params, "class");
  if (!cls) return fail("class is required");
  auto to = params::get_f64(params, "to");
  if (!to || (params.is_object() && params["to"].is_boolean()))
    return fail("to is required: the class's place in the list, 0 first");
  auto l = target_layer(s, params);
  if (!l) return fail(l.error());
  map::Labeling labeling = (*l)->labels;
  auto at = class_position(labeling, *cls);
  if (!at) return fail(at.error());
  map::LabelClass moving = std::move(labeling.classes[*at]);
  labeling.classes.erase(labeling.classes.begin() + static_cast<ptrdiff_t>(*at));
  const double place = std::trunc(std::max(*to, 0.0));
  const size_t pos = place >= static_cast<double>(labeling.classes.size()) ? labeling.classes.size()
                                                                          : static_cast<size_t>(place);
  labeling.classes.insert(labeling.classes.begin() + static_cast<ptrdiff_t>(pos), std::move(moving));
  (*l)->labels = std::move(labeling);
  return json(nullptr);
}

}  // namespace tolvane::engine::cmd::labels
