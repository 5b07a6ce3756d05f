#include "data/formats/parquet/schema.hpp"

#include <fmt/format.h>

namespace tolvane::data::parquet {

std::string Leaf::dotted() const {
  std::string s;
  for (size_t i = 0; i < path.size(); ++i) {
    if (i) s += '.';
    s += path[i];
  }
  return s;
}

std::expected<Schema, std::string> flatten_schema(const std::vector<SchemaElement>& el) {
  if (el.empty()) return std::unexpected(std::string("the schema is empty"));
  if (el[0].type) return std::unexpected(std::string("the schema's root is not a group"));
  Schema s;
  struct Frame {
    int32_t left;  // children still to read
    int16_t def, rep;
    size_t path_len;
  };
  std::vector<Frame> stack;
  std::vector<std::string> path;
  if (el[0].num_children < 0) return std::unexpected(std::string("the schema's root has a negative child count"));
  stack.push_back({el[0].num_children, 0, 0, 0});
  size_t i = 1;
  while (!stack.empty()) {
    if (stack.back().left == 0) {
      stack.pop_back();
      if (!stack.empty()) path.pop_back();
      continue;
    }
    --stack.back().left;
    if (i >= el.size()) return std::unexpected(std::string("the schema ends before its groups do"));
    const SchemaElement& e = el[i];
    Repetition r = e.repetition.value_or(Repetition::Required);
    int16_t def = int16_t(stack.back().def + (r != Repetition::Required ? 1 : 0));
    int16_t rep = int16_t(stack.back().rep + (r == Repetition::Repeated ? 1 : 0));
    bool top = stack.size() == 1;
    if (top) s.top.push_back({i, !e.type, s.leaves.size(), 0});
    if (e.type) {
      Leaf l;
      l.path = path;
      l.path.push_back(e.name);
      l.element = i;
      l.top = s.top.size() - 1;
      l.type = *e.type;
      l.type_length = e.type_length;
      l.max_def = def;
      l.max_rep = rep;
      if (l.type == Physical::FixedLenByteArray && l.type_length <= 0)
        return std::unexpected(fmt::format("column '{}' has a fixed length of {}", l.dotted(), l.type_length));
      s.leaves.push_back(std::move(l));
      ++s.top.back().leaf_count;
    } else {
      if (e.num_children < 0) return std::unexpected(fmt::format("group '{}' has a negative child count", e.name));
      if (stack.size() >= 64) return std::unexpected(std::string("the schema is nested too deeply"));
      stack.push_back({e.num_children, def, rep, 0});
      path.push_back(e.name);
    }
    ++i;
  }
  if (i != el.size()) return std::unexpected(std::string("the schema holds elements outside its root"));
  return s;
}

}  // namespace tolvane::data::parquet
