// The source record of a layer read in place (SourceLayer) with its origin
// records, and the slots and results that travel between background view
// reads and the layer. Only PendingOpen and PendingViewRead are touched by
// other threads, always under their own lock; everything else belongs to the
// engine's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "data/crs/crs.hpp"
#include "map/source/streamed_source.hpp"
#include "map/view_records.hpp"

namespace tolvane::map {

using GeometryList = std::vector<std::optional<data::Geometry>>;
using BoxList = std::vector<geom::Extent>;

// A source read whole, with the count of rows it couldn't read and left out
// (curved GeoPackage geometries, for one), so exports can say so.
struct WholeTable {
  data::Dataset dataset;
  uint64_t unreadable = 0;
};

struct TableOrigin {  // PostGIS, MySQL/MariaDB and SQL Server tables
  std::string database;
  std::string table;
  std::optional<uint8_t> family;  // 0 points, 1 lines, 2 polygons; none when not known
  std::optional<std::string> crs;
  friend bool operator==(const TableOrigin&, const TableOrigin&) = default;
};

struct GdalOrigin {
  std::string path;
  std::string layer;
  std::optional<uint8_t> family;  // none when not known
  std::optional<std::string> crs;
  friend bool operator==(const GdalOrigin&, const GdalOrigin&) = default;
};

struct DuckdbOrigin {
  std::optional<std::string> sql;
  std::optional<std::string> database;
  std::optional<std::string> table;
  std::optional<std::string> crs;
  uint8_t family = 0;
  friend bool operator==(const DuckdbOrigin&, const DuckdbOrigin&) = default;
};

// Result of a view load: the kept features and their projected form.
struct ViewLoad {
  ViewFeatures features;
  std::string projection_id;
  std::shared_ptr<const GeometryList> projected;
  std::shared_ptr<const BoxList> boxes;
  uint64_t vertex_count = 0;
  uint64_t bytes_per_feature = 0;
  uint64_t feature_bytes = 0;
  uint64_t projected_bytes = 0;
};

// ViewLoad without its features: what the layer's drawing caches take over.
struct ViewCacheEntry {
  std::string projection_id;
  std::shared_ptr<const GeometryList> projected;
  std::shared_ptr<const BoxList> boxes;
  uint64_t vertex_count = 0;
  uint64_t bytes_per_feature = 0;
  uint64_t feature_bytes = 0;
  uint64_t projected_bytes = 0;
};

using ViewLoadResult = std::expected<ViewLoad, std::string>;

// A lock-guarded slot filled by another thread. `broken` stands for a holder
// that failed while holding the lock: writers then drop their result and
// readers treat the slot as empty.
template <class T>
struct Slot {
  std::mutex mutex;
  std::optional<T> state;
  bool broken = false;
};

using OpenResult = std::variant<SharedSource, std::string>;
using PendingOpen = Slot<OpenResult>;

struct PendingViewRead {
  Slot<ViewLoadResult> slot;
  geom::Extent box;  // fixed at creation
};

// State of the renderer's chunk-by-chunk traversal; its contents belong to
// the render code. Replaced (never cleared) on reset so that a traversal still
// holding the old one no longer reaches the layer.
struct ChunkLoader {
  std::mutex mutex;
  std::vector<uint64_t> chunks;
  uint64_t counter = 0;
};

enum class ViewState : uint8_t { Sample = 0, Complete = 1, Nothing = 2 };

inline constexpr uint64_t kMapViewBudget = 134217728;  // 128 MiB

struct SourceLayer {
  // Kept in the project file, in this order.
  std::optional<std::string> path;
  std::optional<std::string> file_name;
  std::optional<std::string> table;
  std::optional<data::Crs> shapefile_crs;
  std::shared_ptr<const std::vector<uint8_t>> embedded;
  std::optional<GdalOrigin> gdal;
  std::optional<DuckdbOrigin> duckdb;
  std::optional<TableOrigin> postgis;
  std::optional<TableOrigin> mysql;
  std::optional<TableOrigin> sqlserver;

  // Run-time state of the reading.
  std::optional<uint64_t> kept_field_count;
  std::vector<uint64_t> view_list;
  std::optional<ViewCacheEntry> view_cache;
  std::optional<std::string> error;
  std::optional<ProjectionSetting> projection;
  geom::Extent loaded_box;
  uint64_t loaded_total = 0;
  uint64_t loaded_count = 0;
  ViewState view_state = ViewState::Nothing;
  std::shared_ptr<ChunkLoader> loader = std::make_shared<ChunkLoader>();
  SharedSource source;
  std::shared_ptr<PendingViewRead> pending_view;
  uint64_t view_budget_bytes = 0;  // 0: kMapViewBudget
  uint64_t bytes_per_feature = 0;
  std::shared_ptr<PendingOpen> pending_open;
  uint64_t view_feature_limit = 0;  // 0: 250,000 local, 60,000 web
  uint64_t replace_count = 0;
  bool read_view_only = false;
  bool needs_connection = false;

  uint64_t budget() const { return view_budget_bytes ? view_budget_bytes : kMapViewBudget; }
};

// The projected cache entry of a load, without its features.
ViewCacheEntry cache_entry_of(const ViewLoad& load);

}  // namespace tolvane::map
