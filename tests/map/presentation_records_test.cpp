#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "map/records/presentation_records.hpp"

namespace rec = tolvane::map::records;
using namespace tolvane::map;

TEST(PresentationRecords, EveryPageKindRoundTripsToTheSameBytes) {
  Presentation p;
  p.name = "Tournée — été";
  p.width = 297;
  p.height = 167.0625;
  p.pages = {Page{"Carte", MapPage{"Carte", {-73.5673, 45.5017}, 12000.5}, "notes\nici", 8},
             Page{"Titre", BlankPage{"Bienvenue", {12, 34, 56, 200}}, "", 5},
             Page{"Photo", ImagePage{"iVBORw0KGgo=", "Légende"}, "", 2.5},
             Page{"Vidéo", VideoPage{"https://example.org/v.mp4", "iVBORw0KGgo=", "c"}, "", 30},
             Page{"", VideoPage{"clip.mp4", std::nullopt, ""}, "", 5}};
  const std::string first = rec::presentation_text(p);
  auto back = rec::presentation_from_text(first);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, p);
  EXPECT_EQ(rec::presentation_text(*back), first);
  EXPECT_NE(first.find(R"("kind":{"type":"video","source":"clip.mp4","poster":null,"caption":""})"), std::string::npos);
  EXPECT_EQ(rec::presentation_text(Presentation{}), R"({"name":"Presentation","width":254.0,"height":142.875,"pages":[]})");
}

TEST(PresentationRecords, TagAnywhereDefaultsAndErrors) {
  auto p = rec::presentation_from_text(R"({"pages":[
      {"kind":{"background":[0,0,0,255],"text":"t","type":"blank"}},
      {"kind":{"type":"blank","background":[0,0,0,255]}},
      {"kind":["image","aGk="]},
      {"kind":{"type":"map","map":"M","center":[10,50],"widthM":1000,"caption":"ignored"}}]})");
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->name, "Presentation");
  EXPECT_EQ(p->pages[0].kind, PageKind(BlankPage{"t", {0, 0, 0, 255}}));
  EXPECT_EQ(p->pages[1].seconds, 5);
  EXPECT_EQ(p->pages[2].kind, PageKind(ImagePage{"aGk=", ""}));
  EXPECT_EQ(std::get<MapPage>(p->pages[3].kind).center, (std::array<double, 2>{10, 50}));

  struct Case {
    const char* kind;
    const char* error;
  };
  const Case cases[] = {
      {R"({"type":"Map"})", "unknown variant `Map`, expected one of `map`, `blank`, `image`, `video`"},
      {R"({"type":"blank","background":[0,0,0]})", "invalid length 3, expected an array of length 4"},
      {R"({"type":"blank","background":[0,0,0,256]})", "invalid value: integer `256`, expected u8"},
      {R"({"type":"blank","background":[0,0,0,255.0]})", "invalid type: floating point `255.0`, expected u8"},
      {R"({"type":"video"})", "missing field `source`"},
      {R"({"type":"map","map":"M","center":{"x":1},"widthM":1})", "missing field `y`"},
      {R"({"type":"map","type":"map"})", "duplicate field `type`"},
      {R"({"map":"M"})", "missing field `type`"},
      {R"("map")", "invalid type: string \"map\", expected internally tagged enum PageKind"},
  };
  for (const auto& c : cases) {
    auto r = rec::presentation_from_text(std::string(R"({"pages":[{"kind":)") + c.kind + "}]}");
    ASSERT_FALSE(r) << c.kind;
    EXPECT_EQ(r.error().substr(0, r.error().find(" at line")), c.error) << c.kind;
  }
  auto r = rec::presentation_from_text(R"({"pages":[{"title":"t"}]})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "missing field `kind` at line 1 column 23");
}

TEST(PresentationRecords, NormalizeHoldsLimits) {
  Presentation p;
  p.width = NAN;
  p.height = 10;
  p.pages.resize(501, Page{"", MapPage{"M", {200, -90}, 1}, "", NAN});
  p.pages[0].kind = VideoPage{"v", std::string(23068673, 'A'), ""};
  p.pages[1].kind = ImagePage{std::string(23068673, 'A'), std::string(2100, 'c')};
  p.normalize();
  EXPECT_EQ(p.width, 254);
  EXPECT_EQ(p.height, 50);
  EXPECT_EQ(p.pages.size(), 500u);
  EXPECT_FALSE(std::get<VideoPage>(p.pages[0].kind).poster);
  EXPECT_TRUE(std::get<ImagePage>(p.pages[1].kind).image.empty());
  EXPECT_EQ(std::get<ImagePage>(p.pages[1].kind).caption.size(), 2000u);
  EXPECT_EQ(std::get<MapPage>(p.pages[2].kind), (MapPage{"M", {180, -85}, 10}));
  EXPECT_EQ(p.pages[2].seconds, 5);
}
