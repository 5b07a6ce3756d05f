// Small routines beside the tile code: search words, sign-in session choice,
// request pacing, shard cells and failure records.
#include <gtest/gtest.h>

#include "data/source/remote_file.hpp"
#include "data/utf8.hpp"
#include "tiles/arcgis_auth/requests.hpp"
#include "tiles/services/small_routines.hpp"

namespace tolvane::tiles {
namespace {

TEST(SmallRoutines, SearchWordsAndPorts) {
  EXPECT_EQ(portals::search_words("Zürich (Stadt), 2024-05 v1.2_a"), "Zürich  Stadt   2024 05 v1.2_a");
  std::string long_text(250, 'a');
  long_text[3] = ',';
  EXPECT_EQ(data::utf8::char_count(portals::search_words(long_text)), 200u);
  EXPECT_EQ(portals::search_words("é-ü"), "é ü");
  EXPECT_EQ(arcgis_auth::normalise_port(std::string("443")), std::nullopt);
  EXPECT_EQ(arcgis_auth::normalise_port(std::string("0443")), "0443");
  EXPECT_EQ(arcgis_auth::normalise_port(std::nullopt), std::nullopt);
}

// The sign-in an address may carry: the address as the sign-in's parser reads
// it (an explicit 443 is no port), scopes of both kinds.
TEST(SmallRoutines, PickSession) {
  using namespace arcgis_auth;
  auto entry = [](std::string portal, std::string client, TokenScope scope) {
    SignIn e;
    e.portal = std::move(portal);
    e.client_id = std::move(client);
    e.scopes = {std::move(scope)};
    return e;
  };
  std::vector<SignIn> sessions{entry("https://www.arcgis.com", "app1", OrgScope{"abc"}),
                               entry("https://org.maps.arcgis.com", "", OrgScope{"abc"}),
                               entry("https://www.arcgis.com", "", AddressScope{"https://services.arcgis.com", "/abc/"}),
                               entry("https://elsewhere.example", "", AddressScope{"https://other.example", "/"})};
  auto pick = [&](std::string_view address, const SignIn* best = nullptr) {
    auto parsed = https_origin_and_path(address);
    EXPECT_TRUE(parsed) << address;
    return parsed ? pick_session(sessions, parsed->first, parsed->second, best) : nullptr;
  };
  const std::string parcels = "https://services.arcgis.com:443/abc/arcgis/rest/services/Parcels/FeatureServer/0";
  const SignIn* s = pick(parcels);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->portal, "https://org.maps.arcgis.com");  // no client id, longer portal
  sessions[2].portal = "https://org.maps.arcgis.com";  // equal: the later wins
  EXPECT_EQ(pick(parcels), &sessions[2]);
  EXPECT_EQ(pick("https://nowhere.example/abc/"), nullptr);
  EXPECT_EQ(pick("https://nowhere.example/abc/", &sessions[3]), &sessions[3]);  // the best so far stays
  // Another port is another origin, and no organisation's.
  EXPECT_EQ(pick("https://services.arcgis.com:8443/abc/arcgis/rest/services"), nullptr);
  EXPECT_EQ(pick("https://other.example/a/%2e%2E/b"), nullptr);
}

TEST(SmallRoutines, RequestPacing) {
  using Clock = embeddings::Clock;
  auto now = Clock::now();
  std::map<std::string, Clock::time_point, std::less<>> last{{"a", now - std::chrono::milliseconds(1500)},
                                                             {"b", now - std::chrono::nanoseconds(1'500'000'001)},
                                                             {"c", now + std::chrono::seconds(1)}};
  EXPECT_FALSE(embeddings::is_due(last, "a", now));
  EXPECT_TRUE(embeddings::is_due(last, "b", now));
  EXPECT_FALSE(embeddings::is_due(last, "c", now));  // clock went back
  EXPECT_TRUE(embeddings::is_due(last, "new", now));
  EXPECT_TRUE(embeddings::is_due({}, "a", now));
}

TEST(SmallRoutines, ShardCells) {
  // Index: row 0 column 1 -> bytes 10..13, column 2 empty (-1), column 3 too long, row 1 column 0 -> bytes 0..3.
  std::vector<uint8_t> index(2048 + 16, 0);
  auto put = [&](size_t entry, int64_t off, uint64_t len) {
    for (int i = 0; i < 8; ++i) index[entry + i] = uint8_t(uint64_t(off) >> (8 * i));
    for (int i = 0; i < 8; ++i) index[entry + 8 + i] = uint8_t(len >> (8 * i));
  };
  put(16, 10, 4);
  put(32, -1, 4);
  put(48, 0, 4'194'305);
  put(2048, 0, 4);
  data::remote::RemoteFile file("https://example.com/shard.bin");
  std::vector<uint8_t> bytes(32);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i);
  file.deliver(0, bytes.size(), bytes);
  auto reverse = [](std::span<const uint8_t> in) -> std::expected<std::vector<uint8_t>, std::string> {
    return std::vector<uint8_t>(in.rbegin(), in.rend());
  };
  std::vector<tessera::CellRequest> cells{{0, 1}, {0, 2}, {0, 3}, {1, 0}, {5, 0}, {0, 0}};
  auto slots = tessera::read_cells(cells, index, file, reverse);
  ASSERT_TRUE(slots) << slots.error();
  ASSERT_EQ(slots->size(), 6u);
  EXPECT_EQ((*slots)[0], (std::vector<uint8_t>{13, 12, 11, 10}));
  EXPECT_FALSE((*slots)[1]);
  EXPECT_FALSE((*slots)[2]);
  EXPECT_EQ((*slots)[3], (std::vector<uint8_t>{3, 2, 1, 0}));
  EXPECT_FALSE((*slots)[4]);  // beyond the index
  EXPECT_FALSE((*slots)[5]);  // length 0
  auto failing = [](std::span<const uint8_t>) -> std::expected<std::vector<uint8_t>, std::string> {
    return std::unexpected(std::string("a cut blosc chunk"));
  };
  EXPECT_EQ(tessera::read_cells(std::vector<tessera::CellRequest>{{0, 1}}, index, file, failing).error(), "a cut blosc chunk");

  auto rec = remote::failure_record(std::vector<uint8_t>{'n', 'o'}, "http status: 401", 0, 401);
  EXPECT_EQ(rec.body.size(), 2u);
  EXPECT_EQ(rec.status, 401);
}

}  // namespace
}  // namespace tolvane::tiles
