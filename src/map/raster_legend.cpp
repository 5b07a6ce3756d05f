#include "map/raster_legend.hpp"

#include <cmath>

#include "data/text.hpp"
#include "map/layer.hpp"
#include "map/map.hpp"
#include "map/raster_colour.hpp"

namespace tolvane::map {

namespace dr = data::raster;

std::optional<RasterLegend> raster_legend(const RasterLayer& layer) {
  if (!layer.data) return std::nullopt;
  const dr::RasterData& raster = *layer.data;
  const RasterStyle style = layer.style;
  const auto bands = style.renderer.bands();
  const uint64_t first = bands.empty() ? 0 : bands.front();
  auto masked = layer.band_data_for_style();
  const dr::BandStats* stats = nullptr;
  if (masked && !masked->empty()) stats = &masked->front();
  else if (first < raster.bands.size()) stats = &raster.bands[first].stats;
  else return std::nullopt;

  const RasterColouring colouring = colour_table(style, raster, masked.get());
  const bool shaded = std::holds_alternative<ShadedReliefRenderer>(style.renderer.v);
  auto colour_of = [&](double v) -> std::optional<Rgba> {
    const float f = static_cast<float>(v);
    return colouring.masked_pixel_colour(std::span<const float>(&f, 1), shaded, 255);
  };
  auto gradient = [&]() -> RasterLegend {
    RasterLegendGradient g;
    const StretchRange r = RasterStyle::stretch_range(style.stretch, 0, *stats, raster.data_type);
    g.low = r.low, g.high = r.high;
    for (int i = 0; i < 256; ++i) g.colours.push_back(colour_of(r.low + i * (r.high - r.low) / 255).value_or(Rgba{0, 0, 0, 0}));
    return RasterLegend{g};
  };

  if (std::holds_alternative<StretchRenderer>(style.renderer.v)) return gradient();
  if (const auto* h = std::get_if<ShadedReliefRenderer>(&style.renderer.v)) {
    if (!h->ramp) return std::nullopt;
    return gradient();
  }
  if (std::holds_alternative<RgbRenderer>(style.renderer.v)) return std::nullopt;
  if (const auto* c = std::get_if<ClassifyRenderer>(&style.renderer.v)) {
    if (c->breaks.empty()) return std::nullopt;
    RasterLegendClasses out;
    const double lower =
        std::isfinite(stats->min) && (stats->min < c->breaks.front() || std::isnan(c->breaks.front()))
            ? stats->min
            : c->breaks.front();
    out.bounds.push_back(lower);
    for (double b : c->breaks) out.bounds.push_back(b);
    out.colours = RasterLegend::class_colours(out.bounds, colouring, shaded, c->ramp, c->breaks.size());
    return RasterLegend{out};
  }
  std::vector<RasterLegendEntry> entries;
  if (const auto* u = std::get_if<UniqueValuesRenderer>(&style.renderer.v)) {
    for (const auto& e : u->values) {
      if (!style.mask.shows(e.value)) continue;
      if (entries.size() == kMaxRasterLegendEntries) break;
      entries.push_back({e.value, colour_of(e.value).value_or(e.colour)});
    }
  } else {
    // The palette of band 0: its indices in order.
    if (raster.colours.kind != dr::ColourModel::Kind::Palette) return std::nullopt;
    size_t shown = 0;
    for (size_t i = 0; i < raster.colours.table.size() && shown < kMaxRasterLegendEntries; ++i) {
      const double v = static_cast<double>(i);
      if (!style.mask.shows(v)) continue;
      ++shown;
      if (auto col = colour_of(v)) entries.push_back({v, *col});
    }
  }
  if (entries.empty()) return std::nullopt;
  return RasterLegend{std::move(entries)};
}

const Layer* find_legend_layer(const Map& map, std::optional<std::string_view> name) {
  for (const Layer& l : map.layers) {
    if (name) {
      if (l.name.size() == name->size() && data::text::iequals_ascii(l.name, *name)) return &l;
    } else if (l.visible && l.raster) {
      return &l;
    }
  }
  return nullptr;
}

}  // namespace tolvane::map
