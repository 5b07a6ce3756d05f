#include "map/records/terrain_record.hpp"

#include <array>

#include "data/text.hpp"
#include "map/map.hpp"
#include "map/records/json_io.hpp"

namespace tolvane::map::records {
namespace {

constexpr std::string_view kSources[] = {"Layer", "Tiles"};
constexpr bool kSourceContent[] = {true, true};
constexpr bool kSourceStruct[] = {false, true};
constexpr std::string_view kEncodings[] = {"Terrarium", "Mapbox"};

}  // namespace

TerrainRecord read_terrain(Reader& r) {
  static constexpr FieldSpec kFields[] = {{"source", FieldKind::Required}, {"exaggeration"}};
  static constexpr FieldSpec kTiles[] = {{"url", FieldKind::Required}, {"encoding", FieldKind::Required}};
  TerrainRecord t;
  r.record("struct Terrain", kFields, [&](size_t i) {
    if (i == 0) {
      r.tagged_enum(
          kSources, kSourceContent,
          [&](size_t k) {
            if (k == 0) {
              t.layer = r.text();
              return;
            }
            t.layer.reset();
            r.record("struct variant TerrainSource::Tiles", kTiles, [&](size_t f) {
              if (f == 0) t.url = r.text();
              if (f == 1) t.encoding = static_cast<view::TerrainEncoding>(r.unit_enum(kEncodings));
            });
          },
          kSourceStruct);
    } else {
      t.exaggeration = r.f64();
    }
  });
  return t;
}

void write_terrain(const TerrainRecord& t, std::string& out) {
  Obj o(out);
  {
    Obj source(o.key("source"));
    if (t.layer) {
      source.text("Layer", *t.layer);
    } else {
      Obj tiles(source.key("Tiles"));
      tiles.text("url", t.url);
      tiles.text("encoding", kEncodings[t.encoding == view::TerrainEncoding::Mapbox ? 1 : 0]);
      tiles.end();
    }
    source.end();
  }
  o.f64("exaggeration", t.exaggeration);
  o.end();
}

std::optional<TerrainRecord> terrain_from_text(std::string_view stored) {
  TerrainRecord t;
  if (read_document(stored, [&](Reader& r) { t = read_terrain(r); })) return std::nullopt;
  return t;
}

std::string canonical_terrain(std::string_view stored) {
  auto t = terrain_from_text(stored);
  if (!t) return std::string(stored);
  std::string out;
  write_terrain(*t, out);
  return out;
}

std::optional<std::string> terrain_dem_conflict(const Map& m) {
  if (!m.view.terrain) return std::nullopt;
  auto t = terrain_from_text(*m.view.terrain);
  if (!t || !t->layer) return std::nullopt;
  size_t named = 0;
  for (const auto& l : m.layers) named += data::text::iequals_ascii(l.name, *t->layer);
  if (named < 2) return std::nullopt;
  return t->layer;
}

}  // namespace tolvane::map::records
