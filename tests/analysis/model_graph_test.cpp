// Model graphs: the lenient reader, the run order with its position
// tie-break, the layered layout, the linear step form both ways and step
// output references.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "analysis/model/graph.hpp"

namespace {

using nlohmann::json;
namespace m = tolvane::analysis::model;

json node(std::string id, std::string kind, double x = 0, double y = 0) {
  return json{{"id", id}, {"kind", kind}, {"x", x}, {"y", y}};
}

TEST(ModelGraph, ReaderLimitsAndErrors) {
  for (json bad : {json::array(), json::object(), json({{"nodes", json::object()}})})
    EXPECT_EQ(m::graph_from_json(bad).error(), "a model graph needs \"nodes\"");
  auto empty = m::graph_from_json({{"nodes", json::array()}});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->nodes.empty());

  json many = {{"nodes", json::array()}};
  for (int i = 0; i < 2001; ++i) many["nodes"].push_back(i == 0 ? node("a", "tool") : json(5));
  EXPECT_EQ(m::graph_from_json(many).error(), "a model can have at most 2000 nodes");
  many["nodes"].erase(0);
  ASSERT_TRUE(m::graph_from_json(many));
  json edges = {{"nodes", json::array()}, {"edges", json::array()}};
  for (int i = 0; i < 4001; ++i) edges["edges"].push_back(json::object());
  EXPECT_EQ(m::graph_from_json(edges).error(), "a model can have at most 4000 connections");
}

TEST(ModelGraph, ReaderDropsWhatItCannotUse) {
  std::string long_id(150, 'n');
  json g = {{"nodes",
             {node("a", "input", 10, 0), node(" a ", "tool"), node(long_id, "tool"),
              json{{"id", "b"}, {"kind", {{"output", nullptr}}}, {"x", NAN}, {"y", 5}},
              json{{"id", "c"}, {"kind", "tool"}, {"x", 2e6}, {"y", -3e6}, {"params", json::array()}},
              json{{"id", "d"}, {"kind", "sink"}}, json{{"kind", "tool"}}, json{{"id", "e"}, {"kind", "tool"}, {"x", "1"}}}},
            {"edges",
             {json{{"from", "a"}, {"to", "a"}, {"toPort", "input"}},
              json{{"from", "a"}, {"to", "zz"}, {"toPort", "input"}},
              json{{"from", "a"}, {"to", "c"}},
              json{{"from", "a"}, {"to", "c"}, {"toPort", "input"}},
              json{{"from", "a"}, {"to", "c"}, {"toPort", "input"}},
              json{{"from", "a"}, {"fromPort", "out"}, {"to", long_id}, {"toPort", "input"}}}}};
  auto r = m::graph_from_json(g);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->nodes.size(), 4u);
  EXPECT_EQ(r->nodes[0].kind, m::NodeKind::Input);
  EXPECT_EQ(r->nodes[1].id, std::string(100, 'n'));
  EXPECT_EQ(r->nodes[2].kind, m::NodeKind::Output);
  EXPECT_EQ(r->nodes[2].x, 0);
  EXPECT_EQ(r->nodes[2].y, 0);
  EXPECT_EQ(r->nodes[3].x, 1000000);
  EXPECT_EQ(r->nodes[3].y, -1000000);
  EXPECT_TRUE(r->nodes[3].params.is_null());
  ASSERT_EQ(r->edges.size(), 1u) << "only one a -> c with a port, once";
  EXPECT_EQ(r->edges[0].from_port, "");
  EXPECT_EQ(r->nodes[0].x, 10) << "one node off the origin: no layout";
}

TEST(ModelGraph, OrderAndLayout) {
  json g = {{"nodes", {node("A", "input", 300, 0), node("B", "input", 100, 0), node("C", "tool", 500, 0)}},
            {"edges", {json{{"from", "A"}, {"to", "C"}, {"toPort", "x"}}, json{{"from", "B"}, {"to", "C"}, {"toPort", "y"}}}}};
  auto r = m::graph_from_json(g);
  ASSERT_TRUE(r);
  EXPECT_EQ(m::order(*r), (std::vector<size_t>{1, 0, 2}));

  json chain = {{"nodes", {node("p", "input"), node("q", "tool"), node("r", "output")}},
                {"edges", {json{{"from", "p"}, {"to", "q"}, {"toPort", "input"}}, json{{"from", "q"}, {"to", "r"}, {"toPort", "in"}}}}};
  auto c = m::graph_from_json(chain);
  ASSERT_TRUE(c);
  EXPECT_EQ(std::pair(c->nodes[0].x, c->nodes[0].y), std::pair(40.0f, 40.0f));
  EXPECT_EQ(std::pair(c->nodes[1].x, c->nodes[1].y), std::pair(256.0f, 40.0f));
  EXPECT_EQ(std::pair(c->nodes[2].x, c->nodes[2].y), std::pair(472.0f, 40.0f));

  c->edges.push_back({"r", "out", "q", "input"});
  EXPECT_FALSE(m::order(*c)) << "a loop";
  EXPECT_TRUE(m::graph_to_steps(*c).empty());
}

TEST(ModelGraph, StepsBothWays) {
  std::vector<m::ModelStep> steps = {
      {"buffer", {{"input", "Roads"}, {"distance", 5}}},
      {"clip", {{"input", "%1"}, {"clip", "roads"}}},
      {"buffer", {{"input", "%7"}}},
  };
  m::ModelGraph g = m::graph_from_steps(steps);
  std::vector<std::string> ids;
  for (const auto& n : g.nodes) ids.push_back(n.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"i1", "t1", "t2", "t3"}));
  EXPECT_EQ(g.nodes[0].layer, "Roads");
  ASSERT_EQ(g.edges.size(), 3u);
  EXPECT_EQ(g.edges[0], (m::ModelEdge{"i1", "out", "t1", "input"}));
  EXPECT_EQ(g.edges[1], (m::ModelEdge{"t1", "out", "t2", "input"}));
  EXPECT_EQ(g.edges[2], (m::ModelEdge{"i1", "out", "t2", "clip"}));
  EXPECT_EQ(g.nodes[2].params, json::object());
  EXPECT_EQ(g.nodes[1].params, json({{"distance", 5}}));
  EXPECT_FALSE(g.nodes[3].params.contains("input"));

  // Back to steps in run order: the unconnected buffer sits first in the
  // layout's first column, so the others are numbered after it.
  auto back = m::graph_to_steps(g);
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back[0].params, json::object());
  EXPECT_EQ(back[1].params, json({{"input", "Roads"}, {"distance", 5}}));
  EXPECT_EQ(back[2].params, json({{"input", "%2"}, {"clip", "Roads"}}));

  // The stored record reads back whole.
  m::Model model{"Roads ±5 km", back, g};
  auto read = m::read_model(json::parse(m::write_model(model)));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->name, "Roads ±5 km");
  EXPECT_EQ(read->steps.size(), 3u);
  ASSERT_TRUE(read->graph);
  EXPECT_EQ(read->graph->edges, g.edges);
  auto doc = m::export_document("Roads", g);
  EXPECT_EQ(doc["version"], "1.0.0");
  EXPECT_TRUE(doc["$schema"].get<std::string>().ends_with("/schemas/model-graph-v1.json"));
}

TEST(ModelGraph, StepReferences) {
  json p = {{"input", "%1"}, {"more", {"%+1", "%01", "%x", "%1_buffer", "%-2", "% 1"}}, {"%1", 3}};
  ASSERT_TRUE(m::resolve_step_refs(p, {"Roads_Buffer"}, 1, 0));
  EXPECT_EQ(p["input"], "Roads_Buffer");
  EXPECT_EQ(p["more"], json({"Roads_Buffer", "Roads_Buffer", "%x", "%1_buffer", "%-2", "% 1"}));
  EXPECT_TRUE(p.contains("%1")) << "names are never references";

  json q = {{"a", "%1"}, {"b", "%2"}};
  EXPECT_EQ(m::resolve_step_refs(q, {"Roads", ""}, 2, 0).error(), "step 3 uses %2, but step 2 made no output layer");
  json zero = "%0";
  EXPECT_EQ(m::resolve_step_refs(zero, {"Roads"}, 1, 0).error(), "step 2 uses %0, but step 0 made no output layer");
  json self = "%1";
  EXPECT_EQ(m::resolve_step_refs(self, {}, 0, 0).error(), "step 1 uses %1, but step 1 made no output layer");

  // The parameter object and seven arrays deep: replaced; eight arrays deep: kept.
  json deep = "%1";
  for (int i = 0; i < 7; ++i) deep = json::array({deep});
  json in = {{"p", deep}};
  ASSERT_TRUE(m::resolve_step_refs(in, {"X"}, 1, 0));
  EXPECT_NE(in.dump().find("\"X\""), std::string::npos);
  json deeper = {{"p", json::array({deep})}};
  ASSERT_TRUE(m::resolve_step_refs(deeper, {"X"}, 1, 0));
  EXPECT_NE(deeper.dump().find("%1"), std::string::npos);
}

}  // namespace
