#include <gtest/gtest.h>

#include "analysis/registry.hpp"
#include "analysis/test_provider.hpp"
#include "analysis/tools/statistics/pivot_table.hpp"

namespace tolvane::analysis {
namespace {

using data::FieldType;
using data::Value;

data::Dataset incomes() {
  data::Dataset ds("Einkommen", data::GeometryKind::Table,
                   {{"county", FieldType::Text, std::nullopt},
                    {"year", FieldType::Integer, std::nullopt},
                    {"income", FieldType::Integer, std::nullopt}});
  ds.push_feature(std::nullopt, {"A", int64_t{2020}, int64_t{10}});
  ds.push_feature(std::nullopt, {"B", int64_t{2022}, int64_t{22}});
  ds.push_feature(std::nullopt, {"A", int64_t{2021}, int64_t{11}});
  ds.push_feature(std::nullopt, {"B", int64_t{2020}, int64_t{20}});
  return ds;
}

TEST(PivotTable, ValuesBecomeFieldsAndDuplicatesNeedAStatistic) {
  testing::TestProvider p;
  p.layers["Einkommen"] = incomes();
  nlohmann::json params = {{"input", "Einkommen"}, {"fields", "county"}, {"pivot", "year"}, {"value", "income"}};
  auto r = run("pivotTable", p, params);
  ASSERT_TRUE(r) << r.error();
  const auto& out = r->output.dataset;
  EXPECT_EQ(r->output.kind, ToolResultOutput::Kind::Table);
  EXPECT_EQ(out.name, "Einkommen_Pivot");
  std::vector<std::string> names;
  for (const auto& f : out.fields) names.push_back(f.name);
  EXPECT_EQ(names, (std::vector<std::string>{"county", "year2020", "year2021", "year2022"}));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out.features()[0].attrs, (std::vector<Value>{"A", int64_t{10}, int64_t{11}, Value()}));
  EXPECT_EQ(out.features()[1].attrs, (std::vector<Value>{"B", int64_t{20}, Value(), int64_t{22}}));
  EXPECT_EQ(r->messages[0], "Pivot Table: 2 rows, 3 pivot fields");

  auto more = incomes();
  more.push_feature(std::nullopt, {"A", int64_t{2020}, int64_t{13}});
  more.push_feature(std::nullopt, {"A", int64_t{2021}, Value()});
  p.layers["Einkommen"] = more;
  r = run("pivotTable", p, params);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "2 records have county = A, year = 2020: give a Statistic to combine them, or choose Row "
                       "Fields that tell them apart");
  params["statistic"] = " mean ";
  r = run("pivotTable", p, params);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->output.dataset.fields[1].ty, FieldType::Double);
  EXPECT_EQ(r->output.dataset.features()[0].attrs[1], Value(11.5));
  params["statistic"] = "COUNT";
  r = run("pivotTable", p, params);
  ASSERT_TRUE(r) << r.error();
  // A cell whose records lack a value counts 0; a cell without records stays empty.
  EXPECT_EQ(r->output.dataset.features()[0].attrs, (std::vector<Value>{"A", int64_t{2}, int64_t{1}, Value()}));
}

TEST(PivotTable, ErrorsComeInOrder) {
  testing::TestProvider p;
  auto ds = incomes();
  p.layers["Einkommen"] = ds;
  struct Case {
    nlohmann::json extra;
    const char* error;
  } cases[] = {
      {{{"pivot", 3}}, "'Pivot Field' must be a field name"},
      {{{"value", " "}}, "'Value Field' is required"},
      {{{"pivot", "county"}}, "the pivot field 'county' can't also be a row field"},
      {{{"statistic", 5}}, "Statistic must be text"},
      {{{"statistic", "P100"}},
       "Statistic must be one of COUNT, SUM, MEAN, MIN, MAX, RANGE, STD, VARIANCE, MEDIAN, P1 to P99, IQR, CV, MODE, "
       "MINORITY, UNIQUE, FIRST, LAST, CONCATENATE, NULLS (not 'P100')"},
      {{{"value", "county"}, {"fields", nlohmann::json::array()}, {"statistic", "MEAN"}},
       "MEAN needs a numeric value field ('county' is not)"},
  };
  for (const auto& c : cases) {
    nlohmann::json params = {{"input", "Einkommen"}, {"fields", "county"}, {"pivot", "year"}, {"value", "income"}};
    for (const auto& [k, v] : c.extra.items()) params[k] = v;
    auto r = gp_tools::pivot_table(p, params);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
  ds.push_feature(std::nullopt, {"C", Value(), int64_t{1}});
  p.layers["Einkommen"] = ds;
  auto r = run("pivotTable", p, {{"input", "Einkommen"}, {"pivot", "year"}, {"value", "income"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the pivot field 'year' has no value in 1 record: fill them in, or select the others");

  data::Dataset wide("Wide", data::GeometryKind::Table,
                     {{"k", FieldType::Integer, std::nullopt}, {"v", FieldType::Integer, std::nullopt}});
  for (int i = 0; i < 1001; ++i) wide.push_feature(std::nullopt, {int64_t{i}, int64_t{i}});
  p.layers["Wide"] = wide;
  r = run("pivotTable", p, {{"input", "Wide"}, {"pivot", "k"}, {"value", "v"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the pivot field 'k' has 1001 values, which would make more than 1000 fields");
  p.selections["Wide"] = std::vector<uint64_t>(1000);
  for (uint64_t i = 0; i < 1000; ++i) p.selections["Wide"][i] = i;
  r = run("pivotTable", p, {{"input", "Wide"}, {"pivot", "k"}, {"value", "v"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->output.dataset.fields.size(), 1000u);
}

TEST(PivotTable, ColumnNames) {
  std::vector<data::Field> rows{{"year2020", FieldType::Integer, std::nullopt}};
  auto names = pivot::column_names(
      "year",
      {Value(int64_t{2020}), Value(2.5), Value(-3.0), Value("North east"), Value("North_-east"), Value("north east"),
       Value("2nd"), Value("?!"), Value("Zürich-Höngg"), Value(std::string(70, 'x'))},
      rows);
  EXPECT_EQ(names, (std::vector<std::string>{"year2020_2", "year2_5", "year_3", "North_east", "North_east_2",
                                             "north_east_3", "year2nd", "year", "Zürich_Höngg", std::string(64, 'x')}));
}

}  // namespace
}  // namespace tolvane::analysis
