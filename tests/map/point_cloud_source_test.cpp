// A LAS cloud read in place: the points are read once, views are even
// samples of them, and a sampled cloud never claims to be complete.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "map/source/file_openers.hpp"
#include "map/source/point_cloud_source.hpp"

namespace {

using tolvane::map::PointCloudSource;
using tolvane::map::ViewQuery;
using tolvane::geom::Extent;

template <class T>
void put(std::string& s, size_t at, T v) {
  if (s.size() < at + sizeof(T)) s.resize(at + sizeof(T), '\0');
  std::memcpy(s.data() + at, &v, sizeof(T));
}

// LAS 1.2, point format 0, coordinates in degrees (scale 1e-7): `n` points
// along the Oslofjord from 10.70 E, 59.90 N, 0.001° apart; the header may
// promise more than there are.
std::string cloud(int n, uint32_t promised = 0) {
  std::string s(227, '\0');
  std::memcpy(s.data(), "LASF", 4);
  s[24] = 1;
  s[25] = 2;
  put<uint16_t>(s, 94, 227);
  put<uint32_t>(s, 96, 227);
  s[104] = 0;
  put<uint16_t>(s, 105, 20);
  put<uint32_t>(s, 107, promised ? promised : static_cast<uint32_t>(n));
  for (int i = 0; i < 3; ++i) put<double>(s, 131 + 8 * i, 1e-7);
  put<double>(s, 179, 10.70 + 0.001 * n), put<double>(s, 187, 10.70);
  put<double>(s, 195, 59.90 + 0.001 * n), put<double>(s, 203, 59.90);
  for (int i = 0; i < n; ++i) {
    std::string r(20, '\0');
    put<int32_t>(r, 0, static_cast<int32_t>(std::llround((10.70 + 0.001 * i) / 1e-7)));
    put<int32_t>(r, 4, static_cast<int32_t>(std::llround((59.90 + 0.001 * i) / 1e-7)));
    put<int32_t>(r, 8, 120);
    r[14] = static_cast<char>(1 | 1 << 3);
    r[15] = 2;
    s += r;
  }
  return s;
}

TEST(PointCloudSource, ViewsAreEvenSamplesOfTheHeldPoints) {
  auto src = PointCloudSource::from_bytes(cloud(100), "fjord");
  ASSERT_TRUE(src) << src.error().fmt();
  const auto h = (*src)->header();
  EXPECT_EQ(h.format, "LiDAR");
  EXPECT_EQ(h.crs_text, "EPSG:4326");
  EXPECT_EQ(h.total, 100u);
  EXPECT_NEAR(h.extent.min_x, 10.70, 1e-9);
  EXPECT_NEAR(h.extent.max_y, 59.90 + 0.099, 1e-9);

  auto all = (*src)->read_view(ViewQuery{std::nullopt, 1000});
  ASSERT_TRUE(all);
  EXPECT_EQ(all->features.size(), 100u);
  EXPECT_EQ(all->total, 100u);
  EXPECT_TRUE(all->complete);

  auto one = (*src)->read_view(ViewQuery{std::nullopt, 0});
  EXPECT_EQ(one->features.size(), 1u);
  EXPECT_FALSE(one->complete);

  // Points 10 to 19 lie in this box; a limit of 5 takes every second one.
  Extent box{10.70 + 0.0095, 59.90 + 0.0095, 10.70 + 0.0195, 59.90 + 0.0195};
  auto some = (*src)->read_view(ViewQuery{box, 5});
  ASSERT_EQ(some->features.size(), 5u);
  EXPECT_EQ(some->total, 10u);
  EXPECT_FALSE(some->complete);
  const auto* first = std::get_if<tolvane::data::Point>(&*some->features[0].geometry);
  const auto* second = std::get_if<tolvane::data::Point>(&*some->features[1].geometry);
  EXPECT_NEAR(first->x, 10.71, 1e-9);
  EXPECT_NEAR(second->x, 10.712, 1e-9);

  auto none = (*src)->read_view(ViewQuery{Extent{0, 0, 1, 1}, 10});
  EXPECT_TRUE(none->features.empty());
  EXPECT_EQ(none->total, 0u);
  EXPECT_TRUE(none->complete);
  auto inverted = (*src)->read_view(ViewQuery{Extent{11, 61, 10, 59}, 10});
  EXPECT_TRUE(inverted->features.empty());
}

TEST(PointCloudSource, ACutCloudIsNeverComplete) {
  auto src = PointCloudSource::from_bytes(cloud(10, 12), "cut");
  ASSERT_TRUE(src) << src.error().fmt();
  auto all = (*src)->read_view(ViewQuery{std::nullopt, 1000});
  EXPECT_EQ(all->features.size(), 10u);
  EXPECT_EQ(all->total, 12u);
  EXPECT_FALSE(all->complete);
  EXPECT_FALSE(PointCloudSource::from_bytes("LASF", "bad"));
}

TEST(PointCloudSource, HeldInMemoryItOpensByItsNameAndReadsWhole) {
  auto bytes = cloud(100);
  auto src = tolvane::map::source::read_layer_from_bytes(
      "fjord.las", std::make_shared<const std::vector<uint8_t>>(bytes.begin(), bytes.end()));
  ASSERT_TRUE(src) << src.error().fmt();
  EXPECT_EQ((*src)->header().name, "fjord");
  EXPECT_FALSE((*src)->can_read_chunks());
  auto whole = tolvane::map::source::read_whole_layer(**src, "fjord.las");
  ASSERT_TRUE(whole) << whole.error().fmt();
  EXPECT_EQ(whole->dataset.size(), 100u);
  EXPECT_EQ(whole->dataset.geometry_type, tolvane::data::GeometryKind::Point);
  // Promising more points than it holds, it can't be read whole.
  auto cut = cloud(100, 250);
  auto short_src = tolvane::map::source::read_layer_from_bytes(
      "fjord.las", std::make_shared<const std::vector<uint8_t>>(cut.begin(), cut.end()));
  ASSERT_TRUE(short_src) << short_src.error().fmt();
  auto refused = tolvane::map::source::read_whole_layer(**short_src, "fjord.las");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().fmt(), "fjord.las: could not read the whole source (100 of 250 features; read limit 2000000)");
}

}  // namespace
