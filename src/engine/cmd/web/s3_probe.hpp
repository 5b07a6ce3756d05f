// Whether the files of an "s3://" address can be read at all, and whether
// the bucket must be reached through another region: one-byte probes of the
// address, answered for the user.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "tiles/remote/fetch_error.hpp"

namespace tolvane::engine::cmd::web {

struct BucketAccess {
  enum class Kind : unsigned char { Readable, ReadableInRegion, Refused };
  Kind kind = Kind::Readable;
  std::string text;  // the region, or why the bucket can't be read
};

using RangeProbe = std::function<std::expected<void, ::tolvane::tiles::remote::FetchError>(std::string_view address)>;

// `probe` asks for the first byte of an https address (the fetch layer's
// range probe when none is given).
BucketAccess probe_bucket(std::string_view address, const RangeProbe& probe = {});

}  // namespace tolvane::engine::cmd::web
