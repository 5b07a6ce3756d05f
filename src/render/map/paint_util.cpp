#include "render/map/paint_util.hpp"

#include <algorithm>
#include <cmath>

namespace tolvane::render {

namespace {
thread_local bool t_anti_alias = true;
}

void set_thread_anti_alias(bool on) { t_anti_alias = on; }
bool thread_anti_alias() { return t_anti_alias; }

Paint solid_paint(uint32_t packed, float opacity) {
  float a = std::round(static_cast<float>(packed >> 24) * opacity);
  if (!(a >= 0)) a = 0;
  a = std::min(a, 255.0f);
  Paint p;
  p.shader = SolidShader{ColorF{static_cast<float>(packed & 0xff) / 255.0f, static_cast<float>((packed >> 8) & 0xff) / 255.0f,
                                static_cast<float>((packed >> 16) & 0xff) / 255.0f, a / 255.0f}};
  p.blend = RasterBlend::SourceOver;
  p.anti_alias = t_anti_alias;
  return p;
}

Paint solid_paint(map::Rgba c, float opacity) { return solid_paint(pack(c), opacity); }

}  // namespace tolvane::render
