// labels.convert: a feature layer's labels become a point layer of
// annotations, one point per label its classes make, at each feature's
// representative point, carrying the text and the per-feature size, colour
// and angle, and labelled so that it draws as the source did.
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "data/diagnostics/sanitize.hpp"
#include "data/geometry/helpers.hpp"
#include "data/query/evaluate.hpp"
#include "data/query/expression.hpp"
#include "data/text.hpp"
#include "engine/cmd/labels/specs.hpp"
#include "engine/cmd/layer/specs.hpp"
#include "engine/session.hpp"
#include "map/symbology/label_by.hpp"

namespace tolvane::engine::cmd::labels {

using nlohmann::json;

namespace {

constexpr size_t kMaxClasses = 64;
constexpr uint8_t kCenter = 1, kParallel = 10, kCurved = 11;

struct PreparedClass {
  const map::LabelClass* source = nullptr;
  std::optional<size_t> field;
  std::optional<map::CompiledLabelBy> by;
  bool clause_unreadable = false;
  std::optional<data::query::Expression> clause;
};

bool has_geometry(const data::Dataset& ds, bool (*test)(const data::Geometry&)) {
  for (const auto& f : ds.features())
    if (f.geometry && test(*f.geometry)) return true;
  return false;
}

bool is_point(const data::Geometry& g) {
  return std::holds_alternative<data::Point>(g) || std::holds_alternative<data::MultiPoint>(g);
}
bool is_polygon(const data::Geometry& g) { return std::holds_alternative<data::MultiPolygon>(g); }
bool is_line(const data::Geometry& g) { return std::holds_alternative<data::MultiLineString>(g); }

bool along_lines(const map::LabelClass& c) { return c.placement == kParallel || c.placement == kCurved; }

std::string quoted_class(std::string_view name) {
  std::string out;
  for (char c : name) {
    out.push_back(c);
    if (c == '\'') out.push_back('\'');
  }
  return fmt::format("\"CLASS\" = '{}'", out);
}

void push_number(std::vector<data::Value>& values, std::optional<float> v) {
  if (v) values.emplace_back(static_cast<double>(*v));
  else values.emplace_back();
}

}  // namespace

CommandResult convert(Session& s, const json& params) {
  auto id = s.resolve_layer(params);
  if (!id) return std::unexpected(id.error());
  const Map& map_in = s.active_map();
  const Layer* found = map_in.layer_by_id(*id);
  if (!found) return std::unexpected(std::string("no such layer"));
  const Layer& layer = *found;
  const data::Dataset& table = layer.dataset;

  const double scale = map_in.ground_scale_at(map_in.camera.center[0], map_in.camera.center[1]) * map_in.camera.res /
                       0.00028;
  const bool scale_known = std::isfinite(scale) && scale > 0;
  const std::optional<double> clause_scale = scale_known ? std::optional<double>(scale) : std::nullopt;

  std::vector<const map::LabelClass*> order;
  for (size_t i = 0; i < layer.labels.classes.size() && i < kMaxClasses; ++i) order.push_back(&layer.labels.classes[i]);
  order.push_back(&layer.labels.base);
  const bool has_classes = order.size() > 1;

  std::vector<PreparedClass> prepared;
  bool any_source = false;
  for (const map::LabelClass* c : order) {
    PreparedClass p;
    p.source = c;
    for (size_t i = 0; i < table.fields.size(); ++i)
      if (data::text::iequals_ascii(table.fields[i].name, c->field)) {
        p.field = i;
        break;
      }
    p.by = map::label_by::compile(c->by, table, scale_known, scale);
    if (c->where && !data::text::trim(*c->where).empty()) {
      auto parsed = data::query::parse_expression(*c->where, table);
      if (parsed) p.clause = std::move(*parsed);
      else p.clause_unreadable = true;
    }
    if (p.field || (p.by && p.by->text)) any_source = true;
    prepared.push_back(std::move(p));
  }
  if (!any_source) return std::unexpected(std::string("the layer has no label field"));

  const auto kind = table.geometry_type;
  const bool line_layer = kind != data::GeometryKind::Point && kind != data::GeometryKind::Polygon &&
                          !has_geometry(table, &is_point) && !has_geometry(table, &is_polygon);
  bool want_size = false, want_color = false, want_angle = false;
  for (const auto& p : prepared) {
    if (!p.source->visible) continue;
    want_size = want_size || p.source->by.size;
    want_color = want_color || p.source->by.color;
    if (p.source->by.angle && !(line_layer && along_lines(*p.source))) want_angle = true;
  }

  std::string name = table.name + " Annotation";
  if (params.is_object())
    if (auto it = params.find("name"); it != params.end() && it->is_string())
      if (auto t = data::text::trim(it->get_ref<const std::string&>()); !t.empty()) name = std::string(t);

  std::vector<data::Field> fields{{"TEXT", data::FieldType::Text, std::nullopt}};
  if (has_classes) fields.push_back({"CLASS", data::FieldType::Text, std::nullopt});
  if (want_size) fields.push_back({"SIZE", data::FieldType::Double, std::nullopt});
  if (want_color) fields.push_back({"COLOR", data::FieldType::Text, std::nullopt});
  if (want_angle) fields.push_back({"ANGLE", data::FieldType::Double, std::nullopt});
  data::Dataset out(name, data::GeometryKind::Point, fields);

  const std::vector<bool> mask = layer.definition_query_mask();
  const auto& features = table.features();
  size_t cuts = 0;
  for (size_t i = 0; i < features.size(); ++i) {
    if (!mask.empty() && (i >= mask.size() || !mask[i])) continue;
    if (!features[i].geometry) continue;
    auto at = data::geometry::representative_point(*features[i].geometry);
    if (!at) continue;
    const bool line_feature = is_line(*features[i].geometry);
    for (const auto& p : prepared) {
      if (p.clause_unreadable) continue;
      if (p.clause) {
        data::query::EvalContext ctx{table, clause_scale, i};
        if (data::query::test_predicate(ctx, *p.clause) != data::query::Truth::True) continue;
      }
      if (!p.source->visible) continue;
      std::string text;
      if (p.by && p.by->text) {
        auto t = map::label_by::label_text(*p.by, table, i);
        if (t.kind != map::LabelText::Kind::Text) continue;
        if (t.cut) ++cuts;
        text = std::move(t.text);
      } else if (p.field) {
        const auto& attrs = features[i].attrs;
        if (*p.field >= attrs.size() || attrs[*p.field].is_null()) continue;
        text = attrs[*p.field].fmt();
      } else {
        continue;
      }
      std::vector<data::Value> values{data::Value(std::move(text))};
      if (has_classes) values.emplace_back(p.source->name);
      if (want_size) {
        auto v = p.by ? map::label_by::size_for(*p.by, table, i) : std::nullopt;
        push_number(values, v);
      }
      if (want_color) {
        auto c = p.by ? map::label_by::color_for(*p.by, table, i) : std::nullopt;
        if (c) values.emplace_back(fmt::format("{},{},{},{}", c->r, c->g, c->b, c->a));
        else values.emplace_back();
      }
      if (want_angle) {
        std::optional<float> a;
        if (p.by && p.source->by.angle && !(line_feature && along_lines(*p.source)))
          a = map::label_by::angle_for(*p.by, table, i);
        push_number(values, a);
      }
      out.add_feature(data::Geometry{*at}, std::move(values));
    }
  }
  const size_t count = out.features().size();
  if (count == 0) return std::unexpected(std::string("the layer has no labels to convert"));

  map::Labeling labeling = layer.labels;
  if (labeling.classes.size() > kMaxClasses) labeling.classes.resize(kMaxClasses);
  labeling.enabled = true;
  auto restyle = [&](map::LabelClass& c, const map::LabelClass& source) {
    c.field = "TEXT";
    c.placement = kCenter;
    c.other_positions = false;
    c.where = has_classes ? std::optional<std::string>(quoted_class(source.name)) : std::nullopt;
    c.by.text.reset();
    c.by.size = want_size && source.by.size ? std::optional<std::string>("\"SIZE\"") : std::nullopt;
    c.by.color = want_color && source.by.color ? std::optional<std::string>("\"COLOR\"") : std::nullopt;
    c.by.angle = want_angle && source.by.angle ? std::optional<std::string>("\"ANGLE\"") : std::nullopt;
  };
  for (auto& c : labeling.classes) restyle(c, c);
  restyle(labeling.base, labeling.base);

  const std::optional<double> min_scale = layer.min_scale, max_scale = layer.max_scale;
  std::string notice;
  if (cuts > 0)
    notice = fmt::format("{}: {} label text{} cut to {} characters", out.name, cuts, cuts == 1 ? "" : "s", 1000);

  Layer* source = s.active_map_mut().layer_by_id(*id);
  if (!source) return std::unexpected(std::string("no such layer"));
  source->labels.enabled = false;
  const uint32_t new_id = cmd::layer::add_layer(s, std::move(out));
  Layer* added = s.active_map_mut().layer_by_id(new_id);
  map::Symbol hidden;
  hidden.marker = map::MarkerShape{};
  hidden.size = 0;
  hidden.stroke_width = 0;
  hidden.fill = map::Rgba{0, 0, 0, 0};
  hidden.stroke = map::Rgba{0, 0, 0, 0};
  added->renderer.v = map::SingleRenderer{hidden};
  added->labels = std::move(labeling);
  added->min_scale = min_scale;
  added->max_scale = max_scale;
  if (!notice.empty()) s.notify(data::diagnostics::sanitize(notice), 2);
  return json{{"layer", new_id}, {"annotations", count}};
}

}  // namespace tolvane::engine::cmd::labels
