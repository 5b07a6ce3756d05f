// model.new, model.save, model.run, model.validate, model.export and
// model.remove over the project's model list. Models made in this session are
// trusted; a model that came from a file may not run tools that touch files.
#include <fmt/format.h>

#include "analysis/registry.hpp"
#include "data/io/atomic_write.hpp"
#include "data/text.hpp"
#include "data/utf8.hpp"
#include "engine/cmd/gp/specs.hpp"
#include "engine/cmd/items/touches_files.hpp"
#include "engine/cmd/model/specs.hpp"
#include "engine/cmd/params.hpp"
#include "engine/session.hpp"

namespace tolvane::engine::cmd::models {
namespace {

using nlohmann::json;
using data::text::ascii_lower;
using data::text::iequals_ascii;
using analysis::ParamKind;
using Tag = ParamKind::Tag;

std::string cut_chars(std::string_view s, size_t n) {
  size_t chars = 0, i = 0;
  while (i < s.size()) {
    if (chars == n) return std::string(s.substr(0, i));
    i += data::utf8::seq_len(s, i);
    ++chars;
  }
  return std::string(s);
}

bool single_layer_kind(Tag t) {
  return t == Tag::Layer || t == Tag::PolygonLayer || t == Tag::PointLayer || t == Tag::RasterLayer ||
         t == Tag::VectorLayer;
}

std::vector<graph::ModelStep> steps_from_history(const Session& s) {
  std::vector<graph::ModelStep> steps;
  std::vector<std::vector<std::string>> outputs;
  for (const auto& rec : s.project.gp_history) {
    if (!rec.ok) continue;
    auto j = json::parse(rec.stored, nullptr, false);
    if (!j.is_object()) continue;
    std::string tool_text = j.value("tool", std::string());
    auto id = gp::canonical_tool_id(tool_text);
    if (!id) continue;
    graph::ModelStep step{*id, j.contains("params") ? j["params"] : json(nullptr)};
    if (const auto* tool = analysis::find_tool(*id); tool && step.params.is_object()) {
      for (auto it = step.params.begin(); it != step.params.end(); ++it) {
        if (!it->is_string()) continue;
        bool layer_param = false;
        for (const auto& p : tool->params) layer_param |= p.name == it.key() && single_layer_kind(p.kind.tag);
        if (!layer_param) continue;
        const std::string& value = it->get_ref<const std::string&>();
        for (size_t k = outputs.size(); k-- > 0;) {
          if (std::find(outputs[k].begin(), outputs[k].end(), value) == outputs[k].end()) continue;
          *it = fmt::format("%{}", k + 1);
          break;
        }
      }
    }
    steps.push_back(std::move(step));
    std::vector<std::string> outs;
    if (j.contains("outputs") && j["outputs"].is_array())
      for (const auto& o : j["outputs"])
        if (o.is_string()) outs.push_back(o.get<std::string>());
    outputs.push_back(std::move(outs));
  }
  return steps;
}

ItemRecord stored(const graph::Model& m) { return ItemRecord{m.name, graph::write_model(m)}; }

std::optional<size_t> find_model(const Session& s, std::string_view name) {
  for (size_t i = 0; i < s.project.models.size(); ++i)
    if (iequals_ascii(s.project.models[i].name, name)) return i;
  return std::nullopt;
}

std::expected<graph::Model, std::string> model_at(const Session& s, size_t i) {
  auto j = json::parse(s.project.models[i].stored, nullptr, false);
  auto m = graph::read_model(j);
  if (!m) return std::unexpected(fmt::format("model '{}' can't be read: {}", s.project.models[i].name, m.error()));
  return m;
}

}  // namespace

std::vector<graph::Model> project_models(const Session& s) {
  std::vector<graph::Model> out;
  for (size_t i = 0; i < s.project.models.size(); ++i)
    if (auto m = model_at(s, i)) out.push_back(std::move(*m));
  return out;
}

std::string file_stem(std::string_view name) {
  std::string out;
  for (size_t i = 0; i < name.size();) {
    auto d = data::utf8::decode(name, i);
    if (d.cp == U'-' || data::utf8::is_alphabetic(d.cp) || data::utf8::is_numeric(d.cp)) {
      out.append(name.substr(i, d.len));
    } else {
      out += '_';
    }
    i += d.len ? d.len : 1;
  }
  return out;
}

std::expected<Target, std::string> resolve_target(const Session& s, const json& params) {
  if (params.is_object())
    if (auto g = params.find("graph"); g != params.end() && !g->is_null()) {
      auto graph = graph::graph_from_json(*g);
      if (!graph) return std::unexpected(graph.error());
      std::string name = "Model";
      if (auto n = params.find("name"); n != params.end() && n->is_string()) name = n->get<std::string>();
      return Target{cut_chars(name, 200), std::move(*graph), true};
    }
  std::optional<size_t> at;
  if (params.is_object() && params.contains("name") && params["name"].is_string()) {
    const std::string& name = params["name"].get_ref<const std::string&>();
    at = find_model(s, name);
    if (!at) return std::unexpected(fmt::format("no model '{}'", name));
  } else {
    if (s.project.models.empty()) return std::unexpected(std::string("the project has no models"));
    at = s.project.models.size() - 1;
  }
  auto m = model_at(s, *at);
  if (!m) return std::unexpected(m.error());
  graph::ModelGraph g = m->graph ? std::move(*m->graph) : graph::graph_from_steps(m->steps);
  bool trusted = s.models_made_here.contains(ascii_lower(m->name));
  return Target{m->name, std::move(g), trusted};
}

CommandResult new_model(Session& s, const json& params) {
  std::string name;
  if (params.is_object() && params.contains("name") && params["name"].is_string())
    name = std::string(data::text::trim(params["name"].get_ref<const std::string&>()));
  if (name.empty()) name = "Model";
  name = cut_chars(name, 200);

  std::optional<graph::ModelGraph> g;
  if (params.is_object())
    if (auto it = params.find("graph"); it != params.end() && !it->is_null()) {
      auto read = graph::graph_from_json(*it);
      if (!read) return std::unexpected(read.error());
      g = std::move(*read);
    }
  const bool from_history = params::get_bool(params, "fromHistory").value_or(false);
  const bool has_steps = params.is_object() && params.contains("steps");
  std::vector<graph::ModelStep> steps;
  if (g) {
    steps = graph::graph_to_steps(*g);
  } else if (has_steps) {
    auto read = graph::steps_from_json(params["steps"]);
    if (!read) return std::unexpected("steps: " + read.error());
    steps = std::move(*read);
  } else if (from_history) {
    steps = steps_from_history(s);
  }
  if (steps.size() > 2000) steps.resize(2000);
  if (!g)
    for (const auto& st : steps)
      if (!gp::canonical_tool_id(st.tool)) return std::unexpected(fmt::format("unknown tool '{}'", st.tool));

  std::string candidate = name;
  for (size_t counter = 1; find_model(s, candidate);) candidate = fmt::format("{} {}", name, ++counter);
  const bool imported = params::get_bool(params, "imported").value_or(false);
  const bool from_file = imported || (from_history && !has_steps && s.opened_history_len != 0);
  graph::Model m{candidate, std::move(steps), std::move(g)};
  const size_t count = m.steps.size();
  s.project.models.push_back(stored(m));
  if (!from_file) s.models_made_here.insert(ascii_lower(candidate));
  return json{{"model", candidate}, {"steps", count}};
}

CommandResult save(Session& s, const json& params) {
  std::string name;
  if (params.is_object() && params.contains("name") && params["name"].is_string())
    name = std::string(data::text::trim(params["name"].get_ref<const std::string&>()));
  if (name.empty()) return std::unexpected(std::string("name is required"));
  name = cut_chars(name, 200);
  if (!params.contains("graph")) return std::unexpected(std::string("graph is required"));
  auto g = graph::graph_from_json(params["graph"]);
  if (!g) return std::unexpected(g.error());
  std::string new_name = name;
  if (auto r = params.find("rename"); r != params.end() && r->is_string()) {
    auto t = data::text::trim(r->get_ref<const std::string&>());
    if (!t.empty()) new_name = cut_chars(t, 200);
  }
  auto existing = find_model(s, name);
  if (!iequals_ascii(new_name, name) && find_model(s, new_name))
    return std::unexpected(fmt::format("a model named '{}' already exists", new_name));
  graph::Model m{new_name, graph::graph_to_steps(*g), std::move(*g)};
  const bool was_untrusted = existing && !s.models_made_here.contains(ascii_lower(name));
  const bool trusted = !was_untrusted && !params::get_bool(params, "imported").value_or(false);
  if (existing) {
    s.project.models[*existing] = stored(m);
  } else {
    s.project.models.push_back(stored(m));
  }
  s.models_made_here.erase(ascii_lower(name));
  if (trusted) s.models_made_here.insert(ascii_lower(new_name));
  return json{{"model", new_name}};
}

CommandResult run(Session& s, const json& params) {
  std::optional<size_t> at;
  const bool inline_graph = params.is_object() && params.contains("graph") && !params["graph"].is_null();
  if (!inline_graph) {
    if (params.is_object() && params.contains("name") && params["name"].is_string()) {
      at = find_model(s, params["name"].get_ref<const std::string&>());
    } else if (!s.project.models.empty()) {
      at = s.project.models.size() - 1;
    }
  }
  std::optional<graph::Model> m;
  if (at) {
    auto read = model_at(s, *at);
    if (!read) return std::unexpected(read.error());
    if (!read->graph) m = std::move(*read);
  }
  if (!m) {
    auto target = resolve_target(s, params);
    if (!target) return std::unexpected(target.error());
    return run_graph(s, target->name, target->graph, target->trusted);
  }

  if (m->steps.empty()) return std::unexpected(fmt::format("{} has no steps", m->name));
  if (!s.models_made_here.contains(ascii_lower(m->name)))
    for (size_t i = 0; i < m->steps.size(); ++i)
      if (items::step_touches_files("gp.run", json{{"tool", m->steps[i].tool}, {"params", m->steps[i].params}}))
        return std::unexpected(fmt::format(
            "step {} ({}) reads or writes files, which a model from a file can't do; make a new model with that step to run it",
            i + 1, m->steps[i].tool));
  std::vector<std::string> outputs;
  json ran = json::array();
  for (size_t i = 0; i < m->steps.size(); ++i) {
    const auto& step = m->steps[i];
    json p = step.params;
    if (auto r = graph::resolve_step_refs(p, outputs, i, 0); !r) return std::unexpected(r.error());
    const size_t history_before = s.project.gp_history.size();
    auto r = gp::run_recorded(s, step.tool, p, std::make_shared<analysis::Control>());
    if (!r) return std::unexpected(fmt::format("step {} ({}): {}", i + 1, step.tool, r.error()));
    std::string out;
    if (s.project.gp_history.size() > history_before) {
      auto rec = json::parse(s.project.gp_history.back().stored, nullptr, false);
      if (rec.is_object() && rec.contains("outputs") && rec["outputs"].is_array() && !rec["outputs"].empty() &&
          rec["outputs"][0].is_string())
        out = rec["outputs"][0].get<std::string>();
    }
    outputs.push_back(out);
    ran.push_back(json{{"step", i + 1}, {"tool", step.tool}, {"result", *r}});
  }
  return json{{"model", m->name}, {"ran", std::move(ran)}};
}

CommandResult validate(Session& s, const json& params) {
  auto target = resolve_target(s, params);
  if (!target) return std::unexpected(target.error());
  auto problems = validate_graph(s, target->graph);
  json list = json::array();
  for (const auto& p : problems) list.push_back(problem_json(p));
  return json{{"ok", problems.empty()}, {"problems", std::move(list)}};
}

CommandResult export_model(Session& s, const json& params) {
  auto target = resolve_target(s, params);
  if (!target) return std::unexpected(target.error());
  std::string text = graph::export_document(target->name, target->graph).dump(2);
  if (params.is_object() && params.contains("path") && params["path"].is_string()) {
    std::string path = params["path"].get<std::string>();
    if (auto w = data::io::write_atomically(path, text); !w)
      return std::unexpected(fmt::format("{}: {}", path, w.error().message));
    return json{{"model", target->name}, {"path", path}};
  }
  return json{{"model", target->name}, {"fileName", file_stem(target->name) + ".model.json"}, {"text", text}};
}

CommandResult remove(Session& s, const json& params) {
  if (!params.is_object() || !params.contains("name") || !params["name"].is_string())
    return std::unexpected(std::string("name is required"));
  const std::string name = params["name"].get<std::string>();
  const size_t before = s.project.models.size();
  std::erase_if(s.project.models, [&](const ItemRecord& m) { return iequals_ascii(m.name, name); });
  if (s.project.models.size() == before) return std::unexpected(fmt::format("no model '{}'", name));
  s.models_made_here.erase(ascii_lower(name));
  return json(nullptr);
}

}  // namespace tolvane::engine::cmd::models
