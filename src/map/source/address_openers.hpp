// Files read in place by web address (FlatGeobuf and GeoParquet): which
// addresses qualify, opening one as a source over the address's shared
// byte-range cache, and reads run as jobs on that cache, so a read whose
// bytes have not arrived yet has them fetched and runs again; the caller
// waits at most two minutes.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "data/error.hpp"
#include "map/source/streamed_source.hpp"

namespace tolvane::map::source {

// http, https or s3 (any letter case) and a path ending in .fgb, .parquet or
// .geoparquet.
bool is_remote_streamable_address(std::string_view address);

// The last segment of the address's path without its extension; "layer"
// when that leaves nothing.
std::string layer_name_of_address(std::string_view address);

// One attempt at opening the file over its cache; may fail with the waiting
// error after queueing what it lacks.
std::expected<SharedSource, data::DataError> open_address_layer(std::shared_ptr<data::remote::RemoteFile> file);

// Opens the file, fetching what the opening needs; waits for the answer.
std::expected<SharedSource, data::DataError> open_address(const std::string& address);

// The same without waiting: `done` gets the answer, on another thread.
void open_address_in_background(const std::string& address,
                                std::function<void(std::expected<SharedSource, data::DataError>)> done);

// A view of a source; one read by web address runs as a job on its file.
SourceResult read_view_fetching(const SharedSource& source, const ViewQuery& q);

}  // namespace tolvane::map::source
