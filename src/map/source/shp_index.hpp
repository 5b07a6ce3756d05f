// A Shapefile's record index: where each .shp record lies and its box, in a
// disposable SQLite file of the shared cache (an R*Tree over the boxes),
// reused while the .shp is unchanged. Without a usable cache the index scans
// the .shp's record headers on every query instead, and says so in a note.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "data/error.hpp"
#include "geom/extent.hpp"
#include "map/source/shp_cache.hpp"

struct sqlite3;

namespace tolvane::map::shp_index {

struct Indexed {
  disk_cache::CacheLease lease;
  sqlite3* db = nullptr;  // read-only, used under `mutex`
  std::unique_ptr<std::mutex> mutex = std::make_unique<std::mutex>();
  uint64_t count = 0, covered = 0;
  std::optional<geom::Extent> bounds;
};

struct Scanned {
  std::filesystem::path shp;
  uint64_t size = 0;
  uint64_t count = 0;
};

class ShpIndex {
 public:
  ShpIndex() = default;
  ~ShpIndex();
  ShpIndex(ShpIndex&&) noexcept;
  ShpIndex& operator=(ShpIndex&&) noexcept;

  bool indexed() const { return indexed_.has_value(); }
  uint64_t count() const { return indexed_ ? indexed_->count : scanned_.count; }

  std::optional<Indexed> indexed_;
  Scanned scanned_;
  std::filesystem::path shp_;
  uint64_t shp_size_ = 0;
};

// The cache key of one generation of a .shp (its canonical path, size and
// modification time) and the signature stored with its index.
struct Identity {
  std::string key, signature;
};
std::expected<Identity, data::DataError> identity_of(const std::filesystem::path& shp);

std::expected<ShpIndex, data::DataError> build(const std::filesystem::path& shp, uint64_t size,
                                               std::vector<std::string>& notes);

struct Filter {
  std::optional<std::array<float, 4>> box;  // xmin, ymin, xmax, ymax in the source's own coordinates
};
struct QueryResult {
  uint64_t total = 0;
  bool complete = false;
};
using Visitor = std::function<std::expected<void, data::DataError>(uint32_t id, uint32_t offset, uint32_t length)>;

std::expected<QueryResult, data::DataError> read_box_records(const ShpIndex& index, const Filter& filter,
                                                             uint64_t limit, const Visitor& visit);
std::expected<QueryResult, data::DataError> read_chunk_records(const ShpIndex& index, const Filter& filter,
                                                               const Visitor& visit);

}  // namespace tolvane::map::shp_index
