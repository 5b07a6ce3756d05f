// A bucket whose sources wait for the user to choose the saved storage
// connection that reads them. Kept by the session until the choice is made,
// the bucket is no longer read or another project is put in place; never saved.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tolvane::engine::s3_connections {

struct PendingS3Choice {
  std::string source;  // the first source address rewritten for the bucket
  std::string bucket;
  std::vector<std::string> candidates;  // connection ids, in saved order
  std::optional<std::string> endpoint;  // none: unknown (an older bare "s3://" source)
};

}  // namespace tolvane::engine::s3_connections
