// time.export: the animation's frames checked outside the program (Python's
// zipfile and a walk over the GIF's blocks, gdalinfo for the picture size),
// the limits and refusals, and the slider put back after the export.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/session.hpp"
#include "map/map.hpp"
#include "run_cli.hpp"
#include "temp_dir.hpp"

namespace cmd_time_export_test {

using namespace tolvane;
using namespace tolvane::engine;
using nlohmann::json;

constexpr const char* kInspect = R"PY(
import json, struct, sys, zipfile
path = sys.argv[1]
out = {}
if path.endswith(".zip"):
    with zipfile.ZipFile(path) as z:
        out["names"] = z.namelist()
        sizes = []
        for n in z.namelist():
            b = z.read(n)
            assert b[:8] == b"\x89PNG\r\n\x1a\n"
            sizes.append(list(struct.unpack(">II", b[16:24])))
        out["sizes"] = sizes
else:
    b = open(path, "rb").read()
    out["version"] = b[:6].decode()
    out["screen"] = list(struct.unpack("<HH", b[6:10]))
    flags = b[10]
    i = 13 + (3 * 2 ** ((flags & 7) + 1) if flags & 0x80 else 0)
    delays, frames, loop = [], 0, None
    while i < len(b):
        t = b[i]
        if t == 0x3B:
            out["trailer"] = i == len(b) - 1
            break
        if t == 0x21:
            label = b[i + 1]
            i += 2
            blocks = []
            while b[i] != 0:
                blocks.append(b[i + 1:i + 1 + b[i]])
                i += 1 + b[i]
            i += 1
            if label == 0xF9:
                delays.append(struct.unpack("<H", blocks[0][1:3])[0])
            if label == 0xFF and blocks[0] == b"NETSCAPE2.0":
                loop = struct.unpack("<H", blocks[1][1:3])[0]
        elif t == 0x2C:
            frames += 1
            w, h, f = struct.unpack("<HH", b[i + 5:i + 9]) + (b[i + 9],)
            i += 10 + (3 * 2 ** ((f & 7) + 1) if f & 0x80 else 0)
            i += 1
            while b[i] != 0:
                i += 1 + b[i]
            i += 1
        else:
            raise SystemExit("bad block %d at %d" % (t, i))
    out.update(frames=frames, delays=delays, loop=loop)
print(json.dumps(out))
)PY";

json inspect(const engine::testing::TempDir& dir, const std::string& path) {
  const std::string script = dir.file("inspect.py", kInspect);
  const std::string result = (dir.path / "inspect.json").string();
  const std::string cmd = "python3 " + script + " '" + path + "' > '" + result + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  return json::parse(engine::testing::slurp(result), nullptr, false);
}

constexpr const char* kQuakes = R"({"type":"FeatureCollection","features":[
 {"type":"Feature","properties":{"kdy":"2023-02-06","mag":7.8},"geometry":{"type":"Point","coordinates":[37.04,37.17]}},
 {"type":"Feature","properties":{"kdy":"2023-02-07","mag":6.7},"geometry":{"type":"Point","coordinates":[38.02,38.08]}},
 {"type":"Feature","properties":{"kdy":"2023-02-08","mag":5.1},"geometry":{"type":"Point","coordinates":[36.16,36.2]}}]})";

struct Fixture {
  Session s{Project::create("Untitled")};
  engine::testing::TempDir dir{"tolvane-time-export-"};
  Fixture() {
    auto r = s.run("layer.addDataText", {{"fileName", "zemětřesení.geojson"}, {"text", kQuakes}});
    EXPECT_TRUE(r) << r.error();
    r = s.run("time.bind", {{"field", "kdy"}, {"unit", "day"}});
    EXPECT_TRUE(r) << r.error();
    r = s.run("time.goTo", {{"step", 1}});
    EXPECT_TRUE(r) << r.error();
  }
  std::string run(const json& params) {
    auto r = s.run("time.export", params);
    return r ? r->dump() : r.error();
  }
};

TEST(TimeExport, ZipOfPngFramesInOrder) {
  Fixture f;
  const double before = f.s.active_map().time->current;
  const std::string path = (f.dir.path / "kroky.zip").string();
  json r = json::parse(f.run({{"path", path}, {"width", 10}, {"height", 5000}}));
  EXPECT_EQ(r["frames"], 3);
  EXPECT_EQ(r["path"], path);
  EXPECT_EQ(r["bytes"], std::filesystem::file_size(path));
  json got = inspect(f.dir, path);
  EXPECT_EQ(got["names"], json::array({"frame_0001.png", "frame_0002.png", "frame_0003.png"}));
  EXPECT_EQ(got["sizes"][0], json::array({64, 1080}));
  EXPECT_EQ(f.s.active_map().time->current, before);

  // "from" equal to a step keeps it.
  r = json::parse(f.run({{"path", path}, {"from", "2023-02-07"}, {"to", "2023-02-07"}}));
  EXPECT_EQ(r["frames"], 1);
  EXPECT_EQ(inspect(f.dir, path)["sizes"], json::array({json::array({640, 400})}));
}

TEST(TimeExport, GifFramesDelaysAndEndlessRepetition) {
  Fixture f;
  const std::string path = (f.dir.path / "Kroky.GIF").string();
  ASSERT_EQ(json::parse(f.run({{"path", path}, {"speed", 125}, {"width", 320}, {"height", 200}}))["frames"], 3);
  json got = inspect(f.dir, path);
  EXPECT_EQ(got["version"], "GIF89a");
  EXPECT_EQ(got["screen"], json::array({320, 200}));
  EXPECT_EQ(got["frames"], 3);
  EXPECT_EQ(got["delays"], json::array({12, 12, 12}));
  EXPECT_EQ(got["loop"], 0);
  EXPECT_EQ(got["trailer"], true);
  const std::string gdal = "gdalinfo -json '" + path + "' > '" + (f.dir.path / "gdal.json").string() + "' 2>/dev/null";
  ASSERT_EQ(std::system(gdal.c_str()), 0);
  json g = json::parse(engine::testing::slurp(f.dir.path / "gdal.json"));
  EXPECT_EQ(g["size"], json::array({320, 200}));

  // No speed: the slider's 800 ms.
  ASSERT_EQ(json::parse(f.run({{"path", path}}))["frames"], 3);
  EXPECT_EQ(inspect(f.dir, path)["delays"], json::array({80, 80, 80}));
}

TEST(TimeExport, RefusalsLeaveTheSliderAndWriteNothing) {
  Fixture f;
  const auto slider = *f.s.active_map().time;
  const std::string zip = (f.dir.path / "x.zip").string();
  const std::pair<json, std::string> cases[] = {
      {json::object(), "path is required (a .gif, or a .zip of PNG frames)"},
      {{{"path", ".gi"}}, "path must end in .gif (an animation) or .zip (PNG frames)"},
      {{{"path", (f.dir.path / "x.png").string()}}, "path must end in .gif (an animation) or .zip (PNG frames)"},
      {{{"path", zip}, {"from", "soon"}}, "from is not a date (2015-06-01, a year, or milliseconds since 1970)"},
      {{{"path", zip}, {"to", true}}, "to is not a date (2015-06-01, a year, or milliseconds since 1970)"},
      {{{"path", zip}, {"from", "2024-01-01"}}, "no step falls between from and to"},
      {{{"path", (f.dir.path / "nowhere" / "x.zip").string()}}, ""},
  };
  for (const auto& [params, error] : cases) {
    std::string got = f.run(params);
    if (error.empty())
      EXPECT_TRUE(got.starts_with((f.dir.path / "nowhere").string())) << got;
    else
      EXPECT_EQ(got, error) << params.dump();
    EXPECT_EQ(*f.s.active_map().time, slider);
  }
  EXPECT_FALSE(std::filesystem::exists(zip));

  // 1,200 steps at 640 x 400 pass the frame count but not the pixel limit.
  auto r = f.s.run("time.set", {{"start", "2000-01-01"}, {"end", "2100-12-31"}, {"unit", "month"}});
  ASSERT_TRUE(r) << r.error();
  const size_t steps = f.s.active_map().time->instants().size();
  ASSERT_GT(steps, 1200u);
  EXPECT_EQ(f.run({{"path", zip}, {"to", "2099-12-31"}}).find(" frames at 640 × 400 is too many; narrow from and to, or lower the size"),
            4u);
  r = f.s.run("time.set", {{"start", "2000-01-01"}, {"end", "2006-01-01"}, {"unit", "day"}});
  ASSERT_TRUE(r) << r.error();
  ASSERT_GT(f.s.active_map().time->instants().size(), 2000u);
  EXPECT_EQ(f.run({{"path", zip}, {"width", 64}, {"height", 64}}),
            fmt::format("{} frames at 64 × 64 is too many; narrow from and to, or lower the size",
                        f.s.active_map().time->instants().size()));
  f.s.active_map_mut().time.reset();
  EXPECT_NE(f.run({{"path", zip}}).find("turn the time slider on first"), std::string::npos);
}

}  // namespace cmd_time_export_test
