#include <gtest/gtest.h>

#include "test_registry.hpp"

using namespace testreg;

namespace {

std::vector<std::string> texts(const Session& s) {
  std::vector<std::string> out;
  for (const auto& n : s.notices) out.push_back((n.error ? "E:" : "") + n.text);
  return out;
}

std::string last_source(const Session& s) {
  return s.diagnostics->snapshot().records.back().source;
}

TEST(Notices, KeepNewest200AndRecordSources) {
  auto s = session();
  for (int i = 0; i < 201; ++i) s.notify("n" + std::to_string(i), i % 3);
  EXPECT_EQ(s.notices.size(), 200u);
  EXPECT_EQ(s.notices.front().text, "n1");
  EXPECT_EQ(s.notice_count, 201u);
  EXPECT_EQ(last_source(s), "Application");

  ASSERT_FALSE(s.run("t.fail", json()));
  EXPECT_EQ(last_source(s), "t.fail");
  ASSERT_FALSE(s.run("nope", json()));
  EXPECT_EQ(last_source(s), "Application");
  ASSERT_FALSE(s.run("plugin:", json()));
  EXPECT_EQ(last_source(s), "Plugin");
  EXPECT_EQ(s.notices.back().text, "unknown command 'plugin:'");
}

TEST(Dispatch, UnknownCommandAndUnreadKeys) {
  auto s = session();
  auto r = s.run("T.noop", json());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "unknown command 'T.noop'");
  EXPECT_EQ(texts(s), (std::vector<std::string>{"E:unknown command 'T.noop'"}));

  s.notices.clear();
  ASSERT_TRUE(s.run("t.noop", json{{"a", 1}}));
  EXPECT_EQ(texts(s), (std::vector<std::string>{"t.noop ignores 'a' (it reads no parameters)"}));

  s.notices.clear();
  json seven;
  for (char c : std::string("gfedcba")) seven[std::string(1, c)] = 1;
  seven[std::string(41, 'k')] = 1;
  seven["name"] = "x";
  ASSERT_TRUE(s.run("t.rename", seven));
  EXPECT_EQ(texts(s), (std::vector<std::string>{
                          "t.rename ignores 'a', 'b', 'c', 'd', 'e', 3 more (it reads name)"}));

  s.notices.clear();
  ASSERT_TRUE(s.run("t.noop", json{{std::string(41, 'k'), 1}}));
  EXPECT_EQ(s.notices[0].text, "t.noop ignores '" + std::string(40, 'k') + "…' (it reads no parameters)");

  // A description that is not an object pattern gives no warning.
  s.notices.clear();
  ASSERT_TRUE(s.run("t.free", json{{"z", 1}}));
  EXPECT_TRUE(s.notices.empty());
}

TEST(Dispatch, EnabledCheckAndGuard) {
  auto s = session();
  auto refused = s.run("t.refuse", json());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Refuse: not now");
  auto fragile = s.run("t.enabledThrows", json());
  ASSERT_FALSE(fragile);
  EXPECT_EQ(fragile.error(), "Fragile: unavailable");

  auto r = s.run("t.throw", json());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Throw failed unexpectedly; the project was restored");
  EXPECT_EQ(s.project.name, "Untitled");
  EXPECT_TRUE(s.undo_stack.empty());
  // The session stays usable.
  EXPECT_TRUE(s.run("t.rename", json{{"name", "after"}}));
  EXPECT_EQ(s.project.name, "after");
}

TEST(Dispatch, FailedMutatingCommandRollsBackAndKeepsErrors) {
  auto s = session();
  ASSERT_TRUE(s.run("t.rename", json{{"name", "one"}}));
  ASSERT_TRUE(s.run("edit.undo", json()));
  const auto revision = s.project_revision;
  s.notices.clear();
  auto r = s.run("t.fail", json());
  ASSERT_FALSE(r);
  EXPECT_EQ(s.project.name, "Untitled");
  EXPECT_EQ(s.project_revision, revision);
  EXPECT_EQ(s.undo_stack.size(), 0u);
  EXPECT_EQ(s.redo_stack.size(), 1u);
  EXPECT_EQ(texts(s), (std::vector<std::string>{"E:e", "E:boom"}));
}

// A failed command leaves the active layer, the layer selection and the view
// history as they were, not only the project.
TEST(Dispatch, FailedCommandLeavesActiveLayerAndViewHistory) {
  auto s = session();
  ASSERT_TRUE(s.run("t.addLayer", json{{"name", "roads"}}));
  ASSERT_TRUE(s.run("t.addLayer", json{{"name", "rivers"}}));
  const uint32_t roads = s.active_map().layers.back().id;
  s.set_selected_layers({roads}, roads);
  s.record_view_history();
  s.active_map_mut().camera.center[0] += 100000;
  s.record_view_history();
  const auto previous = s.previous_extents;
  const auto last = s.last_view;
  ASSERT_EQ(previous.size(), 1u);
  for (bool thrown : {false, true}) {
    ASSERT_FALSE(s.run("t.moveThenFail", json{{"throw", thrown}}));
    EXPECT_EQ(s.active_map().layers.size(), 2u);
    EXPECT_EQ(s.active_layer, roads) << thrown;
    EXPECT_EQ(s.selected_layers, std::vector<uint32_t>{roads}) << thrown;
    EXPECT_EQ(s.previous_extents, previous) << thrown;
    EXPECT_EQ(s.last_view, last) << thrown;
    EXPECT_TRUE(s.next_extents.empty());
  }
}

TEST(Dispatch, ErrorNoticeAppearsOnce) {
  auto s = session();
  ASSERT_FALSE(s.run("t.notices", json{{"n", 1}, {"text", "x"}}));
  EXPECT_EQ(texts(s), (std::vector<std::string>{"E:x"}));

  // The command's own error notice has fallen out of the 200 kept: added again.
  s.notices.clear();
  ASSERT_FALSE(s.run("t.notices", json{{"n", 250}, {"text", "y"}}));
  EXPECT_EQ(s.notices.size(), 200u);
  EXPECT_EQ(texts(s).back(), "E:y");
}

TEST(Dispatch, NestedRunLeavesNoLogOrNotice) {
  auto s = session();
  auto r = s.run("t.nested", json());
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["inner"], "boom");
  // The inner command keeps its own error notices from the rollback, nothing more.
  EXPECT_EQ(texts(s), (std::vector<std::string>{"E:e", "E:boom"}));
  EXPECT_TRUE(s.session_log.entries.empty());
}

TEST(Dispatch, InPlaceEditGuard) {
  auto s = session();
  ASSERT_TRUE(s.run("t.addLayer", json{{"name", "big"}, {"inPlace", true}}));
  auto r = s.run("edit.delete", json());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "Delete: big is read in place from its file; Load All Features (layer.loadAll) to "
            "edit it");
  EXPECT_EQ(std::count_if(s.notices.begin(), s.notices.end(),
                          [](const Notice& n) { return n.error; }),
            1);
  EXPECT_TRUE(s.run("edit.snapping", json()));
}

TEST(Dispatch, SettleSelectionAfterRemovingActiveLayer) {
  auto s = session();
  ASSERT_TRUE(s.run("t.addLayer", json{{"name", "a"}}));
  ASSERT_TRUE(s.run("t.addLayer", json{{"name", "b"}}));
  s.set_selected_layers({1, 2}, 2);
  ASSERT_TRUE(s.run("t.removeLayer", json{{"layer", "B"}}));
  EXPECT_EQ(s.active_layer, 1u);
  EXPECT_TRUE(s.selected_layers.empty());
  ASSERT_TRUE(s.run("t.removeLayer", json{{"layer", 1}}));
  EXPECT_EQ(s.active_layer, std::nullopt);
}

TEST(Targets, ResolveLayer) {
  auto s = session();
  for (const char* n : {"one", "two", "three"}) ASSERT_TRUE(s.run("t.addLayer", json{{"name", n}}));
  struct Case {
    json layer;
    std::string want;  // id as text, or the error
  };
  const std::vector<Case> cases = {
      {3, "3"},
      {"3", "3"},
      {"+3", "3"},
      {"TWO", "2"},
      {"-3", "no layer named '-3'"},
      {3.0, "no layer with id 3.0"},
      {-1, "no layer with id -1"},
      {9, "no layer with id 9"},
  };
  for (const auto& c : cases) {
    auto r = s.resolve_layer(json{{"layer", c.layer}});
    EXPECT_EQ(r ? std::to_string(*r) : r.error(), c.want) << c.layer.dump();
  }
  ASSERT_TRUE(s.run("t.addLayer", json{{"name", "3"}}));  // a name wins over an id
  EXPECT_EQ(s.resolve_layer(json{{"layer", "3"}}), 4u);
  s.active_layer.reset();
  EXPECT_EQ(s.resolve_layer(json{{"layer", nullptr}}).error(),
            "select a layer in the Layers pane first");
  EXPECT_EQ(s.resolve_table(json::object()).error(), "give the table's name or id (\"table\")");

  s.set_selected_layers({4, 2, 4}, 9);
  EXPECT_EQ(s.selected_layers, (std::vector<uint32_t>{4, 2}));
  EXPECT_EQ(s.active_layer, 2u);
}

TEST(ActiveMap, NoMapsAndIndexPastEnd) {
  auto s = session();
  s.project.maps.clear();
  EXPECT_EQ(s.active_map().name, "Map");
  EXPECT_TRUE(s.project.maps.empty());
  s.active_map_mut();
  EXPECT_EQ(s.project.maps.size(), 1u);
  s.project.maps.push_back(Map::create("Second"));
  s.project.active_map = 7;
  EXPECT_EQ(s.active_map().name, "Map");
  EXPECT_EQ(s.project.active_map, 7u);
  s.active_map_mut();
  EXPECT_EQ(s.project.active_map, 0u);
  EXPECT_EQ(s.saved_revision, s.project_revision);
}

}  // namespace
