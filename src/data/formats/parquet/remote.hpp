// A Parquet file by web address: the footer from the file's last bytes and
// column chunks asked for ahead of reading, through the shared byte-range
// cache. Nothing waits: what is missing is queued and the call answers so
// ("waiting for the file's bytes", or false), to be run again.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "data/formats/parquet/reader.hpp"
#include "data/source/remote_file.hpp"

namespace tolvane::data::parquet {

inline constexpr uint64_t kFirstTail = 262'144;
inline constexpr uint64_t kMaxRemoteChunk = 268'435'456;

// The footer, read from the file's last 256 KiB (or from exactly the footer
// when it is longer). Errors are texts to put after "GeoParquet: ", except
// the waiting error's text and "not a Parquet file".
std::expected<File, std::string> check_file(remote::RemoteFile& file);

// Asks for the chunks of `columns` in each of `groups`: true when all are
// here, false when some were queued (all missing ones are queued at once).
std::expected<bool, std::string> fetch_column_chunks(remote::RemoteFile& file, const File& f,
                                                     std::span<const size_t> groups, std::span<const size_t> columns);

}  // namespace tolvane::data::parquet
