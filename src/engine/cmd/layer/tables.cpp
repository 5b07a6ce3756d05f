// Which layer's attribute table is open, removing a standalone table, and a
// layer's field list.
#include <nlohmann/json.hpp>

#include "engine/cmd/layer/specs.hpp"
#include "engine/session.hpp"

namespace tolvane::engine::cmd::layer {
namespace {

using nlohmann::json;

const char* type_text(data::FieldType t) {
  switch (t) {
    case data::FieldType::Integer:
      return "Long";
    case data::FieldType::Double:
      return "Double";
    case data::FieldType::Text:
      return "Text";
    case data::FieldType::Boolean:
      return "Boolean";
  }
  return "Text";
}

}  // namespace

CommandResult table_open(Session& s, const json& params) {
  auto id = s.resolve_layer(params);
  if (!id) return std::unexpected(id.error());
  s.open_table_layer = *id;
  return json(nullptr);
}

CommandResult table_close(Session& s, const json&) {
  s.open_table_layer.reset();
  return json(nullptr);
}

CommandResult table_remove(Session& s, const json& params) {
  if (params.is_object() && params.contains("at") && !params["at"].is_null())
    return std::unexpected(
        std::string(R"("at" is no longer read: give the table's id as "table" (info.project lists the ids))"));
  auto i = s.resolve_table(params);
  if (!i) return std::unexpected(i.error());
  s.project.tables.erase(s.project.tables.begin() + static_cast<ptrdiff_t>(*i));
  return json(nullptr);
}

CommandResult fields(Session& s, const json& params) {
  auto id = s.resolve_layer(params);
  if (!id) return std::unexpected(id.error());
  const Layer* l = s.active_map().layer_by_id(*id);
  if (!l) return std::unexpected(std::string("no layer"));
  json out = json::array();
  for (const auto& f : l->dataset.fields)
    out.push_back({{"name", f.name}, {"type", type_text(f.ty)}, {"alias", f.alias ? json(*f.alias) : json(nullptr)}});
  return out;
}

}  // namespace tolvane::engine::cmd::layer
