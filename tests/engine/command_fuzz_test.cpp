// Every registered command run with a small seeded sample of odd parameters
// over a small project: each run ends in a result or a clean error, never an
// escaped exception or a crash, leaves the input files as they were and writes
// nothing outside its scratch folder. The runs happen in a child process in a
// network namespace of its own, so no command can reach beyond this machine.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "data/utf8.hpp"
#include "engine/session.hpp"
#include "temp_dir.hpp"

namespace command_fuzz_test {

using namespace tolvane::engine;
using nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* kChildVariable = "TOLVANE_COMMAND_FUZZ_ROOT";
constexpr uint32_t kSeed = 20261218;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

const std::map<std::string, std::string> kInputs = {
    {"pts.geojson", R"({"type":"FeatureCollection","features":[
{"type":"Feature","properties":{"name":"a","v":1},"geometry":{"type":"Point","coordinates":[10,50]}},
{"type":"Feature","properties":{"name":"b","v":2},"geometry":{"type":"Point","coordinates":[11,51]}},
{"type":"Feature","properties":{"name":"c","v":3},"geometry":{"type":"Point","coordinates":[12,52]}}]})"},
    {"areas.geojson", R"({"type":"FeatureCollection","features":[
{"type":"Feature","properties":{"name":"west","v":10},"geometry":{"type":"Polygon","coordinates":[[[9,49],[11,49],[11,51],[9,51],[9,49]]]}},
{"type":"Feature","properties":{"name":"east","v":20},"geometry":{"type":"Polygon","coordinates":[[[11,49],[13,49],[13,51],[11,51],[11,49]]]}}]})"},
    {"dem.asc",
     "ncols 4\nnrows 4\nxllcorner 10\nyllcorner 50\ncellsize 0.5\nNODATA_value -9999\n"
     "1 2 3 4\n5 6 7 8\n9 10 11 12\n13 14 15 16\n"},
    {"pts.csv", "name,x,y\na,10,50\nb,11,51\n"},
};

// The description's text for one parameter: what follows `"name":` or
// `"name"?:` up to the next comma outside brackets and quotes.
std::string type_text(std::string_view params, const std::string& name) {
  for (const char* form : {"\":", "\"?:"}) {
    size_t at = params.find("\"" + name + form);
    if (at == std::string_view::npos) continue;
    size_t i = at + name.size() + std::char_traits<char>::length(form) + 1;
    size_t from = i;
    int depth = 0;
    bool quoted = false;
    for (; i < params.size(); ++i) {
      char c = params[i];
      if (quoted) {
        if (c == '\\') ++i;
        else if (c == '"') quoted = false;
      } else if (c == '"') {
        quoted = true;
      } else if (c == '[' || c == '{' || c == '(') {
        ++depth;
      } else if (c == ']' || c == '}' || c == ')') {
        if (depth-- == 0) break;
      } else if (c == ',' && depth == 0) {
        break;
      }
    }
    std::string t(params.substr(from, i - from));
    while (!t.empty() && t.front() == ' ') t.erase(t.begin());
    return t;
  }
  return "";
}

// A value of the kind the description names, when it names one.
std::optional<json> by_type(const std::string& t) {
  auto has = [&](const char* w) { return t.find(w) != std::string::npos; };
  if (t.starts_with("\"")) {
    size_t close = t.find('"', 1);
    std::string first = t.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    if (first.find(' ') == std::string::npos && !first.empty()) return json(first);
  }
  if (t.starts_with("bool") || has("bool")) return json(true);
  if (t.starts_with("[")) return json::array();
  if (t.starts_with("{")) return json::object();
  if (t.starts_with("number") || t.starts_with("integer") || has("degrees") || has("metres") || has("px"))
    return json(1);
  if (t.starts_with("string") || t.starts_with("text")) return json("Test");
  return std::nullopt;
}

// A value a person would plausibly give for a parameter of this name.
json plausible(const std::string& name, const std::string& id, std::string_view params) {
  std::string n;
  for (char c : name) n += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (n == "layer" || n == "target" || n == "input" || n == "mask" || n == "join")
    return id.starts_with("raster.") ? json("dem") : json("areas");
  if (n == "layers") return json::array({"areas", "pts"});
  if (n == "raster") return "dem";
  if (n == "path" || n == "folder" || n == "file") {
    if (id.starts_with("layer.add") || id.starts_with("info.file") || id == "project.open") return "pts.geojson";
    return "out.json";
  }
  if (n == "paths") return json::array({"pts.geojson"});
  if (n == "url" || n == "portal" || n == "endpoint") return "http://127.0.0.1:9/x.geojson";
  if (n == "field" || n == "fields") return n == "fields" ? json::array({"v"}) : json("v");
  if (n == "where" || n == "expression" || n == "query" || n == "filter") return "v > 1";
  if (n == "name" || n == "title" || n == "text" || n == "label") return "Test";
  if (n == "crs") return "EPSG:4326";
  if (n == "color" || n == "fill" || n == "outline") return "#ff0000";
  if (n == "extent" || n == "bbox" || n == "bounds") return json::array({9, 49, 13, 52});
  if (n == "lon" || n == "x") return 10.5;
  if (n == "lat" || n == "y") return 50.5;
  if (n == "index" || n == "id" || n == "step" || n == "row") return 0;
  if (n == "date" || n == "start" || n == "end") return "2020-01-01";
  if (n == "filename") return "pts.csv";
  if (n == "data") return "bmFtZSx4LHkKYSwxMCw1MAo=";  // name,x,y / a,10,50
  if (auto typed = by_type(type_text(params, name))) return *typed;
  return 1;
}

// Values that commands must refuse cleanly or read sensibly.
const std::vector<json>& hostile() {
  static const std::vector<json> values = {
      -1,
      1e308,
      json(18446744073709551615ull),
      json(std::numeric_limits<int64_t>::min()),
      "NaN",
      "-Infinity",
      std::string(20000, 'A'),
      std::string("\xC3\xBC\xF0\x9F\x98\x80\xE2\x80\xAE\x00x", 10),
      nullptr,
      json::array({json::array({json::array({json::object({{"a", json::array({1})}})})})}),
      "missing/none.shp",
      "../../etc/passwd",
      999,
      "",
      json::object({{"x", 1}}),
      false,
      0.5,
  };
  return values;
}

std::vector<json> variants(const CommandSpec& spec, std::mt19937& rng) {
  std::vector<std::string> names;
  if (auto found = CommandSpec::param_names(spec.params))
    for (auto n : *found) names.emplace_back(n);
  const json odd[] = {nullptr, json::array({1}), "x", 5};
  std::vector<json> out = {json::object(), odd[rng() % 4]};
  json plaus = json::object();
  for (const auto& n : names) plaus[n] = plausible(n, std::string(spec.id), spec.params);
  out.push_back(plaus);
  if (!names.empty()) {
    for (int i = 0; i < 2; ++i) {
      json bad = plaus;
      bad[names[rng() % names.size()]] = hostile()[rng() % hostile().size()];
      out.push_back(bad);
    }
    json all = json::object();
    const json& h = hostile()[rng() % hostile().size()];
    for (const auto& n : names) all[n] = h;
    out.push_back(all);
  }
  return out;
}

bool inside(const fs::path& p, const fs::path& folder) {
  auto rel = p.lexically_relative(folder);
  return !rel.empty() && *rel.begin() != "..";
}

// Runs in the child: every command over a fresh session on the base project.
void fuzz_every_command(const fs::path& root) {
  const fs::path work = root / "run/a/b";
  fs::create_directories(work);
  for (const auto& [name, bytes] : kInputs) std::ofstream(work / name, std::ios::binary) << bytes;
  fs::current_path(work);

  Session base(Project::create("Fuzz"));
  for (const char* input : {"areas.geojson", "pts.geojson", "dem.asc"}) {
    auto r = base.run("layer.addData", {{"path", input}});
    ASSERT_TRUE(r) << input << ": " << r.error();
  }
  const Project start = base.project;
  std::vector<std::string> ids;
  for (const auto& spec : base.registry) ids.emplace_back(spec.id);
  std::sort(ids.begin(), ids.end());
  ASSERT_GT(ids.size(), 100u);

  // Folders a command may write to besides the working folder: the home,
  // configuration, cache and temporary folders the child was given.
  const std::vector<fs::path> allowed = {work, root / "home", root / "tmp"};
  size_t runs = 0, results = 0;
  for (const auto& id : ids) {
    const CommandSpec* spec = base.find_spec(id);
    std::mt19937 rng(kSeed ^ static_cast<uint32_t>(std::hash<std::string>{}(id)));
    for (const json& params : variants(*spec, rng)) {
      Session s(start);
      if (const auto* areas = s.active_map_mut().find_layer_by_name("areas")) s.active_layer = areas->id;
      const std::string what = id + " " + params.dump().substr(0, 200);
      ++runs;
      try {
        CommandResult r = s.run(id, params);
        if (r) ++results;
        if (std::getenv("TOLVANE_COMMAND_FUZZ_VERBOSE"))
          std::printf("%s -> %s\n", what.c_str(), r ? "ok" : r.error().substr(0, 160).c_str());
        if (!r) {
          EXPECT_FALSE(r.error().empty()) << what;
          EXPECT_TRUE(tolvane::data::utf8::is_valid(r.error())) << what;
          EXPECT_EQ(r.error().find("failed unexpectedly"), std::string::npos) << what << ": " << r.error();
        }
      } catch (const std::exception& e) {
        ADD_FAILURE() << what << ": an exception escaped: " << e.what();
      } catch (...) {
        ADD_FAILURE() << what << ": an exception escaped";
      }
      std::error_code ec;
      fs::current_path(work, ec);  // a command must not move the working folder; put it back regardless
      for (const auto& [name, bytes] : kInputs) EXPECT_EQ(read_file(work / name), bytes) << what << " changed " << name;
      for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
           it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (it->is_directory(ec)) continue;
        bool ok = std::any_of(allowed.begin(), allowed.end(), [&](const fs::path& f) { return inside(it->path(), f); });
        EXPECT_TRUE(ok) << what << " wrote " << it->path();
        if (!ok) fs::remove(it->path(), ec);
      }
      // What a command wrote into the working folder goes before the next.
      for (const auto& entry : fs::directory_iterator(work, ec))
        if (!kInputs.contains(entry.path().filename().string())) fs::remove_all(entry.path(), ec);
    }
  }
  EXPECT_GT(runs, 3 * ids.size());
  std::printf("%zu commands, %zu runs, %zu results, %zu errors\n", ids.size(), runs, results, runs - results);
}

TEST(CommandFuzzChild, Run) {
  const char* root = std::getenv(kChildVariable);
  if (!root) GTEST_SKIP() << "runs only inside CommandFuzz.EveryCommandEndsCleanly";
  fuzz_every_command(root);
}

TEST(CommandFuzz, EveryCommandEndsCleanly) {
  tolvane::engine::testing::TempDir dir("tolvane-cmdfuzz-");
  const fs::path root = dir.path;
  for (const char* sub : {"home", "tmp"}) fs::create_directories(root / sub);
  const fs::path log = root / "home/child.log";
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // A network namespace of the child's own: its only interface is a
    // loopback that is down, so every connection fails at once.
    if (unshare(CLONE_NEWNET) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) _exit(77);
    FILE* out = std::freopen(log.c_str(), "w", stdout);
    if (!out || dup2(fileno(stdout), 2) < 0) _exit(78);
    for (const char* v : {"GTEST_OUTPUT", "GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX", "GTEST_SHARD_STATUS_FILE"})
      unsetenv(v);  // the child runs its one test whatever the parent was asked
    setenv(kChildVariable, root.c_str(), 1);
    setenv("HOME", (root / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "home/config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root / "home/cache").c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "home/share").c_str(), 1);
    setenv("TMPDIR", (root / "tmp").c_str(), 1);
    setenv("TZ", "UTC", 1);
    setenv("LC_ALL", "C.UTF-8", 1);
    alarm(600);  // a hung command ends the child instead of the whole test run
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    execl(self.c_str(), self.c_str(), "--gtest_filter=CommandFuzzChild.Run", static_cast<char*>(nullptr));
    _exit(79);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  const std::string output = read_file(log);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "no network namespace can be made here";
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status) << "\n" << output;
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

}  // namespace command_fuzz_test
