// The session log commands: filters, limits, exports to CSV and JSON Lines,
// clearing and switching logging off.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "engine/session.hpp"
#include "temp_dir.hpp"

namespace cmd_log_test {

using namespace tolvane::engine;
using nlohmann::json;
using tolvane::engine::testing::TempDir;

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

SessionLogEntry entry(std::string command, uint64_t at, bool ok, std::string params = "{}") {
  SessionLogEntry e;
  e.command = std::move(command);
  e.at = at;
  e.ok = ok;
  e.millis = 3;
  e.params = std::move(params);
  if (!ok) e.error = "no layer named 'x'";
  return e;
}

// Five entries at known times; run() adds entries of its own, so the queries
// below filter by time or command.
Session seeded() {
  Session s(Project::create("Untitled"));
  s.session_log.push_entry(entry("layer.addData", 1000, true, R"({"path":"a.geojson"})"));
  s.session_log.push_entry(entry("layer.rename", 2000, false));
  s.session_log.push_entry(entry("layer", 3000, true));
  s.session_log.push_entry(entry("map.zoomFull", 4000, true));
  s.session_log.push_entry(entry("-danger", 5000, true));
  return s;
}

TEST(CmdLog, FiltersAndLimits) {
  Session s = seeded();
  auto commands = [&](json params) {
    auto r = s.run("project.log", params);
    EXPECT_TRUE(r) << params.dump() << " " << r.error();
    std::vector<std::string> out;
    if (r)
      for (const auto& e : (*r)["entries"]) out.push_back(e["command"]);
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(commands({{"until", 5000}}), (V{"layer.addData", "layer.rename", "layer", "map.zoomFull", "-danger"}));
  EXPECT_EQ(commands({{"since", 2000}, {"until", 3000.9}}), (V{"layer.rename", "layer"}));
  EXPECT_EQ(commands({{"command", " layer "}, {"until", 5000}}), (V{"layer"}));
  EXPECT_EQ(commands({{"command", "layer."}, {"until", 5000}}), (V{"layer.addData", "layer.rename"}));
  EXPECT_EQ(commands({{"failed", true}}), (V{"layer.rename"}));
  EXPECT_EQ(commands({{"until", 5000}, {"limit", 2}}), (V{"map.zoomFull", "-danger"}));
  EXPECT_EQ(commands({{"since", nullptr}, {"until", 1000}}), (V{"layer.addData"}));

  auto r = s.run("project.log", {{"until", 5000}, {"limit", 2}});
  EXPECT_EQ((*r)["count"], 5);
  EXPECT_EQ((*r)["on"], true);
  const json failed = (*s.run("project.log", {{"failed", true}}))["entries"][0];
  EXPECT_EQ(failed["error"], "no layer named 'x'");
  EXPECT_EQ(failed["at"], 2000);
  const json ok = (*s.run("project.log", {{"until", 1000}}))["entries"][0];
  EXPECT_FALSE(ok.contains("error"));
  EXPECT_EQ(ok["params"], json({{"path", "a.geojson"}}));

  struct Bad {
    json params;
    std::string error;
  };
  const std::vector<Bad> bad = {
      {{{"since", -1}}, "since must be a number, 0 or more"},
      {{{"until", "5"}}, "until must be a number, 0 or more"},
      {{{"command", 5}}, "command must be a command id, or the start of one"},
      {{{"failed", "yes"}}, "failed must be true or false"},
      {{{"limit", 2.5}}, "limit must be a whole number, 1 or more"},
      {{{"limit", 0}}, "limit must be a whole number, 1 or more"},
      {{{"limit", "3"}}, "limit must be a whole number, 1 or more"},
  };
  for (const auto& b : bad) {
    auto e = s.run("project.log", b.params);
    ASSERT_FALSE(e) << b.params.dump();
    EXPECT_EQ(e.error(), b.error);
  }
}

TEST(CmdLog, LimitIsCappedAtAThousand) {
  Session s(Project::create("Untitled"));
  for (uint64_t i = 0; i < 1200; ++i) s.session_log.push_entry(entry("layer.rename", 10 + i, true));
  auto r = s.run("project.log", {{"limit", 5000}, {"until", 5000}});
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["entries"].size(), 1000u);
  EXPECT_EQ((*r)["count"], 1200);
  EXPECT_EQ((*r)["entries"][0]["at"], 210);  // the oldest matches are left out
}

TEST(CmdLog, ExportsCsvAndJsonLines) {
  TempDir dir("tolvane-cmdlog-");
  Session s = seeded();
  const std::string csv = (dir.path / "log.csv").string();
  auto r = s.run("project.exportLog", {{"path", csv}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["format"], "csv");
  EXPECT_EQ((*r)["path"], csv);
  const std::string text = read_file(csv);
  EXPECT_TRUE(text.starts_with("time_utc,at,command,ok,millis,error,params\n"
                               "1970-01-01 00:00:01,1000,\"layer.addData\",true,3,\"\",\"{\"\"path\"\":\"\"a.geojson\"\"}\"\n"))
      << text;
  EXPECT_NE(text.find(",\"'-danger\","), std::string::npos);  // no formula in a spreadsheet
  EXPECT_EQ(s.notices.back().text, "Exported the session log (5 entries) to " + csv);

  // No extension and "ndjson": JSON Lines, reported as jsonl; capitals in the extension are fine.
  for (const std::string name : {"plain", "LOG.NDJSON"}) {
    const std::string path = (dir.path / name).string();
    json params = {{"path", path}};
    if (name == "plain") params["format"] = "ndjson";
    auto j = s.run("project.exportLog", params);
    ASSERT_TRUE(j) << j.error();
    EXPECT_EQ((*j)["format"], "jsonl");
    std::istringstream lines(read_file(path));
    std::string first;
    std::getline(lines, first);
    EXPECT_EQ(first, R"({"at":1000,"command":"layer.addData","params":{"path":"a.geojson"},"ok":true,"millis":3})");
  }

  struct Bad {
    json params;
    std::string error;
  };
  const std::vector<Bad> bad = {
      {json::object(), "path is required"},
      {{{"path", (dir.path / "log.JSON").string()}},
       "the log is written to a .csv or .jsonl file, not a .json one (JSON Lines isn't one JSON document)"},
      {{{"path", (dir.path / "log").string()}}, "give a .csv or .jsonl path, or a format (csv or jsonl)"},
      {{{"path", (dir.path / "log").string()}, {"format", "xml"}}, "format is csv or jsonl"},
      {{{"path", (dir.path / "log.csv").string()}, {"format", "jsonl"}}, "format jsonl doesn't match the path's .csv"},
  };
  for (const auto& b : bad) {
    auto e = s.run("project.exportLog", b.params);
    ASSERT_FALSE(e) << b.params.dump();
    EXPECT_EQ(e.error(), b.error);
  }
  // A folder that is not there: the system's words, nothing written.
  auto gone = s.run("project.exportLog", {{"path", "/nonexistent-33/log.csv"}});
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().starts_with("/nonexistent-33/log.csv: ")) << gone.error();
}

TEST(CmdLog, ClearAndSwitchOff) {
  Session s = seeded();
  auto cleared = s.run("project.clearLog", nullptr);
  ASSERT_TRUE(cleared);
  EXPECT_EQ((*cleared)["cleared"], 5);
  EXPECT_EQ(s.session_log.entries.size(), 1u);  // the clear itself is logged

  EXPECT_EQ((*s.run("project.logCommands", nullptr))["on"], false);
  ASSERT_TRUE(s.run("project.rename", {{"name", "not logged"}}));
  EXPECT_EQ(s.session_log.entries.back().command, "project.logCommands");
  EXPECT_EQ((*s.run("project.logCommands", nullptr))["on"], true);
  EXPECT_EQ((*s.run("project.logCommands", {{"on", true}}))["on"], true);
  auto bad = s.run("project.logCommands", {{"on", "yes"}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "on must be true or false");

  // Opening another project keeps the log.
  const size_t before = s.session_log.entries.size();
  ASSERT_TRUE(s.run("project.new", nullptr));
  EXPECT_EQ(s.session_log.entries.size(), before + 1);
}

}  // namespace cmd_log_test
