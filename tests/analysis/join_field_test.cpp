#include <gtest/gtest.h>

#include "analysis/registry.hpp"
#include "analysis/test_provider.hpp"
#include "analysis/tools/joins/join_field.hpp"

namespace tolvane::analysis {
namespace {

using data::FieldType;
using data::Value;

data::Dataset gemeinden() {
  data::Dataset ds("Gemeinden", data::GeometryKind::Point,
                   {{"bfs", FieldType::Integer, std::nullopt}, {"Name", FieldType::Text, std::nullopt}});
  ds.push_feature(data::Point{8.54, 47.37}, {int64_t{261}, "Zürich"});
  ds.push_feature(data::Point{7.44, 46.95}, {int64_t{351}, "Bern"});
  ds.push_feature(data::Point{6.14, 46.20}, {int64_t{6621}, "Genève"});
  ds.push_feature(data::Point{8.30, 47.05}, {Value(), "Luzern"});
  return ds;
}

data::Dataset einwohner() {
  data::Dataset ds("Einwohner", data::GeometryKind::Table,
                   {{"BFS", FieldType::Double, std::nullopt},
                    {"name", FieldType::Text, std::string("Gemeindename")},
                    {"pop", FieldType::Integer, std::nullopt}});
  ds.push_feature(std::nullopt, {261.0, "Zürich", int64_t{443037}});
  ds.push_feature(std::nullopt, {351.0, "Bern", int64_t{146000}});
  ds.push_feature(std::nullopt, {351.0, "Bern (alt)", int64_t{140000}});
  ds.push_feature(std::nullopt, {6621.5, "halb", int64_t{1}});
  return ds;
}

TEST(JoinField, KeysOfBothNumericTypesMeetAndDuplicatesFollowTheStrategy) {
  testing::TestProvider p;
  p.layers["Gemeinden"] = gemeinden();
  p.layers["Einwohner"] = einwohner();
  // The source key defaults to the target key's name, found ignoring case.
  auto r = run("joinField", p, {{"target", "Gemeinden"}, {"joinTable", "Einwohner"}, {"targetField", "bfs"}});
  ASSERT_TRUE(r) << r.error();
  const auto& out = r->output.dataset;
  EXPECT_EQ(r->output.kind, ToolResultOutput::Kind::Layer);
  EXPECT_EQ(out.name, "Gemeinden_JoinField");
  ASSERT_EQ(out.fields.size(), 4u);
  EXPECT_EQ(out.fields[2].name, "name_2");  // collides with Name
  EXPECT_FALSE(out.fields[2].alias);
  EXPECT_EQ(out.fields[3].name, "pop");
  EXPECT_EQ(out.features()[0].attrs[3], Value(int64_t{443037}));
  EXPECT_EQ(out.features()[1].attrs[2], Value("Bern"));  // First
  EXPECT_TRUE(out.features()[2].attrs[3].is_null());     // 6621 is not 6621.5
  EXPECT_EQ(out.features()[3].attrs.size(), 4u);
  EXPECT_EQ(out.features()[1].id, 2u);
  EXPECT_EQ(r->messages, std::vector<std::string>{"Join Field on 'Gemeinden': 2/4 records matched (2 unmatched, 2 "
                                                  "fields added) (1 duplicate source keys encountered)"});

  r = run("joinField", p, {{"input", "Gemeinden"}, {"join", "Einwohner"}, {"key", "bfs"}, {"fields", "pop, POP"},
                           {"prefix", "ew_"}, {"duplicates", "Last"}, {"output", " Mit Einwohnern "}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->output.dataset.name, "Mit Einwohnern");
  ASSERT_EQ(r->output.dataset.fields.size(), 3u);
  EXPECT_EQ(r->output.dataset.fields[2].name, "ew_pop");
  EXPECT_EQ(r->output.dataset.features()[1].attrs[2], Value(int64_t{140000}));

  r = run("joinField", p, {{"target", "Gemeinden"}, {"joinTable", "Einwohner"}, {"targetField", "bfs"},
                           {"duplicates", "Error"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "duplicate key 351 found in source table under Error duplicate strategy");
}

TEST(JoinField, TextAndIntegerKeysAndLeadingZeros) {
  testing::TestProvider p;
  data::Dataset target("Plz", data::GeometryKind::Table, {{"plz", FieldType::Text, std::nullopt}});
  target.push_feature(std::nullopt, {"01001"});
  target.push_feature(std::nullopt, {"47157000100"});
  p.layers["Plz"] = target;
  data::Dataset source("Orte", data::GeometryKind::Table,
                       {{"plz", FieldType::Integer, std::nullopt}, {"ort", FieldType::Text, std::nullopt}});
  source.push_feature(std::nullopt, {int64_t{1001}, "Lausanne"});
  source.push_feature(std::nullopt, {int64_t{47157000100}, "Fernweh"});
  p.layers["Orte"] = source;
  auto r = run("joinField", p, {{"target", "Plz"}, {"joinTable", "Orte"}, {"targetField", "plz"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->output.kind, ToolResultOutput::Kind::Table);
  EXPECT_TRUE(r->output.dataset.features()[0].attrs[1].is_null());
  EXPECT_EQ(r->output.dataset.features()[1].attrs[1], Value("Fernweh"));
  ASSERT_EQ(r->messages.size(), 2u);
  EXPECT_EQ(r->messages[1],
            "Warning: 1 record(s) left unmatched because one key has leading zeros the other lacks (first: target key "
            "\"01001\", source key 1001); keys are compared as written, so give both the same digits, e.g. as text "
            "with the zeros kept");

  data::Dataset flags("Flags", data::GeometryKind::Table, {{"plz", FieldType::Boolean, std::nullopt}});
  p.layers["Flags"] = flags;
  r = run("joinField", p, {{"target", "Plz"}, {"joinTable", "Flags"}, {"targetField", "plz"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "key field type mismatch: target field 'plz' is Text, but source field 'plz' is Boolean; convert one key "
            "to the other's type with Add Field and Calculate Field");
}

TEST(JoinField, TransferListsSelectionsAndErrors) {
  testing::TestProvider p;
  p.layers["Gemeinden"] = gemeinden();
  p.layers["Einwohner"] = einwohner();
  nlohmann::json base = {{"target", "Gemeinden"}, {"joinTable", "Einwohner"}, {"targetField", "bfs"}};
  struct Case {
    nlohmann::json fields;
    size_t added;
  } lists[] = {{"", 2}, {nlohmann::json::array(), 0}, {" [] ", 0}, {" , ,", 0}, {R"(["pop", " "])", 1}};
  for (const auto& c : lists) {
    auto params = base;
    params["fields"] = c.fields;
    auto r = run("joinField", p, params);
    ASSERT_TRUE(r) << c.fields.dump() << ": " << r.error();
    EXPECT_EQ(r->output.dataset.fields.size(), 2 + c.added) << c.fields.dump();
  }
  struct Bad {
    nlohmann::json extra;
    const char* error;
  } bad[] = {
      {{{"fields", nlohmann::json::array({1})}}, "Transfer Fields: array entries must be strings"},
      {{{"fields", 5}}, "Transfer Fields must be a string or JSON array"},
      {{{"duplicates", " Maybe "}}, "invalid duplicate key strategy 'maybe': must be one of First, Last, Error"},
      {{{"targetField", ""}, {"joinField", "x"}}, "target key field is required"},
      {{{"fields", "pop, area"}}, "no field named 'area'"},
  };
  for (const auto& c : bad) {
    auto params = base;
    for (const auto& [k, v] : c.extra.items()) params[k] = v;
    auto r = gp_tools::join_field(p, params);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
  p.selections["Gemeinden"] = {2, 0, 9};
  auto r = run("joinField", p, base);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->output.dataset.size(), 2u);
  EXPECT_EQ(r->output.dataset.features()[0].attrs[1], Value("Zürich"));
  EXPECT_EQ(r->messages[0], "Processing 2 selected feature(s) from target 'Gemeinden' (out of 4)");
  p.selections["Gemeinden"] = {7};
  r = run("joinField", p, base);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->output.dataset.size(), 0u);
  EXPECT_EQ(r->messages[0], "Warning: the selection on target 'Gemeinden' contains only stale indices (0/4 features "
                            "selected); output is empty");
}

TEST(JoinField, KeyNormalisation) {
  using join_field::KeyMode;
  using join_field::normalize_key;
  EXPECT_EQ(normalize_key(Value(10.0), KeyMode::Exact), normalize_key(Value(int64_t{10}), KeyMode::Exact));
  EXPECT_EQ(normalize_key(Value(-0.0), KeyMode::Exact), normalize_key(Value(int64_t{0}), KeyMode::Exact));
  EXPECT_FALSE(normalize_key(Value(NAN), KeyMode::Exact));
  EXPECT_FALSE(normalize_key(Value(), KeyMode::Exact));
  EXPECT_EQ(join_field::key_text(*normalize_key(Value(10.5), KeyMode::Exact)), "10.5");
  EXPECT_EQ(join_field::key_text(*normalize_key(Value(int64_t{-7}), KeyMode::NumberAsText)), "\"-7\"");
  EXPECT_EQ(join_field::strip_leading_zeros("000"), "0");
  EXPECT_EQ(join_field::strip_leading_zeros("0042"), "42");
  EXPECT_FALSE(join_field::strip_leading_zeros("0"));
  EXPECT_FALSE(join_field::strip_leading_zeros("0x1"));
}

}  // namespace
}  // namespace tolvane::analysis
