#include <gtest/gtest.h>

#include <sstream>

#include "engine/cli/front_end.hpp"
#include "test_registry.hpp"

using namespace testreg;
namespace cli = tolvane::engine::cli;

namespace {

CommandResult three_notices(Session& s, const json&) {
  s.notify("careful", 1);
  s.notify("did it", 2);
  s.notify("part failed", 0);
  return json{{"b", 1}, {"a", 96.0}};
}

CommandResult many_notices(Session& s, const json&) {
  for (int i = 0; i < 250; ++i) s.notify("n" + std::to_string(i), 2);
  return json();
}

Session front_session() {
  auto reg = registry();
  reg.push_back({"t.three", "Three", "", "", "{}", nullptr, &three_notices, false});
  reg.push_back({"t.many", "Many", "", "", "{}", nullptr, &many_notices, false});
  return Session(Project::create("Untitled"), reg);
}

TEST(FrontEnd, NoticesAndErrorsOnStandardError) {
  auto s = front_session();
  std::ostringstream out, err;
  cli::Streams io{out, err, false};
  auto r = cli::run_command(s, io, "t.three", json());
  ASSERT_TRUE(r);
  EXPECT_EQ(err.str(),
            "tolvane-cli: careful\ntolvane-cli: did it\ntolvane-cli: error: part failed\n");

  err.str("");
  auto failed = cli::run_command(s, io, "t.notices", json{{"n", 1}, {"text", "x"}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "t.notices: x");
  EXPECT_EQ(err.str(), "");  // the error is printed once, by the caller

  err.str("");
  ASSERT_TRUE(cli::run_command(s, io, "t.many", json()));
  const std::string printed = err.str();
  size_t lines = std::count(printed.begin(), printed.end(), '\n');
  EXPECT_EQ(lines, 200u);
}

// A command's error reaches its caller as written, so the program's advice
// survives; what could be a secret the command was given never reaches the
// screen, the notice list or the log.
TEST(FrontEnd, ErrorsKeepTheirAdviceAndLoseSecrets) {
  struct Case {
    std::string error;   // what the command returned
    std::string shown;   // what the command line prints after "t.notices: "
    std::string notice;  // the sanitised copy the session keeps
    std::string secret;  // never shown, noticed or logged ("" for none)
  };
  const std::string advice_url = "ftp.example: give an http://, https:// or s3:// address (Add Data opens files)";
  const std::string advice_crs = "'bogus': give a coordinate system as EPSG:<code>, WKT, or +proj string";
  const std::string advice_s3 =
      "credentials from an AWS profile or the environment are used only with AWS or the profile's own "
      "endpoint_url, not https://minio.example:9000; give accessKeyId and secretAccessKey for it";
  const std::string payload = R"(the server said {"error": "no such tile"} at https://h.example/t/1.pbf?f=pbf)";
  const Case cases[] = {
      {advice_url, advice_url, advice_url, ""},
      {advice_crs, advice_crs, advice_crs, ""},
      {advice_s3, advice_s3, advice_s3, ""},
      {payload, payload, "the server said [structured content omitted]", ""},
      {"https://bob:hunter2@example.com/a.zip: connection refused",
       "https://example.com/a.zip: connection refused", "https://example.com/a.zip: connection refused",
       "hunter2"},
      {"fetch https://h.example/t.pbf?x=1&token=abc123 failed", "fetch https://h.example/t.pbf[query and the rest omitted]",
       "fetch https://h.example/t.pbf[query and the rest omitted]", "abc123"},
      {"login failed, password: hunter2", "login failed, [REDACTED]", "login failed, [REDACTED]", "hunter2"},
      {"sent Bearer eyJhbGciOi.abc then failed", "sent [REDACTED] then failed", "sent [REDACTED] then failed",
       "eyJhbGciOi"},
      {"go bob:hunter2@db.example.com now", "go [address omitted]", "go [address omitted]", "hunter2"},
  };
  for (const auto& c : cases) {
    auto s = front_session();
    auto direct = s.run("t.notices", json{{"n", 0}, {"text", c.error}});
    ASSERT_FALSE(direct);
    EXPECT_EQ(direct.error(), c.error);
    ASSERT_FALSE(s.notices.empty());
    EXPECT_EQ(s.notices.back().text, c.notice) << c.error;

    std::ostringstream out, err;
    cli::Streams io{out, err, false};
    auto printed = cli::run_command(s, io, "t.notices", json{{"n", 0}, {"text", c.error}});
    ASSERT_FALSE(printed);
    EXPECT_EQ(printed.error(), "t.notices: " + c.shown) << c.error;
    EXPECT_EQ(err.str(), "") << c.error;  // the command's own error notice is not repeated
    if (c.secret.empty()) continue;
    EXPECT_EQ(printed.error().find(c.secret), std::string::npos) << c.error;
    for (const auto& n : s.notices) EXPECT_EQ(n.text.find(c.secret), std::string::npos) << c.error;
    for (const auto& e : s.session_log.entries) {
      EXPECT_EQ(e.params.find(c.secret), std::string::npos) << c.error;
      EXPECT_EQ(e.error.value_or("").find(c.secret), std::string::npos) << c.error;
    }
  }
}

TEST(FrontEnd, PrintJson) {
  std::ostringstream out;
  cli::print_json(out, json{{"b", json::array()}, {"a", 96.0}, {"c", json::object()}, {"d", {1}}});
  EXPECT_EQ(out.str(), "{\n  \"a\": 96.0,\n  \"b\": [],\n  \"c\": {},\n  \"d\": [\n    1\n  ]\n}\n");
}

TEST(FrontEnd, ProgressLines) {
  std::ostringstream out, err;
  cli::Streams file{out, err, false};
  for (double f : {0.05, 0.07, 0.15, 0.15, 1.0}) cli::show_progress(file, "cube.trend", f);
  EXPECT_EQ(err.str(), "cube.trend: 5%\ncube.trend: 15%\ncube.trend: 100%\n");

  std::ostringstream cerr_;
  cli::Streams console{out, cerr_, true};
  for (double f : {0.05, 0.07, 0.15, 0.15, 1.0}) cli::show_progress(console, "x", f);
  std::string text = cerr_.str();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
  EXPECT_TRUE(text.ends_with("\rx: 100%\n"));

  // A command that ends with its console line open gets the line closed.
  std::ostringstream open_err;
  cli::Streams open{out, open_err, true};
  cli::show_progress(open, "y", 0.5);
  cli::end_progress(open);
  EXPECT_EQ(open_err.str(), "\ry: 50%\n");
}

TEST(FrontEnd, Options) {
  const cli::Args args = {"render", "--width", "abc", "--height", "inf", "--dpi", "0", "--data"};
  EXPECT_EQ(cli::number_option(args, "--width"), std::nullopt);
  EXPECT_EQ(cli::number_option(args, "--height"), std::nullopt);
  EXPECT_EQ(cli::number_option(args, "--dpi"), 0.0);
  EXPECT_EQ(cli::option_value(args, "--data"), std::nullopt);
  EXPECT_EQ(cli::option_value({"a", "--x", "--y", "--x", "2"}, "--x"), "--y");
}

}  // namespace
