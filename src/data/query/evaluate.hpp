// Evaluation of a parsed expression against one feature: as a value
// (eval_expression) or as a three-valued condition (test_predicate). Never
// fails: what cannot be computed is Null, and a condition meeting Null is
// Unknown. Results may refer into the tree or the dataset without copying;
// eval_value gives an owned copy. Pure and safe on many threads at once.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/query/expression.hpp"
#include "data/value.hpp"

namespace tolvane::data {
class Dataset;
}

namespace tolvane::data::query {

enum class Truth : uint8_t { False = 0, True = 1, Unknown = 2 };

struct EvalContext {
  const Dataset& dataset;
  const std::optional<double>& map_scale;
  uint64_t position = 0;
};

// A value that either refers to one stored elsewhere (a literal, a field
// value) or owns a new one.
class ValueRef {
 public:
  ValueRef(const Value& v) : ptr_(&v) {}  // NOLINT: implicit by design
  ValueRef(Value&& v) : owned_(std::move(v)) {}
  const Value& get() const { return ptr_ ? *ptr_ : owned_; }
  const Value* operator->() const { return &get(); }
  Value take() && { return ptr_ ? *ptr_ : std::move(owned_); }

 private:
  Value owned_;
  const Value* ptr_ = nullptr;
};

ValueRef eval_expression(const EvalContext& ctx, const Expression& e);
Truth test_predicate(const EvalContext& ctx, const Expression& e);

// Order of <, <=, >, >= and BETWEEN: numbers as floats unless both are
// texts; Null first; otherwise lower-cased display texts byte by byte.
std::strong_ordering compare_values(const Value& a, const Value& b);

ValueRef call_function(const EvalContext& ctx, Function f, const std::vector<Expression>& args);

// Parse and test in one step; positions where the clause is true, ascending.
std::expected<std::vector<uint64_t>, std::string> matching_rows(std::string_view text, const Dataset& dataset);

// An owned value of the expression for one feature.
Value eval_value(const Expression& e, const Dataset& dataset, uint64_t position, std::optional<double> map_scale);

}  // namespace tolvane::data::query
