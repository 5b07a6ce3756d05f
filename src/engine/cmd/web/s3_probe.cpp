#include "engine/cmd/web/s3_probe.hpp"

#include <fmt/format.h>

#include "data/s3/address.hpp"
#include "tiles/remote/downloads.hpp"

namespace tolvane::engine::cmd::web {
namespace {

using ::tolvane::tiles::remote::FetchError;
using ::tolvane::tiles::remote::FetchErrorKind;

std::optional<std::string> answer_text(const FetchError& e) {
  if (e.details && e.details->excerpt && !e.details->excerpt->empty()) return e.details->excerpt;
  return std::nullopt;
}

// One retry for a failure that came with no answer at all (a dropped
// connection, a time-out).
std::expected<void, FetchError> probe_twice(const RangeProbe& probe, const std::string& address) {
  auto first = probe(address);
  if (first || first.error().kind == FetchErrorKind::Http || answer_text(first.error())) return first;
  return probe(address);
}

BucketAccess refused(std::string text) { return {BucketAccess::Kind::Refused, std::move(text)}; }

BucketAccess refusal_of(const std::string& bucket, const FetchError& e) {
  if (e.kind == FetchErrorKind::Http && (e.status == 401 || e.status == 403))
    return refused(fmt::format(
        "s3://{} doesn't let its files be read anonymously (a private or requester-pays bucket), so Tarnwick can't "
        "read them",
        bucket));
  return refused(fmt::format("s3://{}: {}", bucket, e.message));
}

}  // namespace

BucketAccess probe_bucket(std::string_view address, const RangeProbe& given) {
  RangeProbe probe = given ? given : RangeProbe([](std::string_view a) { return ::tolvane::tiles::remote::probe_range(a); });
  auto parsed = data::s3::parse_address(address);
  if (!parsed) return refused(parsed.error());
  auto resolved = data::s3::resolve_address(address);
  if (!resolved) return refused(resolved.error());
  auto got = probe_twice(probe, *resolved);
  if (got) return {BucketAccess::Kind::Readable, {}};
  if (auto text = answer_text(got.error())) {
    if (auto region = data::s3::region_from_error(*text)) {
      auto regional = data::s3::resolve_address(address, *region);
      if (!regional) return refused(regional.error());
      auto again = probe_twice(probe, *regional);
      if (again) return {BucketAccess::Kind::ReadableInRegion, *region};
      return refusal_of(parsed->bucket, again.error());
    }
  }
  return refusal_of(parsed->bucket, got.error());
}

}  // namespace tolvane::engine::cmd::web
