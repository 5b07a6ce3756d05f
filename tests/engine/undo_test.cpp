#include <gtest/gtest.h>

#include "test_registry.hpp"

using namespace testreg;

namespace {

TEST(Undo, StacksFollowCommands) {
  auto s = session();
  for (const char* n : {"a", "b", "c"}) ASSERT_TRUE(s.run("t.rename", json{{"name", n}}));
  ASSERT_TRUE(s.run("edit.undo", json()));
  EXPECT_EQ(s.project.name, "b");
  EXPECT_EQ(s.undo_stack.size(), 2u);
  EXPECT_EQ(s.redo_stack.size(), 1u);
  ASSERT_TRUE(s.run("edit.redo", json()));
  EXPECT_EQ(s.project.name, "c");
  ASSERT_TRUE(s.run("edit.undo", json()));
  ASSERT_TRUE(s.run("t.rename", json{{"name", "d"}}));
  EXPECT_TRUE(s.redo_stack.empty());

  auto nothing = s.run("edit.redo", json());
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error(), "Redo: nothing to redo");
}

TEST(Undo, FortyStepsKept) {
  auto s = session();
  for (int i = 0; i < 41; ++i) ASSERT_TRUE(s.run("t.rename", json{{"name", std::to_string(i)}}));
  EXPECT_EQ(s.undo_stack.size(), Session::kMaxUndo);
  while (s.undo()) {
  }
  EXPECT_EQ(s.project.name, "0");  // the first change can no longer be undone
}

TEST(Undo, RevisionsAndSavedState) {
  auto s = session();
  ASSERT_TRUE(s.run("t.rename", json{{"name", "x"}}));
  s.saved_revision = s.project_revision;  // as a save would
  ASSERT_TRUE(s.run("t.rename", json{{"name", "y"}}));
  EXPECT_NE(s.saved_revision, s.project_revision);
  ASSERT_TRUE(s.run("edit.undo", json()));
  EXPECT_EQ(s.saved_revision, s.project_revision);
}

TEST(Undo, LayerIdsNeverReused) {
  auto s = session();
  ASSERT_TRUE(s.run("t.addLayer", json{{"name", "a"}}));
  ASSERT_TRUE(s.run("t.addLayer", json{{"name", "b"}}));
  ASSERT_TRUE(s.run("edit.undo", json()));
  auto r = s.run("t.addLayer", json{{"name", "c"}});
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["id"], 3);
}

TEST(Undo, NoUndoStepAndRunWithoutUndo) {
  auto s = session();
  ASSERT_TRUE(s.run("t.rename", json{{"name", "a"}}));
  ASSERT_TRUE(s.run("t.rename", json{{"name", "b"}}));
  ASSERT_TRUE(s.run("edit.undo", json()));
  ASSERT_TRUE(s.run("t.noUndo", json()));
  EXPECT_EQ(s.undo_stack.size(), 1u);
  EXPECT_EQ(s.redo_stack.size(), 1u);

  ASSERT_TRUE(s.run_without_undo("t.rename", json{{"name", "c"}}));
  EXPECT_EQ(s.project.name, "c");
  EXPECT_EQ(s.undo_stack.size(), 1u);
  EXPECT_EQ(s.redo_stack.size(), 1u);
}

TEST(Undo, GroupKeyMergesSteps) {
  auto s = session();
  for (const char* n : {"a", "b", "c"}) {
    s.pending_undo_group = "drag";
    ASSERT_TRUE(s.run("t.rename", json{{"name", n}}));
  }
  EXPECT_EQ(s.undo_stack.size(), 1u);
  // One log entry: the merged runs carry the last run's parameters.
  ASSERT_EQ(s.session_log.entries.size(), 1u);
  EXPECT_EQ(s.session_log.entries[0].params, R"({"name":"c"})");
  ASSERT_TRUE(s.run("edit.undo", json()));
  EXPECT_EQ(s.project.name, "Untitled");
}

TEST(Undo, FailedProjectReplacementGetsWorkspaceBack) {
  auto s = session();
  ASSERT_TRUE(s.run("t.rename", json{{"name", "a"}}));
  s.previous_extents.push_back(ViewRecord{1, 2, 3, 0, 0});
  auto r = s.run("t.replace", json());
  ASSERT_FALSE(r);
  EXPECT_EQ(s.project.name, "a");
  EXPECT_EQ(s.undo_stack.size(), 1u);
  EXPECT_EQ(s.previous_extents.size(), 1u);
  EXPECT_FALSE(s.workspace_stash);
}

TEST(SessionLogRuns, WhatIsRecorded) {
  auto s = session();
  ASSERT_FALSE(s.run("edit.undo", json()));
  EXPECT_TRUE(s.session_log.entries.empty());
  ASSERT_TRUE(s.run("t.rename", json{{"name", "n"}, {"password", "hunter2"}}));
  ASSERT_TRUE(s.run("t.noop", json()));  // read-only, names no file
  ASSERT_TRUE(s.run("edit.undo", json()));
  ASSERT_EQ(s.session_log.entries.size(), 2u);
  EXPECT_EQ(s.session_log.entries[0].params, R"({"name":"n","password":""})");
  EXPECT_EQ(s.session_log.entries[1].command, "edit.undo");
  EXPECT_EQ(s.session_log.entries[1].params, R"({"step":"Rename"})");

  ASSERT_TRUE(s.run("project.logCommands", json()));  // switches logging off, still recorded
  ASSERT_TRUE(s.run("t.rename", json{{"name", "m"}}));
  ASSERT_EQ(s.session_log.entries.size(), 3u);
  EXPECT_EQ(s.session_log.entries[2].command, "project.logCommands");

  s.session_log.off = false;
  ASSERT_FALSE(s.run("t.fail", json()));
  EXPECT_EQ(s.session_log.entries.back().error, "boom");
  EXPECT_FALSE(s.session_log.entries.back().ok);
}

}  // namespace
