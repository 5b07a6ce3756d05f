// Join Field: a copy of a target table or layer with fields of a source
// table added wherever a key of the target matches a key of the source.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "analysis/tool.hpp"

namespace tolvane::analysis::join_field {

enum class DuplicateStrategy : uint8_t { First, Last, Error };
enum class KeyMode : uint8_t { Exact, NumberAsText };

// One key value, normalised: whole floats become integers so 10.0 meets 10.
struct JoinKey {
  std::variant<int64_t, double, std::string, bool> v;
  friend bool operator==(const JoinKey& a, const JoinKey& b);
};

struct JoinSpec {
  std::string output;
  std::string target_field;
  std::string source_field;
  std::string prefix;
  std::optional<std::vector<std::string>> fields;
  DuplicateStrategy duplicates = DuplicateStrategy::First;
};

struct JoinOutcome {
  uint64_t matched = 0;
  uint64_t unmatched = 0;
  uint64_t total = 0;
  uint64_t added = 0;
  uint64_t duplicates = 0;
  uint64_t leading_zero = 0;
  std::optional<std::pair<std::string, std::string>> example;
};

std::expected<DuplicateStrategy, std::string> parse_duplicates(std::string_view text);
std::expected<KeyMode, std::string> key_mode(const data::Field& target, const data::Field& source);
std::optional<JoinKey> normalize_key(const data::Value& value, KeyMode mode);
std::string key_text(const JoinKey& key);
std::optional<std::string> strip_leading_zeros(std::string_view text);
std::expected<std::pair<data::Dataset, JoinOutcome>, std::string> join(const data::Dataset& target,
                                                                       const data::Dataset& source,
                                                                       const JoinSpec& spec);

}  // namespace tolvane::analysis::join_field

namespace tolvane::analysis::gp_tools {
ToolOutcome join_field(const InputProvider& provider, const nlohmann::json& params);
}  // namespace tolvane::analysis::gp_tools
