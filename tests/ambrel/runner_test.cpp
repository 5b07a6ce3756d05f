// Finding and starting the runner: the "version" check, the search order,
// the kept answer, the "manifests" query and a tool run's failure text, and
// the child process rules (time limit over the whole process group, both
// pipes read together, standard error kept within its bound).
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "ambrel/fake_runner.hpp"
#include "ambrel/process.hpp"
#include "ambrel/runner.hpp"

namespace {

using namespace tolvane::ambrel;
using fake::Scratch;
using fake::write_program;

std::string sh(const std::string& body) { return "#!/bin/sh\n" + body + "\n"; }

struct RunnerEnv : ::testing::Test {
  Scratch dir{"tolvane-ambrel-runner-"};
  void SetUp() override {
    ::setenv("TOLVANE_APP_DATA_DIR", (dir.path / "appdata").c_str(), 1);
    fake::reset_runner();
  }
  void TearDown() override {
    fake::reset_runner();
    ::unsetenv("TOLVANE_APP_DATA_DIR");
  }
};

TEST_F(RunnerEnv, VersionCheckTrimsAndInsistsOnTheExactBeginning) {
  struct Case {
    std::string body;
    std::optional<std::string> version;
  } cases[] = {
      {"printf '  ambrel-cli 1.4.0\\r\\n'", "ambrel-cli 1.4.0"},
      {"printf 'Ambrel-cli 1.4.0\\n'", std::nullopt},
      {"printf 'ambrel-cli 1.4.0\\n'; exit 1", std::nullopt},
      {"printf 'ambrel-cli \\377 ok'", "ambrel-cli \xEF\xBF\xBD ok"},
  };
  int n = 0;
  for (const auto& c : cases) {
    auto path = write_program(dir.path / std::to_string(n++) / "ambrel", sh(c.body));
    EXPECT_EQ(probe_runner(path), c.version) << c.body;
  }
  EXPECT_EQ(probe_runner(dir.path), std::nullopt);  // a folder
  EXPECT_EQ(probe_runner(dir.file("notes.txt", "ambrel-cli 9")), std::nullopt);
  EXPECT_EQ(probe_runner(dir.path / "missing"), std::nullopt);
}

TEST_F(RunnerEnv, SearchOrderAndTheKeptAnswer) {
  auto named = write_program(dir.path / "named" / "ambrel", sh("echo ambrel-cli named"));
  auto installed = write_program(dir.path / "appdata" / "ambrel" / "ambrel", sh("echo ambrel-cli installed"));
  ::setenv(kRunnerVariable, named.c_str(), 1);
  ASSERT_TRUE(check_runner(std::nullopt));
  EXPECT_EQ(find_runner(), (AmbrelRunner{named, "ambrel-cli named"}));
  ::unsetenv(kRunnerVariable);
  // The answer is kept until the runner is checked again.
  EXPECT_EQ(find_runner()->path, named);
  ASSERT_TRUE(check_runner(std::nullopt));
  EXPECT_EQ(find_runner(), (AmbrelRunner{installed, "ambrel-cli installed"}));
  std::filesystem::remove(installed);
  EXPECT_EQ(find_runner()->path, installed);
  auto again = check_runner(std::nullopt);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, std::nullopt);
}

TEST_F(RunnerEnv, ALocatedFileThatIsNoRunnerChangesNothing) {
  auto good = write_program(dir.path / "bin" / "ambrel", sh("echo ambrel-cli 2.0"));
  ASSERT_TRUE(check_runner(good));
  auto text = dir.file("readme.txt", "hello");
  auto bad = check_runner(text);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), text + " is not a Ambrel runner");
  EXPECT_EQ(find_runner()->path, good);
}

TEST(RunnerPath, OnlyAbsoluteEntriesAreSearched) {
  auto got = path_candidates("bin:/usr/local/bin::./tools:/opt/ambrel");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], "/usr/local/bin/ambrel");
  EXPECT_EQ(got[1], "/opt/ambrel/ambrel");
}

TEST_F(RunnerEnv, ManifestAnswers) {
  struct Case {
    std::string printed;
    std::optional<size_t> count;  // none: refused as unexpected
  } cases[] = {
      {"[]", 0}, {"[{\"id\": \"a\"}, 3]\n \n", 2}, {"{}", std::nullopt}, {"[] stray", std::nullopt},
      {"not json", std::nullopt}};
  int n = 0;
  for (const auto& c : cases) {
    std::string body = "if [ \"$1\" = version ]; then echo ambrel-cli 1; exit 0; fi\ncat <<'EOF'\n" + c.printed + "\nEOF";
    auto path = write_program(dir.path / ("m" + std::to_string(n++)) / "ambrel", sh(body));
    ASSERT_TRUE(check_runner(path));
    auto got = read_manifests();
    if (c.count) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(got->size(), *c.count);
    } else {
      ASSERT_FALSE(got) << c.printed;
      EXPECT_EQ(got.error(), path + ": unexpected manifests output");
    }
  }
  auto failing = write_program(dir.path / "f" / "ambrel",
                               sh("if [ \"$1\" = version ]; then echo ambrel-cli 1; exit 0; fi\n"
                                  "echo '  license expired ' >&2; exit 4"));
  ASSERT_TRUE(check_runner(failing));
  EXPECT_EQ(read_manifests().error(), failing + ": license expired");
  // A kept runner that can no longer be started gives no answer.
  std::filesystem::remove(failing);
  EXPECT_EQ(read_manifests().error(), failing + ": no answer to `manifests`");
  ASSERT_TRUE(check_runner(std::nullopt));
  EXPECT_EQ(read_manifests().error(), "the Ambrel runner isn't installed");
}

TEST_F(RunnerEnv, AFailedToolRunKeepsTwentyLinesOfItsErrors) {
  auto path = write_program(dir.path / "bin" / "ambrel", fake::fake_runner_script());
  ASSERT_TRUE(check_runner(path));
  auto failed = invoke_runner("fail", {}, dir.path);
  ASSERT_FALSE(failed);
  std::string want;
  for (int i = 1; i <= 20; ++i) want += (i > 1 ? "\n" : "") + ("problem " + std::to_string(i));
  EXPECT_EQ(failed.error(), want);

  auto blank = write_program(dir.path / "blank" / "ambrel",
                             sh("if [ \"$1\" = version ]; then echo ambrel-cli 1; exit 0; fi\n"
                                "printf '  \\n\\t' >&2; exit 3"));
  ASSERT_TRUE(check_runner(blank));
  EXPECT_EQ(invoke_runner("any", {}, dir.path).error(), "the tool stopped unexpectedly");

  // The tool runs in the folder it is given, with its arguments as given.
  auto echo = write_program(dir.path / "echo" / "ambrel",
                            sh("if [ \"$1\" = version ]; then echo ambrel-cli 1; exit 0; fi\n"
                               "pwd; for a in \"$@\"; do echo \"$a\"; done; echo; echo end"));
  ASSERT_TRUE(check_runner(echo));
  std::filesystem::create_directories(dir.path / "work");
  auto lines = invoke_runner("tool; rm -rf /", {"--name=Zürich 'quoted' $HOME"}, dir.path / "work");
  ASSERT_TRUE(lines) << lines.error();
  EXPECT_EQ(*lines, (std::vector<std::string>{std::filesystem::canonical(dir.path / "work").string(),
                                              "tool; rm -rf /", "--name=Zürich 'quoted' $HOME", "", "end"}));
}

TEST_F(RunnerEnv, ATimeLimitKillsTheWholeProcessGroup) {
  using std::chrono::seconds;
  using std::chrono::steady_clock;
  auto pid_file = dir.path / "helper.pid";
  auto path = write_program(dir.path / "hang",
                            sh("sleep 300 & echo $! > '" + pid_file.string() + "'\necho started\nsleep 300"));
  // A busy machine may not get the script as far as its helper within the
  // limit; then a longer limit is tried.
  pid_t helper = 0;
  for (unsigned limit : {1u, 4u, 16u, 64u}) {
    auto start = steady_clock::now();
    auto answer = run_with_time_limit(ChildCommand{path, {}, std::nullopt}, limit);
    auto took = steady_clock::now() - start;
    EXPECT_FALSE(answer);
    EXPECT_GE(took, seconds(limit));
    // Not waiting for the helper, which holds the pipes for 300 seconds.
    EXPECT_LT(took, seconds(limit + 120));
    std::ifstream in(pid_file);
    if (in >> helper && helper > 0) break;
  }
  ASSERT_GT(helper, 0);
  // The helper the runner left behind is gone too (reaped by init in time).
  bool gone = false;
  for (auto deadline = steady_clock::now() + seconds(120); !gone && steady_clock::now() < deadline;) {
    std::ifstream stat("/proc/" + std::to_string(helper) + "/stat");
    std::string line;
    std::getline(stat, line);
    gone = !stat || line.find(") Z ") != std::string::npos;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(gone);
}

TEST_F(RunnerEnv, BothPipesAreReadTogetherAndErrorsAreBounded) {
  // 3 MiB on each stream, interleaved: a reader of one pipe only would stall.
  auto path = write_program(dir.path / "loud", "#!/usr/bin/env python3\nimport sys\n"
                                               "for i in range(3 * 1024):\n"
                                               "    sys.stderr.write('e' * 1023 + '\\n'); sys.stderr.flush()\n"
                                               "    sys.stdout.write('o' * 1023 + '\\n'); sys.stdout.flush()\n");
  auto answer = run_with_time_limit(ChildCommand{path, {}, std::nullopt}, 600);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->exit_code, 0u);
  EXPECT_EQ(answer->out.size(), size_t{3} << 20);
  EXPECT_EQ(answer->err.size(), kMaxStderr);
  EXPECT_FALSE(run_with_time_limit(ChildCommand{dir.path / "nothing-here", {}, std::nullopt}, 5));
  auto missing = run_to_end(ChildCommand{dir.path / "nothing-here", {}, std::nullopt});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
}

}  // namespace
