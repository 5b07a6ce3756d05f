// Opening a layer's in-place source and reading it a view at a time. The
// openers of files, web addresses and database tables live with their
// readers and are installed as SourceOpeners; without one, the step that needs
// it fails with a clear text. A background read always ends in its slot (its
// result, its error, or "the read failed unexpectedly"), and a caller that
// waits gives up after a minute with an error while the read goes on.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "map/source/source_record.hpp"

namespace tolvane::map {

struct Layer;

// A connect step's failure; `asks_for_connection` marks one that wants the
// user to connect again (the layer's needs_connection flag).
struct ConnectFailure {
  std::string text;
  bool asks_for_connection = false;
  bool connect_step = false;  // the connection itself failed (the layer shows the advice)
};

enum class TableKind : uint8_t { Postgis, Mysql, SqlServer };

struct SourceOpeners {
  std::function<std::expected<SharedSource, std::string>(const std::string& path,
                                                         const std::optional<std::string>& table)>
      open_file_layer;
  std::function<std::expected<SharedSource, std::string>(const std::string& path, const std::string& layer,
                                                         const data::Crs& crs)>
      open_shapefile;
  std::function<std::expected<SharedSource, std::string>(
      const std::string& file_name, std::shared_ptr<const std::vector<uint8_t>> bytes,
      const std::optional<std::string>& table)>
      read_layer_from_bytes;
  std::function<bool(const std::string&)> is_remote_streamable_address;
  std::function<std::expected<SharedSource, std::string>(const std::string& address)> open_remote_layer;
  // Queues a re-open of `address` once its bytes have arrived; the result goes to `done`.
  std::function<void(const std::string& address, std::function<void(OpenResult)> done)> when_ready;
  // Downloads a whole file; `done` gets the bytes or the failure text.
  std::function<void(const std::string& address,
                     std::function<void(std::expected<std::shared_ptr<const std::vector<uint8_t>>, std::string>)>
                         done)>
      fetch_whole;
  std::function<std::expected<SharedSource, ConnectFailure>(TableKind, const TableOrigin&)> open_table;
  // Converts a GDAL origin again: the new file's path, none when the file has no such layer.
  std::function<std::expected<std::optional<std::string>, std::string>(const GdalOrigin&)> convert_vector;
  // Reruns a DuckDB origin: the new result file's path.
  std::function<std::expected<std::string, std::string>(const DuckdbOrigin&)> rerun_duckdb_query;
  std::function<std::expected<WholeTable, std::string>(const StreamedSource&)> read_whole_layer;
};

void install_source_openers(SourceOpeners openers);

namespace layer_source {

inline constexpr std::string_view kNoSource = "the layer has no source";

std::expected<void, std::string> read_layer(SourceLayer& s);
std::expected<void, std::string> apply_open_result(SourceLayer& s, OpenResult result);
std::expected<void, std::string> reopen(SourceLayer& s);
void reset_source_state(SourceLayer& s);
SharedSource streaming_source(const SourceLayer& s);
void wait_for_open(SourceLayer& s, std::chrono::milliseconds limit);
std::expected<WholeTable, std::string> read_whole_table(const SourceLayer& s);
std::optional<data::Crs> shapefile_crs_for_path(const std::optional<data::Crs>& crs, std::string_view path);
std::string connection_error(std::string_view text);

// Finished background opens and view reads, process-wide.
uint64_t loads_finished();
void set_wake_up(std::function<void()> callback);
void notify_loaded();

// --- view reads ---
std::optional<geom::Extent> view_box_to_load(const SourceLayer& s, const geom::Extent& view);
// `keep_projected` false: the read's projected list is measured but not kept
// (a layer drawn from a thinned copy projects again only when asked to).
void start_view_load(SourceLayer& s, const geom::Extent& box, bool run_here, bool keep_projected = true);

struct ViewOutcome {
  enum class Kind : uint8_t { NoRead, Running, Failed, Loaded };
  Kind kind = Kind::NoRead;
  std::string error;
  ViewFeatures features;
};
// Waiting gives up after `wait_limit` (a minute in the engine).
ViewOutcome collect_view_load(SourceLayer& s, bool wait,
                              std::chrono::milliseconds wait_limit = std::chrono::seconds(60));

// A new record reading `path` (and for a container, `table`) in place of the
// current one's file, returned only when it reads; the current record is not
// touched. Databases, data kept in the project and DuckDB queries are refused.
std::expected<SourceLayer, std::string> repair(const SourceLayer& current, const std::string& path,
                                               const std::optional<std::string>& table);

inline constexpr std::string_view kReadFailed = "the read failed unexpectedly";
inline constexpr std::string_view kReadTookTooLong = "reading the layer took more than a minute";

}  // namespace layer_source

namespace render_lod {

struct ViewLoadRequest {
  SharedSource source;
  ViewQuery query;
  uint64_t budget = 0;
  std::optional<ProjectionSetting> projection;
  uint64_t bytes_per_feature = 0;
  bool read_view_only = false;
  std::optional<uint64_t> kept_field_count;
  bool keep_projected = true;  // in Web Mercator, false measures the list without keeping it
};

// The indices of `keep` of n entries spread evenly in order, the first always
// among them.
std::vector<size_t> even_sample(size_t n, uint64_t keep);

// Reads the features of a view within the layer's share of the budget,
// projects and measures them.
ViewLoadResult load_view_features(const ViewLoadRequest& r);

}  // namespace render_lod
}  // namespace tolvane::map
