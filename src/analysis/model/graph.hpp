// Geoprocessing model graphs: input, tool and output nodes joined by
// connections from a node's output port to a parameter of the next. The
// reader turns outside JSON into a clean graph; the order, the layout and the
// linear step form are derived from it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tolvane::analysis::model {

enum class NodeKind : uint8_t { Input, Tool, Output };
std::string_view kind_name(NodeKind k);

struct ModelNode {
  std::string id;
  NodeKind kind = NodeKind::Tool;
  float x = 0, y = 0;
  std::optional<std::string> layer;
  std::optional<std::string> tool;
  nlohmann::json params;  // null unless an object
  std::optional<std::string> name;
};

struct ModelEdge {
  std::string from, from_port, to, to_port;
  friend bool operator==(const ModelEdge&, const ModelEdge&) = default;
};

struct ModelGraph {
  std::vector<ModelNode> nodes;
  std::vector<ModelEdge> edges;
};

struct ModelStep {
  std::string tool;
  nlohmann::json params;
};

struct Model {
  std::string name;
  std::vector<ModelStep> steps;
  std::optional<ModelGraph> graph;
};

enum class PortKind : uint8_t { Vector, Raster, Any };

struct ModelPort {
  std::string name;
  std::string label;
  PortKind kind = PortKind::Any;
  bool required = false;
  bool multiple = false;
};

inline constexpr size_t kMaxNodes = 2000;
inline constexpr size_t kMaxEdges = 4000;

// One graph element or a model's list of steps read from a JSON value, in
// object or array form; the error is the JSON reader's. graph_from_json
// leaves out the elements these refuse.
std::expected<ModelNode, std::string> node_from_json(const nlohmann::json& v);
std::expected<ModelEdge, std::string> edge_from_json(const nlohmann::json& v);
std::expected<std::vector<ModelStep>, std::string> steps_from_json(const nlohmann::json& v);

std::expected<ModelGraph, std::string> graph_from_json(const nlohmann::json& value);
// The graph as JSON: nodes with "id", "kind", "x", "y" always and the rest
// when set; edges with all four keys.
nlohmann::json graph_to_json(const ModelGraph& g);
// Node indices in run order; none when the graph holds a loop.
std::optional<std::vector<size_t>> order(const ModelGraph& g);
void auto_layout(ModelGraph& g);
std::vector<ModelPort> input_ports(const ModelNode& n);
std::vector<ModelPort> output_ports(const ModelNode& n);
std::string node_label(const ModelNode& n);
std::vector<ModelStep> graph_to_steps(const ModelGraph& g);
ModelGraph graph_from_steps(const std::vector<ModelStep>& steps);
nlohmann::json export_document(std::string_view name, const ModelGraph& g);

// The stored model record ("name", "steps", "graph" when set), and its
// lenient reader for models kept in a project.
std::string write_model(const Model& m);
std::expected<Model, std::string> read_model(const nlohmann::json& value);

// Puts earlier steps' output names in place of "%N" texts; fails when step N
// made no output layer.
std::expected<void, std::string> resolve_step_refs(nlohmann::json& value, const std::vector<std::string>& outputs,
                                                   size_t index, size_t depth);

}  // namespace tolvane::analysis::model
