#include "tiles/remote/downloads.hpp"

#include <fmt/format.h>

#include "data/web/fetch_gate.hpp"
#include "tiles/remote/markers.hpp"

namespace tolvane::tiles::remote {
namespace {

std::string download_address(std::string_view address, uint64_t limit) {
  if (limit < kDownloadLimitCap) return fmt::format("tolvane-download-limit:{}:{}", limit, address);
  return fmt::format("tolvane-download:{}", address);
}

std::expected<Bytes, std::string> run(const Agent& agent, std::string_view address, uint64_t limit,
                                      std::span<const uint16_t> quiet) {
  if (auto gate = data::web::check_fetch_address(address); !gate) return std::unexpected(gate.error());
  auto got = fetch(agent, download_address(address, limit), false, quiet);
  if (!got) return std::unexpected(std::move(got.error().message));
  return std::move(*got);
}

}  // namespace

std::expected<Bytes, std::string> download_limited(std::string_view address, uint64_t limit,
                                                   std::chrono::milliseconds timeout,
                                                   std::span<const uint16_t> quiet_statuses) {
  auto agent = make_download_agent(timeout);
  return run(*agent, address, limit, quiet_statuses);
}

std::expected<Bytes, std::string> download(std::string_view address) {
  auto r = download_limited(address, kDownloadLimitCap, std::chrono::seconds(60));
  if (!r) return std::unexpected(explain_timeout(std::move(r.error())));
  return r;
}

std::expected<Bytes, std::string> download_up_to(std::string_view address, uint64_t limit) {
  auto r = download_limited(address, limit, std::chrono::seconds(60));
  if (!r) return std::unexpected(explain_timeout(std::move(r.error())));
  return r;
}

std::expected<Bytes, std::string> fetch_with_timeout(std::string_view address, uint64_t limit,
                                                     std::chrono::milliseconds timeout) {
  auto agent = make_agent(timeout);
  return run(*agent, address, limit, {});
}

std::expected<void, FetchError> probe_range(std::string_view address) {
  if (auto gate = data::web::check_fetch_address(address); !gate) {
    FetchError e = FetchError::from_message(gate.error());
    e.body.assign(address.begin(), address.end());
    return std::unexpected(std::move(e));
  }
  auto agent = make_agent(std::chrono::seconds(60));
  std::string asked = fmt::format("{}#tolvane-range=0-0", address);
  auto got = fetch_reporting(*agent, asked);
  if (!got) return std::unexpected(std::move(got.error()));
  return {};
}

std::string explain_timeout(std::string message) {
  if (message.find("timeout") == std::string::npos && message.find("timed out") == std::string::npos) return message;
  return fmt::format("{} (a large file: add it with Home › Add › Add Data › From URL, which downloads in the background)",
                     message);
}

}  // namespace tolvane::tiles::remote
