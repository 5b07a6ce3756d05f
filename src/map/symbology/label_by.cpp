#include "map/symbology/label_by.hpp"

#include <algorithm>
#include <cmath>

#include "data/colour.hpp"
#include "data/query/evaluate.hpp"
#include "data/query/expression.hpp"
#include "data/text.hpp"
#include "map/symbology/line_stroke.hpp"
#include "map/symbology/renderer.hpp"
#include "data/utf8.hpp"

namespace tolvane::map::label_by {
namespace {

using Expr = std::shared_ptr<const data::query::Expression>;

Expr parse_or_drop(const std::optional<std::string>& text, const data::Dataset& table) {
  if (!text) return nullptr;
  auto e = data::query::parse_expression(*text, table);
  if (!e) return nullptr;
  return std::make_shared<const data::query::Expression>(std::move(*e));
}

std::optional<data::Value> eval(const CompiledLabelBy& c, const Expr& e, const data::Dataset& table,
                                size_t feature) {
  if (!e) return std::nullopt;
  return data::query::eval_expression({table, c.scale, feature}, *e).get();
}

}  // namespace

std::optional<CompiledLabelBy> compile(const LabelBy& by, const data::Dataset& table, bool scale_known,
                                       double scale) {
  if (!by.any()) return std::nullopt;
  CompiledLabelBy c{std::nullopt, parse_or_drop(by.text, table), parse_or_drop(by.size, table),
                    parse_or_drop(by.color, table), parse_or_drop(by.angle, table)};
  if (!c.text && !c.size && !c.color && !c.angle) return std::nullopt;
  if (scale_known && std::isfinite(scale) && scale > 0) c.scale = scale;
  return c;
}

LabelText label_text(const CompiledLabelBy& c, const data::Dataset& table, size_t feature) {
  auto v = eval(c, c.text, table, feature);
  if (!v) return LabelText{};
  if (v->is_null()) return LabelText{LabelText::Kind::NoLabel, {}, false};
  std::string text = v->as_text() ? *v->as_text() : v->fmt();
  bool cut = false;
  if (data::utf8::char_count(text) > 1000) {
    text = std::string(data::utf8::first_chars(text, 1000));
    cut = true;
  }
  if (data::text::trim(text).empty()) return LabelText{LabelText::Kind::NoLabel, {}, cut};
  return LabelText{LabelText::Kind::Text, std::move(text), cut};
}

std::optional<std::string> text_for(const CompiledLabelBy& c, const data::Dataset& table, size_t feature) {
  auto t = label_text(c, table, feature);
  if (t.kind != LabelText::Kind::Text) return std::nullopt;
  return std::move(t.text);
}

std::optional<float> size_for(const CompiledLabelBy& c, const data::Dataset& table, size_t feature) {
  auto v = eval(c, c.size, table, feature);
  if (!v) return std::nullopt;
  auto n = symbology::number_of(*v);
  if (!n) return std::nullopt;
  return static_cast<float>(std::clamp(*n, 4.0, 72.0));
}

std::optional<Rgba> color_for(const CompiledLabelBy& c, const data::Dataset& table, size_t feature) {
  auto v = eval(c, c.color, table, feature);
  if (!v || !v->as_text()) return std::nullopt;
  return data::color::parse(*v->as_text());
}

std::optional<float> angle_for(const CompiledLabelBy& c, const data::Dataset& table, size_t feature) {
  auto v = eval(c, c.angle, table, feature);
  if (!v) return std::nullopt;
  auto n = symbology::number_of(*v);
  if (!n) return std::nullopt;
  auto a = static_cast<float>(reduce_degrees(*n));
  return a >= 360.0f ? 0.0f : a;
}

}  // namespace tolvane::map::label_by
