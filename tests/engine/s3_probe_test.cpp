// The bucket access probe's answers, with the fetch layer's one-byte probe
// replaced by scripted answers of the kinds a storage service gives.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "engine/cmd/web/s3_probe.hpp"

namespace {

using namespace tolvane;
using engine::cmd::web::BucketAccess;
using engine::cmd::web::probe_bucket;
using tiles::remote::FetchError;
using tiles::remote::FetchErrorKind;

struct Script {
  std::deque<std::expected<void, FetchError>> answers;
  std::vector<std::string> asked;
  engine::cmd::web::RangeProbe probe() {
    return [this](std::string_view a) -> std::expected<void, FetchError> {
      asked.emplace_back(a);
      auto next = answers.front();
      answers.pop_front();
      return next;
    };
  }
};

std::unexpected<FetchError> http(uint16_t status, std::string excerpt = "") {
  FetchError e{{}, "http status: " + std::to_string(status), {}, FetchErrorKind::Http, status};
  if (!excerpt.empty()) e.details = tiles::remote::ErrorDetails{{}, excerpt, std::nullopt};
  return std::unexpected(e);
}

std::unexpected<FetchError> network() {
  return std::unexpected(FetchError{{}, "connection failed", {}, FetchErrorKind::Network, 0});
}

TEST(S3Probe, Answers) {
  Script open{{std::expected<void, FetchError>{}}, {}};
  auto a = probe_bucket("s3://sentinel-cogs/tiles/a.tif", open.probe());
  EXPECT_EQ(a.kind, BucketAccess::Kind::Readable);
  EXPECT_EQ(open.asked, (std::vector<std::string>{"https://sentinel-cogs.s3.amazonaws.com/tiles/a.tif"}));

  Script flaky{{network(), std::expected<void, FetchError>{}}, {}};
  EXPECT_EQ(probe_bucket("s3://sentinel-cogs/a.tif", flaky.probe()).kind, BucketAccess::Kind::Readable);
  EXPECT_EQ(flaky.asked.size(), 2u);

  Script moved{{http(400, "<Error><Code>AuthorizationHeaderMalformed</Code><Message>the region 'us-east-1' is wrong; "
                          "expecting 'eu-central-1'</Message><Endpoint>daten.s3.eu-central-1.amazonaws.com</Endpoint></Error>"),
                std::expected<void, FetchError>{}},
               {}};
  auto m = probe_bucket("s3://daten/dem.tif", moved.probe());
  EXPECT_EQ(m.kind, BucketAccess::Kind::ReadableInRegion);
  EXPECT_EQ(m.text, "eu-central-1");
  EXPECT_EQ(moved.asked.back(), "https://daten.s3.eu-central-1.amazonaws.com/dem.tif");

  Script closed{{http(403, "<Error><Code>AccessDenied</Code><Message>Access Denied</Message></Error>")}, {}};
  auto c = probe_bucket("s3://privat-daten/x.tif", closed.probe());
  EXPECT_EQ(c.kind, BucketAccess::Kind::Refused);
  EXPECT_EQ(c.text,
            "s3://privat-daten doesn't let its files be read anonymously (a private or requester-pays bucket), so "
            "Tarnwick can't read them");
  EXPECT_EQ(closed.asked.size(), 1u) << "an answered failure is not probed again";

  Script missing{{http(404)}, {}};
  EXPECT_EQ(probe_bucket("s3://offen/fehlt.tif", missing.probe()).text, "s3://offen: http status: 404");

  Script down{{network(), network()}, {}};
  EXPECT_EQ(probe_bucket("s3://offen/a.tif", down.probe()).text, "s3://offen: connection failed");

  Script none{{}, {}};
  EXPECT_EQ(probe_bucket("https://offen/a.tif", none.probe()).text, "https://offen/a.tif: not an s3:// address");
  EXPECT_TRUE(none.asked.empty());
}

}  // namespace
