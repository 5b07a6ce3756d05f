// A glyph outline's segments laid into a path through a point mapping: a new
// figure wherever a segment doesn't start where the last one ended, each
// figure closed. Shared by text runs and character markers.
#pragma once

#include <cstddef>
#include <limits>

#include "render/path.hpp"
#include "render/text/face.hpp"

namespace tolvane::render::text {

// At most `max_segments` segments are taken (the rest are dropped).
template <class Map>
void append_outline(PathBuilder& pb, const Outline& outline, Map map,
                    std::size_t max_segments = std::numeric_limits<std::size_t>::max()) {
  bool first = true;
  PointF prev{};
  std::size_t n = 0;
  for (const OutlineSegment& seg : outline) {
    if (n++ == max_segments) break;
    if (first || !(seg.p0 == prev)) {
      if (!first) pb.close();
      const PointF a = map(seg.p0);
      pb.move_to(a.x, a.y);
    }
    first = false;
    switch (seg.kind) {
      case OutlineSegment::Kind::Line: {
        const PointF e = map(seg.p1);
        pb.line_to(e.x, e.y);
        break;
      }
      case OutlineSegment::Kind::Quad: {
        const PointF c = map(seg.p1), e = map(seg.p2);
        pb.quad_to(c.x, c.y, e.x, e.y);
        break;
      }
      case OutlineSegment::Kind::Cubic: {
        const PointF c1 = map(seg.p1), c2 = map(seg.p2), e = map(seg.p3);
        pb.cubic_to(c1.x, c1.y, c2.x, c2.y, e.x, e.y);
        break;
      }
    }
    prev = seg.end();
  }
  if (!first) pb.close();
}

}  // namespace tolvane::render::text
