// Model validation against the project as it is now: the tools a graph names,
// the layers of the active map and the shape of its connections. Never fails;
// every finding is a problem with a stable code.
#include <map>
#include <unordered_map>

#include <fmt/format.h>

#include "analysis/registry.hpp"
#include "data/text.hpp"
#include "engine/cmd/model/specs.hpp"
#include "engine/session.hpp"

namespace tolvane::engine::cmd::models {
namespace {

using graph::NodeKind;
using graph::PortKind;
using analysis::ParamKind;
using Tag = ParamKind::Tag;

bool is_layer_kind(Tag t) {
  return t == Tag::Layer || t == Tag::PolygonLayer || t == Tag::PointLayer || t == Tag::VectorLayer ||
         t == Tag::RasterLayer || t == Tag::VectorLayers || t == Tag::RasterLayers;
}

const Layer* map_layer(const Session& s, std::string_view name) {
  if (s.project.maps.empty()) return nullptr;
  for (const auto& l : s.active_map().layers)
    if (data::text::iequals_ascii(l.name, name)) return &l;
  return nullptr;
}

const graph::ModelPort* find_port(const std::vector<graph::ModelPort>& ports, std::string_view name) {
  for (const auto& p : ports)
    if (p.name == name) return &p;
  return nullptr;
}

}  // namespace

nlohmann::json problem_json(const ModelProblem& p) {
  return nlohmann::json{{"code", p.code},
                        {"node", p.node ? nlohmann::json(*p.node) : nlohmann::json(nullptr)},
                        {"message", p.message}};
}

std::vector<ModelProblem> validate_graph(const Session& s, const graph::ModelGraph& g) {
  std::vector<ModelProblem> out;
  if (g.nodes.size() > graph::kMaxNodes || g.edges.size() > graph::kMaxEdges) {
    out.push_back({"too-big", "A model can have at most 2000 nodes and 4000 connections.", std::nullopt});
    return out;
  }
  bool any_tool = false;
  for (const auto& n : g.nodes) any_tool |= n.kind == NodeKind::Tool;
  if (!any_tool) out.push_back({"no-tool", "Add a tool to the model.", std::nullopt});

  std::unordered_map<std::string, size_t> idx;
  for (size_t i = 0; i < g.nodes.size(); ++i) {
    if (idx.contains(g.nodes[i].id))
      out.push_back({"duplicate-node", "Two or more nodes share the same id.", g.nodes[i].id});
    idx[g.nodes[i].id] = i;
  }

  std::map<std::pair<std::string, std::string>, size_t> port_count;
  for (const auto& e : g.edges) {
    auto f = idx.find(e.from), t = idx.find(e.to);
    if (f == idx.end() || t == idx.end()) {
      out.push_back({"dangling-edge", "A connection points at a node that no longer exists.", std::nullopt});
      continue;
    }
    if (e.from == e.to) {
      out.push_back({"self-edge", "A node cannot connect to itself.", e.from});
      continue;
    }
    const auto& src = g.nodes[f->second];
    const auto& dst = g.nodes[t->second];
    auto outs = graph::output_ports(src);
    const graph::ModelPort* from_port = find_port(outs, e.from_port);
    if (!from_port) {
      out.push_back({"unknown-port", "A connection refers to a port that no longer exists.", src.id});
      continue;
    }
    auto ins = graph::input_ports(dst);
    const graph::ModelPort* to_port = find_port(ins, e.to_port);
    if (!to_port) {
      out.push_back({"unknown-port", "A connection refers to a port that no longer exists.", dst.id});
      continue;
    }
    size_t& count = port_count[{e.to, e.to_port}];
    if (++count == 2 && !to_port->multiple)
      out.push_back({"duplicate-input", fmt::format("\"{}\" already has an incoming connection.", to_port->label), dst.id});
    PortKind source_kind = from_port->kind;
    if (src.kind == NodeKind::Input && src.layer)
      if (const Layer* l = map_layer(s, *src.layer)) source_kind = engine::model::is_raster(*l) ? PortKind::Raster : PortKind::Vector;
    if (source_kind != PortKind::Any && to_port->kind != PortKind::Any && to_port->kind != source_kind)
      out.push_back({"type-mismatch",
                     fmt::format("\"{}\" takes a {} layer.", to_port->label,
                                 to_port->kind == PortKind::Vector ? "vector" : "raster"),
                     dst.id});
  }

  std::unordered_map<std::string, bool> fed;
  for (const auto& e : g.edges) {
    auto t = idx.find(e.to);
    if (t == idx.end() || g.nodes[t->second].kind != NodeKind::Output) continue;
    if (fed.contains(e.from)) {
      out.push_back({"shared-output", "That result already has an output; a result keeps one name.", e.to});
    } else {
      fed[e.from] = true;
    }
  }

  for (const auto& n : g.nodes) {
    switch (n.kind) {
      case NodeKind::Tool: {
        const analysis::ToolSpec* tool = n.tool ? analysis::find_tool(*n.tool) : nullptr;
        if (!tool) {
          out.push_back({"unknown-tool", fmt::format("Unknown tool \"{}\".", n.tool.value_or("")), n.id});
          break;
        }
        for (const auto& p : tool->params) {
          if (!p.required) continue;
          bool layer_kind = is_layer_kind(p.kind.tag);
          bool ok = !p.default_json.empty();
          if (!ok && layer_kind)
            for (const auto& e : g.edges) ok |= e.to == n.id && e.to_port == p.name;
          if (!ok && n.params.is_object())
            if (auto it = n.params.find(p.name); it != n.params.end() && !it->is_null())
              ok = !(it->is_string() && data::text::trim(it->get_ref<const std::string&>()).empty());
          if (!ok)
            out.push_back({"missing-input",
                           layer_kind ? fmt::format("\"{}\" needs a connection or a layer.", p.label)
                                      : fmt::format("\"{}\" needs a value.", p.label),
                           n.id});
        }
        break;
      }
      case NodeKind::Output: {
        bool connected = false;
        for (const auto& e : g.edges) connected |= e.to == n.id && e.to_port == "in";
        if (!connected) out.push_back({"missing-input", "Connect a result to this output.", n.id});
        break;
      }
      case NodeKind::Input: {
        std::string name = n.layer ? std::string(data::text::trim(*n.layer)) : std::string();
        if (name.empty()) {
          out.push_back({"missing-layer", "Choose an input layer.", n.id});
        } else if (!map_layer(s, name) && !Project::find_table(s.project.tables, name)) {
          out.push_back({"missing-layer", fmt::format("The map has no layer named \"{}\".", name), n.id});
        }
        break;
      }
    }
  }
  if (!graph::order(g)) out.push_back({"cycle", "The model contains a loop.", std::nullopt});
  return out;
}

}  // namespace tolvane::engine::cmd::models
