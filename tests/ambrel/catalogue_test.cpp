// The runner's manifests as registry tools: labels, category paths, the kind
// of each parameter, defaults, the table the run path reads, and the order.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ambrel/catalogue.hpp"
#include "ambrel/fake_runner.hpp"

namespace {

using namespace tolvane::ambrel;
using nlohmann::json;
using Tag = tolvane::analysis::ParamKind::Tag;

std::optional<tolvane::analysis::ToolSpec> describe(const json& manifest, ToolInfoTable* table = nullptr) {
  ToolInfoTable own;
  return describe_tools(manifest, table ? *table : own);
}

TEST(AmbrelCatalogue, LabelsAndCategoryPaths) {
  EXPECT_EQ(describe(json{{"id", "x1"}, {"display_name", ""}})->label, "x1");
  EXPECT_FALSE(describe(json{{"id", 3}, {"display_name", "No id"}}));
  EXPECT_FALSE(describe(json::array()));
  const std::pair<json, std::string> paths[] = {
      {json{{"id", "a"}, {"category", ""}}, "Ambrel \u203a "},
      {json{{"id", "a"}}, "Ambrel \u203a Other"},
      {json{{"id", "a"}, {"category", "Raster"}, {"taxonomy", {{"category", " Terrain "}, {"subcategory", "Derivatives"}}}},
       "Ambrel \u203a Terrain \u203a Derivatives"},
      {json{{"id", "a"}, {"taxonomy", {{"category", "Terrain"}, {"subcategory", "  "}}}}, "Ambrel \u203a Terrain"},
      {json{{"id", "a"}, {"category", "Hydrology"}, {"taxonomy", {{"subcategory", "Flow"}}}}, "Ambrel \u203a Hydrology"},
  };
  for (const auto& [manifest, path] : paths) EXPECT_EQ(describe(manifest)->category, path) << manifest.dump();
  EXPECT_EQ(label_from_name("input_dem"), "Input dem");
  EXPECT_EQ(label_from_name("\u00dfeta_value"), "SSeta value");
  EXPECT_EQ(label_from_name("\u00e9cart_type"), "\u00c9cart type");
  EXPECT_EQ(label_from_name(""), "");
}

TEST(AmbrelCatalogue, ParameterKinds) {
  struct Case {
    json param;
    Tag kind;
  } cases[] = {
      {{{"name", "dem"}, {"io_role", "input"}, {"data_kind", "raster"}}, Tag::RasterLayer},
      {{{"name", "dems"}, {"io_role", "input"}, {"data_kind", "raster"}, {"schema", {{"cardinality", "many"}}}},
       Tag::RasterLayers},
      {{{"name", "lines"}, {"io_role", "input"}, {"data_kind", "vector"}, {"schema", {{"cardinality", "single"}}}},
       Tag::VectorLayer},
      {{{"name", "t"}, {"io_role", "input"}, {"data_kind", "table"}}, Tag::Layer},
      {{{"name", "ts"}, {"io_role", "input"}, {"data_kind", "table"}, {"schema", {{"cardinality", "any"}}}}, Tag::Text},
      {{{"name", "cloud"}, {"io_role", "input"}, {"data_kind", "lidar"}}, Tag::Path},
      {{{"name", "thing"}, {"io_role", "input"}}, Tag::Path},
      {{{"name", "weight_field"}}, Tag::NumericField},
      {{{"name", "Denominator_Weight_Field"}}, Tag::NumericField},
      {{{"name", "numeric_field"}}, Tag::NumericField},
      {{{"name", "class_field"}}, Tag::Field},
      {{{"name", "FIELD"}}, Tag::Field},
      {{{"name", "value_fields"}}, Tag::FieldNames},
      {{{"name", "field_"}}, Tag::Text},
      {{{"name", "fieldname"}}, Tag::Text},
      {{{"name", "flag"}, {"data_kind", "bool"}}, Tag::Bool},
      {{{"name", "z"}, {"data_kind", "number"}}, Tag::Number},
      {{{"name", "z"}, {"data_kind", "raster"}}, Tag::Text},
      {{{"name", "m"}, {"data_kind", "number"}, {"schema", {{"kind", "enum"}, {"options", {{{"value", "a"}}}}}}}, Tag::Choice},
      {{{"name", "m"}, {"schema", {{"kind", "enum"}, {"options", {{{"label", "b"}}, 3}}}}}, Tag::Text},
      {{{"name", "m"}, {"schema", {{"kind", "Enum"}, {"options", {{{"value", "a"}}}}}}}, Tag::Text},
  };
  for (const auto& c : cases) {
    auto tool = describe(json{{"id", "t"}, {"params", {c.param}}});
    ASSERT_EQ(tool->params.size(), 1u) << c.param.dump();
    EXPECT_EQ(tool->params[0].kind.tag, c.kind) << c.param.dump();
  }
  auto choice = describe(json{{"id", "t"},
                              {"params", {{{"name", "m"},
                                           {"schema", {{"kind", "enum"},
                                                       {"options", {{{"value", "a"}}, {{"label", "b"}}, "c",
                                                                    {{"value", 3}}, {{"value", "a"}}}}}}}}}});
  EXPECT_EQ(choice->params[0].kind.choices, (std::vector<std::string>{"a", "a"}));
  auto many = describe(json{{"id", "t"},
                            {"params", {{{"name", "dems"}, {"io_role", "input"}, {"data_kind", "raster"},
                                         {"schema", {{"cardinality", "many"}}}}}}});
  EXPECT_EQ(many->params[0].description, " (layer names or file paths, separated by ;)");
}

TEST(AmbrelCatalogue, DefaultsOutputsAndTheRunTable) {
  ToolInfoTable table;
  auto tool = describe(json{{"id", "ambrel:flow"},
                            {"display_name", "Flow Stats"},
                            {"defaults", {{"dem", "dem"}, {"k", 5}, {"n", nullptr}, {"s", "x"}}},
                            {"params",
                             {{{"name", "dem"}, {"io_role", "input"}, {"data_kind", "raster"}},
                              {{"name", "k"}, {"data_kind", "number"}, {"required", true}},
                              {{"name", "n"}, {"data_kind", "number"}},
                              {{"name", "s"}},
                              {{"name", "out"}, {"io_role", "output"}},
                              {{"io_role", "input"}},
                              "junk"}}},
                       &table);
  ASSERT_TRUE(tool);
  EXPECT_EQ(tool->id, "ambrel:ambrel:flow");
  ASSERT_EQ(tool->params.size(), 4u);  // the output and the nameless entries give none
  EXPECT_EQ(tool->params[0].default_json, "");
  EXPECT_EQ(tool->params[1].default_json, "5");
  EXPECT_TRUE(tool->params[1].required);
  EXPECT_EQ(tool->params[2].default_json, "");
  EXPECT_EQ(tool->params[3].default_json, "\"x\"");
  ASSERT_EQ(table.count("flow"), 1u);
  const auto& info = table.at("flow");
  ASSERT_EQ(info.params.size(), 5u);
  EXPECT_FALSE(info.params[1].default_value);  // required: no default on the run path
  EXPECT_FALSE(info.params[2].default_value);
  EXPECT_EQ(info.params[3].default_value, json("x"));
  EXPECT_EQ(info.params[4].role, AmbrelRole::Output);
  EXPECT_EQ(info.category, "Other");
}

TEST(AmbrelCatalogue, ListsTheRunnersToolsSortedAndFillsTheRunTable) {
  fake::Scratch dir("tolvane-ambrel-catalogue-");
  fake::reset_runner();
  const char* manifests = R"([
    {"id": "b", "display_name": "beta", "taxonomy": {"category": "Terrain", "subcategory": "Derivatives"}},
    {"id": "c", "display_name": "Gamma", "category": "Terrain"},
    {"id": "a", "display_name": "alpha", "category": "Terrain"},
    {"id": "a", "display_name": "Alpha", "category": "Terrain", "params": [{"name": "x"}]},
    {"display_name": "no id"}])";
  auto runner = fake::write_program(dir.path / "ambrel", fake::fake_runner_script("ambrel-cli 1", manifests));
  ASSERT_TRUE(check_runner(runner));
  auto tools = list_tools();
  std::vector<std::string> labels;
  for (const auto& t : tools) labels.push_back(t.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"Alpha", "Gamma", "alpha", "beta"}));
  // The later of two manifests with one id is the one the run path knows.
  ASSERT_TRUE(tool_info("a"));
  EXPECT_EQ(tool_info("a")->params.size(), 1u);
  fake::reset_runner();
  EXPECT_TRUE(list_tools().empty());
  EXPECT_FALSE(tool_info("a"));
}

}  // namespace
