// A MapLibre style document (version 8), the supported subset read into
// plain records: the root view, sources, sprite references and layers with
// their compiled filters and properties. Reading never fails on content that
// is merely unsupported: wrong types take defaults and unusable entries are
// skipped; only a document that is not an object or has no layers array fails.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "tiles/style/expr.hpp"

namespace tolvane::tiles::style {

using PropertyMap = std::unordered_map<std::string, StyleExpr>;

struct StyleView {
  std::optional<std::pair<double, double>> center;  // longitude, latitude
  std::optional<double> zoom, bearing, pitch;
};

struct DemMapbox {};
struct DemTerrarium {};
struct DemCustom {
  double red = 1, green = 1, blue = 1, base_shift = 0;
};
using DemEncoding = std::variant<DemMapbox, DemTerrarium, DemCustom>;

enum class SourceKind : uint8_t { Vector, Raster, RasterDem, Unsupported };

struct StyleSource {
  SourceKind kind = SourceKind::Unsupported;
  std::vector<std::string> tiles;
  std::optional<std::string> attribution, url;
  uint8_t minzoom = 0, maxzoom = 22;
  uint32_t tile_size = 512;  // raster and raster-dem
  DemEncoding encoding;      // raster-dem
  bool from_web = false;     // its addresses came from a document on a public host

  // Merges a TileJSON document fetched for the source's "url".
  void apply_tilejson(const nlohmann::json& doc);
};

struct SpriteRef {
  std::string id;
  std::string url;
  bool from_web = false;  // named by a style on a public host
};

enum class LayerKind : uint8_t {
  Background = 0, Fill = 1, Line = 2, Symbol = 3, Raster = 4, Circle = 5, FillExtrusion = 6, Hillshade = 7,
  ColorRelief = 8, Unsupported = 9
};

enum class TextTransform : uint8_t { None, Uppercase, Lowercase };
enum class LineCap : uint8_t { Butt, Round, Square };
enum class LineJoin : uint8_t { Bevel, Round, Miter };
enum class SymbolPlacement : uint8_t { Point, Line, LineCenter };
enum class HillshadeMethod : uint8_t { Standard, Basic, Combined, Igor, Multidirectional };

struct HillshadeParams {
  HillshadeMethod method = HillshadeMethod::Standard;
  float exaggeration = 0.5f;
  std::vector<float> directions, altitudes;
  std::vector<Color> shadows, highlights;
  Color accent{0, 0, 0, 255};
};

struct ColorRamp {
  bool interpolate = false;
  double base = 1;
  std::vector<std::pair<double, Color>> stops;
  Color fallback{0, 0, 0, 255};
  Color color_at(double elevation) const;
};

struct StyleLayer {
  std::string id;
  std::optional<std::string> source, source_layer;
  std::optional<StyleExpr> filter;
  PropertyMap paint, layout;
  float minzoom = 0, maxzoom = 24;
  bool visible = true;
  LayerKind kind = LayerKind::Unsupported;

  bool uses_images() const;

  bool has_paint(std::string_view name) const;
  bool has_layout(std::string_view name) const;
  std::optional<StyleValue> paint_value(std::string_view name, const EvalContext& ctx) const;
  std::optional<StyleValue> layout_value(std::string_view name, const EvalContext& ctx) const;
  bool paint_uses_zoom(std::string_view name) const;
  bool paint_uses_image(std::string_view name) const;
  bool matches(const EvalContext& ctx) const;
  std::optional<float> paint_number(std::string_view name, const EvalContext& ctx) const;
  std::optional<float> layout_number(std::string_view name, const EvalContext& ctx) const;
  std::optional<Color> paint_color(std::string_view name, const EvalContext& ctx) const;
  std::vector<Color> paint_color_list(std::string_view name, const EvalContext& ctx, Color fallback) const;

  Color fill_color(const EvalContext& ctx) const;
  float fill_opacity(const EvalContext& ctx) const;
  std::optional<std::vector<float>> line_dasharray(const EvalContext& ctx) const;
  float color_relief_opacity(float zoom) const;
  bool resampling(float zoom) const;
  std::optional<ColorRamp> color_relief_ramp(float zoom) const;
  HillshadeParams hillshade(float zoom) const;
  std::optional<std::string> text_field(const EvalContext& ctx) const;
  TextTransform text_transform(const EvalContext& ctx) const;
  std::vector<std::string> text_font(const EvalContext& ctx) const;
  float text_size(const EvalContext& ctx) const;
  LineCap line_cap(const EvalContext& ctx) const;
  LineJoin line_join(const EvalContext& ctx) const;
  SymbolPlacement symbol_placement(const EvalContext& ctx) const;
  std::optional<float> symbol_sort_key(const EvalContext& ctx) const;
};

// True for a fill or fill-extrusion layer whose paint names a pattern.
bool pattern_property(const StyleLayer& layer);

struct StyleDocument {
  StyleView view;
  std::string name;
  std::vector<std::pair<std::string, StyleSource>> sources;
  std::vector<StyleLayer> layers;
  std::vector<SpriteRef> sprites;
  std::vector<std::string> notes;
  std::optional<std::string> glyphs;
  size_t sprite_count = 0;

  const StyleSource* source(std::string_view id) const;
};

inline constexpr size_t kMaxSources = 256;
inline constexpr size_t kMaxLayers = 10'000;
inline constexpr size_t kMaxProperties = 256;
inline constexpr size_t kMaxSprites = 16;
inline constexpr size_t kMaxTileAddresses = 64;
inline constexpr size_t kMaxStops = 1024;

std::expected<StyleDocument, std::string> parse_style(const nlohmann::json& doc);
std::optional<StyleLayer> parse_layer(const nlohmann::json& value);
StyleSource parse_source(const nlohmann::json& value);
StyleView parse_view(const nlohmann::json& root);

// Property maps and filters, compiled once when a style is read.
PropertyMap parse_properties(const nlohmann::json* object);
StyleExpr compile_property(const nlohmann::json& value);
bool is_expression(const nlohmann::json& value, int depth);
StyleExpr convert_legacy_filter(const nlohmann::json& value, int depth);
std::optional<StyleExpr> compile_filter(const nlohmann::json& value);

}  // namespace tolvane::tiles::style
