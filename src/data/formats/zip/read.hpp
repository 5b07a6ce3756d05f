// Members of a classic ZIP archive held in memory: stored or deflated, one
// disk, no ZIP64, no encryption. Every size is checked against the data and
// a byte budget before anything is inflated, and inflating never produces
// more than a member's header promises. Names are returned as stored; the
// reader never writes anything, so a name cannot reach the file system here.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::data::zip {

inline constexpr uint64_t kMaxBudget = 1'073'741'824;
inline constexpr uint64_t kKmlBudget = 268'435'456;

struct Member {
  std::string name;
  std::string bytes;
};

using MemberFilter = std::function<bool(std::string_view name)>;

// The members the filter takes, in central-directory order, or the first
// failure's text. The budget (at most 1 GiB) caps the total declared size.
std::expected<std::vector<Member>, std::string> read_members(std::string_view archive, const MemberFilter& filter,
                                                             uint64_t budget);

// True for bytes that start like a ZIP archive ("PK\3\4").
bool has_zip_signature(std::string_view bytes);

}  // namespace tolvane::data::zip
