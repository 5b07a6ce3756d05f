// The field statistics engine: requests (which statistic of which field),
// the output fields they make, reading values, computing each statistic
// exactly where whole numbers allow, and grouping records by key fields.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "data/dataset.hpp"

namespace tolvane::analysis::stats {

enum class Statistic : uint8_t {
  Count, Sum, Mean, Min, Max, Range, Std, Variance, Median, Percentile, Iqr, Cv, Mode, Minority,
  Unique, First, Last, Concatenate, Nulls
};

struct StatPair {
  size_t field = 0;
  Statistic statistic = Statistic::Count;
  uint8_t percent = 0;
};

std::optional<std::pair<Statistic, uint8_t>> parse_statistic_name(std::string_view text);
std::string statistic_name(Statistic s, uint8_t percent);
// Whether a text field takes the statistic (counts, extremes, modes, firsts, joins).
bool text_takes(Statistic s);
std::expected<std::vector<StatPair>, std::string> parse_statistics(const data::Dataset& ds,
                                                                   const nlohmann::json* value);
std::expected<std::string, std::string> separator_param(const nlohmann::json& params);
std::expected<std::vector<size_t>, std::string> field_list_param(const data::Dataset& ds,
                                                                 const nlohmann::json* value,
                                                                 std::string_view label);
std::expected<std::vector<data::Field>, std::string> output_fields(
    const std::vector<data::Field>& fields, const std::vector<StatPair>& pairs, bool numbers,
    const std::vector<data::Field>& already);

struct StatNotes {
  std::vector<uint64_t> rounded;
  std::vector<std::pair<std::string, uint64_t>> big_integers;
  explicit StatNotes(size_t pairs) : rounded(pairs, 0) {}
};

using GroupKey = std::vector<data::Value>;
struct Group {
  GroupKey key;
  std::vector<uint64_t> records;
};

void count_big_integers(StatNotes& notes, const data::Dataset& ds, const std::vector<uint64_t>& records,
                        const std::vector<StatPair>& pairs, bool numbers);
std::vector<Group> group_records(const data::Dataset& ds, const std::vector<uint64_t>& records,
                                 const std::vector<size_t>& keys);
std::vector<data::Value> group_values(const data::Dataset& ds, const std::vector<uint64_t>& records,
                                      const std::vector<StatPair>& pairs, bool numbers,
                                      const std::string& separator, std::vector<uint64_t>& rounded);
std::vector<std::string> notes_messages(const StatNotes& notes,
                                        const std::vector<data::Field>& stat_fields);
int compare_numbers(const data::Value& a, const data::Value& b);
int compare_keys(const GroupKey& a, const GroupKey& b);

}  // namespace tolvane::analysis::stats
