#include "render/path.hpp"

#include <algorithm>
#include <cmath>

namespace tolvane::render {
namespace {

std::optional<RectF> bounds_of(const std::vector<PointF>& pts) {
  if (pts.empty()) return std::nullopt;
  RectF r{pts[0].x, pts[0].y, pts[0].x, pts[0].y};
  for (const PointF& p : pts) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return std::nullopt;
    r.left = std::min(r.left, p.x);
    r.top = std::min(r.top, p.y);
    r.right = std::max(r.right, p.x);
    r.bottom = std::max(r.bottom, p.y);
  }
  return r;
}

}  // namespace

std::optional<Path> Path::transform(const Affine& t) const {
  Path out = *this;
  for (PointF& p : out.points_) p = t.apply(p);
  auto b = bounds_of(out.points_);
  if (!b) return std::nullopt;
  out.bounds_ = *b;
  return out;
}

std::optional<Path> Path::rect(RectF r) {
  PathBuilder pb;
  pb.push_rect(r);
  return pb.finish();
}

PathBuilder::PathBuilder(Path&& recycled)
    : verbs_(std::move(recycled.verbs_)), points_(std::move(recycled.points_)) {
  verbs_.clear();
  points_.clear();
}

void PathBuilder::ensure_start() {
  if (need_move_) {
    const PointF p = points_.empty() ? PointF{} : last_move_;
    verbs_.push_back(Verb::Move);
    points_.push_back(p);
    need_move_ = false;
  }
}

void PathBuilder::move_to(float x, float y) {
  // Two moves in a row: the second replaces the first.
  if (!verbs_.empty() && verbs_.back() == Verb::Move) {
    points_.back() = {x, y};
  } else {
    verbs_.push_back(Verb::Move);
    points_.push_back({x, y});
  }
  last_move_ = {x, y};
  need_move_ = false;
}

void PathBuilder::line_to(float x, float y) {
  ensure_start();
  verbs_.push_back(Verb::Line);
  points_.push_back({x, y});
}

void PathBuilder::quad_to(float x1, float y1, float x, float y) {
  ensure_start();
  verbs_.push_back(Verb::Quad);
  points_.push_back({x1, y1});
  points_.push_back({x, y});
}

void PathBuilder::cubic_to(float x1, float y1, float x2, float y2, float x, float y) {
  ensure_start();
  verbs_.push_back(Verb::Cubic);
  points_.push_back({x1, y1});
  points_.push_back({x2, y2});
  points_.push_back({x, y});
}

void PathBuilder::close() {
  if (!verbs_.empty() && verbs_.back() != Verb::Close && verbs_.back() != Verb::Move) {
    verbs_.push_back(Verb::Close);
  }
  need_move_ = true;
}

void PathBuilder::push_rect(RectF r) {
  move_to(r.left, r.top);
  line_to(r.right, r.top);
  line_to(r.right, r.bottom);
  line_to(r.left, r.bottom);
  close();
}

void PathBuilder::push_oval(RectF r) {
  constexpr float k = 0.5522847498f;
  const float cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
  const float rx = (r.right - r.left) / 2, ry = (r.bottom - r.top) / 2;
  move_to(cx + rx, cy);
  cubic_to(cx + rx, cy + ry * k, cx + rx * k, cy + ry, cx, cy + ry);
  cubic_to(cx - rx * k, cy + ry, cx - rx, cy + ry * k, cx - rx, cy);
  cubic_to(cx - rx, cy - ry * k, cx - rx * k, cy - ry, cx, cy - ry);
  cubic_to(cx + rx * k, cy - ry, cx + rx, cy - ry * k, cx + rx, cy);
  close();
}

std::optional<Path> PathBuilder::finish() {
  // A trailing move starts nothing.
  while (!verbs_.empty() && verbs_.back() == Verb::Move) {
    verbs_.pop_back();
    points_.pop_back();
  }
  if (verbs_.size() < 2) return std::nullopt;
  auto b = bounds_of(points_);
  if (!b) return std::nullopt;
  Path p;
  p.verbs_ = std::move(verbs_);
  p.points_ = std::move(points_);
  p.bounds_ = *b;
  verbs_.clear();
  points_.clear();
  need_move_ = true;
  return p;
}

}  // namespace tolvane::render
