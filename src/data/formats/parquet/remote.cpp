#include "data/formats/parquet/remote.hpp"

#include <cstring>
#include <limits>

#include <fmt/format.h>

namespace tolvane::data::parquet {

std::expected<File, std::string> check_file(remote::RemoteFile& file) {
  const std::string waiting = remote::RemoteFile::waiting_error().fmt();
  auto tail = file.ensure_length(kFirstTail);
  if (!tail) return std::unexpected(waiting);
  std::span<const uint8_t> bytes(*tail->buffer);
  if (bytes.size() < 12 || std::memcmp(bytes.data() + bytes.size() - 4, "PAR1", 4) != 0)
    return std::unexpected(std::string("not a Parquet file"));
  const uint8_t* p = bytes.data() + bytes.size() - 8;
  const uint64_t footer = uint64_t(p[0]) | uint64_t(p[1]) << 8 | uint64_t(p[2]) << 16 | uint64_t(p[3]) << 24;
  if (footer + 8 > bytes.size()) {
    if (tail->whole || footer >= kMaxFooter - 7)
      return std::unexpected(fmt::format("a footer of {} bytes, longer than the file or too long to read", footer + 8));
    tail = file.ensure_length(footer + 8);
    if (!tail) return std::unexpected(waiting);
    bytes = std::span<const uint8_t>(*tail->buffer);
    if (footer + 8 > bytes.size())
      return std::unexpected(fmt::format("a footer of {} bytes, longer than the file or too long to read", footer + 8));
  }
  // The length is known only once the whole file has come back.
  const uint64_t size = tail->whole ? bytes.size() : file.length().value_or(std::numeric_limits<uint64_t>::max());
  return parse_footer(bytes, size);
}

std::expected<bool, std::string> fetch_column_chunks(remote::RemoteFile& file, const File& f,
                                                     std::span<const size_t> groups, std::span<const size_t> columns) {
  bool all = true;
  for (size_t g : groups) {
    if (g >= f.meta.row_groups.size())
      return std::unexpected(fmt::format("row group {} has no column {}", g, columns.empty() ? 0 : columns[0]));
    for (size_t c : columns) {
      const auto& rg = f.meta.row_groups[g];
      if (c >= rg.columns.size()) return std::unexpected(fmt::format("row group {} has no column {}", g, c));
      auto range = chunk_range(rg.columns[c]);
      if (!range) return std::unexpected(fmt::format("row group {} has no column {}", g, c));
      if (range->length > kMaxRemoteChunk)
        return std::unexpected(fmt::format("a column chunk of {} bytes is too large to read in place", range->length));
      if (!file.read_at(range->start, range->length, false)) all = false;
    }
  }
  return all;
}

}  // namespace tolvane::data::parquet
