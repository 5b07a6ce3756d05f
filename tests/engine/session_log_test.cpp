#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/session.hpp"
#include "engine/session_log.hpp"

using namespace tolvane::engine;
using nlohmann::json;

namespace {

SessionLogEntry entry(std::string command, bool ok = true, uint64_t at = 0, uint64_t ms = 0) {
  std::optional<std::string> err;
  if (!ok) err = "failed";
  return SessionLog::make_entry(command, json::object(), err, at, ms / 1000,
                                static_cast<uint32_t>((ms % 1000) * 1'000'000));
}

TEST(SessionLogCompact, DocumentsArraysAndBase64) {
  std::string doc200 = "{" + std::string(199, 'a');
  std::string doc201 = "{" + std::string(200, 'a');
  EXPECT_EQ(session_log::compact_value(doc200, 4096, 100, 0), doc200);
  EXPECT_EQ(session_log::compact_value(doc201, 4096, 100, 0), "(a document of 201 characters)");

  json arr = json::array();
  for (int i = 0; i < 101; ++i) arr.push_back(i);
  json cut = session_log::compact_value(arr, 4096, 100, 0);
  ASSERT_EQ(cut.size(), 101u);
  EXPECT_EQ(cut.back(), "… 101 items in all");
  EXPECT_EQ(session_log::compact_value(arr, 512, std::nullopt, 0).size(), 101u);

  std::string b64 = "data:image/png;base64," + std::string(300, 'A');
  EXPECT_EQ(session_log::compact_value(b64, 4096, 100, 0),
            "(file contents of " + std::to_string(b64.size()) + " characters, base64)");
  EXPECT_EQ(session_log::compact_value(std::string(10, 'x'), 4, 100, 0), "xxxx…");

  // Deeper than 7 levels becomes "…"; numbers survive at any depth.
  json deep = 1;
  for (int i = 0; i < 9; ++i) deep = json::array({deep});
  std::string text = json_util::compact(session_log::compact_value(deep, 4096, 100, 0));
  EXPECT_NE(text.find("\"…\""), std::string::npos);
}

TEST(SessionLogSanitize, SecretsAndEmbeddedJson) {
  // Half a JSON object: the rest of the text is dropped.
  EXPECT_EQ(session_log::sanitize_value("before {\"a\": [1, 2", 0), "before …");
  // A complete embedded object has its secret members emptied.
  json v = session_log::sanitize_value(R"(cfg {"password": "hunter2", "x": 1} end)", 0);
  EXPECT_EQ(v, R"(cfg {"password":"","x":1} end)");
  // A brace that starts no JSON stays.
  EXPECT_EQ(session_log::sanitize_value("a {b} c", 0), "a {b} c");

  EXPECT_EQ(session_log::redact_create_secret(
                "CREATE OR REPLACE TEMPORARY SECRET s3k (TYPE s3, KEY_ID 'a)b', SECRET 'x'); "
                "SELECT 1"),
            "CREATE OR REPLACE TEMPORARY SECRET s3k (…); SELECT 1");
  const std::string table = "CREATE TABLE t (a INT, b TEXT)";
  EXPECT_EQ(session_log::redact_create_secret(table), table);
  EXPECT_EQ(session_log::redact_create_secret("create secret x (a"), "create secret x (…");

  json params = {{"sql", "CREATE SECRET k (TYPE s3)"}, {"token", "abc"}, {"n", 3}};
  json clean = session_log::sanitize_params(params);
  EXPECT_EQ(clean["sql"], "CREATE SECRET k (…)");
  EXPECT_EQ(clean["token"], "");
  EXPECT_EQ(clean["n"], 3);
}

TEST(SessionLogSanitize, OversizedObjectKeepsShortForms) {
  json params = json::object();
  for (int i = 0; i < 60; ++i) params["k" + std::to_string(100 + i)] = std::string(500, '.');
  json clean = session_log::sanitize_params(params);
  EXPECT_LE(json_util::compact(clean).size(), 4096u);
  EXPECT_EQ(clean["k100"], "…");
  EXPECT_EQ(clean["…"], "60 keys in all");
}

TEST(SessionLogEntry, ErrorCut) {
  auto e500 = SessionLog::make_entry("x", json(), std::string(500, 'e'), 0, 0, 0);
  EXPECT_EQ(e500.error, std::string(500, 'e'));
  auto e501 = SessionLog::make_entry("x", json(), std::string(501, 'e'), 0, 0, 0);
  EXPECT_EQ(e501.error, std::string(500, 'e') + "…");
  EXPECT_FALSE(e501.ok);
  auto t = SessionLog::make_entry("x", json(), std::nullopt, 5, 2, 345'000'000);
  EXPECT_EQ(t.millis, 2345u);
  EXPECT_TRUE(t.ok);
}

TEST(SessionLogPush, MergeAndLimits) {
  SessionLog log;
  log.push(entry("layer.style", true, 100, 5));
  auto second = entry("layer.style", true, 200, 7);
  second.params = R"({"n":2})";
  log.push(second);
  ASSERT_EQ(log.entries.size(), 1u);
  EXPECT_EQ(log.entries[0].at, 100u);
  EXPECT_EQ(log.entries[0].millis, 12u);
  EXPECT_EQ(log.entries[0].params, R"({"n":2})");
  EXPECT_EQ(log.changes, 2u);

  log.push_entry(entry("layer.style", false));
  log.push(entry("layer.style", true));  // a failed newest entry is never merged into
  EXPECT_EQ(log.entries.size(), 3u);

  SessionLog full;
  for (size_t i = 0; i <= SessionLog::kMaxEntries; ++i) full.push_entry(entry("a.b"));
  EXPECT_EQ(full.entries.size(), SessionLog::kMaxEntries);
  EXPECT_EQ(full.dropped_note(), "1 oldest entries were dropped past the log's limit of 10000");

  SessionLog plugins;
  plugins.push_entry(entry("user.first"));
  for (size_t i = 0; i < SessionLog::kMaxPluginEntries; ++i) plugins.push_entry(entry("plugin:p/c"));
  plugins.push_entry(entry("plugin:p/c"));
  EXPECT_EQ(plugins.entries.front().command, "user.first");
  EXPECT_EQ(plugins.plugin_count, SessionLog::kMaxPluginEntries);
  EXPECT_EQ(plugins.dropped_note(),
            "1 older plugin command entries were dropped past the 1000 kept for plugins");

  SessionLog off;
  off.off = true;
  off.push_entry(entry("layer.addData"));
  off.push_entry(entry("project.clearLog"));
  ASSERT_EQ(off.entries.size(), 1u);
  EXPECT_EQ(off.entries[0].command, "project.clearLog");
}

TEST(SessionLogShouldLog, Rules) {
  auto run = [](tolvane::engine::Session&, const json&) -> CommandResult { return json(); };
  std::vector<CommandSpec> reg = {
      {"layer.style", "Style", "", "", "{}", nullptr, run, true},
      {"info.project", "Info", "", "", "{}", nullptr, run, false},
  };
  EXPECT_TRUE(session_log::should_log(reg, "layer.style", json()));
  EXPECT_FALSE(session_log::should_log(reg, "info.project", json()));
  EXPECT_TRUE(session_log::should_log(reg, "info.project", json{{"x", {{"Folder", 1}}}}));
  EXPECT_FALSE(session_log::should_log(reg, "nope.nope", json{{"path", "a"}}));
  EXPECT_TRUE(session_log::should_log(reg, "edit.undo", json()));
  EXPECT_TRUE(session_log::should_log(reg, "plugin:p/c", json{{"url", "x"}}));
  EXPECT_FALSE(session_log::should_log(reg, "plugin:p/c", json()));
}

TEST(SessionLogExport, CsvAndJsonLines) {
  SessionLog log;
  auto a = SessionLog::make_entry("layer.addData", json{{"path", "=cmd"}}, std::nullopt,
                                  1714566605000, 0, 12'000'000);
  auto b = SessionLog::make_entry("x.y", json(), std::string("said \"no\""), 0, 0, 0);
  log.push_entry(a);
  log.push_entry(b);
  std::ostringstream csv;
  ASSERT_TRUE(log.write_export(csv, LogFormat::Csv));
  EXPECT_EQ(csv.str(),
            "time_utc,at,command,ok,millis,error,params\n"
            "2024-05-01 12:30:05,1714566605000,\"layer.addData\",true,12,\"\","
            "\"{\"\"path\"\":\"\"=cmd\"\"}\"\n"
            "1970-01-01 00:00:00,0,\"x.y\",false,0,\"said \"\"no\"\"\",\"null\"\n");
  std::ostringstream jl;
  ASSERT_TRUE(log.write_export(jl, LogFormat::JsonLines));
  EXPECT_EQ(jl.str(),
            "{\"at\":1714566605000,\"command\":\"layer.addData\",\"params\":{\"path\":\"=cmd\"},"
            "\"ok\":true,\"millis\":12}\n"
            "{\"at\":0,\"command\":\"x.y\",\"params\":null,\"ok\":false,\"error\":\"said "
            "\\\"no\\\"\",\"millis\":0}\n");
  EXPECT_EQ(session_log::csv_field("=1+1"), "\"'=1+1\"");
  EXPECT_EQ(session_log::csv_field(""), "\"\"");
}

}  // namespace
