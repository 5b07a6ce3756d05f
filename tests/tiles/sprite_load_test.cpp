// A style's sprite sheets loaded over loopback HTTP through the tile cache:
// double density with the plain sheet as fallback, failures named in notices.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <png.h>

#include <chrono>
#include <thread>

#include "tiles/cache/tile_cache.hpp"
#include "tiles/sprite/fetch.hpp"
#include "tiles/style/sprites.hpp"
#include "tiles/http_server.hpp"

namespace tolvane::tiles {
namespace {

using test::HttpRequest;
using test::HttpResponse;
using test::HttpServer;

std::string png_of(uint32_t w, uint32_t h) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = w;
  image.height = h;
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> px(size_t(w) * h * 4, 255);
  png_alloc_size_t size = 0;
  png_image_write_to_memory(&image, nullptr, &size, 0, px.data(), 0, nullptr);
  std::string out(size, '\0');
  png_image_write_to_memory(&image, out.data(), &size, 0, px.data(), 0, nullptr);
  out.resize(size);
  return out;
}

draw::SpriteOutcome settle(const std::vector<style::SpriteRef>& refs, bool dense) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  auto r = style::load_sprites(refs, dense);
  while (r.load == draw::SpriteLoad::Pending && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    r = style::load_sprites(refs, dense);
  }
  return r;
}

TEST(SpriteLoad, DoubleDensityFallbackAndNotices) {
  HttpServer server([](const HttpRequest& req) {
    HttpResponse r;
    if (req.path == "/sprites/a.json?key=k") r.body = R"({"park": {"x": 0, "y": 0, "width": 8, "height": 8, "pixelRatio": 1}})";
    else if (req.path == "/sprites/a.png?key=k") r.body = png_of(8, 8);
    else if (req.path == "/sprites/b.json") r.body = R"({"bus": {"x": 0, "y": 0, "width": 4, "height": 4}})";
    else r.status = 404;
    return r;
  });
  std::vector<style::SpriteRef> refs{{"a", server.url("/sprites/a?key=k")}, {"b", server.url("/sprites/b")}};
  EXPECT_EQ(sprite::sheet_address("https://x/s/a?key=k", "@2x", ".png"), "https://x/s/a@2x.png?key=k");

  auto r = settle(refs, true);
  ASSERT_EQ(r.load, draw::SpriteLoad::Loaded);
  ASSERT_EQ(r.set.size(), 1u);
  EXPECT_EQ(r.set[0].first, "a");
  EXPECT_TRUE(r.set[0].second->icons.contains("park"));
  EXPECT_EQ(style::failure_notice(refs, 2, r, "icons"),
            "1 of 2 sprites couldn't be read, so their icons aren't drawn: b");
  EXPECT_EQ(style::failure_notice(refs, 2, draw::SpriteOutcome{draw::SpriteLoad::Pending, {}}, "icons"), std::nullopt);
  bool asked_2x = false;
  for (const auto& req : server.requests()) asked_2x = asked_2x || req.path == "/sprites/a@2x.json?key=k";
  EXPECT_TRUE(asked_2x);

  // The style's own notes come first, then the failures of each load it needs.
  auto doc = style::parse_style(nlohmann::json{
      {"layers", nlohmann::json::parse(R"([{"type": "fill", "source": "s", "paint": {"fill-pattern": "park"}},
                                          {"type": "symbol", "source": "s", "layout": {"icon-image": "bus"}}])")},
      {"sprite", nlohmann::json::array({{{"id", "a"}, {"url", refs[0].url}}, {{"id", "b"}, {"url", refs[1].url}}, {{"id", ""}}})}});
  ASSERT_TRUE(doc);
  (void)settle(doc->sprites, false);
  auto notice = draw::sprite_notice(*doc, 40075016.68557849 / 512 / 4, 2.0f, true);
  EXPECT_EQ(notice,
            "1 of 3 sprites left out, so their icons and patterns aren't drawn: no usable id or no address; "
            "1 of 3 sprites couldn't be read, so their icons aren't drawn: b; "
            "1 of 3 sprites couldn't be read, so their patterns aren't drawn: b");
  TileCache::clear_all();
}

TEST(SpriteLoad, LongestPrefixSheet) {
  auto sheet = [](std::vector<std::string> names, uint32_t w) {
    Picture p;
    p.width = w;
    p.height = 4;
    p.pixels.assign(size_t(w) * 16, 255);
    nlohmann::json index = nlohmann::json::object();
    for (auto& n : names) index[n] = {{"x", 0}, {"y", 0}, {"width", 4}, {"height", 4}};
    return sprite::SharedSheet(sprite::make_sheet(p, index));
  };
  auto a = sheet({"x"}, 4), ab = sheet({"x"}, 4), ab2 = sheet({"x"}, 4), narrow = sheet({"x"}, 2), def = sheet({"default:x", "y"}, 4);
  sprite::SpriteSet set{{"a", a}, {"ab", ab}, {"ab", ab2}, {"c", narrow}, {"default", def}};
  EXPECT_EQ(sprite::find_icon(set, "ab:x")->first, ab2);  // longest id, the later on a tie
  EXPECT_EQ(sprite::find_icon(set, "a:x")->first, a);
  EXPECT_FALSE(sprite::find_icon(set, "c:x"));             // reaches past the sheet's right edge
  EXPECT_EQ(sprite::find_icon(set, "default:x")->second, "default:x");
  EXPECT_EQ(sprite::find_icon(set, "y")->first, def);
}

}  // namespace
}  // namespace tolvane::tiles
