// The model builder's commands: models made from a graph, from steps or from
// the history, validated against the project, run tool by tool, saved,
// exported and removed.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "analysis/model/graph.hpp"
#include "engine/command_spec.hpp"

namespace tolvane::engine::cmd::models {

namespace graph = analysis::model;

struct ModelProblem {
  std::string code;
  std::string message;
  std::optional<std::string> node;
};

std::vector<ModelProblem> validate_graph(const Session& s, const graph::ModelGraph& g);
nlohmann::json problem_json(const ModelProblem& p);

struct ModelRunRecord {
  std::string node;
  std::string message;
  std::optional<std::string> result;
  std::string status;  // "done", "pending" or "error"
};

struct ModelRun {
  std::string name;
  std::vector<ModelRunRecord> records;
  std::vector<std::string> outputs;
  std::optional<std::string> error;
  std::vector<std::pair<uint64_t, std::string>> downloads;
  bool finished = false;
  void file_delivered(uint64_t id, const std::optional<std::string>& error);
};

struct Target {
  std::string name;
  graph::ModelGraph graph;
  bool trusted = false;
};
std::expected<Target, std::string> resolve_target(const Session& s, const nlohmann::json& params);
CommandResult run_graph(Session& s, const std::string& name, const graph::ModelGraph& g, bool trusted);

// The models of the project as records; unreadable ones are skipped.
std::vector<graph::Model> project_models(const Session& s);
std::string file_stem(std::string_view name);

CommandResult new_model(Session& s, const nlohmann::json& params);
CommandResult save(Session& s, const nlohmann::json& params);
CommandResult run(Session& s, const nlohmann::json& params);
CommandResult validate(Session& s, const nlohmann::json& params);
CommandResult export_model(Session& s, const nlohmann::json& params);
CommandResult remove(Session& s, const nlohmann::json& params);

}  // namespace tolvane::engine::cmd::models
