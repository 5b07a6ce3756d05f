#include "render/map/label_candidates.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "data/geometry/helpers.hpp"
#include "data/query/evaluate.hpp"
#include "data/query/expression.hpp"
#include "data/text.hpp"
#include "data/utf8.hpp"
#include "map/graphics.hpp"
#include "map/layer.hpp"
#include "map/symbology/label_by.hpp"
#include "render/map/label_placement.hpp"
#include "render/map/line_labels.hpp"
#include "render/map/screen_clip.hpp"
#include "render/text/families.hpp"

namespace tolvane::render {

namespace {

constexpr size_t kMaxClasses = 64;
constexpr size_t kMaxCurvedChars = 200;
constexpr float kPointsToPixels = 1.33f;
constexpr double kLargestLabelSize = 4000;

Color8 color8(const map::Rgba& c) {
  return {c.r, c.g, c.b, c.a};
}

uint8_t alpha_times(uint8_t a, float opacity) {
  float v = std::round(static_cast<float>(a) * opacity);
  if (!(v >= 0)) return 0;
  return static_cast<uint8_t>(std::min(v, 255.0f));
}

bool is_point(const data::Geometry& g) {
  return std::holds_alternative<data::Point>(g) || std::holds_alternative<data::MultiPoint>(g);
}

bool along_line(LabelPlacement p) { return p == LabelPlacement::Parallel || p == LabelPlacement::Curved; }

bool box_overlaps(const geom::Extent& a, const geom::Extent& b) {
  return a.is_valid() && b.is_valid() && a.min_x <= b.max_x && a.max_x >= b.min_x && a.min_y <= b.max_y &&
         a.max_y >= b.min_y;
}

// One label class made ready for a drawing pass.
struct ReadyClass {
  const map::LabelClass* cls = nullptr;
  size_t index = 0;
  std::optional<data::query::Expression> where;
  std::optional<map::CompiledLabelBy> by;
  bool by_text = false;
  std::optional<size_t> field;
  std::optional<uint32_t> font;
  LabelPlacement placement = LabelPlacement::Auto;
};

bool in_class_range(const map::LabelClass& c, double scale, double distance) {
  if (!c.visible) return false;
  // Scales: the class shows between its "in beyond" (max) and "out beyond" (min) limits.
  if (c.min_scale && !(scale <= *c.min_scale)) return false;
  if (c.max_scale && !(scale >= *c.max_scale)) return false;
  // Distances only count where the frame knows how far the eye is.
  if (std::isfinite(distance)) {
    if (c.closest && distance < *c.closest) return false;
    if (c.farthest && distance > *c.farthest) return false;
  }
  return true;
}

std::optional<ReadyClass> ready_class(const map::LabelClass& c, size_t index, const data::Dataset& table,
                                      double scale) {
  ReadyClass r;
  r.cls = &c;
  r.index = index;
  if (c.where && !data::text::trim(*c.where).empty()) {
    auto e = data::query::parse_expression(*c.where, table);
    if (!e) return std::nullopt;
    r.where = std::move(*e);
  }
  r.by = map::label_by::compile(c.by, table, std::isfinite(scale) && scale > 0, scale);
  if (c.by.text) {
    // A text expression that does not read is no text source at all.
    if (!r.by || !r.by->text) return std::nullopt;
    r.by_text = true;
  } else {
    if (c.field.empty()) return std::nullopt;
    r.field = table.field_index(c.field);
    if (!r.field) return std::nullopt;
  }
  if (c.font && !c.font->empty()) r.font = text::find_font_family(text::discover_fonts(), *c.font);
  uint8_t p = static_cast<uint8_t>(c.placement);
  r.placement = p <= static_cast<uint8_t>(LabelPlacement::Curved) ? static_cast<LabelPlacement>(p)
                                                                   : LabelPlacement::Auto;
  return r;
}

// Everything of one feature's label of one class that does not depend on where it goes.
struct LabelStyle {
  std::string text;
  float base_size = 10;  // before the label factor
  Color8 color;
  std::optional<float> angle;
};

LabelItem styled_item(const ReadyClass& rc, const LabelStyle& st, double f, bool straight) {
  const map::LabelClass& c = *rc.cls;
  const float ff = static_cast<float>(f);
  LabelItem it;
  it.text = st.text;
  it.size = st.base_size * ff;
  it.color = st.color;
  it.letter_spacing = c.spacing * ff;
  it.font = rc.font;
  it.bold = c.bold;
  it.italic = c.italic;
  it.alignment = static_cast<uint8_t>(c.line_align);
  it.halo_on = c.halo;
  it.halo_color = c.halo_color ? color8(*c.halo_color) : automatic_halo(st.color);
  if (c.halo_width) it.halo_width = *c.halo_width * ff;
  it.padding = 2;
  it.icon_padding = 2;
  if (c.background && straight) {
    const map::LabelBackground& b = *c.background;
    bool fill = b.fill && b.fill->a > 0;
    bool stroke = b.stroke && b.stroke->a > 0 && b.stroke_width > 0;
    if (fill || stroke) {
      LabelBackground bg;
      bg.padding_x = b.padding[0] * ff;
      bg.padding_y = b.padding[1] * ff;
      bg.stroke_width = b.stroke_width * ff;
      bg.radius = b.radius * ff;
      if (b.fill) bg.fill = color8(*b.fill);
      if (b.stroke) bg.stroke = color8(*b.stroke);
      it.background = bg;
    }
  }
  return it;
}

LabelCandidate fixed_candidate(LabelItem item, LabelLayout own, std::vector<LabelLayout> others, LabelKey key,
                               double priority) {
  LabelCandidate c;
  c.kind = CandidateKind::Fixed;
  apply_layout(item, own);
  c.item = std::move(item);
  c.own_layout = std::move(own);
  c.other_layouts = std::move(others);
  c.key = key;
  c.priority = priority;
  return c;
}

constexpr LabelPlacement kOtherPlaces[] = {LabelPlacement::AboveRight, LabelPlacement::AboveLeft,
                                           LabelPlacement::BelowRight, LabelPlacement::BelowLeft,
                                           LabelPlacement::Right,      LabelPlacement::Left,
                                           LabelPlacement::Above,      LabelPlacement::Below};

struct Pass {
  const LabelFrame& frame;
  const LabelSource& src;
  const data::Dataset& table;
  double f = 1;
  double margin = 0;
  std::vector<ReadyClass> classes;
  std::vector<LabelCandidate>& out;

  std::optional<LabelStyle> style_for(const ReadyClass& rc, size_t i) const {
    const map::LabelClass& c = *rc.cls;
    LabelStyle st;
    if (rc.by_text) {
      auto t = map::label_by::text_for(*rc.by, table, i);
      if (!t) return std::nullopt;
      st.text = std::move(*t);
    } else {
      const data::Feature& feat = table.features()[i];
      if (*rc.field >= feat.attrs.size() || feat.attrs[*rc.field].is_null()) return std::nullopt;
      st.text = feat.attrs[*rc.field].fmt();
    }
    // A blank text would only hold an invisible box that keeps other labels out.
    if (data::text::trim(st.text).empty()) return std::nullopt;
    st.base_size = c.size;
    st.color = color8(c.color);
    if (rc.by) {
      if (auto s = map::label_by::size_for(*rc.by, table, i)) st.base_size = *s;
      if (auto col = map::label_by::color_for(*rc.by, table, i)) st.color = color8(*col);
      if (auto a = map::label_by::angle_for(*rc.by, table, i)) st.angle = upright_label_angle(*a);
    }
    // A label of no size, or larger than any picture, has nothing to show and only blocks others.
    const double scaled = static_cast<double>(st.base_size) * f;
    if (!(scaled > 0 && scaled <= kLargestLabelSize)) return std::nullopt;
    return st;
  }

  double priority(double area, size_t class_index, uint64_t position) const {
    return area + (static_cast<double>(frame.order_a) - static_cast<double>(frame.order_b)) * 1e12 -
           static_cast<double>(class_index) * 1e9 - static_cast<double>(position);
  }

  void point_like(const ReadyClass& rc, LabelStyle st, size_t i, PointF anchor, bool point, float s0, double area) {
    const map::LabelClass& c = *rc.cls;
    if (c.wrap_char || c.wrap_length > 0) st.text = c.wrap_text(st.text);
    LabelItem it = styled_item(rc, st, f, true);
    // Measured at the class size; offsets scale with the label factor afterwards.
    LabelItem probe = it;
    probe.size = st.base_size;
    probe.letter_spacing = c.spacing;
    float w = frame.measure->widest_line(probe);
    float h = block_height(st.text, st.base_size);
    const float ff = static_cast<float>(f);
    auto layout_for = [&](LabelPlacement p) {
      PointF d = placement_offset(p, point, s0, w, h);
      LabelLayout l;
      l.x = anchor.x + (kPointsToPixels * c.offset[0] + d.x) * ff;
      l.y = anchor.y + (kPointsToPixels * c.offset[1] + d.y) * ff;
      l.angle = st.angle;
      return l;
    };
    LabelLayout own = layout_for(rc.placement);
    std::vector<LabelLayout> others;
    if (c.other_positions && point)
      for (LabelPlacement p : kOtherPlaces)
        if (p != rc.placement) others.push_back(layout_for(p));
    const data::Feature& feat = table.features()[i];
    out.push_back(fixed_candidate(std::move(it), std::move(own), std::move(others),
                                  LabelKey{feat.id, rc.index, src.layer->id, 0}, priority(area, rc.index, 0)));
  }

  void along_lines(const ReadyClass& rc, LabelStyle st, size_t i, const data::MultiLineString& ml, double area) {
    const map::LabelClass& c = *rc.cls;
    const float ff = static_cast<float>(f);
    const bool curved =
        rc.placement == LabelPlacement::Curved && data::utf8::char_count(st.text) <= kMaxCurvedChars;
    if (!curved && (c.wrap_char || c.wrap_length > 0)) st.text = c.wrap_text(st.text);
    const bool repeat = c.repeat && std::isfinite(*c.repeat) && *c.repeat > 0;
    const float spacing = repeat ? kPointsToPixels * *c.repeat * ff : 0.0f;
    const bool spread = c.other_positions && !repeat;
    LabelItem base = styled_item(rc, st, f, !curved);
    const float overhang = base.size;

    float length = 0;
    std::vector<std::string> clusters;
    std::vector<float> advances;
    const float letter = kPointsToPixels * c.spacing * ff;
    if (curved) {
      clusters = glyph_clusters(st.text);
      advances.reserve(clusters.size());
      for (const std::string& g : clusters)
        advances.push_back(frame.measure->cluster_width(g, base.size, base.bold, base.italic));
      length = line_labels::curved_label_length(advances, letter);
    } else {
      length = frame.measure->widest_line(base);
    }
    if (!(length > 0) || !std::isfinite(length)) return;

    const DrawContext& ctx = *frame.view;
    const float vw = static_cast<float>(ctx.view->width), vh = static_cast<float>(ctx.view->height);
    const data::Feature& feat = table.features()[i];
    for (const data::Line& part : ml.lines) {
      for (const std::vector<PointF>& run : clip_line_to_screen(part, ctx, vw, vh)) {
        auto pair = line_labels::label_line_pair(run);
        if (!pair) continue;
        const float run_length = pair->forward.length();
        std::vector<std::pair<uint64_t, float>> positions;
        if (spread) {
          std::vector<float> d = label_offsets(run_length, length, overhang);
          for (size_t k = 0; k < d.size(); ++k) positions.push_back({k, d[k]});
        } else {
          positions = line_labels::repeat_positions(run_length, repeat, spacing);
        }
        if (curved) {
          auto source = std::make_shared<CurvedSource>();
          source->line = *pair;
          source->advances = advances;
          source->glyph_texts = clusters;
          source->letter_spacing = letter;
          source->overhang = overhang;
          if (spread) {
            LabelCandidate cand;
            cand.kind = CandidateKind::Curved;
            cand.item = base;
            for (auto [id, d] : positions) cand.line_positions.push_back(d);
            cand.curved = std::move(source);
            if (auto l = layout_at_position(cand, 0)) {
              apply_layout(cand.item, *l);
            } else if (auto mid = line_labels::point_at_distance(pair->forward, run_length / 2)) {
              cand.item.x = mid->x;
              cand.item.y = mid->y;
            }
            cand.own_layout = {cand.item.glyphs, std::nullopt, cand.item.x, cand.item.y};
            cand.key = {feat.id, rc.index, src.layer->id, 0};
            cand.priority = priority(area, rc.index, 0);
            out.push_back(std::move(cand));
            continue;
          }
          for (auto [id, d] : positions) {
            auto cl = line_labels::curved_layout(*pair, advances, letter, overhang, true, d);
            if (!cl) continue;
            LabelLayout l;
            l.x = cl->centre.x;
            l.y = cl->centre.y;
            for (size_t g = 0; g < cl->glyphs.size(); ++g)
              l.glyphs.push_back({clusters[g], cl->glyphs[g].dx, cl->glyphs[g].dy, cl->glyphs[g].angle});
            out.push_back(fixed_candidate(base, std::move(l), {}, LabelKey{feat.id, rc.index, src.layer->id, id},
                                          priority(area, rc.index, id)));
          }
          continue;
        }
        std::vector<std::pair<uint64_t, LabelLayout>> layouts;
        for (auto [id, d] : positions) {
          auto sl = line_labels::straight_layout(*pair, length, overhang, true, d);
          if (!sl) continue;
          layouts.push_back({id, LabelLayout{{}, sl->angle, sl->anchor.x, sl->anchor.y}});
        }
        if (layouts.empty()) continue;
        if (spread) {
          // One label that may move along its line, the middle first.
          uint64_t id = layouts.front().first;
          LabelLayout own = std::move(layouts.front().second);
          std::vector<LabelLayout> others;
          for (size_t k = 1; k < layouts.size(); ++k) others.push_back(std::move(layouts[k].second));
          out.push_back(fixed_candidate(base, std::move(own), std::move(others),
                                        LabelKey{feat.id, rc.index, src.layer->id, id}, priority(area, rc.index, id)));
          continue;
        }
        for (auto& [id, l] : layouts)
          out.push_back(fixed_candidate(base, std::move(l), {}, LabelKey{feat.id, rc.index, src.layer->id, id},
                                        priority(area, rc.index, id)));
      }
    }
  }
};

}  // namespace

Color8 automatic_halo(Color8 text) {
  double y = 0.299 * text.r + 0.587 * text.g + 0.114 * text.b;
  return y < 140 ? Color8{255, 255, 255, 225} : Color8{20, 21, 25, 210};
}

PointF placement_offset(LabelPlacement p, bool point, float s0, float w, float h) {
  const float g = s0 / 2 + 2;
  switch (p) {
    case LabelPlacement::Auto:
    case LabelPlacement::Parallel:
    case LabelPlacement::Curved:
      return point ? PointF{0, -(s0 / 2 + 0.6f * h)} : PointF{0, 0};
    case LabelPlacement::Center:
      return {0, 0};
    case LabelPlacement::Above:
      return {0, -(g + h / 2)};
    case LabelPlacement::Below:
      return {0, g + h / 2};
    case LabelPlacement::Left:
      return {-(g + w / 2), 0};
    case LabelPlacement::Right:
      return {g + w / 2, 0};
    case LabelPlacement::AboveRight:
      return {g + w / 2, -(g + h / 2)};
    case LabelPlacement::AboveLeft:
      return {-(g + w / 2), -(g + h / 2)};
    case LabelPlacement::BelowRight:
      return {g + w / 2, g + h / 2};
    case LabelPlacement::BelowLeft:
      return {-(g + w / 2), g + h / 2};
  }
  return {0, 0};
}

std::optional<float> upright_label_angle(float degrees) {
  if (!std::isfinite(degrees) || degrees == 0) return std::nullopt;
  float a = upright_angle(degrees * std::numbers::pi_v<float> / 180.0f);
  if (!std::isfinite(a) || a == 0) return std::nullopt;
  return a;
}

std::vector<float> label_offsets(float run_length, float w, float extent) {
  const float d = run_length / 2;
  const float f = (std::max(extent, 0.0f) + d - w / 2) * 0.99999905f;
  std::vector<float> out{d};
  if (!(std::isfinite(w) && w > 0)) return out;
  const float e = std::min(f, std::max({1.0f, 0.25f * f, 0.75f * w}));
  if (!(e > 0)) return out;
  for (int k = 1; k <= 3 && static_cast<float>(k) * e <= f; ++k) {
    out.push_back(d - static_cast<float>(k) * e);
    out.push_back(d + static_cast<float>(k) * e);
  }
  if (4 * e <= f) out.push_back(d - 4 * e);
  return out;
}

std::vector<std::string> glyph_clusters(std::string_view text) {
  std::vector<std::string> out;
  bool join_next = false;
  for (size_t i = 0; i < text.size();) {
    const data::utf8::Decoded d = data::utf8::decode(text, i);
    const size_t n = d.len;
    const std::string_view ch = text.substr(i, n);
    const char32_t cp = d.cp;
    // Combining marks, variation selectors and joiners stay with the character before them.
    bool attach = (cp >= 0x300 && cp <= 0x36F) || (cp >= 0x1AB0 && cp <= 0x1AFF) || (cp >= 0x1DC0 && cp <= 0x1DFF) ||
                  (cp >= 0x20D0 && cp <= 0x20FF) || (cp >= 0xFE00 && cp <= 0xFE0F) ||
                  (cp >= 0xFE20 && cp <= 0xFE2F) || cp == 0x200D;
    if (!out.empty() && (attach || join_next))
      out.back().append(ch);
    else
      out.emplace_back(ch);
    join_next = cp == 0x200D;
    i += n;
  }
  return out;
}

void collect_graphics_texts(const LabelFrame& frame, const LabelSource& src, std::vector<LabelItem>& fixed) {
  const map::Layer& layer = *src.layer;
  if (!layer.graphics || !(src.opacity > 0) || !frame.view || !frame.view->view) return;
  const RenderView& v = *frame.view->view;
  const auto& geoms = *src.geometries;
  for (size_t i = 0; i < geoms.size() && i < src.mask.size(); ++i) {
    if (!src.mask[i] || !geoms[i]) continue;
    auto text = map::graphics::text_content(layer, i);
    if (!text) continue;
    auto rp = data::geometry::representative_point(*geoms[i]);
    if (!rp) continue;
    auto [ax, ay] = project_flat(v, rp->x, rp->y);
    if (!std::isfinite(ax) || !std::isfinite(ay)) continue;
    Color8 colour = color8(map::graphics::text_color(layer, i));
    colour.a = alpha_times(colour.a, src.opacity);
    LabelItem it;
    it.text = frame.text_context ? map::labels::expand_template(*text, *frame.text_context) : *text;
    it.x = static_cast<float>(ax);
    it.y = static_cast<float>(ay);
    it.size = map::graphics::font_size(layer, i);
    it.color = colour;
    it.justify = 0;
    it.padding = 2;
    it.icon_padding = 2;
    it.letter_spacing = map::graphics::letter_spacing(layer, i);
    it.halo_on = true;
    it.halo_color = automatic_halo(colour);
    it.bold = map::graphics::is_bold(layer, i);
    it.italic = map::graphics::is_italic(layer, i);
    it.selected = std::find(layer.selection.begin(), layer.selection.end(), i) != layer.selection.end();
    uint8_t align = static_cast<uint8_t>(map::graphics::text_align(layer, i));
    it.alignment = align == 255 ? 0 : align;
    fixed.push_back(std::move(it));
  }
}

void collect_label_candidates(const LabelFrame& frame, const LabelSource& src, std::vector<LabelCandidate>& out) {
  if (!src.labeling || !src.labeling->enabled || src.labels_suppressed || !frame.view || !frame.view->view ||
      !frame.measure)
    return;
  const map::Layer& layer = *src.layer;
  const data::Dataset& table = layer.dataset;
  const double scale = frame.scale_denominator;
  Pass pass{frame, src, table, 1, 0, {}, out};

  const map::Labeling& lab = *src.labeling;
  size_t listed = std::min(lab.classes.size(), kMaxClasses);
  for (size_t c = 0; c <= listed; ++c) {
    const map::LabelClass& cls = c < listed ? lab.classes[c] : lab.base;
    if (!in_class_range(cls, scale, frame.view_distance)) continue;
    if (auto rc = ready_class(cls, c, table, scale)) pass.classes.push_back(std::move(*rc));
  }
  if (pass.classes.empty()) return;

  if (layer.reference_scale && std::isfinite(scale) && scale > 0)
    pass.f = std::clamp(*layer.reference_scale / scale, 0.01, 32.0);
  double largest = 0;
  bool any_line_class = false;
  for (const ReadyClass& rc : pass.classes) {
    for (float o : rc.cls->offset)
      if (std::isfinite(o)) largest = std::max(largest, static_cast<double>(std::fabs(o)));
    any_line_class = any_line_class || along_line(rc.placement);
  }
  // Offsets are in points: a label moved into the view from outside it still counts.
  pass.margin = pass.f * kPointsToPixels * largest;

  const DrawContext& ctx = *frame.view;
  const RenderView& v = *ctx.view;
  const geom::Extent& vb = ctx.view_box;
  const auto& geoms = *src.geometries;
  // Candidates are large records: one allocation up front, never more than the list is ever cut to.
  out.reserve(std::min(out.size() + geoms.size() * pass.classes.size(), out.size() + 40001));
  std::optional<double> scale_opt;
  if (std::isfinite(scale) && scale > 0) scale_opt = scale;
  for (size_t i = 0; i < geoms.size() && i < src.mask.size() && i < table.size(); ++i) {
    if (!src.mask[i] || !geoms[i]) continue;
    const data::Geometry& g = *geoms[i];
    // A feature whose box misses the view has neither an anchor in it nor a run across it.
    const geom::Extent box = src.boxes && i < src.boxes->size() ? (*src.boxes)[i] : data::geometry::bbox(g);
    if (vb.is_valid() && !box_overlaps(box, vb)) continue;
    std::optional<PointF> anchor;
    if (auto rp = data::geometry::representative_point(g)) {
      bool in_box = !vb.is_valid() ||
                    (rp->x >= vb.min_x && rp->x <= vb.max_x && rp->y >= vb.min_y && rp->y <= vb.max_y);
      if (in_box) {
        auto [ax, ay] = project_flat(v, rp->x, rp->y);
        double m = pass.margin;
        if (std::isfinite(ax) && std::isfinite(ay) && ax >= -m && ay >= -m && ax <= v.width + m &&
            ay <= v.height + m)
          anchor = PointF{static_cast<float>(ax), static_cast<float>(ay)};
      }
    }
    const auto* ml = std::get_if<data::MultiLineString>(&g);
    bool lines_only = false;
    if (!anchor) {
      if (!ml || !any_line_class) continue;
      lines_only = true;
    }
    const bool point = is_point(g);
    const float s0 = point && src.point_size ? src.point_size(i) : 0.0f;
    double area = 0;
    if (std::holds_alternative<data::MultiPolygon>(g) && box.is_valid())
      area = std::min(std::sqrt((box.max_x - box.min_x) * (box.max_y - box.min_y)), 1e8);
    for (const ReadyClass& rc : pass.classes) {
      bool on_line = ml && along_line(rc.placement);
      if (lines_only && !on_line) continue;
      if (rc.where) {
        data::query::EvalContext ec{table, scale_opt, i};
        if (data::query::test_predicate(ec, *rc.where) != data::query::Truth::True) continue;
      }
      auto st = pass.style_for(rc, i);
      if (!st) continue;
      if (on_line)
        pass.along_lines(rc, std::move(*st), i, *ml, area);
      else
        pass.point_like(rc, std::move(*st), i, *anchor, point, s0, area);
    }
    keep_placeable_candidates(out);
  }
}

}  // namespace tolvane::render
