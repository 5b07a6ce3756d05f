#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/command_spec.hpp"

using tolvane::engine::CommandSpec;

namespace {

struct Case {
  std::string_view text;
  std::optional<std::vector<std::string>> want;
};

std::optional<std::vector<std::string>> names_of(std::string_view text) {
  auto got = CommandSpec::param_names(text);
  if (!got) return std::nullopt;
  return std::vector<std::string>(got->begin(), got->end());
}

TEST(ParamNames, Table) {
  const std::vector<Case> cases = {
      {"", std::nullopt},
      {"   \n", std::nullopt},
      {"\v{\"a\": 1}", std::nullopt},  // vertical tab is not white space
      {"path: string", std::nullopt},
      {"{}", std::vector<std::string>{}},
      {" {\"a\", \"b\"}", std::vector<std::string>{"a", "b"}},
      {R"({"path": string, "name"?: string})", std::vector<std::string>{"path", "name"}},
      // A quoted description after a colon is never a name.
      {R"({"layer"?: "GeoPackage, GDAL, DuckDB or DXF layer", "stream"?: bool})",
       std::vector<std::string>{"layer", "stream"}},
      // After a bar only a follower of : or ? makes a name.
      {R"({"mode": "a" | "b"})", std::vector<std::string>{"mode"}},
      {R"({"name"?: text | "index"?: number})", std::vector<std::string>{"name", "index"}},
      // Nested keys and brackets inside quotes count for nothing.
      {R"({"outer": {"inner": 1}, "x(": 2, "y"?: [1, {"z": 3}]})",
       std::vector<std::string>{"outer", "x(", "y"}},
      {R"({"a\"b": 1})", std::vector<std::string>{R"(a\"b)"}},
      {R"({"a": 1, "b)", std::vector<std::string>{"a"}},  // unclosed quote
      // Objects after the top one are scanned the same way.
      {R"({"a": 1} → {"b": 2})", std::vector<std::string>{"a", "b"}},
      {R"({"dup": 1, "dup": 2})", std::vector<std::string>{"dup", "dup"}},
  };
  for (const auto& c : cases) EXPECT_EQ(names_of(c.text), c.want) << c.text;
}

}  // namespace
