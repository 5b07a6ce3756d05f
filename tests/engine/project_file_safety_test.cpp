// What a saved project keeps across folders and what a save may overwrite:
// paths added relative to the working folder, saving over the project's own
// data, saves that must not change after a view read, and packages whose
// project would inflate past the project size cap.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/project.hpp"
#include "engine/session.hpp"
#include "temp_dir.hpp"

namespace project_file_safety_test {

using namespace tolvane::engine;
using nlohmann::json;
namespace fs = std::filesystem;
using tolvane::engine::testing::TempDir;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// The process's working folder for one scope.
struct WorkingFolder {
  fs::path before = fs::current_path();
  explicit WorkingFolder(const fs::path& p) { fs::current_path(p); }
  ~WorkingFolder() {
    std::error_code ec;
    fs::current_path(before, ec);
  }
};

const char* kPoints = R"({"type":"FeatureCollection","features":[
{"type":"Feature","properties":{"name":"a"},"geometry":{"type":"Point","coordinates":[10,50]}},
{"type":"Feature","properties":{"name":"b"},"geometry":{"type":"Point","coordinates":[11,51]}},
{"type":"Feature","properties":{"name":"c"},"geometry":{"type":"Point","coordinates":[12,52]}}]})";

const char* kGrid =
    "ncols 4\nnrows 4\nxllcorner 10\nyllcorner 50\ncellsize 0.5\nNODATA_value -9999\n"
    "1 2 3 4\n5 6 7 8\n9 10 11 12\n13 14 15 16\n";

const json* layer_named(const json& info, const std::string& name) {
  for (const auto& l : info["layers"])
    if (l["name"] == name) return &l;
  return nullptr;
}

TEST(ProjectPaths, RelativeToTheWorkingFolderSurviveSavingElsewhere) {
  TempDir dir("tolvane-relpaths-");
  write_file(dir.path / "work/data/pts.geojson", kPoints);
  write_file(dir.path / "work/data/dem.asc", kGrid);
  fs::create_directories(dir.path / "projects/p");
  fs::create_directories(dir.path / "elsewhere");
  const fs::path saved = dir.path / "projects/p/p.tolv";
  {
    WorkingFolder here(dir.path / "work");
    Session s(Project::create("Untitled"));
    ASSERT_TRUE(s.run("layer.addData", {{"path", "data/pts.geojson"}, {"stream", true}}));
    ASSERT_TRUE(s.run("layer.addData", {{"path", "./data/dem.asc"}}));
    auto r = s.run("project.saveAs", {{"path", saved.string()}});
    ASSERT_TRUE(r) << r.error();
  }
  // Stored relative to the project's own folder, as absolute paths are.
  const std::string text = read_file(saved);
  EXPECT_NE(text.find("\"../../work/data/pts.geojson\""), std::string::npos) << text;
  EXPECT_NE(text.find("../../work/data/dem.asc\""), std::string::npos) << text;

  WorkingFolder there(dir.path / "elsewhere");
  Session s(Project::create("Untitled"));
  auto opened = s.run("project.open", {{"path", "../projects/p/p.tolv"}});
  ASSERT_TRUE(opened) << opened.error();
  auto loaded = s.run("layer.loadAll", {{"layer", "pts"}});
  ASSERT_TRUE(loaded) << loaded.error();
  auto info = s.run("info.project", nullptr);
  ASSERT_TRUE(info);
  const json* pts = layer_named(*info, "pts");
  const json* dem = layer_named(*info, "dem");
  ASSERT_TRUE(pts && dem) << info->dump();
  EXPECT_EQ((*pts)["features"], 3);
  EXPECT_EQ((*dem)["missing"], false);
  EXPECT_EQ((*dem)["size"], json::array({4, 4, 1}));
}

// Save As must not destroy what it would write over: a file a layer reads, or
// a file that holds something else under a name that doesn't say project.
TEST(ProjectSave, RefusesToOverwriteDataButWritesNewAndProjectFiles) {
  TempDir dir("tolvane-saveover-");
  const fs::path data = dir.path / "data/pts.geojson";
  write_file(data, kPoints);
  write_file(dir.path / "notes.txt", "field notes\n");
  write_file(dir.path / "other.tolv", "not a project at all");
  Session s(Project::create("Survey"));
  ASSERT_TRUE(s.run("layer.addData", {{"path", data.string()}, {"stream", true}}));
  ASSERT_TRUE(s.run("project.saveAs", {{"path", (dir.path / "first.json").string()}}));

  struct Case {
    std::string path;  // relative to the scratch folder
    bool saves;
    std::string says;  // part of the refusal
  } cases[] = {
      {"data/pts.geojson", false, "is read by a layer of this project"},
      {"data/../data/pts.geojson", false, "is read by a layer of this project"},
      {"notes.txt", false, "holds something other than a project"},
      {"data/", false, "isn't a file"},
      {"new.txt", true, ""},      // nothing there yet: any ending is accepted
      {"first.json", true, ""},   // a project written before, under another ending
      {"other.tolv", true, ""},   // a project ending: the name says what it is
  };
  for (const auto& c : cases) {
    const fs::path target = dir.path / c.path;
    const bool existed = fs::is_regular_file(target);
    const std::string before = existed ? read_file(target) : "";
    const std::string name_before = s.project.name;
    auto r = s.run("project.saveAs", {{"path", target.string()}});
    if (c.saves) {
      ASSERT_TRUE(r) << c.path << ": " << r.error();
      EXPECT_TRUE(read_file(target).starts_with("{\"format\":")) << c.path;
      continue;
    }
    ASSERT_FALSE(r) << c.path;
    EXPECT_NE(r.error().find(c.says), std::string::npos) << r.error();
    EXPECT_EQ(s.project.name, name_before) << c.path;
    if (existed) EXPECT_EQ(read_file(target), before) << c.path;
  }
  EXPECT_EQ(read_file(data), kPoints);
  // The layer still reads its file after the refusals.
  auto loaded = s.run("layer.loadAll", {{"layer", "pts"}});
  ASSERT_TRUE(loaded) << loaded.error();
}

// Drawing a layer read in place reads its view's features; that is no edit,
// so the next save writes the same bytes.
TEST(ProjectSave, SaveAfterAnExportKeepsTheSameBytes) {
  TempDir dir("tolvane-exportsave-");
  const fs::path data = dir.path / "pts.geojson";
  write_file(data, kPoints);
  const fs::path saved = dir.path / "p.tolv";
  Session s(Project::create("Untitled"));
  ASSERT_TRUE(s.run("layer.addData", {{"path", data.string()}, {"stream", true}}));
  ASSERT_TRUE(s.run("project.saveAs", {{"path", saved.string()}}));
  const std::string first = read_file(saved);

  Session again(Project::create("Untitled"));
  ASSERT_TRUE(again.run("project.open", {{"path", saved.string()}}));
  for (int i = 0; i < 2; ++i) {
    auto exported = again.run("share.exportMap", {{"path", (dir.path / "map.png").string()}});
    ASSERT_TRUE(exported) << exported.error();
  }
  auto info = again.run("info.project", nullptr);
  ASSERT_TRUE(info);
  EXPECT_EQ((*info)["unsaved"], false);
  ASSERT_TRUE(again.run("project.save", nullptr));
  EXPECT_EQ(read_file(saved), first);
}

// A classic ZIP with one member whose deflated content is `mib` MiB of zero
// bytes. One MiB is deflated once and flushed so that the compressor forgets
// it; the stream is that block repeated, so the test never makes the bytes.
std::string zip_of_zeros(const std::string& name, uint32_t mib, uint32_t declared) {
  const std::string zeros(1 << 20, '\0');
  std::string block, last;
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(1 << 16, '\0');
  auto pump = [&](int flush, std::string& into) {
    int rc;
    do {
      z.next_out = reinterpret_cast<Bytef*>(out.data());
      z.avail_out = static_cast<uInt>(out.size());
      rc = deflate(&z, flush);
      into.append(out.data(), out.size() - z.avail_out);
    } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
  };
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
  z.avail_in = static_cast<uInt>(zeros.size());
  pump(Z_FULL_FLUSH, block);
  pump(Z_FINISH, last);
  deflateEnd(&z);
  std::string deflated;
  uLong crc = crc32(0L, Z_NULL, 0);
  const uLong chunk_crc = crc32(crc, reinterpret_cast<const Bytef*>(zeros.data()), static_cast<uInt>(zeros.size()));
  for (uint32_t i = 0; i < mib; ++i) {
    deflated += block;
    crc = crc32_combine(crc, chunk_crc, static_cast<z_off_t>(zeros.size()));
  }
  deflated += last;

  auto u16 = [](std::string& s, uint16_t v) { s += char(v & 0xFF), s += char(v >> 8); };
  auto u32 = [&](std::string& s, uint32_t v) { u16(s, v & 0xFFFF), u16(s, v >> 16); };
  std::string zip;
  u32(zip, 0x04034b50), u16(zip, 20), u16(zip, 0), u16(zip, 8), u16(zip, 0), u16(zip, 0x21);
  u32(zip, crc), u32(zip, static_cast<uint32_t>(deflated.size())), u32(zip, declared);
  u16(zip, static_cast<uint16_t>(name.size())), u16(zip, 0);
  zip += name + deflated;
  const uint32_t central = static_cast<uint32_t>(zip.size());
  u32(zip, 0x02014b50), u16(zip, 20), u16(zip, 20), u16(zip, 0), u16(zip, 8), u16(zip, 0), u16(zip, 0x21);
  u32(zip, crc), u32(zip, static_cast<uint32_t>(deflated.size())), u32(zip, declared);
  u16(zip, static_cast<uint16_t>(name.size())), u16(zip, 0), u16(zip, 0), u16(zip, 0), u16(zip, 0);
  u32(zip, 0), u32(zip, 0);
  zip += name;
  const uint32_t central_size = static_cast<uint32_t>(zip.size()) - central;
  u32(zip, 0x06054b50), u16(zip, 0), u16(zip, 0), u16(zip, 1), u16(zip, 1);
  u32(zip, central_size), u32(zip, central), u16(zip, 0);
  return zip;
}

TEST(ProjectPackages, ProjectsPastTheCapAreRefusedBeforeInflating) {
  TempDir dir("tolvane-pkgbomb-");
  constexpr uint64_t kCap = 512ull << 20;
  struct Case {
    std::string file;
    uint32_t mib;
    uint32_t declared;
    std::string says;
  } cases[] = {
      // An honest header past the cap: refused from the directory alone.
      {"honest.tolvpkg", 513, static_cast<uint32_t>(kCap + (1 << 20)), "too large"},
      // A header that understates: inflating stops where the header said.
      {"lying.tolvpkg", 16, 1000, "damaged"},
  };
  for (const auto& c : cases) {
    const std::string zip = zip_of_zeros("p.tolv", c.mib, c.declared);
    EXPECT_LT(zip.size(), 4u << 20) << c.file;  // a small file for what it declares
    write_file(dir.path / c.file, zip);
    Session s(Project::create("Kept"));
    auto r = s.run("project.open", {{"path", (dir.path / c.file).string()}});
    ASSERT_FALSE(r) << c.file;
    EXPECT_NE(r.error().find(c.says), std::string::npos) << r.error();
    EXPECT_EQ(s.project.name, "Kept");
  }
}

}  // namespace project_file_safety_test
