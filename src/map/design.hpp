// A feature layer's data design: domains, subtypes, attribute rules,
// contingent values, the edit archive and feature templates.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "data/dataset.hpp"
#include "data/value.hpp"

namespace tolvane::map {

struct CodedDomain {
  std::vector<std::pair<data::Value, std::string>> codes;  // code, description
};
struct RangeDomain {
  double min = 0, max = 0;
};
struct Domain {
  std::string field;
  std::variant<CodedDomain, RangeDomain> kind;
};

using FieldDefaults = std::vector<std::pair<std::string, data::Value>>;

struct Subtype {
  int64_t code = 0;
  std::string name;
  FieldDefaults defaults;
};
struct Subtypes {
  std::string field;
  std::vector<Subtype> subtypes;
};

enum class RuleKind : uint8_t { Calculation, Constraint };
struct AttributeRule {
  std::string name;
  RuleKind kind = RuleKind::Calculation;
  std::string field;  // the field a calculation sets
  std::string expression;
};

struct ContingentSet {
  std::string name;
  std::vector<std::string> fields;
  std::vector<std::vector<data::Value>> combos;
};

// One archived edit: before is none for an insert, after none for a delete.
struct ArchiveEntry {
  double time = 0;  // seconds since 1970
  uint64_t id = 0;
  std::optional<data::Feature> before, after;
};

struct FeatureTemplate {
  std::string name, description;
  FieldDefaults defaults;
};

struct Design {
  std::vector<Domain> domains;
  std::optional<Subtypes> subtypes;
  std::vector<AttributeRule> rules;
  std::vector<ContingentSet> contingent;
  std::optional<std::vector<ArchiveEntry>> archive;  // none: archiving off
  std::vector<FeatureTemplate> templates;

  bool empty() const {
    return domains.empty() && !subtypes && rules.empty() && contingent.empty() && !archive && templates.empty();
  }
};

}  // namespace tolvane::map
