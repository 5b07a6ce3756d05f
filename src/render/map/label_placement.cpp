#include "render/map/label_placement.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "render/map/label_collision.hpp"

namespace tolvane::render {

namespace {

constexpr size_t kMaxCandidates = 20000;
constexpr size_t kLayoutBudget = 160000;
constexpr size_t kMaxRedCopies = 2000;

bool inside_frame(const Box& b, float w, float h) { return b.x1 >= 0 && b.y1 >= 0 && b.x0 <= w && b.y0 <= h; }

bool any_inside(const LabelBoxes& bx, float w, float h) {
  for (const Box& b : bx.text)
    if (inside_frame(b, w, h)) return true;
  for (const Box& b : bx.icon)
    if (inside_frame(b, w, h)) return true;
  return false;
}

struct Pass {
  float w, h;
  bool skip;
  bool show_unplaced;
  const TextMeasure& measure;
  CollisionGrid grid;
  std::set<LabelKey> placed_keys;
  size_t budget = kLayoutBudget;
  PlacementResult result;
  size_t red_copies = 0;

  struct Pending {
    LabelItem copy;
    bool keyed;
    LabelKey key;
  };

  // Places one candidate; returns the red copy it leaves, if any.
  std::optional<Pending> place(LabelCandidate& c, bool red_pending) {
    bool keyed = c.keyed && c.group;
    if (keyed && placed_keys.contains(c.key)) return std::nullopt;

    struct Choice {
      LabelItem item;
      LabelBoxes boxes;
      bool text_shown = false, icon_shown = false;
      size_t index = 0;
      bool from_position = false;
    };
    std::optional<Choice> choice;
    if (c.kind != CandidateKind::Fixed) {
      LabelBoxes bx = collision_boxes(c.item, measure);
      if (any_inside(bx, w, h)) choice = Choice{c.item, std::move(bx), false, false, 0, false};
    }

    size_t count = c.kind == CandidateKind::Fixed ? c.other_layouts.size() + 1 : c.line_positions.size();
    // Layouts move a label, never change its text: one measure and one working copy serve every position.
    const float widest = c.item.text.empty() ? 0.0f : measure.widest_line(c.item);
    LabelItem work = c.item;
    for (size_t i = 0; i < count; ++i) {
      std::optional<LabelLayout> layout;
      if (c.kind == CandidateKind::Fixed) {
        layout = i == 0 ? c.own_layout : c.other_layouts[i - 1];
      } else {
        if (c.kind == CandidateKind::CurvedAt && i != c.chosen_position) continue;
        if (budget == 0 && i > 0) break;
        if (budget > 0) --budget;
        layout = layout_at_position(c, i);
      }
      if (!layout || !std::isfinite(layout->x) || !std::isfinite(layout->y)) continue;
      if (c.group && !c.group->position_ids.empty() &&
          (i >= c.group->position_ids.size() || !c.group->position_ids[i]))
        continue;
      apply_layout(work, *layout);
      LabelBoxes bx = collision_boxes(work, measure, widest);
      if (!any_inside(bx, w, h)) continue;

      bool has_text = !bx.text.empty();
      bool has_icon = work.icon.has_value();
      bool text_fits = has_text && (skip || work.text_allow_overlap || !grid.overlaps_any(bx.text));
      bool icon_fits =
          has_icon && !bx.icon.empty() && (skip || work.icon_allow_overlap || !grid.overlaps_any(bx.icon));
      bool text_shown, icon_shown;
      if (work.icon_optional || !has_icon) {
        text_shown = text_fits;
        icon_shown = icon_fits && (work.text_optional || !has_text || text_fits);
      } else if (work.text_optional || !has_text) {
        text_shown = text_fits && icon_fits;
        icon_shown = icon_fits;
      } else {
        text_shown = icon_shown = text_fits && icon_fits;
      }
      bool accepted = (work.text.empty() || text_shown) && (!has_icon || icon_shown);
      if (i == 0 || accepted) choice = Choice{work, std::move(bx), text_shown, icon_shown, i, true};
      if (accepted) break;
    }

    if (!choice) return std::nullopt;
    if (!choice->text_shown && !choice->icon_shown) {
      if (show_unplaced && !choice->item.text.empty() && red_copies < kMaxRedCopies && !red_pending) {
        LabelItem red = std::move(choice->item);
        red.icon.reset();
        red.color = {208, 28, 28, 255};
        red.halo_on = true;
        red.halo_color = {255, 255, 255, 225};
        return Pending{std::move(red), keyed, c.key};
      }
      return std::nullopt;
    }
    LabelItem& item = choice->item;
    if (choice->text_shown && !item.text_ignore_placement)
      for (const Box& b : choice->boxes.text) grid.insert(b);
    if (choice->icon_shown && !item.icon_ignore_placement)
      for (const Box& b : choice->boxes.icon) grid.insert(b);
    if (!choice->text_shown) {
      item.text.clear();
      item.glyphs.clear();
    }
    if (!choice->icon_shown) item.icon.reset();
    if (keyed) placed_keys.insert(c.key);
    size_t idx = choice->from_position ? choice->index : 0;
    if (c.group && idx < c.group->position_ids.size() && c.group->position_ids[idx])
      result.positions.push_back({c.key, c.group->position_ids[idx]->first, c.group->position_ids[idx]->second});
    result.placements.push_back({c.key, static_cast<uint8_t>(std::min<size_t>(idx, 255))});
    result.placed.push_back(std::move(item));
    return std::nullopt;
  }

  void place_with_followers(LabelCandidate& c) {
    std::optional<Pending> pending = place(c, false);
    if (c.group)
      for (LabelCandidate& f : c.group->followers) {
        auto p = place(f, pending.has_value());
        if (!pending && p) pending = std::move(p);
      }
    if (pending) {
      if (pending->keyed && placed_keys.contains(pending->key)) return;
      ++red_copies;
      result.unplaced.push_back(std::move(pending->copy));
    }
  }
};

}  // namespace

std::optional<LabelLayout> layout_at_position(const LabelCandidate& c, size_t i) {
  if (!c.curved || i >= c.line_positions.size()) return std::nullopt;
  if (c.kind == CandidateKind::CurvedAt && i != c.chosen_position) return std::nullopt;
  const CurvedSource& src = *c.curved;
  auto cl = line_labels::curved_layout(src.line, src.advances, src.letter_spacing, src.overhang, true,
                                       c.line_positions[i]);
  if (!cl) return std::nullopt;
  LabelLayout out;
  out.x = cl->centre.x;
  out.y = cl->centre.y;
  out.glyphs.reserve(cl->glyphs.size());
  for (size_t g = 0; g < cl->glyphs.size(); ++g)
    out.glyphs.push_back({g < src.glyph_texts.size() ? src.glyph_texts[g] : std::string{}, cl->glyphs[g].dx,
                          cl->glyphs[g].dy, cl->glyphs[g].angle});
  if (i < src.position_offsets.size()) {
    out.x += src.position_offsets[i].x;
    out.y += src.position_offsets[i].y;
  }
  return out;
}

void sort_candidates(std::vector<LabelCandidate>& candidates) {
  std::stable_sort(candidates.begin(), candidates.end(), [](const LabelCandidate& a, const LabelCandidate& b) {
    if (std::isnan(a.priority)) return false;
    if (std::isnan(b.priority)) return true;
    return a.priority > b.priority;
  });
}

void keep_placeable_candidates(std::vector<LabelCandidate>& candidates) {
  if (candidates.size() <= 2 * kMaxCandidates) return;
  sort_candidates(candidates);
  candidates.erase(candidates.begin() + kMaxCandidates, candidates.end());
}

PlacementResult place_labels(std::vector<LabelCandidate> candidates, std::vector<LabelItem> fixed, float width,
                             float height, bool skip_collisions, bool show_unplaced, const TextMeasure& measure) {
  sort_candidates(candidates);
  Pass pass{width, height, skip_collisions, show_unplaced, measure, CollisionGrid(width, height), {}, kLayoutBudget,
            {}, 0};
  for (LabelItem& f : fixed) {
    LabelBoxes bx = collision_boxes(f, measure);
    for (const Box& b : bx.text) pass.grid.insert(b);
    for (const Box& b : bx.icon) pass.grid.insert(b);
    pass.result.placed.push_back(std::move(f));
  }
  size_t n = std::min(candidates.size(), kMaxCandidates);
  for (size_t i = 0; i < n; ++i) pass.place_with_followers(candidates[i]);
  return std::move(pass.result);
}

}  // namespace tolvane::render
