// FlatGeobuf by web address: positional reads over the shared byte-range
// cache, and the index search that fetches the packed R-tree a level at a
// time (every run of a level asked for together), thinning a frontier too
// wide to fetch. Reads never wait: missing bytes are queued and the call
// fails with "waiting for the file's bytes", to be run again.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "data/formats/flatgeobuf/reader.hpp"
#include "data/source/remote_file.hpp"
#include "geom/extent.hpp"

namespace tolvane::data::fgb {

// Reads through the cache; size() is the file's length once known, else the
// largest value (checks against it then pass, and short answers fail).
std::unique_ptr<ByteSource> remote_source(std::shared_ptr<remote::RemoteFile> file);

inline constexpr uint64_t kMaxFrontier = 13'107;
inline constexpr uint64_t kFrontierBlock = 32;

struct FillerRun {
  uint64_t offset = 0;  // of the run's first node in the file
  uint64_t nodes = 0;
};

struct RemoteIndexHits {
  std::vector<Hit> hits;  // in file order
  std::vector<FillerRun> fillers;
  uint64_t multiplier = 1;  // what the thinned levels stand for
  uint64_t features_start = 0;
};

// The features whose index boxes meet box, searched with `items` features
// and node size 16. Errors are texts to put after "FlatGeobuf: ", except
// the waiting error's text, which stands alone.
std::expected<RemoteIndexHits, std::string> search_remote_index(remote::RemoteFile& file, uint64_t items,
                                                                const geom::Extent& box);

}  // namespace tolvane::data::fgb
