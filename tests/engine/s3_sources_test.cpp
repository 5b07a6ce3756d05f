// Sources in a private bucket read through saved storage connections: the
// bucket is the storage peer (s3rver on loopback), which refuses any request
// without a valid signature; the keys live only in the secret store.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "alps_dem.hpp"
#include "data/s3/registry.hpp"
#include "data/s3/saved_address.hpp"
#include "data/s3_peer.hpp"
#include "data/secrets/secret_store.hpp"
#include "memory_secret_store.hpp"
#include "engine/cmd/connections/s3_login.hpp"
#include "engine/cmd/share/specs.hpp"
#include "engine/connections/s3_sources.hpp"
#include "engine/session.hpp"
#include "map/layer.hpp"
#include "map/map.hpp"
#include "render/render_view.hpp"
#include "temp_dir.hpp"
#include "tiles/remote/range_fetcher.hpp"

namespace s3_sources_test {

namespace fs = std::filesystem;
using namespace tolvane;
using namespace tolvane::engine;
using data::secrets::Secret;
using data::secrets::SecretError;
using nlohmann::json;
using tolvane::engine::testing::TempDir;
using tolvane::testing::S3Peer;

constexpr const char* kKeyId = "AKIAHOEHENPROBE";
constexpr const char* kSecret = "Gr8/geheimer+Schluessel";
const std::string kTowns =
    R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{"name":"Zürich"},"geometry":{"type":"Point","coordinates":[8.5417,47.3769]}},)"
    R"({"type":"Feature","properties":{"name":"Genève"},"geometry":{"type":"Point","coordinates":[6.1432,46.2044]}}]})";

using MemoryStore = tolvane::testing::MemorySecretStore;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

fs::path make_dem(const fs::path& dir) { return tolvane::testing::alps_dem(dir); }

Connection saved_connection(std::string id, std::string name, std::string endpoint, std::string buckets) {
  Connection c;
  c.id = std::move(id);
  c.name = std::move(name);
  c.kind = "s3";
  c.address = std::move(endpoint);
  c.options["credentials"] = "keys";
  if (!buckets.empty()) c.options["buckets"] = std::move(buckets);
  c.saved_keys = true;
  return c;
}

struct S3Sources : ::testing::Test {
  void SetUp() override {
    if (!S3Peer::available()) GTEST_SKIP() << "node and s3rver (scripts/setup.sh) are not installed";
    if (std::system("gdal_translate --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "gdal_translate is missing";
    dir = std::make_unique<TempDir>("tolvane-s3-sources-");
    tif = make_dem(dir->path);
    peer = std::make_unique<S3Peer>(kKeyId, kSecret,
                                    std::vector<tolvane::testing::PeerBucket>{
                                        {"hoehen-proeven", true, {{"alpen/dem.tif", slurp(tif)}, {"orte/städte.geojson", kTowns}}},
                                    });
    ASSERT_TRUE(peer->running());
    data::s3::reset_registry_for_tests();
    tiles::remote::install_range_fetcher();
  }
  void TearDown() override { data::s3::reset_registry_for_tests(); }

  // A session whose saved connections read the peer with the keys in its store.
  void equip(Session& s, std::vector<Connection> connections, const std::string& secret = kSecret) {
    auto store = std::make_shared<MemoryStore>();
    for (const auto& c : connections) ASSERT_TRUE(ConnectionStore::save_s3_keys(store.get(), c, kKeyId, secret));
    s.connections.connections = std::move(connections);
    s.connections.set_secret_store(store);
    s.connections.saved_secrets_enabled = true;
  }

  // A saved project whose raster layer reads the DEM through `address`.
  fs::path project_reading(const std::string& address) {
    Session s(Project::create("Alpen"));
    EXPECT_TRUE(s.run("layer.addData", {{"path", tif.string()}}));
    const fs::path project = dir->path / "alpen.tolv";
    EXPECT_TRUE(s.run("project.saveAs", {{"path", project.string()}}));
    auto j = json::parse(slurp(project));
    j["maps"][0]["layers"][0]["raster"]["path"] = address;
    std::ofstream(project, std::ios::binary) << j.dump();
    return project;
  }

  std::string saved(std::string_view key, std::string_view object) {
    return data::s3_address::format_saved(key, peer->endpoint(), object).value();
  }

  const map::Layer& drawn_layer(Session& s) {
    auto view = cmd::share::export_view(s, 320, 240, 96);
    auto drawn = render::render_map_settled(s.active_map_mut(), view, false);
    EXPECT_TRUE(drawn) << (drawn ? "" : drawn.error());
    return s.project.maps[0].layers.at(0);
  }

  std::unique_ptr<TempDir> dir;
  fs::path tif;
  std::unique_ptr<S3Peer> peer;
};

TEST_F(S3Sources, ProjectRasterOpensThroughTheOneConnectionThatListsItsBucket) {
  const fs::path project = project_reading(saved("", "s3://hoehen-proeven/alpen/dem.tif"));
  Session t(Project::create("Leer"));
  equip(t, {saved_connection("c1", "Hoehen", peer->endpoint(), "hoehen-proeven")});
  auto opened = t.run("project.open", {{"path", project.string()}});
  ASSERT_TRUE(opened) << opened.error();
  const auto& layer = drawn_layer(t);
  ASSERT_TRUE(layer.raster->data) << layer.raster->load_error.value_or("still downloading");
  EXPECT_EQ(layer.raster->data->width, 8u);
  EXPECT_TRUE(t.pending_s3_choices.empty());
  // Bound to the live login, the address names its key, never a credential.
  auto parts = data::s3_address::parse_saved(*layer.raster->path);
  ASSERT_TRUE(parts && *parts);
  const std::string login_key = data::s3::lookup_login_field("Hoehen").value();
  EXPECT_EQ((*parts)->key, login_key);

  // Saved again: no key id, no secret, no login key in the file; opened in a
  // session that logs in afresh, the raster is read again.
  const fs::path again = dir->path / "wieder.tolv";
  ASSERT_TRUE(t.run("project.saveAs", {{"path", again.string()}}));
  const std::string text = slurp(again);
  EXPECT_EQ(text.find(kKeyId), std::string::npos);
  EXPECT_EQ(text.find("Gr8"), std::string::npos);
  EXPECT_EQ(text.find(login_key), std::string::npos);
  EXPECT_NE(text.find("tolvane-s3::"), std::string::npos) << "the endpoint stays, bound to no login";
  data::s3::reset_registry_for_tests();
  Session u(Project::create("Leer"));
  equip(u, {saved_connection("c1", "Hoehen", peer->endpoint(), "hoehen-proeven")});
  ASSERT_TRUE(u.run("project.open", {{"path", again.string()}}));
  const auto& reread = drawn_layer(u);
  ASSERT_TRUE(reread.raster->data) << reread.raster->load_error.value_or("still downloading");
}

TEST_F(S3Sources, WrongKeysAndMissingConnectionsAreTold) {
  const fs::path project = project_reading(saved("", "s3://hoehen-proeven/alpen/dem.tif"));
  Session wrong(Project::create("Leer"));
  equip(wrong, {saved_connection("c1", "Hoehen", peer->endpoint(), "hoehen-proeven")}, "falsch");
  ASSERT_TRUE(wrong.run("project.open", {{"path", project.string()}}));
  const auto& refused = drawn_layer(wrong);
  EXPECT_FALSE(refused.raster->data);
  ASSERT_TRUE(refused.raster->load_error);
  EXPECT_EQ(*refused.raster->load_error, "http status: 403");

  data::s3::reset_registry_for_tests();
  Session none(Project::create("Leer"));
  ASSERT_TRUE(none.run("project.open", {{"path", project.string()}}));
  bool told = false;
  for (const auto& n : none.notices)
    told = told || (n.error && n.text.find("1 source(s) read the S3 bucket 'hoehen-proeven' at ") == 0 &&
                    n.text.find("and no saved connection does") != std::string::npos);
  EXPECT_TRUE(told);
  EXPECT_FALSE(drawn_layer(none).raster->data);
}

TEST_F(S3Sources, TwoFittingConnectionsWaitForTheUsersChoice) {
  const fs::path project = project_reading(saved("", "s3://hoehen-proeven/alpen/dem.tif"));
  Session t(Project::create("Leer"));
  equip(t, {saved_connection("c1", "Erste", peer->endpoint(), ""), saved_connection("c2", "Zweite", peer->endpoint(), "")});
  ASSERT_TRUE(t.run("project.open", {{"path", project.string()}}));
  ASSERT_EQ(t.pending_s3_choices.size(), 1u);
  const s3_connections::PendingS3Choice pending = t.pending_s3_choices[0];
  EXPECT_EQ(pending.candidates, (std::vector<std::string>{"c1", "c2"}));
  bool asked = false;
  for (const auto& n : t.notices)
    asked = asked || n.text.find("2 saved S3 connections could read the bucket 'hoehen-proeven'") == 0;
  EXPECT_TRUE(asked);
  EXPECT_FALSE(drawn_layer(t).raster->data) << "nothing is read until the user chooses";
  // A project that fails to open leaves the choice waiting.
  EXPECT_FALSE(t.run("project.open", {{"path", (dir->path / "fehlt.tolv").string()}}));
  ASSERT_EQ(t.pending_s3_choices.size(), 1u);
  EXPECT_EQ(t.pending_s3_choices[0].source, pending.source);

  EXPECT_EQ(s3_connections::choose_connection(t, pending.source, "c9").error(),
            "This S3 connection choice is no longer available.");
  auto chosen = t.run("connection.resolveS3", {{"source", pending.source}, {"id", "c2"}});
  ASSERT_TRUE(chosen) << chosen.error();
  EXPECT_EQ(*chosen, (json{{"id", "c2"}, {"reopened", 1}, {"failed", 0}}));
  EXPECT_TRUE(t.pending_s3_choices.empty());
  const auto& layer = drawn_layer(t);
  ASSERT_TRUE(layer.raster->data) << layer.raster->load_error.value_or("still downloading");
  EXPECT_EQ(s3_connections::choose_connection(t, pending.source, "c2").error(),
            "This S3 connection choice is no longer available.");

  // Opened afresh, the bucket waits again; another project puts an end to it.
  ASSERT_TRUE(t.run("project.open", {{"path", project.string()}}));
  ASSERT_EQ(t.pending_s3_choices.size(), 1u);
  ASSERT_TRUE(t.run("project.new", json::object()));
  EXPECT_TRUE(t.pending_s3_choices.empty());
}

TEST_F(S3Sources, GeoJsonAddedFromThePrivateBucket) {
  Session s(Project::create("Orte"));
  const Connection c = saved_connection("c1", "Hoehen", peer->endpoint(), "hoehen-proeven");
  equip(s, {c});
  auto key = cmd::connections::s3_login_key(s, c);
  ASSERT_TRUE(key) << key.error();
  auto added = s.run("layer.addUrl", {{"url", saved(*key, "s3://hoehen-proeven/orte/städte.geojson")}});
  ASSERT_TRUE(added) << added.error();
  const auto& layer = s.project.maps[0].layers.back();
  ASSERT_EQ(layer.dataset.features().size(), 2u);
  std::string names;
  for (const auto& f : layer.dataset.features()) names += f.attrs.at(0).fmt() + ";";
  EXPECT_EQ(names, "Zürich;Genève;");

  // Without a login the same object isn't read, and the message says why.
  auto unbound = s.run("layer.addUrl", {{"url", saved("", "s3://hoehen-proeven/orte/städte.geojson")}});
  ASSERT_FALSE(unbound);
  EXPECT_NE(unbound.error().find("Choose a saved S3 connection before opening this source."), std::string::npos)
      << unbound.error();
}

}  // namespace s3_sources_test
