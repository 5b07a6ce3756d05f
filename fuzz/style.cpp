// Style documents: the JSON text read with the program's own scanner, the
// style read from it, then every layer's filter and properties evaluated for
// a sample feature, and the typed getters asked.
#include <nlohmann/json.hpp>

#include "data/json/cursor.hpp"
#include "fuzz_support.hpp"
#include "tiles/style/document.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tolvane::tiles;
  auto json = tolvane::data::json::parse(fuzz::text(data, size));
  if (!json) return 0;
  auto doc = style::parse_style(*json);
  if (!doc) return 0;
  mvt::Feature f;
  f.id = 7;
  f.geom_type = mvt::GeomType::LineString;
  f.properties = {{"name", std::string("Rue de l'Église {x}")}, {"class", std::string("primary")}, {"rank", 4.0},
                  {"oneway", true}};
  for (float zoom : {0.0f, 9.5f, 24.0f}) {
    auto ctx = style::EvalContext::for_feature(zoom, f);
    for (const auto& layer : doc->layers) {
      (void)layer.matches(ctx);
      for (const auto& [name, expr] : layer.paint) (void)style::evaluate(expr, ctx);
      for (const auto& [name, expr] : layer.layout) (void)style::evaluate(expr, ctx);
      (void)layer.text_field(ctx);
      (void)layer.line_dasharray(ctx);
      (void)layer.hillshade(zoom);
      if (auto ramp = layer.color_relief_ramp(zoom)) (void)ramp->color_at(1234.5);
    }
  }
  return 0;
}
