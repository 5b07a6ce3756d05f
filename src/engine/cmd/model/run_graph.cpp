// Running a model graph: tool nodes one after another through the recorded
// tool run, results handed on by layer name, outputs named after the output
// nodes and intermediate layers removed. The last run stays on the session so
// that file deliveries arriving later can complete its records.
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "analysis/registry.hpp"
#include "data/text.hpp"
#include "engine/cmd/gp/specs.hpp"
#include "engine/cmd/items/touches_files.hpp"
#include "engine/cmd/layer/specs.hpp"
#include "engine/cmd/model/specs.hpp"
#include "engine/session.hpp"

namespace tolvane::engine::cmd::models {
namespace {

using nlohmann::json;
using graph::NodeKind;

std::string cut_chars(std::string_view s, size_t n) {
  size_t chars = 0, i = 0;
  while (i < s.size()) {
    if (chars == n) return std::string(s.substr(0, i));
    unsigned char c = static_cast<unsigned char>(s[i]);
    i += c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    ++chars;
  }
  return std::string(s);
}

std::optional<uint64_t> unsigned_of(const json& v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer() && v.get<int64_t>() >= 0) return static_cast<uint64_t>(v.get<int64_t>());
  return std::nullopt;
}

bool name_taken(const Map& m, std::string_view name, uint32_t except) {
  for (const auto& l : m.layers)
    if (l.id != except && data::text::iequals_ascii(l.name, name)) return true;
  return false;
}

}  // namespace

void ModelRun::file_delivered(uint64_t id, const std::optional<std::string>& err) {
  auto it = std::find_if(downloads.begin(), downloads.end(), [&](const auto& d) { return d.first == id; });
  if (it == downloads.end()) return;
  std::string node = it->second;
  downloads.erase(it);
  for (auto& r : records)
    if (r.node == node && r.status == "pending") {
      r.status = err ? "error" : "done";
      if (err) r.message = *err;
      break;
    }
  if (err && !error) error = *err;
  finished = !error && std::all_of(records.begin(), records.end(), [](const ModelRunRecord& r) { return r.status == "done"; });
}

CommandResult run_graph(Session& s, const std::string& name, const graph::ModelGraph& g, bool trusted) {
  auto problems = validate_graph(s, g);
  if (!problems.empty()) return std::unexpected(problems.front().message);
  if (!trusted)
    for (const auto& n : g.nodes) {
      if (n.kind != NodeKind::Tool) continue;
      json step = {{"tool", n.tool ? json(*n.tool) : json(nullptr)}, {"params", n.params}};
      if (items::step_touches_files("gp.run", step))
        return std::unexpected(fmt::format(
            "{} reads or writes files, which a model from a file can't do; add that tool again in ModelBuilder to run it",
            graph::node_label(n)));
    }
  auto ord = graph::order(g);
  if (!ord) return std::unexpected(std::string("The model contains a loop."));

  auto run = std::make_shared<ModelRun>();
  run->name = name;
  std::unordered_map<std::string, std::string> sources;
  std::unordered_map<std::string, uint32_t> made;
  std::vector<std::pair<std::string, std::vector<uint32_t>>> produced;
  json ran = json::array();
  size_t step = 0;

  auto fail = [&](const std::string& node, std::string message) -> CommandResult {
    run->records.push_back({node, message, std::nullopt, "error"});
    for (auto& r : run->records)
      if (r.status == "pending") {
        r.status = "error";
        r.message = "Queued export discarded because the model run failed.";
      }
    run->downloads.clear();
    run->error = message;
    run->finished = false;
    s.model_run = run;
    return std::unexpected(std::move(message));
  };

  for (size_t i : *ord) {
    const graph::ModelNode& n = g.nodes[i];
    switch (n.kind) {
      case NodeKind::Input: {
        std::string layer = n.layer.value_or("");
        sources[n.id] = layer;
        run->records.push_back({n.id, "", layer, "done"});
        break;
      }
      case NodeKind::Output: {
        const graph::ModelEdge* first = nullptr;
        std::string value;
        for (const auto& e : g.edges) {
          if (e.to != n.id || e.to_port != "in") continue;
          auto src = sources.find(e.from);
          if (src == sources.end()) continue;
          if (!first) {
            first = &e;
            value = src->second;
          }
        }
        std::string label = graph::node_label(n);
        if (!first) return fail(n.id, fmt::format("{}: the tool before it made no layer", label));
        std::string out_name = n.name ? std::string(data::text::trim(*n.name)) : std::string();
        if (out_name.empty()) out_name = "Model output";
        out_name = cut_chars(out_name, 200);
        std::string result = value;
        for (const auto& e : g.edges) {
          if (e.to != n.id || e.to_port != "in") continue;
          auto m = made.find(e.from);
          if (m == made.end()) continue;
          Map& map = s.active_map_mut();
          Layer* l = map.layer_by_id(m->second);
          if (l) {
            std::string candidate = out_name;
            for (int k = 2; name_taken(map, candidate, l->id) && k <= 10000; ++k)
              candidate = fmt::format("{} {}", out_name, k);
            l->name = candidate;
            result = candidate;
          }
          break;
        }
        sources[first->from] = result;
        run->records.push_back({n.id, "", result, "done"});
        run->outputs.push_back(result);
        sources[n.id] = result;
        break;
      }
      case NodeKind::Tool: {
        std::string label = graph::node_label(n);
        std::string tool_text = n.tool.value_or("");
        std::string tool_id = gp::canonical_tool_id(tool_text).value_or(tool_text);
        json params = n.params.is_object() ? n.params : json::object();
        for (const auto& port : graph::input_ports(n)) {
          std::vector<std::string> values;
          bool any_edge = false;
          for (const auto& e : g.edges) {
            if (e.to != n.id || e.to_port != port.name) continue;
            any_edge = true;
            if (auto src = sources.find(e.from); src != sources.end()) values.push_back(src->second);
          }
          if (!values.empty()) {
            std::string joined;
            for (size_t v = 0; v < values.size(); ++v) joined += (v ? ";" : "") + values[v];
            params[port.name] = joined;
          } else if (any_edge) {
            return fail(n.id, fmt::format("{}: the tool before it made no layer for \"{}\"", label, port.label));
          }
        }
        std::unordered_set<uint32_t> before;
        for (const auto& l : s.active_map().layers) before.insert(l.id);
        const size_t history_before = s.project.gp_history.size();
        auto r = gp::run_recorded(s, tool_id, params, std::make_shared<analysis::Control>());
        if (!r) return fail(n.id, fmt::format("{}: {}", label, r.error()));
        std::vector<uint32_t> fresh;
        for (const auto& l : s.active_map().layers)
          if (!before.contains(l.id)) fresh.push_back(l.id);
        std::optional<std::string> result;
        if (!fresh.empty()) {
          uint32_t last = fresh.back();
          made[n.id] = last;
          result = s.active_map().layer_by_id(last)->name;
        } else if (s.project.gp_history.size() > history_before) {
          auto rec = json::parse(s.project.gp_history.back().stored, nullptr, false);
          if (rec.is_object() && rec.contains("outputs") && rec["outputs"].is_array() && !rec["outputs"].empty() &&
              rec["outputs"][0].is_string())
            result = rec["outputs"][0].get<std::string>();
        }
        std::string status = "done";
        if (r->is_object() && r->value("pending", false) == true) {
          status = "pending";
          if (auto d = r->find("download"); d != r->end())
            if (auto id = unsigned_of(*d)) run->downloads.emplace_back(*id, n.id);
        }
        run->records.push_back({n.id, "", result, status});
        if (result) sources[n.id] = *result;
        produced.emplace_back(n.id, std::move(fresh));
        ran.push_back(json{{"step", ++step}, {"node", n.id}, {"tool", tool_id}, {"result", *r}});
        break;
      }
    }
  }

  std::unordered_map<std::string, size_t> idx;
  for (size_t i = 0; i < g.nodes.size(); ++i) idx[g.nodes[i].id] = i;
  std::vector<uint32_t> intermediate;
  for (const auto& [node, layers] : produced) {
    bool has_out = false, all_tools = true, any_edge = false;
    for (const auto& e : g.edges) {
      if (e.from != node) continue;
      any_edge = true;
      auto t = idx.find(e.to);
      if (t == idx.end()) continue;
      has_out = true;
      all_tools &= g.nodes[t->second].kind == NodeKind::Tool;
    }
    (void)any_edge;
    if (has_out && all_tools) intermediate.insert(intermediate.end(), layers.begin(), layers.end());
  }
  if (!intermediate.empty()) {
    layer::remove_layers(s, intermediate);
    Map& m = s.active_map_mut();
    for (auto& grp : m.groups)
      std::erase_if(grp.children, [&](uint32_t c) {
        return std::find(intermediate.begin(), intermediate.end(), c) != intermediate.end();
      });
  }
  for (const auto& [node, layers] : produced) {
    bool outgoing = std::any_of(g.edges.begin(), g.edges.end(), [&](const graph::ModelEdge& e) { return e.from == node; });
    if (outgoing) continue;
    for (uint32_t id : layers)
      if (const Layer* l = s.active_map().layer_by_id(id)) run->outputs.push_back(l->name);
  }
  if (s.active_layer && !s.active_map().layer_by_id(*s.active_layer)) {
    const auto& layers = s.active_map().layers;
    s.active_layer = layers.empty() ? std::nullopt : std::optional<uint32_t>(layers.front().id);
  }
  run->finished = std::none_of(run->records.begin(), run->records.end(),
                               [](const ModelRunRecord& r) { return r.status == "pending"; });
  json outputs = run->outputs;
  s.model_run = run;
  return json{{"model", name}, {"ran", std::move(ran)}, {"outputs", std::move(outputs)}};
}

}  // namespace tolvane::engine::cmd::models
