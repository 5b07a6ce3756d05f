// Zarr stores as raster layers: one step added with layer.addData, a
// variable following the time slider (time.goTo and time.step switch its
// frame, a step never written becomes one error notice, undo, saving and
// opening keep it on the slider's step), and repairing a time-following
// layer whose store moved; the same store served over loopback HTTP. The store is built here as climate tools write
// it: a CF time axis, latitudes running northwards, zlib chunks.
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/cmd/zarr/access.hpp"
#include "engine/session.hpp"
#include "map/layer.hpp"
#include "map/map.hpp"
#include "temp_dir.hpp"
#include "tiles/http_server.hpp"

namespace zarr_layers_test {

namespace fs = std::filesystem;
using namespace tolvane;
using namespace tolvane::engine;
using nlohmann::json;
using tolvane::engine::testing::TempDir;

void put(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

template <typename T>
std::string raw(const std::vector<T>& v) {
  return std::string(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T));
}

std::string deflate(const std::string& in) {
  uLongf n = compressBound(in.size());
  std::string out(n, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(in.data()), in.size());
  out.resize(n);
  return out;
}

// Sea-surface temperature in hundredths of a degree: the value of step t,
// store row r (latitude 44.5 + r) and column c (longitude 6.5 + c) is
// 100 t + 10 r + c; -9999 is the fill value.
fs::path make_store(const fs::path& dir, const std::string& name = "sst.zarr", const std::string& variable = "sst") {
  const fs::path root = dir / name;
  put(root / ".zgroup", R"({"zarr_format":2})");
  auto axis = [&](const char* n, const std::vector<double>& values, const std::string& attrs) {
    put(root / n / ".zarray", fmt::format(R"({{"zarr_format":2,"shape":[{0}],"chunks":[{0}],"dtype":"<f8","compressor":null,
        "fill_value":null,"filters":null,"order":"C"}})", values.size()));
    put(root / n / ".zattrs", fmt::format(R"({{"_ARRAY_DIMENSIONS":["{}"],{}}})", n, attrs));
    put(root / n / "0", raw(values));
  };
  // 1 January, 1 February, 1 March, 1 April and 1 May 2020 (a leap year).
  axis("time", {0, 31, 60, 91, 121}, R"("units":"days since 2020-01-01","calendar":"standard")");
  axis("lat", {44.5, 45.5, 46.5}, R"("units":"degrees_north")");
  axis("lon", {6.5, 7.5, 8.5, 9.5}, R"("units":"degrees_east")");
  put(root / variable / ".zarray", R"({"zarr_format":2,"shape":[5,3,4],"chunks":[1,3,4],"dtype":"<i2",
      "compressor":{"id":"zlib","level":6},"fill_value":-9999,"filters":null,"order":"C"})");
  put(root / variable / ".zattrs", R"({"_ARRAY_DIMENSIONS":["time","lat","lon"],"units":"cdegC","long_name":"température"})");
  for (int t = 0; t < 5; ++t) {
    std::vector<int16_t> v;
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 4; ++c) v.push_back(static_cast<int16_t>(100 * t + 10 * r + c));
    put(root / variable / fmt::format("{}.0.0", t), deflate(raw(v)));
  }
  return root;
}

// Consolidated metadata, as a store served on the web needs it.
void consolidate(const fs::path& root) {
  json meta = json::object();
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string name = e.path().filename().string();
    if (name != ".zarray" && name != ".zattrs" && name != ".zgroup") continue;
    std::ifstream in(e.path());
    meta[fs::relative(e.path(), root).generic_string()] = json::parse(in);
  }
  put(root / ".zmetadata", json{{"zarr_consolidated_format", 1}, {"metadata", meta}}.dump());
}

const map::Layer* layer_named(const Session& s, const std::string& name) {
  for (const auto& l : s.active_map().layers)
    if (l.name == name) return &l;
  return nullptr;
}

// The north-west cell of the layer's frame (latitude 46.5, longitude 6.5), or
// none when the layer shows nothing.
std::optional<float> north_west(const Session& s, const std::string& name) {
  const map::Layer* l = layer_named(s, name);
  if (!l || !l->raster || !l->raster->data) return std::nullopt;
  return l->raster->data->bands.at(0).cells.at(0);
}

size_t error_notices(const Session& s) {
  size_t n = 0;
  for (const auto& x : s.notices) n += x.error;
  return n;
}

TEST(ZarrLayers, StoreFolderAddsOneStep) {
  TempDir dir("tolvane_zarr_layers_");
  const fs::path store = make_store(dir.path);
  Session s(Project::create("Ocean"));
  auto added = s.run("layer.addData", {{"path", store.string()}, {"layer", "sst[time=2]"}});
  ASSERT_TRUE(added) << added.error();
  const map::Layer* l = layer_named(s, "sst sst[time=2]");
  ASSERT_TRUE(l);
  EXPECT_EQ(l->raster->subdataset, "sst[time=2]");
  EXPECT_FALSE(l->raster->time_zarr);
  EXPECT_EQ(*north_west(s, l->name), 220.0f);  // step 2, store row 2, column 0
  EXPECT_DOUBLE_EQ(l->raster->data->origin_y, 47.0);
  // Saved and opened again, the slice is read from the store folder again.
  const fs::path project = dir.path / "ocean.tolv";
  ASSERT_TRUE(s.run("project.saveAs", {{"path", project.string()}}));
  Session t(Project::create("Other"));
  ASSERT_TRUE(t.run("project.open", {{"path", project.string()}}));
  EXPECT_EQ(*north_west(t, "sst sst[time=2]"), 220.0f);
  // A variable the store doesn't hold.
  auto wrong = s.run("layer.addZarr", {{"path", store.string()}, {"variable", "chl"}});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), store.string() + ": no variable named chl");
}

TEST(ZarrLayers, FollowsTheTimeSliderStepByStep) {
  TempDir dir("tolvane_zarr_time_");
  const fs::path store = make_store(dir.path);
  Session s(Project::create("Ocean"));
  auto added = s.run("layer.addZarr", {{"path", store.string()}, {"time", true}});
  ASSERT_TRUE(added) << added.error();
  const std::string name = "sst sst";
  const map::Layer* l = layer_named(s, name);
  ASSERT_TRUE(l);
  ASSERT_TRUE(l->raster->time_zarr);
  const auto& b = *l->raster->time_zarr;
  EXPECT_EQ(b.store, fs::canonical(store).string());
  EXPECT_EQ(b.dim, "time");
  EXPECT_EQ(b.dates, (std::vector<double>{1577836800000.0, 1580515200000.0, 1583020800000.0, 1585699200000.0,
                                          1588291200000.0}));  // 2020-01-01 ... 2020-05-01, as date -d gives them
  ASSERT_TRUE(s.active_map().time);  // turned on over the variable's dates
  EXPECT_EQ(north_west(s, name), 20.0f);
  // A stretch that depends on the data is fixed at the first step's range
  // (these few whole values are shown as classes instead).
  if (std::holds_alternative<map::StretchRenderer>(l->raster->style.renderer.v)) {
    EXPECT_EQ(l->raster->style.stretch.kind, map::Stretch::Kind::Custom);
  }

  ASSERT_TRUE(s.run("time.goTo", {{"step", 3}}));
  EXPECT_EQ(north_west(s, name), 320.0f);
  ASSERT_TRUE(s.run("time.step", {{"by", 1}}));
  EXPECT_EQ(north_west(s, name), 420.0f);
  ASSERT_TRUE(s.run("time.step", {{"by", -3}}));
  EXPECT_EQ(north_west(s, name), 120.0f);
  // Undo of a slider change shows the step of the slider put back.
  ASSERT_TRUE(s.run("time.set", {{"date", "2020-04-01"}}));
  EXPECT_EQ(north_west(s, name), 320.0f);
  ASSERT_TRUE(s.run("edit.undo", json::object()));
  EXPECT_EQ(north_west(s, name), 120.0f);

  // A step whose chunks were never written empties the layer with one notice.
  fs::remove(store / "sst" / "2.0.0");
  const size_t before = error_notices(s);
  ASSERT_TRUE(s.run("time.goTo", {{"step", 2}}));
  EXPECT_EQ(north_west(s, name), std::nullopt);
  ASSERT_EQ(error_notices(s), before + 1);
  EXPECT_EQ(s.notices.back().text,
            fmt::format("{}: {}: step 2 has no data written", name, fs::canonical(store).string()));
  ASSERT_TRUE(s.run("time.goTo", {{"step", 2}}));
  EXPECT_EQ(error_notices(s), before + 1);  // not read again while it stays the shown step

  // A window without any of the layer's dates shows nothing; moving back reads the frame.
  ASSERT_TRUE(s.run("time.set", {{"dates", json::array({"2019-06-01", "2019-07-01", "2020-04-01"})},
                                 {"date", "2019-06-01"}}));
  EXPECT_EQ(north_west(s, name), std::nullopt);
  ASSERT_TRUE(s.run("time.goTo", {{"step", 2}}));
  EXPECT_EQ(north_west(s, name), 320.0f);
}

TEST(ZarrLayers, SavedOpenedAndRepairedAfterTheStoreMoved) {
  TempDir dir("tolvane_zarr_repair_");
  const fs::path store = make_store(dir.path);
  const fs::path project = dir.path / "ocean.tolv";
  {
    Session s(Project::create("Ocean"));
    ASSERT_TRUE(s.run("layer.addZarr", {{"path", store.string()}, {"time", true}, {"name", "SST"}}));
    ASSERT_TRUE(s.run("time.goTo", {{"step", 3}}));
    ASSERT_TRUE(s.run("project.saveAs", {{"path", project.string()}}));
  }
  {
    Session t(Project::create("Other"));
    ASSERT_TRUE(t.run("project.open", {{"path", project.string()}}));
    EXPECT_EQ(north_west(t, "SST"), 320.0f);
  }
  const fs::path moved = dir.path / "archive" / "sst-2020.zarr";
  fs::create_directories(moved.parent_path());
  fs::rename(store, moved);
  Session t(Project::create("Other"));
  ASSERT_TRUE(t.run("project.open", {{"path", project.string()}}));
  EXPECT_EQ(north_west(t, "SST"), std::nullopt);
  EXPECT_GE(error_notices(t), 1u);
  // A store without the layer's variable is refused and changes nothing.
  const fs::path other = make_store(dir.path / "other", "chl.zarr", "chl");
  auto refused = t.run("layer.repairSource", {{"layer", "SST"}, {"path", other.string()}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), fmt::format("{} has no variable 'sst': choose the store the layer was added from", other.string()));
  auto repaired = t.run("layer.repairSource", {{"layer", "SST"}, {"path", moved.string()}});
  ASSERT_TRUE(repaired) << repaired.error();
  EXPECT_EQ(north_west(t, "SST"), 320.0f);
  EXPECT_EQ(layer_named(t, "SST")->raster->time_zarr->store, moved.string());
  ASSERT_TRUE(t.run("time.step", {{"by", 1}}));
  EXPECT_EQ(north_west(t, "SST"), 420.0f);
}

TEST(ZarrLayers, StoreByWebAddress) {
  TempDir dir("tolvane_zarr_web_");
  const fs::path store = make_store(dir.path);
  consolidate(store);
  const std::string denied = "/sst.zarr/sst/4.0.0";
  tiles::test::HttpServer server([&](const tiles::test::HttpRequest& r) {
    tiles::test::HttpResponse out;
    if (r.path == denied) {
      out.status = 403;
      return out;
    }
    const std::string prefix = "/sst.zarr/";
    const fs::path file = store / r.path.substr(std::min(r.path.size(), prefix.size()));
    std::error_code ec;
    if (!r.path.starts_with(prefix) || !fs::is_regular_file(file, ec)) {
      out.status = 404;
      return out;
    }
    std::ifstream in(file, std::ios::binary);
    out.body.assign(std::istreambuf_iterator<char>(in), {});
    return out;
  });
  const std::string url = server.url("/sst.zarr/");
  Session s(Project::create("Ocean"));
  // One step, kept in the project.
  auto one = s.run("layer.addZarr", {{"url", url}, {"index", {{"time", 1}}}});
  ASSERT_TRUE(one) << one.error();
  const map::Layer* l = layer_named(s, "sst sst[time=1]");
  ASSERT_TRUE(l);
  EXPECT_TRUE(l->raster->embedded);
  EXPECT_EQ(*north_west(s, l->name), 120.0f);
  // Following the time slider.
  auto added = s.run("layer.addZarr", {{"url", url}, {"time", true}, {"name", "SST"}});
  ASSERT_TRUE(added) << added.error();
  EXPECT_EQ(layer_named(s, "SST")->raster->time_zarr->store, server.url("/sst.zarr"));
  EXPECT_FALSE(layer_named(s, "SST")->raster->path);
  EXPECT_EQ(north_west(s, "SST"), 20.0f);
  // Stepping reads the next two steps in the background, so they come from the cache.
  auto asked = [&](const std::string& path) {
    size_t n = 0;
    for (const auto& r : server.requests()) n += r.path == path;
    return n;
  };
  ASSERT_TRUE(s.run("time.goTo", {{"step", 1}}));
  EXPECT_EQ(north_west(s, "SST"), 120.0f);
  for (int i = 0; i < 500 && cmd::zarr::read_ahead_count().load() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(cmd::zarr::read_ahead_count().load(), 0);
  EXPECT_EQ(asked("/sst.zarr/sst/2.0.0"), 1u);
  EXPECT_EQ(asked("/sst.zarr/sst/3.0.0"), 1u);
  ASSERT_TRUE(s.run("time.goTo", {{"step", 3}}));
  EXPECT_EQ(north_west(s, "SST"), 320.0f);
  EXPECT_EQ(asked("/sst.zarr/sst/3.0.0"), 1u);
  for (int i = 0; i < 500 && cmd::zarr::read_ahead_count().load() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // A chunk the server refuses.
  ASSERT_TRUE(s.run("time.goTo", {{"step", 4}}));
  EXPECT_EQ(north_west(s, "SST"), std::nullopt);
  EXPECT_EQ(s.notices.back().text,
            fmt::format("SST: {}: access denied (HTTP 403) to 1 of the slice's chunks", server.url("/sst.zarr")));
  auto refused = s.run("layer.addZarr", {{"url", url}, {"index", {{"time", 4}}}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), fmt::format("{}: access denied (HTTP 403) to 1 of the slice's chunks", server.url("/sst.zarr")));
}

}  // namespace zarr_layers_test
