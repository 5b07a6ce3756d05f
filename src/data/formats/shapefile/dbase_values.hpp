// Attribute values turned into what the dBase writer of a Shapefile export
// takes, and the summary of what the export had to change. A number that the
// dBase field could not hold faithfully is refused (written empty) rather
// than written wrong.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "data/value.hpp"

namespace tolvane::data::shapefile {

struct Character {
  std::optional<std::string> text;
  friend bool operator==(const Character&, const Character&) = default;
};
struct Numeric {
  std::optional<double> number;
  friend bool operator==(const Numeric&, const Numeric&) = default;
};
struct Logical {
  std::optional<bool> value;
  friend bool operator==(const Logical&, const Logical&) = default;
};
using DbaseValue = std::variant<Character, Numeric, Logical>;
using DbaseRecord = std::map<std::string, DbaseValue>;

DbaseRecord dbase_values(const std::vector<Field>& fields, const std::vector<std::string>& dbase_names,
                         const std::vector<uint8_t>& decimals, const std::vector<Value>& attrs);

// The total of the counts, and the fields with a non-zero count: the first
// five names joined by ", " and " and {} more" for the rest.
template <class Tally>
std::pair<uint64_t, std::string> fields_summary(const std::vector<Field>& fields, const std::vector<Tally>& tallies,
                                                const std::function<uint64_t(const Tally&)>& count);

std::pair<uint64_t, std::string> fields_summary_counts(const std::vector<Field>& fields,
                                                       const std::vector<uint64_t>& counts);

template <class Tally>
std::pair<uint64_t, std::string> fields_summary(const std::vector<Field>& fields, const std::vector<Tally>& tallies,
                                                const std::function<uint64_t(const Tally&)>& count) {
  std::vector<uint64_t> counts;
  for (const Tally& t : tallies) counts.push_back(count(t));
  return fields_summary_counts(fields, counts);
}

}  // namespace tolvane::data::shapefile
