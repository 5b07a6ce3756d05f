#include "render/pdf/shading.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace tolvane::render::pdf {

std::vector<NormalisedStop> normalise_stops(const std::vector<GradientStop>& stops) {
  std::vector<NormalisedStop> s;
  for (const GradientStop& g : stops) {
    float o = 0;
    if (std::isfinite(g.offset)) o = float(std::round(double(std::clamp(g.offset, 0.0f, 1.0f)) * 1e6) / 1e6);
    if (!s.empty()) o = std::max(o, s.back().offset);
    s.push_back({o, g.color.r, g.color.g, g.color.b, g.color.a});
  }
  if (s.empty()) s = {{0, 0, 0, 0, 1}, {1, 0, 0, 0, 1}};
  if (s.front().offset > 0) {
    NormalisedStop first = s.front();
    first.offset = 0;
    s.insert(s.begin(), first);
  }
  if (s.back().offset < 1) {
    NormalisedStop last = s.back();
    last.offset = 1;
    s.push_back(last);
  }
  for (std::size_t i = s.size() - 1; i-- > 0;) {
    if (!(s[i].offset < s[i + 1].offset)) s[i].offset = std::max(s[i + 1].offset - 0.00001f, 0.0f);
  }
  while (s.size() >= 3 && s[0].offset == s[1].offset) s.erase(s.begin());
  return s;
}

namespace {
template <class Stop>
std::vector<std::string> inner_offsets(const std::vector<Stop>& stops) {
  std::vector<std::string> out;
  if (stops.size() < 3) return out;
  out.reserve(stops.size() - 2);
  for (std::size_t i = 1; i + 1 < stops.size(); ++i) out.push_back(format_f32(stops[i].offset));
  return out;
}
}  // namespace

std::vector<std::string> inner_stop_offsets(const std::vector<NormalisedStop>& stops) { return inner_offsets(stops); }

std::vector<std::string> stitching_bounds(const std::vector<GradientStop>& stops) { return inner_offsets(stops); }

std::string gradient_function(const std::vector<NormalisedStop>& stops, bool alpha) {
  auto comps = [alpha](const NormalisedStop& s) {
    if (alpha) return format_f32(s.a);
    return fmt::format("{} {} {}", format_f32(s.r), format_f32(s.g), format_f32(s.b));
  };
  std::vector<std::string> pairs;
  for (std::size_t i = 0; i + 1 < stops.size(); ++i) {
    pairs.push_back(fmt::format("<< /FunctionType 2 /Domain [0 1] /C0 [{}] /C1 [{}] /N 1 >>", comps(stops[i]),
                                comps(stops[i + 1])));
  }
  if (pairs.size() == 1) return pairs[0];
  std::string encode;
  for (std::size_t i = 0; i < pairs.size(); ++i) encode += i ? " 0 1" : "0 1";
  return fmt::format("<< /FunctionType 3 /Domain [0 1] /Functions [{}] /Bounds [{}] /Encode [{}] >>",
                     fmt::join(pairs, " "), fmt::join(inner_stop_offsets(stops), " "), encode);
}

void write_gradient_fill(PdfContent& content, std::string& out, GraphicsStateCache& cache, const FillItem& fill) {
  std::vector<NormalisedStop> stops;
  std::string geometry;
  Affine gradient_transform;
  if (const auto* g = std::get_if<LinearGradientPaint>(&fill.paint)) {
    stops = normalise_stops(g->stops);
    geometry = fmt::format("/ShadingType 2 /Coords [{} {} {} {}]", format_f32(g->x1), format_f32(g->y1),
                           format_f32(g->x2), format_f32(g->y2));
    gradient_transform = g->transform;
  } else if (const auto* g = std::get_if<RadialGradientPaint>(&fill.paint)) {
    stops = normalise_stops(g->stops);
    geometry = fmt::format("/ShadingType 3 /Coords [{} {} {} {} {} {}]", format_f32(g->fx), format_f32(g->fy),
                           format_f32(std::max(g->fr, 0.0f)), format_f32(g->cx), format_f32(g->cy),
                           format_f32(std::max(g->r, 0.0f)));
    gradient_transform = g->transform;
  } else {
    return;
  }
  out += "q\n";
  if (!fill.transform.is_identity()) {
    write_matrix(out, fill.transform);
    out += " cm\n";
  }
  const GraphicsStateCache saved = cache;
  write_path(out, fill.path);
  out += fill.rule == FillRule::EvenOdd ? "W* n\n" : "W n\n";
  if (!gradient_transform.is_identity()) {
    write_matrix(out, gradient_transform);
    out += " cm\n";
  }
  bool uniform = true;
  for (std::size_t i = 0; i + 1 < stops.size(); ++i) {
    if (!(std::fabs(stops[i].a - stops[i + 1].a) < 0.001953125f)) uniform = false;
  }
  if (uniform) {
    set_alpha(content, out, cache, stops.front().a);
  } else {
    set_alpha(content, out, cache, 1);
    const std::uint32_t m = content.writer.reserve();
    const std::string grey = fmt::format("<< {} /ColorSpace /DeviceGray /Function {} /Extend [true true] >>", geometry,
                                         gradient_function(stops, true));
    content.writer.write_stream(m,
                                fmt::format("/Type /XObject /Subtype /Form /BBox [-1000000 -1000000 1000000 1000000] "
                                            "/Group << /S /Transparency /CS /DeviceGray >> /Resources << /Shading << "
                                            "/S0 {} >> >>",
                                            grey),
                                "/S0 sh", false);
    const std::size_t i = content.intern_ext_gstate(fmt::format("/SMask << /Type /Mask /S /Luminosity /G {} 0 R >>", m));
    out += fmt::format("/G{} gs\n", i);
  }
  const std::size_t s = content.shadings.size();
  content.shadings.push_back(fmt::format("<< {} /ColorSpace /DeviceRGB /Function {} /Extend [true true] >>", geometry,
                                         gradient_function(stops, false)));
  out += fmt::format("/S{} sh\n", s);
  out += "Q\n";
  cache = saved;
}

}  // namespace tolvane::render::pdf
