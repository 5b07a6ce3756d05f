// The native range fetcher behind reads of files by web address: each byte
// request becomes a download of a range, a tail or the whole file on the
// fetcher threads, its failure classified for the read job.
#pragma once

#include <string_view>

#include "data/source/read_jobs.hpp"

namespace tolvane::tiles::remote {

data::remote::FetchFailure classify_fetch_error(std::string_view message);

class RangeFetcher final : public data::remote::RemoteFetcher {
 public:
  void fetch(const std::string& address, const data::remote::FetchRequest& request,
             std::function<void(data::remote::FetchOutcome)> done) override;
};

// Installs the native range fetcher once; later calls do nothing.
void install_range_fetcher();

}  // namespace tolvane::tiles::remote
