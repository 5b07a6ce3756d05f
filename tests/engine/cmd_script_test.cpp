// Command scripts: the parser's line rules and a script run as one command
// that is all or nothing.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/cmd/layer/specs.hpp"
#include "engine/cmd/script/script.hpp"
#include "engine/session.hpp"

namespace {

using namespace tolvane::engine;
using nlohmann::json;
namespace script = cmd::script;

TEST(CmdScript, ParserLines) {
  auto empty = script::parse_script("\n  # only a note\n\r\n");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  auto r = script::parse_script("# header\n\n  map.zoomFull  \r\nlayer.addData=\t {\"path\": \"a.csv\"}\ngp.run==   {}");
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 3u);
  EXPECT_EQ((*r)[0].id, "map.zoomFull");
  EXPECT_TRUE((*r)[0].params.is_null());
  EXPECT_EQ((*r)[0].line, 3u);
  EXPECT_EQ((*r)[1].id, "layer.addData");
  EXPECT_EQ((*r)[1].params, json({{"path", "a.csv"}}));
  EXPECT_EQ((*r)[2].id, "gp.run");

  struct Case {
    std::string text;
    std::string prefix;
  };
  for (const auto& c : std::vector<Case>{{"\n\nmap.zoomFull # a note", "line 3: "},
                                         {"a.b {\"x\": 1", "line 1: "},
                                         // A number past the double range is refused, not thrown.
                                         {"\nlayer.zoom {\"scale\": 2e99999}", "line 2: "},
                                         {"\nscript.run {}", "line 2: 'script.run' can't run in a script"},
                                         {"ui.toast", "line 1: 'ui.toast' can't run in a script"},
                                         {"notebook.run {}", "line 1: 'notebook.run' can't run in a script"}}) {
    auto bad = script::parse_script(c.text);
    ASSERT_FALSE(bad) << c.text;
    EXPECT_TRUE(bad.error().starts_with(c.prefix)) << bad.error();
  }
  EXPECT_TRUE(script::parse_script("Script.run {}\nnotebook.runAll"));

  std::string big;
  for (int i = 0; i < 10000; ++i) big += "\n";
  big += "a.b\nc.d\n";
  auto capped = script::parse_script(big);
  ASSERT_TRUE(capped);
  EXPECT_TRUE(capped->empty()) << "lines past 10,000 are not read";
}

TEST(CmdScript, RunsAllOrNothing) {
  Session s(Project::create("Untitled"));
  tolvane::data::Dataset ds("Wells", tolvane::data::GeometryKind::Point, {});
  ds.push_feature(tolvane::data::Geometry{tolvane::data::Point{10.5, 50.0}}, {});
  cmd::layer::add_layer(s, std::move(ds));

  auto r = s.run("script.run", {{"script", "\n\ngp.run {\"tool\": \"buffer\", \"params\": {\"input\": \"Wells\", \"distance\": 1}}\n"
                                           "gp.env {\"cellSize\": 0.5}"}});
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ((*r)["ran"].size(), 2u);
  EXPECT_EQ((*r)["ran"][0]["line"], 3);
  EXPECT_EQ((*r)["ran"][1]["command"], "gp.env");
  EXPECT_EQ(s.active_map().layers.size(), 2u);

  const size_t layers = s.active_map().layers.size();
  r = s.run("script.run", {{"script", "gp.run {\"tool\": \"buffer\", \"params\": {\"input\": \"Wells\", \"distance\": 2}}\n"
                                      "# then\nmodel.new {}\nnope.nope {}"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "line 4: unknown command 'nope.nope'");
  EXPECT_EQ(s.active_map().layers.size(), layers) << "the lines before are undone";
  EXPECT_TRUE(s.project.models.empty());

  r = s.run("script.run", {{"script", "gp.env {\"cellSize\": 20}"}});
  EXPECT_EQ(r.error(), "line 1: gp.env: cellSize is degrees, above 0");
  EXPECT_EQ(s.run("script.run", json::object()).error(), "script is required");
}

}  // namespace
