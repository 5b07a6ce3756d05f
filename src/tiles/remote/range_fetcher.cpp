#include "tiles/remote/range_fetcher.hpp"

#include <fmt/format.h>

#include <mutex>

#include "data/web/fetch_gate.hpp"
#include "tiles/cache/fetch_queue.hpp"
#include "tiles/cache/tile_cache.hpp"
#include "tiles/remote/fetch_error.hpp"
#include "tiles/remote/markers.hpp"

namespace tolvane::tiles::remote {

using data::remote::FetchFailure;
using data::remote::FetchRequest;

FetchFailure classify_fetch_error(std::string_view message) {
  if (message == kDropped) return {FetchFailure::Kind::Abandoned, std::string(message)};
  if (status_from_error(message) == 416) return {FetchFailure::Kind::PastEnd, std::string(message)};
  if (message.ends_with(": the server doesn't answer byte-range requests"))
    return {FetchFailure::Kind::NoByteRanges, std::string(message)};
  return {FetchFailure::Kind::Message, std::string(message)};
}

void RangeFetcher::fetch(const std::string& address, const FetchRequest& request,
                         std::function<void(data::remote::FetchOutcome)> done) {
  if (auto gate = data::web::check_fetch_address(address); !gate)
    return done(std::unexpected(FetchFailure{FetchFailure::Kind::Message, gate.error()}));
  std::string target = "tolvane-download:" + address;
  switch (request.kind) {
    case FetchRequest::Kind::Range:
      if (request.start >= request.end) return done(std::vector<uint8_t>{});
      target += fmt::format("#tolvane-range={}-{}", request.start, request.end - 1);
      break;
    case FetchRequest::Kind::Tail:
      target += fmt::format("#tolvane-tail={}", request.n);
      break;
    case FetchRequest::Kind::Whole:
      break;
  }
  TileCache::add_pending();
  submit_fetch(std::move(target), [done = std::move(done)](std::expected<Bytes, std::string> answer) {
    if (answer) done(std::move(*answer));
    else done(std::unexpected(classify_fetch_error(answer.error())));
    TileCache::fetch_done();
  });
}

void install_range_fetcher() {
  static std::once_flag once;
  std::call_once(once, [] { data::remote::install_fetcher(std::make_shared<RangeFetcher>()); });
}

}  // namespace tolvane::tiles::remote
