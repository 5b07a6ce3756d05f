// Model graphs and command scripts as they arrive from files and parameters:
// the graph reader and everything derived from a graph (order, layout, steps
// both ways, the exported document), the project-file model record, and the
// script line parser.
#include <nlohmann/json.hpp>

#include "analysis/model/graph.hpp"
#include "engine/cmd/script/script.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace m = tolvane::analysis::model;
  std::string_view text = fuzz::text(data, size);
  (void)tolvane::engine::cmd::script::parse_script(text);
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded()) return 0;
  if (auto g = m::graph_from_json(j)) {
    (void)m::order(*g);
    auto steps = m::graph_to_steps(*g);
    auto back = m::graph_from_steps(steps);
    (void)m::export_document("fuzz", back);
    for (const auto& n : g->nodes) {
      (void)m::input_ports(n);
      (void)m::node_label(n);
    }
    (void)m::write_model(m::Model{"fuzz", steps, *g});
  }
  (void)m::read_model(j);
  std::vector<std::string> outputs = {"a", ""};
  (void)m::resolve_step_refs(j, outputs, 1, 0);
  return 0;
}
