// The schema tree of a Parquet file flattened into its leaf columns (with
// their definition and repetition levels) and its top-level fields.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "data/formats/parquet/metadata.hpp"

namespace tolvane::data::parquet {

struct Leaf {
  std::vector<std::string> path;
  size_t element = 0;  // index in the schema list
  size_t top = 0;      // index of its top-level field
  Physical type = Physical::Boolean;
  int32_t type_length = 0;
  int16_t max_def = 0;
  int16_t max_rep = 0;
  std::string dotted() const;
};

struct TopField {
  size_t element = 0;
  bool group = false;
  size_t first_leaf = 0;
  size_t leaf_count = 0;
};

struct Schema {
  std::vector<Leaf> leaves;
  std::vector<TopField> top;
};

// Checks the child counts and nesting (at most 64 levels) while flattening.
std::expected<Schema, std::string> flatten_schema(const std::vector<SchemaElement>& elements);

}  // namespace tolvane::data::parquet
