// The program's own reader of SQLite 3 database files held in memory: the
// header, pages, cell payloads spilling onto overflow pages, b-tree walks in
// key order; records, the schema and table rows on top (records.hpp). It
// reads only; page numbers, cell offsets and lengths from the file are
// checked before use, every page is visited at most once per walk, and the
// walk keeps its own stack, so a hostile file costs time linear in its size.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tolvane::data::sqlite {

// Errors are texts: "not a readable SQLite database: " and a detail, or one
// of the two standalone texts below.
inline constexpr std::string_view kNotSqlite = "not an SQLite database";
inline constexpr std::string_view kUtf16 = "SQLite databases in UTF-16 aren't read";
std::string damaged(std::string_view detail);

class DbFile {
 public:
  static std::expected<DbFile, std::string> open(std::span<const uint8_t> bytes);

  std::span<const uint8_t> bytes() const { return bytes_; }
  uint64_t file_length() const { return bytes_.size(); }
  uint32_t page_size() const { return page_size_; }
  uint32_t usable_size() const { return usable_size_; }
  uint32_t page_count() const { return page_count_; }

  std::expected<std::span<const uint8_t>, std::string> page(uint64_t n) const;

 private:
  std::span<const uint8_t> bytes_;
  uint32_t page_size_ = 0;
  uint32_t usable_size_ = 0;
  uint32_t page_count_ = 0;
};

// The value and the position after it; none unless wholly before `end`.
std::optional<std::pair<uint64_t, size_t>> read_varint(std::span<const uint8_t> bytes, size_t end, size_t pos);

// One flag per page number 0..page count.
using Visited = std::vector<bool>;

std::expected<std::vector<uint8_t>, std::string> read_payload(const DbFile& f, std::span<const uint8_t> page,
                                                              size_t start, uint64_t length, uint64_t max_local,
                                                              Visited& visited);

enum class TreeKind : uint8_t { Table, Index };
enum class Flow : uint8_t { Continue, Stop };
// Table trees hand each leaf cell's rowid and payload; index trees each
// entry's payload (rowid 0), interior entries included.
using CellHandler = std::function<std::expected<Flow, std::string>(int64_t rowid, std::span<const uint8_t> payload)>;

std::expected<void, std::string> walk_btree(const DbFile& f, uint32_t root, TreeKind kind, const CellHandler& handler);

}  // namespace tolvane::data::sqlite
