// labels.enable, labels.field and labels.style through the session: what is
// stored, which class is edited, the refusals, and the labels a frame places.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/cmd/share/specs.hpp"
#include "engine/session.hpp"
#include "render/map/frame.hpp"
#include "temp_dir.hpp"

namespace cmd_labels_test {

using namespace tolvane;
using namespace tolvane::engine;
using nlohmann::json;

const std::string kCities = TOLVANE_FIXTURES "/cities.geojson";

struct Fixture {
  Session s{Project::create("Untitled")};
  Fixture() {
    auto r = s.run("layer.addData", {{"path", kCities}});
    EXPECT_TRUE(r) << r.error();
    map::LabelClass big;
    big.name = "Big";
    layer().labels.classes.push_back(big);
  }
  map::Layer& layer() { return s.active_map_mut().layers.front(); }
  const map::LabelClass& base() { return layer().labels.base; }
  std::string style(json params) {
    auto r = s.run("labels.style", params);
    return r ? std::string("(ok)") : r.error();
  }
};

TEST(CmdLabels, EnableTogglesAndReadsWords) {
  Fixture f;
  EXPECT_FALSE(f.layer().labels.enabled);
  ASSERT_TRUE(f.s.run("labels.enable", json::object()));
  ASSERT_TRUE(f.s.run("labels.enable", json::object()));
  EXPECT_FALSE(f.layer().labels.enabled);
  for (auto [on, want] : std::vector<std::pair<json, bool>>{{"yes", true}, {"off", false}, {1, true}, {1, false}}) {
    ASSERT_TRUE(f.s.run("labels.enable", {{"on", on}}));
    EXPECT_EQ(f.layer().labels.enabled, want) << on;
  }
}

TEST(CmdLabels, FieldAndClassNames) {
  Fixture f;
  f.layer().labels.base.name = "Towns";
  ASSERT_TRUE(f.s.run("labels.field", {{"field", "NAME"}, {"class", " big "}}));
  EXPECT_EQ(f.layer().labels.classes[0].field, "name");
  EXPECT_EQ(f.s.run("labels.field", {{"field", "pop"}}).error(), "no field named 'pop'");
  EXPECT_EQ(f.s.run("labels.field", {{"field", 5}}).error(), "field is required");
  EXPECT_EQ(f.s.run("labels.field", {{"field", "name"}, {"class", ""}}).error(),
            "class must be a label class's name");
  EXPECT_EQ(f.s.run("labels.field", {{"field", "name"}, {"class", "Small"}}).error(),
            "no label class named 'Small'");
  // Null is the Default class whatever its name; so is its own name.
  ASSERT_TRUE(f.s.run("labels.style", {{"class", nullptr}, {"size", 20}}));
  ASSERT_TRUE(f.s.run("labels.style", {{"class", "TOWNS"}, {"bold", true}}));
  EXPECT_EQ(f.base().size, 20);
  EXPECT_TRUE(f.base().bold);
  EXPECT_EQ(f.layer().labels.classes[0].size, 10);  // the other class untouched
}

TEST(CmdLabels, StyleStoresClampedValues) {
  Fixture f;
  ASSERT_EQ(f.style({{"size", 100}}), "(ok)");
  EXPECT_EQ(f.base().size, 72);
  ASSERT_EQ(f.style({{"size", 1}}), "(ok)");
  EXPECT_EQ(f.base().size, 4);
  ASSERT_EQ(f.style({{"size", "12"}}), "(ok)");
  EXPECT_EQ(f.base().size, 12);
  ASSERT_EQ(f.style({{"size", true}, {"color", 12}}), "(ok)");  // neither is read
  EXPECT_EQ(f.base().size, 12);
  EXPECT_EQ(f.base().color, map::rgb(0x2B2B2B));

  ASSERT_EQ(f.style({{"color", "#ff000080"}, {"haloColor", "#00ff00"}, {"haloWidth", 15}, {"spacing", -9},
                     {"font", " DejaVu\x01 Sans "}, {"wrapChar", "0123456789"}, {"wrapLength", 12.7},
                     {"lineAlign", " Center "}, {"italic", "yes"}}),
            "(ok)");
  const map::LabelClass& b = f.base();
  EXPECT_EQ(b.color, map::rgb(0xff0000, 0x80));
  EXPECT_EQ(b.halo_color, map::rgb(0x00ff00));
  EXPECT_EQ(b.halo_width, 10.0f);
  EXPECT_EQ(b.spacing, -5.0f);
  EXPECT_EQ(b.font, "DejaVu Sans");
  EXPECT_EQ(b.wrap_char, "01234567");
  EXPECT_EQ(b.wrap_length, 12u);
  EXPECT_EQ(b.line_align, map::TextAlign::Center);
  EXPECT_TRUE(b.italic);
  EXPECT_EQ(b.size, 12);  // not given: kept

  ASSERT_EQ(f.style({{"haloColor", "   "}, {"haloWidth", nullptr}, {"wrapLength", 800}, {"font", ""}}), "(ok)");
  EXPECT_EQ(f.base().halo_color, std::nullopt);
  EXPECT_EQ(f.base().halo_width, std::nullopt);
  EXPECT_EQ(f.base().wrap_length, 500u);
  EXPECT_EQ(f.base().font, std::nullopt);
  ASSERT_EQ(f.style({{"wrapLength", nullptr}, {"wrapChar", nullptr}}), "(ok)");
  EXPECT_EQ(f.base().wrap_length, 0u);
  EXPECT_EQ(f.base().wrap_char, std::nullopt);
}

TEST(CmdLabels, BackgroundEdits) {
  Fixture f;
  ASSERT_EQ(f.style({{"background", true}}), "(ok)");
  ASSERT_TRUE(f.base().background);
  EXPECT_EQ(f.base().background->fill, map::rgb(0xffffff));
  EXPECT_EQ(f.base().background->stroke, map::rgb(0x262626));
  EXPECT_EQ(f.base().background->padding, (std::array<float, 2>{1.0f, 0.5f}));
  ASSERT_EQ(f.style({{"background", {{"stroke", ""}, {"radius", 80}, {"padding", {"3", 70}}}}}), "(ok)");
  const auto& bg = *f.base().background;
  EXPECT_EQ(bg.fill, map::rgb(0xffffff));  // kept
  EXPECT_EQ(bg.stroke, std::nullopt);
  EXPECT_EQ(bg.radius, 50.0f);
  EXPECT_EQ(bg.padding, (std::array<float, 2>{3.0f, 50.0f}));
  ASSERT_EQ(f.style({{"background", false}}), "(ok)");
  EXPECT_EQ(f.base().background, std::nullopt);
  // A patch on a class without a box starts from the default box.
  ASSERT_EQ(f.style({{"background", {{"fill", "#000000"}}}}), "(ok)");
  EXPECT_EQ(f.base().background->stroke, map::rgb(0x262626));
  EXPECT_EQ(f.base().background->fill, map::rgb(0x000000));
}

TEST(CmdLabels, StyleRefusalsComeBeforeLayerAndClassAndChangeNothing) {
  Fixture f;
  const map::Labeling before = f.layer().labels;
  const std::vector<std::pair<json, std::string>> cases = {
      {{{"color", "red"}, {"layer", "nope"}}, "color must be #RRGGBB or #RRGGBBAA"},
      {{{"size", 30}, {"haloColor", 5}}, "haloColor must be #RRGGBB or #RRGGBBAA"},
      {{{"haloWidth", "wide"}}, "haloWidth must be a number of points, or null"},
      {{{"spacing", nullptr}}, "spacing must be a number of points"},
      {{{"background", 3}}, "background must be true, false, null or {fill, stroke, strokeWidth, padding, radius}"},
      {{{"background", {{"fill", "#12"}}}}, "background.fill must be #RRGGBB or #RRGGBBAA, or \"\""},
      {{{"background", {{"strokeWidth", "x"}}}}, "background.strokeWidth must be a number of points"},
      {{{"background", {{"padding", {1}}}}}, "background.padding must be [across, up and down] in points"},
      {{{"wrapChar", 4}}, "wrapChar must be text (\"\" for none)"},
      {{{"wrapLength", -1}}, "wrapLength must be a number of characters (0 for none)"},
      {{{"lineAlign", "justify"}}, "unknown lineAlign 'justify' (left, center or right)"},
      {{{"lineAlign", nullptr}}, "lineAlign must be left, center or right"},
      {{{"size", 30}, {"layer", "nope"}}, "no layer named 'nope'"},
      {{{"size", 30}, {"class", "Small"}}, "no label class named 'Small'"},
  };
  for (const auto& [params, want] : cases) {
    EXPECT_EQ(f.style(params), want) << params.dump();
    EXPECT_EQ(f.layer().labels, before) << params.dump();
  }
  // Only a layer and a class: the class is still looked up, nothing changes.
  EXPECT_EQ(f.style({{"class", "Big"}}), "(ok)");
  EXPECT_EQ(f.layer().labels, before);
}

TEST(CmdLabels, StyledLabelsArePlacedInTheFrame) {
  Fixture f;
  f.layer().labels.classes.clear();
  ASSERT_TRUE(f.s.run("labels.enable", {{"on", true}}));
  ASSERT_TRUE(f.s.run("labels.style", {{"size", 18}, {"color", "#aa0000"}}));
  auto view = cmd::share::export_view(f.s, 800, 400, 96);
  auto frame = render::render_map(f.s.active_map_mut(), view, false, false, false);
  ASSERT_TRUE(frame) << frame.error();
  std::vector<std::string> words;
  for (const auto& item : frame->labels.placed) {
    words.push_back(item.text);
    EXPECT_EQ(item.size, 18);
    EXPECT_EQ(item.color.r, 0xaa);
  }
  std::sort(words.begin(), words.end());
  EXPECT_EQ(words, (std::vector<std::string>{"East", "North", "South", "West"}));
}

TEST(CmdLabels, BoxedLabelsKeepTheirBackgroundsApart) {
  // Two "Alpha" labels 0.7484 degrees apart: their boxed texts (10 pt, padding
  // 10 pt, a 2 pt outline) would overlap by a few pixels, so one is placed.
  engine::testing::TempDir dir("tolvane-labels-boxed-");
  const std::string path = dir.file("alpha.geojson", R"({"type":"FeatureCollection","features":[
    {"type":"Feature","properties":{"name":"Alpha"},"geometry":{"type":"Point","coordinates":[0,0]}},
    {"type":"Feature","properties":{"name":"Alpha"},"geometry":{"type":"Point","coordinates":[0,0.7484]}}]})");
  Session s{Project::create("Untitled")};
  ASSERT_TRUE(s.run("layer.addData", {{"path", path}}));
  ASSERT_TRUE(s.run("labels.enable", {{"on", true}}));
  ASSERT_TRUE(s.run("labels.style", {{"size", 10},
                                     {"background",
                                      {{"fill", "#ffff00"}, {"stroke", "#000000"}, {"strokeWidth", 2},
                                       {"padding", {10, 10}}}}}));
  ASSERT_TRUE(s.run("map.zoomToExtent", {{"extent", {-10, -6, 10, 6}}}));
  auto placed = [&] {
    auto view = cmd::share::export_view(s, std::nullopt, std::nullopt, 96);
    auto frame = render::render_map(s.active_map_mut(), view, false, false, false);
    EXPECT_TRUE(frame) << frame.error();
    return frame ? frame->labels.placed.size() : size_t(0);
  };
  EXPECT_EQ(placed(), 1u);
  // Without the box both fit.
  ASSERT_TRUE(s.run("labels.style", {{"background", false}}));
  EXPECT_EQ(placed(), 2u);
}

}  // namespace cmd_labels_test
