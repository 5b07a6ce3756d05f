// Runs the real tolvane-cli and checks its standard output, standard error and
// exit code.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "run_cli.hpp"

namespace {

using tolvane::engine::testing::Outcome;

Outcome cli(const std::vector<std::string>& args) {
  auto dir = std::filesystem::temp_directory_path() /
             ("tolvane-cli-test-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  Outcome r = tolvane::engine::testing::run_cli(args, dir);
  std::filesystem::remove_all(dir);
  return r;
}

TEST(CliEndToEnd, NoArgumentsPrintsUsage) {
  // Scripts compare the usage text byte for byte: these are its fifteen lines.
  const char* const lines[] = {
      "usage:",
      "  tolvane-cli commands | tools",
      "  tolvane-cli plugins [install <file|folder> | uninstall <id> | enable <id> | disable <id> | browse | "
      "get <id> | prepare <id>] [--registry URL]",
      "  tolvane-cli skills [add <SKILL.md|folder|.zip> | remove <name> | enable <name> | disable <name>]",
      "  tolvane-cli info <data>",
      "  tolvane-cli logo <out.png|out.ico|out.bmp> [--size N] [--canvas WxH --at X,Y (.bmp only)]",
      "  tolvane-cli render <data|project> <out.png> [--basemap NAME] [--tiles URL] [--width N] [--height N] "
      "[--dpi N] [--worldview auto|default|china]",
      "  tolvane-cli run [--sample] [--project P] [--data F]\u2026 --cmd 'id={json}'\u2026 [--save P] "
      "[--worldview auto|default|china]",
      "  tolvane-cli ask [--sample] [--project P] [--data F]\u2026 \"request\" [--provider P] [--model M] "
      "[--base-url URL] [--yes] [--save P]",
      "  tolvane-cli ask --models [--provider P]",
      "  tolvane-cli ask --login [--another-account] [--account CLIENT_ID] | --logout",
      "  tolvane-cli ask --accounts | --account CLIENT_ID | --remove-account CLIENT_ID",
      "  common options: --use-saved-secrets (use the connections, passwords, keys, ChatGPT sign-in and "
      "Earthdata Login token the Tarnwick app saved; reads the system keychain)",
      "  tolvane-cli mcp [--sample] [--project P] [--data F]\u2026 [--yes] [--attach [PORT] [--token-file FILE] "
      "[--timeout SECONDS (5-600)]]",
      "  tolvane-cli mcp-register [--client claude] [--name NAME] [--port PORT]",
  };
  std::string usage;
  for (const char* line : lines) usage += std::string(line) + "\n";
  Outcome r = cli({});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, usage);
}

TEST(CliEndToEnd, UsageErrorsAndExitCodes) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"frobnicate"}, 1, "tolvane-cli: unknown subcommand 'frobnicate'\n"},
      {{"--no-plugins"}, 1, "tolvane-cli: unknown subcommand '--no-plugins'\n"},
      {{"run", "--worldview", "AUTO"}, 2,
       "tolvane-cli: --worldview AUTO: expected auto, default or china\n"},
      {{"run", "--plugin", "p.tolvplugin", "--worldview", "bad"}, 1,
       "tolvane-cli: p.tolvplugin: plugins are not available in this build\n"},
      {{"info"}, 1, "tolvane-cli: info needs a file\n"},
      {{"render", "in.geojson"}, 1, "tolvane-cli: render needs <input> <out.png>\n"},
      {{"mcp"}, 1, "tolvane-cli: mcp is not available in this build\n"},
      {{"run", "--worldview", " China "}, 0, ""},
      {{"run", "--worldview"}, 0, ""},
  };
  for (const auto& c : cases) {
    Outcome r = cli(c.args);
    EXPECT_EQ(r.code, c.code) << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
    EXPECT_EQ(r.out, "");
  }
}

TEST(CliEndToEnd, CommandsListsTheRegistry) {
  Outcome r = cli({"commands"});
  ASSERT_EQ(r.code, 0) << r.err;
  auto list = nlohmann::json::parse(r.out);
  ASSERT_TRUE(list.is_array());
  bool found = false;
  for (const auto& c : list)
    if (c["id"] == "edit.undo") {
      found = true;
      EXPECT_EQ(c["label"], "Undo");
      EXPECT_EQ(c["shortcut"], "Mod+Z");
      EXPECT_EQ(c["params"], "{}");
    }
  EXPECT_TRUE(found);
  // Keys come out sorted and indented by two spaces.
  EXPECT_TRUE(r.out.starts_with("[\n  {\n    \"id\": "));
}

TEST(CliEndToEnd, RunCommandsInOrder) {
  // The first failure ends the run: later commands are not run.
  Outcome r = cli({"run", "--cmd", "info.commands={\"x\": 1}", "--cmd", "edit.undo", "--cmd",
               "info.commands"});
  EXPECT_EQ(r.code, 1);
  // One listing printed: one line holding only its opening bracket (parameter
  // descriptions inside it may hold brackets of their own).
  size_t listings = r.out.starts_with("[\n") ? 1 : 0;
  for (size_t at = r.out.find("\n[\n"); at != std::string::npos; at = r.out.find("\n[\n", at + 1)) ++listings;
  EXPECT_EQ(listings, 1u);
  EXPECT_EQ(r.err,
            "tolvane-cli: info.commands ignores 'x' (it reads no parameters)\n"
            "tolvane-cli: edit.undo: Undo: nothing to undo\n");

  struct Case {
    std::string cmd;
    std::string err_prefix;
  };
  const std::vector<Case> cases = {
      {"a.b={", "tolvane-cli: a.b: bad JSON: "},
      {"x.y=[1]=2", "tolvane-cli: x.y: bad JSON: "},
      {"=5", "tolvane-cli: : unknown command ''\n"},
      {"--cmd", "tolvane-cli: --cmd: unknown command '--cmd'\n"},
      {"nope.nope", "tolvane-cli: nope.nope: unknown command 'nope.nope'\n"},
  };
  for (const auto& c : cases) {
    Outcome bad = cli({"run", "--cmd", c.cmd});
    EXPECT_EQ(bad.code, 1) << c.cmd;
    EXPECT_TRUE(bad.err.starts_with(c.err_prefix)) << bad.err;
    EXPECT_EQ(std::count(bad.err.begin(), bad.err.end(), '\n'), 1) << bad.err;
  }

  Outcome deep = cli({"run", "--cmd", "a.b=" + std::string(100000, '[')});
  EXPECT_EQ(deep.code, 1);
  EXPECT_EQ(deep.err, "tolvane-cli: a.b: bad JSON: nesting deeper than 512 levels\n");
}

TEST(CliEndToEnd, SaveToAFolderThatIsNotThereFails) {
  Outcome r = cli({"run", "--save", "/nonexistent-folder-19/out.tolv"});
  EXPECT_EQ(r.code, 1);
  const std::string start = "tolvane-cli: project.saveAs: could not save /nonexistent-folder-19/out.tolv: ";
  EXPECT_EQ(r.err.substr(0, start.size()), start);
}

}  // namespace
