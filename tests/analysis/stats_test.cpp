#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "analysis/registry.hpp"
#include "analysis/stats/stats.hpp"
#include "analysis/test_provider.hpp"

namespace tolvane::analysis {
namespace {

using data::FieldType;
using data::Value;
using nlohmann::json;
using namespace stats;

data::Dataset column(FieldType ty, std::vector<Value> values, std::string name = "v") {
  data::Dataset ds("t", data::GeometryKind::Table, {{name, ty, std::nullopt}});
  for (auto& v : values) ds.push_feature(std::nullopt, {v});
  return ds;
}

std::vector<uint64_t> all(const data::Dataset& ds) {
  std::vector<uint64_t> r(ds.size());
  for (size_t i = 0; i < r.size(); ++i) r[i] = i;
  return r;
}

std::vector<Value> compute(const data::Dataset& ds, const char* stats_json, bool numbers = false,
                           std::vector<uint64_t>* rounded = nullptr) {
  auto j = json::parse(stats_json);
  auto pairs = parse_statistics(ds, &j);
  EXPECT_TRUE(pairs) << (pairs ? "" : pairs.error());
  std::vector<uint64_t> local(pairs->size());
  return group_values(ds, all(ds), *pairs, numbers, "; ", rounded ? *rounded : local);
}

double num(const Value& v) { return v.as_float() ? *v.as_float() : (v.as_int() ? double(*v.as_int()) : NAN); }

TEST(Statistics, NumbersByHand) {
  auto ds = column(FieldType::Double, {1.0, 2.0, 3.0, 4.0});
  auto v = compute(ds, R"([{"field":"v","statistic":"MEDIAN"},{"field":"v","statistic":"p25"},
      {"field":"v","statistic":"P75"},{"field":"v","statistic":"IQR"},{"field":"v","statistic":"variance"},
      {"field":"v","statistic":"STD"},{"field":"v","statistic":"RANGE"},{"field":"v","statistic":"CONCATENATE"}])");
  EXPECT_DOUBLE_EQ(num(v[0]), 2.5);
  EXPECT_DOUBLE_EQ(num(v[1]), 1.75);
  EXPECT_DOUBLE_EQ(num(v[2]), 3.25);
  EXPECT_DOUBLE_EQ(num(v[3]), 1.5);
  EXPECT_DOUBLE_EQ(num(v[4]), 1.25);
  EXPECT_DOUBLE_EQ(num(v[5]), 1.118033988749895);
  EXPECT_DOUBLE_EQ(num(v[6]), 3);
  EXPECT_EQ(v[7], Value("1; 2; 3; 4"));

  auto ties = compute(column(FieldType::Integer, {3, 1, 3, 1}),
                      R"([{"field":"v","statistic":"MODE"},{"field":"v","statistic":"MINORITY"}])");
  EXPECT_EQ(ties[0], Value(1.0));
  EXPECT_EQ(ties[1], Value(1.0));
  auto runs = compute(column(FieldType::Integer, {2, 2, 5}),
                      R"([{"field":"v","statistic":"MODE"},{"field":"v","statistic":"MINORITY"}])");
  EXPECT_EQ(runs[0], Value(2.0));
  EXPECT_EQ(runs[1], Value(5.0));
  EXPECT_TRUE(compute(column(FieldType::Double, {-1.0, 1.0}), R"([{"field":"v","statistic":"CV"}])")[0].is_null());
  EXPECT_LT(num(compute(column(FieldType::Double, {-2.0, -4.0}), R"([{"field":"v","statistic":"CV"}])")[0]), 0);
  // Texts read as numbers: spaces trimmed, words missing.
  auto texts = column(FieldType::Text, {"12", " 7 ", "abc"});
  auto t = compute(texts, R"([{"field":"v","statistic":"COUNT"},{"field":"v","statistic":"NULLS"}])", true);
  EXPECT_EQ(t[0], Value(int64_t{2}));
  EXPECT_EQ(t[1], Value(int64_t{1}));
}

TEST(Statistics, EmptyGroupAndTexts) {
  auto empty = column(FieldType::Text, {Value(), Value()});
  auto v = compute(empty, R"([{"field":"v","statistic":"COUNT"},{"field":"v","statistic":"UNIQUE"},
      {"field":"v","statistic":"NULLS"},{"field":"v","statistic":"MIN"},{"field":"v","statistic":"CONCATENATE"}])");
  EXPECT_EQ(v[0], Value(int64_t{0}));
  EXPECT_EQ(v[1], Value(int64_t{0}));
  EXPECT_EQ(v[2], Value(int64_t{2}));
  EXPECT_TRUE(v[3].is_null());
  EXPECT_TRUE(v[4].is_null());
  // Texts order by bytes: "Zürich" < "apple" < "Ärger"? bytes: 'Z' < 'a' < 0xC3.
  auto names = column(FieldType::Text, {"apple", "Zürich", "Ärger", "apple"});
  auto n = compute(names, R"([{"field":"v","statistic":"MIN"},{"field":"v","statistic":"MAX"},
      {"field":"v","statistic":"MODE"},{"field":"v","statistic":"UNIQUE"},{"field":"v","statistic":"LAST"}])");
  EXPECT_EQ(n[0], Value("Zürich"));
  EXPECT_EQ(n[1], Value("Ärger"));
  EXPECT_EQ(n[2], Value("apple"));
  EXPECT_EQ(n[3], Value(int64_t{3}));
  EXPECT_EQ(n[4], Value("apple"));
  auto flags = column(FieldType::Boolean, {true, false});
  EXPECT_EQ(compute(flags, R"([{"field":"v","statistic":"CONCATENATE"}])")[0], Value("True; False"));
}

TEST(Statistics, RoundedWholeNumbersAreReported) {
  auto ds = column(FieldType::Integer, {int64_t{9007199254740993}}, "big");
  std::vector<uint64_t> rounded(7);
  auto v = compute(ds, R"([{"field":"big","statistic":"SUM"},{"field":"big","statistic":"MEAN"},
      {"field":"big","statistic":"MIN"},{"field":"big","statistic":"MAX"},{"field":"big","statistic":"FIRST"},
      {"field":"big","statistic":"LAST"},{"field":"big","statistic":"RANGE"}])", false, &rounded);
  EXPECT_EQ(v[0], Value(9007199254740992.0));
  EXPECT_EQ(v[6], Value(0.0));
  StatNotes notes(7);
  notes.rounded = rounded;
  auto j = json::parse(R"([{"field":"big","statistic":"SUM"},{"field":"big","statistic":"MEAN"},
      {"field":"big","statistic":"MIN"},{"field":"big","statistic":"MAX"},{"field":"big","statistic":"FIRST"},
      {"field":"big","statistic":"LAST"},{"field":"big","statistic":"RANGE"}])");
  auto pairs = parse_statistics(ds, &j);
  auto fields = output_fields(ds.fields, *pairs, false, {});
  auto msgs = notes_messages(notes, *fields);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0], "6 results rounded in SUM_big, MEAN_big, MIN_big, MAX_big, FIRST_big, LAST_big: a decimal "
                     "field holds whole numbers exactly only up to 2^53 (9007199254740992)");
  // Whole numbers written as text past the 64-bit range.
  auto texts = column(FieldType::Text, {"123456789012345678901234", "1.5e30"}, "t");
  StatNotes tn(1);
  count_big_integers(tn, texts, all(texts), {StatPair{0, Statistic::Sum, 0}}, true);
  EXPECT_EQ(notes_messages(tn, {{"SUM_t", FieldType::Double, std::nullopt}})[0],
            "1 whole number written as text in t is past the 64-bit integer range and was read as a decimal, "
            "so statistics of it may be rounded");
}

TEST(Statistics, GroupsInKeyOrder) {
  auto ds = column(FieldType::Text, {Value(int64_t{1}), Value(1.0), Value(true), Value(), Value("B"),
                                     Value("a"), Value(0.0), Value(-0.0)});
  auto groups = group_records(ds, all(ds), {0});
  ASSERT_EQ(groups.size(), 7u);
  EXPECT_TRUE(groups[0].key[0].is_null());
  EXPECT_EQ(groups[1].key[0], Value(0.0));
  EXPECT_EQ(groups[1].records.size(), 2u);
  EXPECT_EQ(groups[2].key[0], Value(true));
  EXPECT_EQ(groups[3].key[0], Value(int64_t{1}));
  EXPECT_EQ(groups[4].key[0], Value(1.0));
  EXPECT_EQ(groups[5].key[0], Value("a"));
  EXPECT_EQ(groups[6].key[0], Value("B"));
}

TEST(Statistics, RequestErrors) {
  data::Dataset ds("t", data::GeometryKind::Table,
                   {{"income", FieldType::Double, std::nullopt}, {"name", FieldType::Text, std::nullopt},
                    {"Income2", FieldType::Integer, std::nullopt}});
  struct Case { json value; std::string error; };
  std::vector<Case> cases = {
      {json::object({{"field", "income"}, {"statistic", "MEAN"}}),
       R"(Statistics must be a list such as [{"field": "income", "statistic": "MEAN"}])"},
      {json::array({json::object({{"statistic", "MEAN"}})}), R"(each statistic needs a "field")"},
      {json::array({{{"field", "income"}, {"statistic", "P0"}}}),
       "the statistic for 'income' must be one of COUNT, SUM, MEAN, MIN, MAX, RANGE, STD, VARIANCE, MEDIAN, "
       "P1 to P99, IQR, CV, MODE, MINORITY, UNIQUE, FIRST, LAST, CONCATENATE, NULLS (not 'P0')"},
      {json::array({{{"field", "name"}, {"statistic", "mean"}}}), "MEAN needs a numeric field ('name' is not)"},
      {json::array({{{"field", "income"}, {"statistic", "SUM"}}, {{"field", "INCOME"}, {"statistic", "sum"}}}),
       "SUM of 'INCOME' is listed twice"},
      {json::array({{{"field", "nope"}, {"statistic", "SUM"}}}), "no field named 'nope'"},
  };
  for (const auto& c : cases) {
    auto r = parse_statistics(ds, &c.value);
    ASSERT_FALSE(r) << c.value.dump();
    EXPECT_EQ(r.error(), c.error);
  }
  json many = json::array();
  for (int i = 0; i < 257; ++i) many.push_back({{"field", "income"}, {"statistic", "P" + std::to_string(i % 99 + 1)}});
  EXPECT_EQ(parse_statistics(ds, &many).error(), "Statistics can list at most 256 pairs (not 257)");
  json text = R"([{"field":"income","statistic":"p05"}])";
  auto p = parse_statistics(ds, &text);
  EXPECT_EQ((*output_fields(ds.fields, *p, false, {}))[0].name, "P5_income");
  json blank = "  ";
  EXPECT_TRUE(parse_statistics(ds, &blank)->empty());
  json list = json::array({"income", "INCOME"});
  EXPECT_EQ(field_list_param(ds, &list, "Case Field").error(), "case field 'INCOME' is listed twice");
  json bad = 5;
  EXPECT_EQ(field_list_param(ds, &bad, "Case Field").error(), "Case Field must be a field name or a list of them");
  EXPECT_EQ(separator_param({{"separator", std::string(257, '-')}}).error(), "Separator can be at most 256 bytes");
  EXPECT_EQ(*separator_param({{"separator", ""}}), "");
}

// A parcels table with real-looking values; SQLite computes the reference.
struct Parcels {
  data::Dataset ds{"parcels", data::GeometryKind::Table,
                   {{"county", FieldType::Text, std::nullopt},
                    {"year", FieldType::Integer, std::nullopt},
                    {"pop", FieldType::Integer, std::nullopt},
                    {"value", FieldType::Double, std::nullopt}}};
  Parcels() {
    const char* counties[] = {"Zürich", "Bern", "Genève", "Bern", "Zürich", "Genève", "Bern"};
    for (int i = 0; i < 140; ++i) {
      std::vector<Value> row(4);
      if (i % 13 != 0) row[0].v = std::string(counties[i % 7]);
      row[1].v = int64_t(2019 + i % 3);
      if (i % 11 != 0) row[2].v = int64_t(1000 + (i * 7919) % 5000);
      row[3].v = 125000.5 + (i * 104729) % 90000;
      ds.push_feature(std::nullopt, std::move(row));
    }
  }
};

std::string sqlite_rows(const data::Dataset& ds, const std::string& query) {
  auto dir = std::filesystem::temp_directory_path() / ("tolvane_stats_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto sql = dir / "in.sql";
  {
    std::ofstream f(sql);
    f << "CREATE TABLE parcels(county TEXT, year INTEGER, pop INTEGER, value REAL);\n";
    for (const auto& feat : ds.features()) {
      auto lit = [](const Value& v) {
        if (v.is_null()) return std::string("NULL");
        if (auto* s = v.as_text()) return "'" + *s + "'";
        if (auto* i = v.as_int()) return std::to_string(*i);
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.17g", *v.as_float());
        return std::string(buf);
      };
      f << "INSERT INTO parcels VALUES(" << lit(feat.attrs[0]) << "," << lit(feat.attrs[1]) << ","
        << lit(feat.attrs[2]) << "," << lit(feat.attrs[3]) << ");\n";
    }
    f << query << "\n";
  }
  std::string cmd = "sqlite3 -separator '|' :memory: < " + sql.string();
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    pclose(p);
  }
  std::filesystem::remove_all(dir);
  return out;
}

TEST(SummaryStatistics, GroupsMatchSqlite) {
  Parcels parcels;
  testing::TestProvider provider;
  provider.layers["parcels"] = parcels.ds;
  auto r = run("Summary Statistics", provider,
               {{"input", "parcels"}, {"case", json::array({"county", "year"})},
                {"statistics", R"([{"field":"pop","statistic":"SUM"},{"field":"pop","statistic":"COUNT"},
                                   {"field":"value","statistic":"MAX"},{"field":"pop","statistic":"NULLS"}])"}});
  ASSERT_TRUE(r) << r.error();
  const auto& out = r->output.dataset;
  EXPECT_EQ(r->output.kind, ToolResultOutput::Kind::Table);
  EXPECT_EQ(out.name, "parcels_Statistics");
  ASSERT_EQ(out.fields.size(), 7u);
  EXPECT_EQ(out.fields[2].name, "FREQUENCY");
  EXPECT_EQ(out.fields[3].name, "SUM_pop");
  EXPECT_EQ(out.fields[3].ty, FieldType::Double);
  EXPECT_EQ(out.fields[4].ty, FieldType::Integer);
  // SQLite sorts NULL first and these counties by byte, which matches the
  // case-insensitive order here (Bern, Genève, Zürich).
  std::string expected = sqlite_rows(parcels.ds,
      "SELECT ifnull(county,'<Null>'), year, count(*), printf('%.1f', total(pop)), count(pop), "
      "printf('%.1f', max(value)), count(*)-count(pop) FROM parcels GROUP BY county, year ORDER BY county, year;");
  std::string ours;
  for (const auto& f : out.features()) {
    const auto& a = f.attrs;
    char sum[64], mx[64];
    std::snprintf(sum, sizeof sum, "%.1f", num(a[3]));
    std::snprintf(mx, sizeof mx, "%.1f", num(a[5]));
    ours += (a[0].is_null() ? std::string("<Null>") : *a[0].as_text()) + "|" + a[1].fmt() + "|" + a[2].fmt() +
            "|" + sum + "|" + a[4].fmt() + "|" + mx + "|" + a[6].fmt() + "\n";
  }
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(ours, expected);
  EXPECT_EQ(r->messages[0], fmt::format("Summary Statistics: {} rows", out.size()));
}

TEST(SummaryStatistics, ShortcutSelectionAndErrors) {
  Parcels parcels;
  testing::TestProvider provider;
  provider.layers["parcels"] = parcels.ds;
  provider.selections["parcels"] = {5, 1, 9999};
  auto r = run("summaryStatistics", provider, {{"input", "parcels"}, {"statistics", json::array()}, {"field", "pop"}});
  ASSERT_TRUE(r) << r.error();
  const auto& out = r->output.dataset;
  std::vector<std::string> names;
  for (const auto& f : out.fields) names.push_back(f.name);
  EXPECT_EQ(names, (std::vector<std::string>{"FREQUENCY", "COUNT_pop", "SUM_pop", "MEAN_pop", "MIN_pop",
                                              "MAX_pop", "STD_pop"}));
  ASSERT_EQ(out.size(), 1u);
  const auto& row = out.features()[0].attrs;
  double a = num(parcels.ds.features()[1].attrs[2]), b = num(parcels.ds.features()[5].attrs[2]);
  EXPECT_EQ(row[0], Value(int64_t{2}));
  EXPECT_DOUBLE_EQ(num(row[2]), a + b);
  EXPECT_DOUBLE_EQ(num(row[6]), std::fabs(a - b) / 2);

  provider.selections.clear();
  provider.layers["empty"] = data::Dataset("empty", data::GeometryKind::Table, parcels.ds.fields);
  auto e = run("summaryStatistics", provider, {{"input", "empty"}, {"field", "pop"}});
  ASSERT_TRUE(e);
  EXPECT_EQ(e->output.dataset.size(), 0u);
  EXPECT_EQ(e->messages[0], "Summary Statistics: 0 rows");

  auto err = [&](json p) {
    auto x = run("summaryStatistics", provider, p);
    return x ? std::string("no error") : x.error();
  };
  EXPECT_EQ(err({{"input", "parcels"}}), "give the statistics to compute, or a Statistics Field");
  EXPECT_EQ(err({{"input", "nowhere"}, {"field", "pop"}}), "no layer named 'nowhere'");
  EXPECT_EQ(err({{"input", 7}, {"field", "pop"}}), "no standalone table with id 7");
  auto withfreq = parcels.ds;
  withfreq.fields[0].name = "frequency";
  withfreq.fields[1].name = "SUM_pop";
  provider.layers["freq"] = withfreq;
  EXPECT_EQ(err({{"input", "freq"}, {"field", "pop"}, {"case", "frequency"}}),
            "the case field 'frequency' has the name of the output's FREQUENCY field");
  EXPECT_EQ(err({{"input", "freq"}, {"statistics", R"([{"field":"pop","statistic":"SUM"}])"}, {"case", "SUM_pop"}}),
            "the output would have two fields named 'SUM_pop'");
}

}  // namespace
}  // namespace tolvane::analysis
