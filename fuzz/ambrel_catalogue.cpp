// The Ambrel runner's answer to "manifests": the JSON array read into
// manifests, each described as a tool of the registry with its parameters,
// choices, defaults and category path.
#include <string>

#include "ambrel/catalogue.hpp"
#include "ambrel/runner.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tolvane::ambrel;
  auto manifests = manifests_from_answer(fuzz::text(data, size));
  if (!manifests) return 0;
  ToolInfoTable table;
  for (const auto& m : *manifests) {
    auto tool = describe_tools(m, table);
    if (!tool) continue;
    if (!tool->id.starts_with(kIdPrefix) || !tool->category.starts_with("Ambrel \u203a ")) __builtin_trap();
    for (const auto& p : tool->params) {
      // A default is handed on as JSON text the parameter reader parses again.
      if (!p.default_json.empty() && nlohmann::json::parse(p.default_json, nullptr, false).is_discarded()) __builtin_trap();
      (void)label_from_name(p.name);
    }
    if (auto params = m.find("params"); params != m.end() && params->is_array())
      for (const auto& p : *params)
        if (p.is_object())
          if (auto schema = p.find("schema"); schema != p.end() && schema->is_object())
            if (auto options = schema->find("options"); options != schema->end()) (void)choice_values(&*options);
  }
  return 0;
}
