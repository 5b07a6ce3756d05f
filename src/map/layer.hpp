// One entry of a map's layer list: a feature table shared by handle plus what
// decides how it is shown and where its data comes from, and the run-time view
// caches that never reach the project file. Invariants: after prune_selection
// or replace_features every selected index is below the feature count;
// geometry_rev grows by one per replace_features and the caches hold only for
// the revision they were built for; shared lists are replaced, never changed.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "data/dataset.hpp"
#include "map/symbology/labels.hpp"
#include "map/symbology/renderer.hpp"
#include "map/symbology/symbol_by.hpp"
#include "map/design.hpp"
#include "map/raster_part.hpp"
#include "map/source/source_record.hpp"
#include "map/time_slider.hpp"

namespace tolvane::map {

struct DisplayFilter {
  std::string name;
  std::optional<double> min_scale;
  std::optional<double> max_scale;
  std::string where;
  friend bool operator==(const DisplayFilter&, const DisplayFilter&) = default;
};

// Records other subsystems own; the map model only carries them.
struct Aggregation {
  std::string settings;  // the owner's stored form
};
struct Extrusion {
  std::string settings;
};
// Each row of a table as it was loaded for editing: feature id to the row's
// stamp and fingerprint. Copies of a layer share one map.
using RowVersions = std::shared_ptr<const std::map<uint64_t, std::pair<int64_t, uint64_t>>>;

// A PostGIS table loaded for editing.
struct PostgisEdit {
  TableOrigin origin;
  std::string key;  // the integer primary key column
  int32_t srid = 0;
  bool writable = false;
  std::optional<std::string> condition;
  uint64_t limit = 0;  // 0: the default when the rows are loaded again
  RowVersions versions;
};
// A GeoPackage feature table loaded for editing.
struct GpkgEdit {
  std::string path, table, key, geometry;
  int64_t srs_id = 0;
  std::string geometry_type;
  int64_t z = 0, m = 0;
  std::string revision;  // the table's last_change when the rows were loaded
  bool writable = false;
  uint64_t limit = 0;
  RowVersions versions;
};

// A thinned Web Mercator copy of a layer's features for drawing. A measured
// piece keeps no copy (its lists are empty): it counts the bytes the copy
// would hold, and the drawing thins each feature as it goes.
struct DetailPiece {
  GeometryList geometries;
  BoxList bounds;
  uint64_t rev = 0;
  uint64_t bytes = 0;
  size_t count = 0;  // the features it stands for
  int32_t level = 0;
  uint8_t flag = 0;
  bool measured = false;
};

struct FailedPiece {
  uint64_t rev = 0;
  uint64_t feature_count = 0;
  uint64_t budget = 0;
  int32_t level = 0;
  uint8_t flag = 0;
};

struct DetailLevel {
  int32_t level = 0;
  std::shared_ptr<const GeometryList> list;  // none: not worth keeping or did not fit
};

// Remembered byte sizes per list identity, shared by all copies of a layer.
// Entries hold weak handles so the memo never keeps a list alive and a new
// list at a reused address is never mistaken for the old one.
struct ByteMemo {
  struct Entry {
    std::weak_ptr<const void> list;
    uint64_t bytes = 0;
  };
  std::mutex mutex;
  std::unordered_map<const void*, Entry> entries;
};

struct LayerViewCache {
  std::shared_ptr<const GeometryList> proj_geometries = std::make_shared<GeometryList>();
  std::shared_ptr<const BoxList> proj_bounds = std::make_shared<BoxList>();
  std::string proj_key;
  std::optional<uint64_t> proj_rev;
  uint64_t vertex_count = 0;
  std::vector<DetailLevel> detail_levels;
  std::vector<std::shared_ptr<const DetailPiece>> detail_pieces;
  std::shared_ptr<const DetailPiece> current_piece;
  std::vector<FailedPiece> failed_pieces;
  std::shared_ptr<ByteMemo> byte_memo = std::make_shared<ByteMemo>();
};

// A reference to a layer text that may name a local file; `dataset_source`
// marks the dataset's own source text.
struct LocalPathRef {
  std::string* text = nullptr;
  bool dataset_source = false;
};

inline constexpr std::string_view kSourceStillOpening =
    "the layer's source is still opening: try again once it has opened";

class MapProjection;  // the view projection object of the projection library

// An open source described as the layer shows it, for exports that read it a
// chunk at a time.
struct StreamedExport {
  SharedSource source;
  std::string name;
  std::vector<data::Field> fields;
  std::optional<data::Crs> crs;
  bool zm_dropped = false;
  std::optional<std::string> source_text;
};

struct Layer {
  uint32_t id = 0;
  std::string name;
  bool visible = true;
  data::Dataset dataset;
  Renderer renderer;
  Labeling labels;
  float transparency = 0;
  std::optional<double> min_scale;
  std::optional<double> max_scale;
  std::optional<std::string> definition_query;
  std::optional<TimeBinding> time;
  std::vector<uint64_t> selection;
  bool expanded = true;
  bool selectable = true;
  bool graphics = false;
  uint8_t blend = 0;
  std::optional<std::string> mask;
  std::vector<DisplayFilter> display_filters;
  std::optional<Aggregation> aggregation;
  std::optional<Extrusion> extrusion;
  std::vector<LineStroke> line_strokes;
  std::vector<FillLayer> fill_layers;
  std::optional<bool> no_fill;
  bool stroke_levels = false;
  std::optional<MarkerRotation> marker_rotation;
  SymbolBy symbol_by;
  std::optional<double> reference_scale;
  int32_t priority = 0;
  Design design;
  std::optional<RasterLayer> raster;
  std::optional<SourceLayer> source;
  std::optional<PostgisEdit> postgis;
  std::optional<GpkgEdit> gpkg;
  uint64_t geometry_rev = 0;

  // Run-time only.
  uint64_t instance = 0;
  bool features_from_source = false;
  // How many of geometry_rev's steps were view reads of a layer read in place:
  // they renew the caches but are no edit, so the project file leaves them out.
  uint64_t view_read_revs = 0;
  LayerViewCache cache;

  // --- record and defaults ---
  static Layer new_for_table(uint32_t id, data::Dataset ds);
  geom::Extent extent() const;
  void prune_selection();
  void clear_view_caches();
  std::optional<std::string> local_source_path() const;
  std::vector<LocalPathRef> local_paths();
  std::optional<std::string> inner_layer_name() const;
  // Draws at scale s by its own range (a NaN scale fails any set limit).
  bool in_scale_range(double s) const;

  // --- masks, query extent, per-feature styles ---
  std::vector<bool> definition_query_mask() const;
  std::vector<bool> visible_feature_mask(double scale) const;
  geom::Extent query_extent() const;
  // The mask of features the legend lists at scale s; none when the layer is
  // out of range there, all its features are filtered out, or it has none.
  std::optional<std::vector<bool>> legend_mask_in_view(double scale) const;
  // The renderer's legend rows over what that mask admits; none as above.
  std::optional<std::vector<LegendRow>> legend_classes_in_view(double scale) const;
  // The display text of one field for the features first..end ("<Null>" past the table or its values).
  static std::vector<std::string> field_value_texts(const data::Dataset& table, size_t field, size_t first,
                                                    size_t end);
  ClassStyle feature_fills_and_strokes(size_t index) const;
  Symbol feature_symbol(size_t index) const;
  ClassStyle feature_symbol_and_strokes(size_t index) const;
  // As feature_fills_and_strokes, a Unique Values renderer classing by
  // expression using `compiled` (its expression parsed once; null: did not parse).
  ClassStyle class_fills_and_strokes(size_t index, const data::query::Expression* compiled) const;
  // Why the definition query filters nothing-or-everything; none when it parses.
  std::optional<std::string> definition_query_error() const;

  // --- data operations ---
  static Layer from_source(uint32_t id, SourceLayer src);
  void replace_features(std::vector<data::Feature> features);
  void attach_source(SourceLayer src);
  // A copy of the source record with its source open; none without a source.
  std::expected<std::optional<SourceLayer>, std::string> open_source_copy() const;
  std::expected<data::Dataset, std::string> load_full_table() const;
  // The same with the count of source rows that couldn't be read (0 for a
  // table held in memory).
  std::expected<WholeTable, std::string> load_full_table_counted() const;
  std::expected<std::optional<StreamedExport>, std::string> streamed_export_source() const;

  // --- view caches and budget ---
  uint64_t view_bytes_in_use() const;
  uint64_t view_bytes_with_levels() const;
  uint64_t detail_budget() const;
  std::shared_ptr<const GeometryList> projected_geometries(const MapProjection* proj,
                                                           const std::string& proj_id);
  std::shared_ptr<const GeometryList> view_geometries(const MapProjection* proj,
                                                      const std::string& proj_id,
                                                      double resolution);
  // Sets `cache.current_piece` to a thinned Web Mercator copy for this
  // resolution and detail flag; true when one is ready. Only for drawing
  // without a map projection. Unless `keep`, a piece not yet held is only
  // measured (the same bytes and the same answer), for a drawing that
  // thins its features block by block.
  bool source_detail_piece(const MapProjection* proj, double resolution, bool flag, bool keep = true);
  bool adopt_view_caches(const Layer& previous);
};

// The process-wide instance counter shared by maps and layer copies; first value 1.
uint64_t next_instance();

}  // namespace tolvane::map
