#include "map/presentation.hpp"

#include <algorithm>
#include <cmath>

#include "data/utf8.hpp"

namespace tolvane::map {
namespace {

constexpr size_t kMaxPicture = 23068672;  // 22 MiB of base64 text

void cut(std::string& s, size_t n) {
  auto kept = data::utf8::first_chars(s, n);
  if (kept.size() != s.size()) s.resize(kept.size());
}

double held(double v, double lo, double hi, double fallback) { return std::isfinite(v) ? std::clamp(v, lo, hi) : fallback; }

struct PageRules {
  void operator()(MapPage& p) const {
    cut(p.map, 500);
    if (!std::isfinite(p.center[0]) || !std::isfinite(p.center[1])) p.center = {0, 0};
    p.center = {std::clamp(p.center[0], -180.0, 180.0), std::clamp(p.center[1], -85.0, 85.0)};
    p.width_m = held(p.width_m, 10, 40000000, 40000000);
  }
  void operator()(BlankPage& p) const { cut(p.text, 20000); }
  void operator()(ImagePage& p) const {
    if (p.image.size() > kMaxPicture) p.image.clear();
    cut(p.caption, 2000);
  }
  void operator()(VideoPage& p) const {
    cut(p.source, 4000);
    if (p.poster && p.poster->size() > kMaxPicture) p.poster.reset();
    cut(p.caption, 2000);
  }
};

}  // namespace

void Presentation::normalize() {
  width = held(width, 50, 2000, 254);
  height = held(height, 50, 2000, 142.875);
  cut(name, 200);
  if (pages.size() > 500) pages.resize(500);
  for (auto& p : pages) {
    cut(p.title, 500);
    cut(p.notes, 20000);
    p.seconds = held(p.seconds, 0.5, 3600, 5);
    std::visit(PageRules{}, p.kind);
  }
}

}  // namespace tolvane::map
