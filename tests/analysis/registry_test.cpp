#include <atomic>

#include <gtest/gtest.h>

#include "analysis/builtin_table.hpp"
#include "analysis/check_params.hpp"
#include "analysis/describe.hpp"
#include "analysis/registry.hpp"
#include "analysis/test_provider.hpp"
#include "analysis/tools/runners.hpp"

namespace tolvane::analysis {
namespace {

using nlohmann::json;
testing::TestProvider g_provider;

TEST(BuiltinTable, HoldsTheToolsInOrderWithTheirWords) {
  auto tools = builtin_tools();
  ASSERT_EQ(tools.size(), 41u);
  EXPECT_EQ(tools.front().id, "polygonToLine");
  EXPECT_EQ(tools.back().id, "joinField");
  EXPECT_EQ(tools[15].label, "Minimum Bounding Geometry");
  EXPECT_EQ(tools[22].category, "Cartography \u203a Projections");
  EXPECT_EQ(find_tool("Minimum Bounding Geometry")->id, "convexHull");
  EXPECT_EQ(find_tool("Summarize Within")->id, "countPoints");
  const ToolSpec* calc = find_tool("calculateGeometry");
  ASSERT_EQ(calc->params.size(), 1u);
  EXPECT_EQ(calc->params[0].name, "input");
  for (const auto& p : find_tool("tissot")->params) EXPECT_NE(p.name, "input");
  // Every default is JSON; a few spelled out.
  for (const auto& t : tools) {
    for (const auto& p : t.params) {
      if (!p.default_json.empty()) {
        EXPECT_FALSE(json::parse(p.default_json, nullptr, false).is_discarded()) << t.id << p.name;
      }
    }
  }
  EXPECT_EQ(json::parse(find_tool("dissolve")->params[3].default_json), ", ");
  EXPECT_EQ(json::parse(find_tool("kriging")->params[3].default_json), 12);
  EXPECT_EQ(json::parse(find_tool("merge")->params[1].default_json), true);
}

TEST(BuiltinTable, KindTexts) {
  const ToolSpec* sj = find_tool("spatialJoin");
  EXPECT_EQ(kind_text(sj->params[9].kind), "FieldStatistics { input: \"join\", statistics: true }");
  EXPECT_EQ(kind_text(sj->params[4].kind), "Choice([\"Kilometers\", \"Meters\", \"Miles\", \"Feet\"])");
  EXPECT_EQ(kind_text(find_tool("summaryStatistics")->params[1].kind),
            "FieldStatistics { input: \"input\", statistics: false }");
  EXPECT_EQ(kind_text(find_tool("vectorToPmtiles")->params[4].kind), "SaveFile { ext: \"pmtiles\" }");
  EXPECT_EQ(kind_text(find_tool("pivotTable")->params[1].kind), "Fields { input: \"input\" }");
  auto entry = tool_entry(*sj);
  EXPECT_EQ(entry["name"], "Spatial Join");
  EXPECT_EQ(entry["toolbox"], "Analysis \u203a Overlay");
  EXPECT_EQ(entry["params"][0], (json{{"name", "target"}, {"label", "Target Features"},
                                       {"required", true}, {"kind", "Layer"}}));
}

TEST(FindTool, ByIdOrLabelIgnoringAsciiCase) {
  for (const char* text : {"Summary Statistics", "summarystatistics", "SUMMARYSTATISTICS"})
    EXPECT_EQ(find_tool(text)->id, "summaryStatistics") << text;
  EXPECT_EQ(find_tool(""), nullptr);
  EXPECT_EQ(find_tool("summaryStatistic"), nullptr);
}

TEST(CheckParams, DefaultsRequiredChoicesAndBools) {
  const ToolSpec& buffer = *find_tool("buffer");
  auto ok = [&](const ToolSpec& t, json p) {
    auto r = check_params(t, p);
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? *r : json();
  };
  auto err = [&](const ToolSpec& t, json p) {
    auto r = check_params(t, p);
    return r ? std::string("no error") : r.error();
  };
  EXPECT_EQ(ok(buffer, {{"input", "roads"}})["distance"], 100);
  EXPECT_EQ(err(*find_tool("selectByAttributes"), {{"input", "a"}, {"where", ""}}),
            "Select Layer By Attribute: 'Where Clause' is required");
  EXPECT_EQ(ok(buffer, {{"input", "r"}, {"units", "  miles "}})["units"], "Miles");
  EXPECT_EQ(err(buffer, {{"input", "r"}, {"units", "parsecs"}}),
            "Buffer: 'Units' must be one of Kilometers, Meters, Miles, Feet (not \"parsecs\")");
  EXPECT_EQ(ok(buffer, {{"input", "r"}, {"units", ""}})["units"], "Kilometers");
  EXPECT_TRUE(ok(buffer, {{"input", "r"}, {"units", nullptr}})["units"].is_null());
  auto with_units_key = ok(buffer, {{"input", "r"}, {"Units", "Feet"}});
  EXPECT_EQ(with_units_key["units"], "Kilometers");
  EXPECT_EQ(with_units_key["Units"], "Feet");
  const ToolSpec& merge = *find_tool("merge");
  EXPECT_EQ(ok(merge, {{"inputs", "a;b"}, {"attributes", "FALSE"}})["attributes"], false);
  EXPECT_EQ(err(merge, {{"inputs", "a"}, {"attributes", 1}}),
            "Merge: 'Preserve Attributes' must be true or false (not 1)");
  EXPECT_EQ(ok(merge, {{"inputs", "a"}, {"attributes", nullptr}})["attributes"], true);
  EXPECT_EQ(err(buffer, json::array()), "Buffer: 'Input Features' is required");
  // A long offending value is cut after 80 characters.
  std::string long_value(200, 'x');
  std::string expected = "Buffer: 'Units' must be one of Kilometers, Meters, Miles, Feet (not \"" +
                         std::string(79, 'x') + "\u2026)";
  EXPECT_EQ(err(buffer, {{"input", "r"}, {"units", long_value}}), expected);
}

ToolSpec make_tool(std::string id, std::string label) {
  ToolSpec t;
  t.id = std::move(id);
  t.label = std::move(label);
  t.category = "Plugins";
  t.params = {{ParamKind{ParamKind::Tag::Choice, "", false, {"One", "Two"}, ""}, "pick", "Pick", "\"One\"", "", false},
              {ParamKind{ParamKind::Tag::Text}, "name", "Name", "", "", true}};
  t.run = external_suite_message;
  return t;
}

std::atomic<int> g_lists{0};

TEST(Registry, ProvidersListOnceAndRunThroughTheirHandler) {
  register_provider(
      "first",
      [] {
        ++g_lists;
        return std::vector<ToolSpec>{make_tool("Polygon To Line", "First Shadow"),
                                     make_tool("plugin:dup", "Dup One")};
      },
      [](const ToolSpec& t, const InputProvider&, const json& p) -> ToolOutcome {
        ToolResult r;
        r.messages = {"first ran " + t.id + " with " + p["pick"].get<std::string>()};
        return r;
      });
  register_provider(
      "second", [] { return std::vector<ToolSpec>{make_tool("plugin:dup", "Dup Two")}; },
      [](const ToolSpec&, const InputProvider&, const json&) -> ToolOutcome {
        return std::unexpected(std::string("second ran"));
      });
  register_provider("first", [] { return std::vector<ToolSpec>{}; }, nullptr);  // ignored
  // A registered id equal to a built-in label wins over the label pass.
  EXPECT_EQ(find_tool("polygon to line")->label, "First Shadow");
  EXPECT_EQ(find_tool("polygonToLine")->label, "Polygon To Line");
  // The first provider listing an id is the one that runs it; choices pass as given.
  auto r = run("plugin:dup", g_provider, {{"name", "n"}, {"pick", "two"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->messages[0], "first ran plugin:dup with two");
  EXPECT_EQ(run("plugin:dup", g_provider, json::object()).error(), "Dup One: 'Name' is required");
  EXPECT_EQ(g_lists.load(), 1);
  auto listing = tool_listing();
  EXPECT_EQ(listing.size(), 41u + 3u);
  EXPECT_EQ(listing[41]["id"], "Polygon To Line");
  // Refresh lists again; old references stay valid.
  const ToolSpec* before = find_tool("Dup One");
  refresh_provider("first");
  EXPECT_NE(find_tool("Dup One"), nullptr);
  EXPECT_EQ(g_lists.load(), 2);
  EXPECT_EQ(before->label, "Dup One");
  EXPECT_FALSE(tool_runner(*find_tool("buffer")));
}

TEST(Registry, FailingListIsKeptEmpty) {
  register_provider(
      "broken", []() -> std::vector<ToolSpec> { throw std::runtime_error("boom"); }, nullptr);
  EXPECT_TRUE(provider_tools("broken").empty());
  EXPECT_TRUE(provider_tools("nobody").empty());
}

TEST(Run, UnknownNotBuiltAndUnexpectedFailures) {
  EXPECT_EQ(run("noSuchTool", g_provider, json::object()).error(), "no tool 'noSuchTool'");
  // Tools whose body this build lacks say so by their label.
  for (const auto& tool : builtin_tools())
    if (!builtin_runner(tool.id)) {
      json params = json::object();
      for (const auto& p : tool.params) {
        if (!p.required) continue;
        if (p.kind.tag == ParamKind::Tag::Choice) params[p.name] = p.kind.choices.at(0);
        else if (p.kind.tag == ParamKind::Tag::Number) params[p.name] = 1;
        else if (p.kind.tag == ParamKind::Tag::Bool) params[p.name] = true;
        else params[p.name] = "x";
      }
      auto r = run(tool.id, g_provider, params);
      ASSERT_FALSE(r) << tool.id;
      EXPECT_EQ(r.error(), tool.label + " is not available in this build");
    }
  register_provider(
      "thrower", [] { return std::vector<ToolSpec>{make_tool("thrower:x", "Thrower X")}; },
      [](const ToolSpec&, const InputProvider&, const json&) -> ToolOutcome {
        throw std::logic_error("secret detail");
      });
  EXPECT_EQ(run("thrower:x", g_provider, {{"name", "n"}}).error(), "Thrower X failed unexpectedly");
}

TEST(Run, CancellationUnderControl) {
  register_provider(
      "progress",
      [] { return std::vector<ToolSpec>{make_tool("progress:step", "Stepper")}; },
      [](const ToolSpec&, const InputProvider&, const json& p) -> ToolOutcome {
        control::start_progress(7);
        control::set_done(3);
        if (p.value("cancel", false)) control::current()->cancel = true;
        return ToolResult{};
      });
  auto ctl = std::make_shared<Control>();
  EXPECT_TRUE(run_with_control("progress:step", g_provider, {{"name", "n"}}, ctl));
  EXPECT_EQ(ctl->done.load(), 7u);
  EXPECT_EQ(run_with_control("progress:step", g_provider, {{"name", "n"}, {"cancel", true}}, ctl).error(),
            "Stepper was cancelled 42% of the way through its current step");
  EXPECT_EQ(control::current(), nullptr);
  EXPECT_EQ(run_with_control("progress:step", g_provider, {{"name", "n"}}, ctl).error(),
            "Stepper was cancelled before it started");
  auto fresh = std::make_shared<Control>();
  EXPECT_EQ(run_with_control("nope", g_provider, json::object(), fresh).error(), "no tool 'nope'");
}

TEST(ParseLayerNames, TextsAndLists) {
  EXPECT_EQ(*parse_layer_names("a; b;;"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(parse_layer_names(" ; ;").error(), "at least one input layer is required");
  EXPECT_EQ(parse_layer_names(json::array({"a", 1})).error(), "input layers must be nonempty names");
  EXPECT_EQ(parse_layer_names(json::array()).error(), "at least one input layer is required");
  EXPECT_EQ(parse_layer_names(5).error(),
            "input layers must be names separated by ; or an array of names");
}

}  // namespace
}  // namespace tolvane::analysis
