// Copying, cutting and pasting features through the session's clipboard. A copy
// keeps the features and also answers them as GeoJSON text; a paste takes that
// text or the kept features. Cut and paste end in the shared edit step, so the
// layer's data design applies and a refusal puts the project back.
#include <algorithm>
#include <array>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "data/diagnostics/sanitize.hpp"
#include "data/formats/geojson/objects.hpp"
#include "data/formats/geojson/read.hpp"
#include "data/text.hpp"
#include "data/utf8.hpp"
#include "engine/cmd/clipboard/specs.hpp"
#include "engine/cmd/design/apply_edit.hpp"
#include "engine/cmd/layer/specs.hpp"
#include "engine/model.hpp"
#include "engine/session.hpp"

namespace tolvane::engine::cmd::clipboard {
namespace {

using nlohmann::json;
using data::GeometryKind;

constexpr size_t kMaxPastedBytes = 67108864;
constexpr size_t kMaxNameChars = 200;

struct GraphicsField {
  std::string_view name;
  data::FieldType ty;
};
constexpr std::array<GraphicsField, 12> kGraphicsFields = {{{"kind", data::FieldType::Text},
                                                            {"text", data::FieldType::Text},
                                                            {"fill", data::FieldType::Text},
                                                            {"outline", data::FieldType::Text},
                                                            {"width", data::FieldType::Double},
                                                            {"size", data::FieldType::Double},
                                                            {"font_size", data::FieldType::Double},
                                                            {"image", data::FieldType::Text},
                                                            {"bold", data::FieldType::Boolean},
                                                            {"italic", data::FieldType::Boolean},
                                                            {"align", data::FieldType::Text},
                                                            {"letter_spacing", data::FieldType::Double}}};
constexpr std::array<std::string_view, 11> kGraphicKinds = {"text",    "line",  "point",   "curve",    "lasso",
                                                            "circle",  "polygon", "ellipse", "picture", "freehand",
                                                            "rectangle"};

CommandResult fail(std::string text) { return std::unexpected(std::move(text)); }

std::optional<size_t> find_field(const std::vector<data::Field>& fields, std::string_view name) {
  for (size_t i = 0; i < fields.size(); ++i)
    if (data::text::iequals_ascii(fields[i].name, name)) return i;
  return std::nullopt;
}

GeometryKind kind_of(const data::Geometry& g) {
  switch (g.index()) {
    case 0:
    case 1: return GeometryKind::Point;
    case 2: return GeometryKind::Polyline;
    default: return GeometryKind::Polygon;
  }
}

// The layer copied or cut from: the active layer when it holds a selection,
// else the first layer down the list that does.
const Layer* source_layer(const Session& s) {
  const Map& map = s.active_map();
  if (s.active_layer)
    if (const Layer* l = map.layer_by_id(*s.active_layer); l && !l->selection.empty()) return l;
  for (const Layer& l : map.layers)
    if (!l.selection.empty()) return &l;
  return nullptr;
}

data::Dataset copied_dataset(const Layer& l) {
  data::Dataset out(l.name, l.dataset.geometry_type, l.dataset.fields);
  std::vector<data::Feature> rows;
  const auto& features = l.dataset.features();
  for (uint64_t i : l.selection)
    if (i < features.size()) rows.push_back(features[i]);
  out.set_features(std::move(rows));
  return out;
}

// Texts read from files may hold bytes that are not UTF-8; they are shown
// replaced rather than failing the copy.
std::string geojson_text(const data::Dataset& ds) {
  return data::geojson::dataset_to_value(ds).dump(-1, ' ', false, json::error_handler_t::replace);
}

void notify_plain(Session& s, const std::string& text) { s.notify(data::diagnostics::sanitize(text), 2); }

bool is_graphic_feature(const data::Dataset& ds, const data::Feature& f) {
  auto kind = find_field(ds.fields, "kind");
  if (!kind || *kind >= f.attrs.size()) return false;
  const std::string* t = f.attrs[*kind].as_text();
  return t && std::find(kGraphicKinds.begin(), kGraphicKinds.end(), *t) != kGraphicKinds.end();
}

}  // namespace

CommandResult copy_selection(Session& s) {
  const Layer* l = source_layer(s);
  if (!l) return fail("nothing is selected");
  data::Dataset ds = copied_dataset(*l);
  const size_t n = ds.size();
  json result{{"copied", n}, {"layer", l->name}, {"text", geojson_text(ds)}};
  notify_plain(s, fmt::format("Copied {} features from {}", n, l->name));
  s.clipboard = std::move(ds);
  return result;
}

CommandResult copy(Session& s, const json&) { return copy_selection(s); }

CommandResult cut(Session& s, const json&) {
  const Layer* source = source_layer(s);
  if (!source) return fail("nothing is selected");
  // Features read in place are only the part in view; deleting from them
  // would lose the rest on the next save.
  if (model::is_read_in_place(*source))
    return fail(fmt::format("{} is read in place from its file; Load All Features (layer.loadAll) to edit it",
                            source->name));
  const uint32_t id = source->id;
  data::Dataset copied = copied_dataset(*source);
  const std::string name = source->name;
  json result{{"copied", copied.size()}, {"layer", name}, {"text", geojson_text(copied)}};

  Layer* l = s.active_map_mut().layer_by_id(id);
  if (!l) return fail("no such layer");
  std::vector<uint64_t> picked = std::exchange(l->selection, {});
  std::sort(picked.begin(), picked.end());
  picked.erase(std::unique(picked.begin(), picked.end()), picked.end());
  std::vector<design::FeatureEdit> edits;
  if (!picked.empty() && picked.front() < l->dataset.size()) {
    // One pass over the rows, so that cutting many features stays linear.
    auto& rows = l->dataset.features_mut();
    std::vector<data::Feature> kept;
    kept.reserve(rows.size());
    size_t k = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
      if (k < picked.size() && picked[k] == i) {
        edits.push_back({std::nullopt, std::move(rows[i])});
        ++k;
      } else {
        kept.push_back(std::move(rows[i]));
      }
    }
    rows = std::move(kept);
  }
  ++l->geometry_rev;
  l->clear_view_caches();
  if (auto applied = design::apply_edit(s, id, std::move(edits), true); !applied) return fail(applied.error());

  // The clipboard changes only once the cut has gone through.
  notify_plain(s, fmt::format("Copied {} features from {}", copied.size(), name));
  s.clipboard = std::move(copied);
  return result;
}

std::expected<data::Dataset, std::string> pasted_dataset(const Session& s, const json& params) {
  const json* text = nullptr;
  if (params.is_object())
    if (auto it = params.find("text"); it != params.end() && it->is_string()) text = &*it;
  if (text) {
    std::string_view t = data::text::trim(text->get_ref<const std::string&>());
    if (!t.empty()) {
      if (t.size() > kMaxPastedBytes) return std::unexpected(std::string("the pasted text is too large"));
      auto read = data::geojson::read_text(t, "Pasted");
      if (!read) return std::unexpected(fmt::format("the pasted text isn't GeoJSON features: {}", read.error().fmt()));
      if (read->dataset.size() == 0) return std::unexpected(std::string("the pasted text has no features"));
      return std::move(read->dataset);
    }
  }
  if (!s.clipboard) return std::unexpected(std::string("nothing has been copied"));
  return *s.clipboard;
}

data::Value coerce_value(const data::Value& v, data::FieldType ty) { return design::convert_value(v, ty); }

CommandResult paste(Session& s, const json& params) {
  auto pasted = pasted_dataset(s, params);
  if (!pasted) return fail(pasted.error());
  auto id = s.resolve_layer(params);
  if (!id) return fail(id.error());
  Map& map = s.active_map_mut();
  Layer* l = map.layer_by_id(*id);
  if (!l) return fail("no such layer");
  if (model::is_raster(*l)) return fail("features can't be pasted into a raster layer");
  data::Dataset& table = l->dataset;
  const GeometryKind layer_kind = table.geometry_type;
  if (layer_kind != GeometryKind::Table && pasted->geometry_type != GeometryKind::Table &&
      layer_kind != pasted->geometry_type)
    return fail(fmt::format("{} features can't go in a {} layer; use Paste Special to paste them as a new layer",
                            data::geometry_kind_name(pasted->geometry_type), data::geometry_kind_name(layer_kind)));

  if (l->graphics) {
    std::vector<const data::Feature*> graphic;
    for (const auto& f : pasted->features())
      if (is_graphic_feature(*pasted, f)) graphic.push_back(&f);
    for (const auto& gf : kGraphicsFields) {
      auto at = find_field(pasted->fields, gf.name);
      if (!at) continue;
      bool held = std::any_of(graphic.begin(), graphic.end(),
                              [&](const data::Feature* f) { return *at < f->attrs.size() && !f->attrs[*at].is_null(); });
      if (held) table.ensure_field(gf.name, gf.ty);
    }
  }

  std::vector<std::optional<size_t>> match;
  for (const auto& field : table.fields) match.push_back(find_field(pasted->fields, field.name));

  const size_t first = table.size();
  for (const auto& f : pasted->features()) {
    if (layer_kind != GeometryKind::Table && f.geometry && kind_of(*f.geometry) != layer_kind) continue;
    std::vector<data::Value> values;
    values.reserve(table.fields.size());
    for (size_t i = 0; i < table.fields.size(); ++i) {
      const auto& m = match[i];
      values.push_back(m && *m < f.attrs.size() ? coerce_value(f.attrs[*m], table.fields[i].ty) : data::Value());
    }
    table.add_feature(f.geometry, std::move(values));
  }
  const size_t count = table.size() - first;
  ++l->geometry_rev;
  l->clear_view_caches();
  l->selection.clear();
  std::vector<design::FeatureEdit> edits;
  for (size_t i = first; i < table.size(); ++i) {
    l->selection.push_back(i);
    edits.push_back({i, std::nullopt});
  }
  const std::string name = l->name;
  if (auto applied = design::apply_edit(s, *id, std::move(edits), true); !applied) return fail(applied.error());
  for (auto& other : s.active_map_mut().layers)
    if (other.id != *id) other.selection.clear();
  notify_plain(s, fmt::format("Pasted {} features into {}", count, name));
  return json{{"pasted", count}, {"layer", *id}};
}

CommandResult paste_special(Session& s, const json& params) {
  auto pasted = pasted_dataset(s, params);
  if (!pasted) return fail(pasted.error());
  std::string name;
  if (params.is_object())
    if (auto it = params.find("name"); it != params.end() && it->is_string())
      name = std::string(data::utf8::first_chars(data::text::trim(it->get_ref<const std::string&>()), kMaxNameChars));
  if (name.empty()) name = fmt::format("{} (pasted)", pasted->name);
  pasted->name = name;
  pasted->source.reset();
  const size_t count = pasted->size();
  const uint32_t id = layer::add_layer(s, std::move(*pasted));
  return json{{"pasted", count}, {"layer", id}};
}

}  // namespace tolvane::engine::cmd::clipboard
