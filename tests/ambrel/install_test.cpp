// Installing the runner from a release served on loopback: the asset and
// checksum lookup, the digest check, archives that would write outside their
// folder, where the runner may sit in the archive, updating over an installed
// runner, and uninstalling.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ambrel/fake_runner.hpp"
#include "ambrel/install.hpp"
#include "tiles/http_server.hpp"

namespace {

using namespace tolvane::ambrel;
using nlohmann::json;
namespace fs = std::filesystem;
using tolvane::tiles::test::HttpRequest;
using tolvane::tiles::test::HttpResponse;
using tolvane::tiles::test::HttpServer;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A gzip-compressed tar made by Python's tarfile, which writes any entry name.
// Each distinct list of entries is made once per process: starting Python is
// the slow part of these tests.
std::string tarball(const fs::path& where, const std::vector<std::pair<std::string, std::string>>& entries) {
  json list = json::array();
  for (const auto& [name, text] : entries) list.push_back({name, text});
  static std::map<std::string, std::string> made;
  if (auto it = made.find(list.dump()); it != made.end()) return it->second;
  fs::path spec = where.string() + ".json";
  std::ofstream(spec) << list.dump();
  std::string cmd = fmt::format(
      "python3 -c \"import io,json,sys,tarfile\n"
      "t = tarfile.open(sys.argv[1], 'w:gz')\n"
      "for name, text in json.load(open(sys.argv[2])):\n"
      "    data = text.encode()\n"
      "    i = tarfile.TarInfo(name); i.size = len(data); i.mode = 0o755\n"
      "    t.addfile(i, io.BytesIO(data))\n"
      "t.close()\" '{}' '{}'",
      where.string(), spec.string());
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  return made[list.dump()] = read_all(where);
}

struct Release : ::testing::Test {
  fake::Scratch dir{"tolvane-ambrel-install-"};
  std::string asset;
  std::string release_json, archive, checksum;
  std::unique_ptr<HttpServer> server;
  fs::path folder;
  void SetUp() override {
    folder = dir.path / "appdata" / "ambrel";
    ::setenv("TOLVANE_APP_DATA_DIR", (dir.path / "appdata").c_str(), 1);
    server = std::make_unique<HttpServer>([this](const HttpRequest& r) {
      HttpResponse res;
      if (r.path == "/release") res.body = release_json;
      else if (r.path == "/archive") res.body = archive;
      else if (r.path == "/sum") res.body = checksum;
      else res.status = 404;
      return res;
    });
    ::setenv("TOLVANE_AMBREL_RELEASE_URL", server->url("/release").c_str(), 1);
    publish("1.2.0", {{"ambrel-1.2.0/bin/ambrel", fake::fake_runner_script()}});
  }
  void TearDown() override {
    ::unsetenv("TOLVANE_APP_DATA_DIR");
    ::unsetenv("TOLVANE_AMBREL_RELEASE_URL");
  }
  void publish(const std::string& tag, const std::vector<std::pair<std::string, std::string>>& entries) {
    asset = fmt::format("ambrel-{}-{}.tar.gz", tag, target_name());
    release_json = json{{"tag_name", tag},
                        {"assets", {{{"name", asset}, {"browser_download_url", server->url("/archive")}},
                                    {{"name", asset + ".sha256"}, {"browser_download_url", server->url("/sum")}}}}}
                       .dump();
    archive = tarball(dir.path / "release.tar.gz", entries);
    checksum = fmt::format("{}  {}\n", sha256_hex(archive), asset);
  }
};

TEST_F(Release, InstallsUpdatesAndUninstalls) {
  std::vector<uint64_t> seen;
  auto installed = install_runner([&](uint64_t got, std::optional<uint64_t>) { seen.push_back(got); });
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(*installed, (folder / "ambrel").string());
  EXPECT_EQ(probe_runner(*installed), "ambrel-cli 1.4.0");
  EXPECT_EQ(seen, (std::vector<uint64_t>{archive.size()}));
  EXPECT_TRUE(is_installed_runner(fmt::format("{}//ambrel/./ambrel", (dir.path / "appdata").string())));
  EXPECT_FALSE(is_installed_runner((folder / "ambrel.old").string()));

  // An update replaces the runner and leaves no copy behind.
  publish("1.3.0", {{"ambrel", fake::fake_runner_script("ambrel-cli 1.3.0")}, {"docs/README", "read me"}});
  ASSERT_TRUE(install_runner(nullptr));
  EXPECT_EQ(probe_runner(folder / "ambrel"), "ambrel-cli 1.3.0");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, (std::vector<std::string>{"ambrel"}));

  // Other files keep the folder; the runner and its old copy go.
  std::ofstream(folder / "ambrel.old") << "old";
  std::ofstream(folder / "notes.txt") << "mine";
  ASSERT_TRUE(uninstall_runner());
  EXPECT_FALSE(fs::exists(folder / "ambrel"));
  EXPECT_FALSE(fs::exists(folder / "ambrel.old"));
  EXPECT_TRUE(fs::exists(folder / "notes.txt"));
  EXPECT_EQ(uninstall_runner().error(), "the Ambrel runner isn't installed");
  fs::create_directory(folder / "ambrel");
  EXPECT_EQ(uninstall_runner().error(), "the Ambrel runner isn't installed");
}

TEST_F(Release, RefusalsLeaveNothingInstalled) {
  const std::string deep = "a/b/c/d/ambrel";
  const std::string absolute = fmt::format("/tmp/absolute-{}", ::getpid());
  const std::string outside = ": the archive names a file outside its own folder";
  struct Case {
    std::function<void()> change;
    std::string error;
  } cases[] = {
      {[&] { checksum = fmt::format("{}  x", std::string(63, 'a')); }, fmt::format("{}: unreadable checksum", asset)},
      {[&] { checksum = fmt::format("{}g", std::string(63, 'a')); }, fmt::format("{}: unreadable checksum", asset)},
      {[&] { checksum = sha256_hex("something else"); },
       fmt::format("{}: the download doesn't match its published checksum", asset)},
      {[&] { release_json = R"({"assets": []})"; },
       fmt::format("release latest has no runner for {}", target_name())},
      {[&] { release_json = json{{"tag_name", "1.2.0"}, {"assets", {{{"name", asset}, {"browser_download_url", 7}},
                                                                  {{"name", asset}, {"browser_download_url", "x"}}}}}.dump(); },
       fmt::format("release 1.2.0 has no runner for {}", target_name())},
      {[&] { release_json = json{{"tag_name", "1.2.0"}, {"assets", {{{"name", asset}, {"browser_download_url", "x"}}}}}.dump(); },
       fmt::format("release 1.2.0 has no checksum for {}", asset)},
      {[&] { release_json = "<html>"; }, ""},
      {[&] { publish("1.2.0", {{deep, fake::fake_runner_script()}}); }, fmt::format("{} has no ambrel", asset)},
      {[&] { publish("1.2.0", {{"Ambrel", fake::fake_runner_script()}}); }, fmt::format("{} has no ambrel", asset)},
      {[&] { publish("1.2.0", {{"../escaped", "x"}, {"ambrel", fake::fake_runner_script()}}); },
       fmt::format("../escaped{}", outside)},
      {[&] { publish("1.2.0", {{absolute, "x"}}); }, fmt::format("{}{}", absolute, outside)},
      {[&] { archive = "not an archive"; checksum = sha256_hex(archive); }, ""},
  };
  for (auto& c : cases) {
    publish("1.2.0", {{"ambrel", fake::fake_runner_script()}});
    c.change();
    auto r = install_runner(nullptr);
    ASSERT_FALSE(r) << c.error;
    if (!c.error.empty()) {
      EXPECT_EQ(r.error(), c.error);
    }
    EXPECT_FALSE(fs::exists(folder / "ambrel")) << r.error();
    if (fs::exists(folder)) {
      EXPECT_TRUE(fs::is_empty(folder)) << r.error();
    }
  }
  EXPECT_FALSE(fs::exists(dir.path / "escaped"));
  EXPECT_FALSE(fs::exists(absolute));
}

TEST(AmbrelInstall, RunnerSearchInTheUnpackedArchive) {
  fake::Scratch dir("tolvane-ambrel-unpacked-");
  auto make = [&](const std::string& rel) { return dir.file(rel, "x"); };
  make("ambrel-1.2.0/bin/ambrel");
  EXPECT_EQ(find_unpacked_runner(dir.path, "ambrel"), dir.path / "ambrel-1.2.0/bin/ambrel");
  make("ambrel");
  EXPECT_EQ(find_unpacked_runner(dir.path, "ambrel"), dir.path / "ambrel");
  fake::Scratch deep("tolvane-ambrel-deep-");
  deep.file("a/b/c/d/ambrel", "x");
  EXPECT_EQ(find_unpacked_runner(deep.path, "ambrel"), std::nullopt);
  deep.file("a/b/c/ambrel", "x");
  EXPECT_EQ(find_unpacked_runner(deep.path, "ambrel"), deep.path / "a/b/c/ambrel");
}

TEST(AmbrelInstall, AFailedMoveKeepsThePreviousRunner) {
  fake::Scratch dir("tolvane-ambrel-move-");
  dir.file("install/ambrel", "old runner");
  auto r = put_runner_in_place(dir.path / "install", "ambrel", dir.path / "staging" / "missing");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with((dir.path / "install" / "ambrel").string() + ": ")) << r.error();
  EXPECT_EQ(read_all(dir.path / "install" / "ambrel"), "old runner");
  EXPECT_FALSE(fs::exists(dir.path / "install" / "ambrel.old"));
}

}  // namespace
