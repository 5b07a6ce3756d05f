#include "analysis/registry.hpp"

#include <algorithm>
#include <deque>
#include <limits>
#include <mutex>
#include <shared_mutex>

#include <fmt/format.h>

#include "analysis/builtin_table.hpp"
#include "analysis/check_params.hpp"
#include "analysis/text.hpp"

namespace tolvane::analysis {

namespace {

struct Entry {
  std::string name;
  ProviderList list;
  ProviderRun run;
  const std::vector<ToolSpec>* tools = nullptr;  // permanent once listed
};

struct Registry {
  std::shared_mutex lock;
  std::mutex listing;
  std::vector<Entry> entries;
  // Listed sets live here for the rest of the process: lookups hand out
  // references into them, so they are never freed, also after a refresh.
  std::deque<std::vector<ToolSpec>> kept;
  std::function<void(const std::string&)> log;
};

Registry& registry() {
  static auto* r = new Registry;  // never destroyed: references outlive static teardown
  return *r;
}

Entry* find_entry(Registry& r, std::string_view name) {
  for (auto& e : r.entries)
    if (e.name == name) return &e;
  return nullptr;
}

const ToolSpec* find_in(std::span<const ToolSpec> tools, std::string_view text, bool by_id) {
  for (const auto& t : tools)
    if (ascii_iequal(by_id ? t.id : t.label, text)) return &t;
  return nullptr;
}

const ToolSpec* find_in(const std::vector<const ToolSpec*>& tools, std::string_view text,
                        bool by_id) {
  for (const auto* t : tools)
    if (ascii_iequal(by_id ? t->id : t->label, text)) return t;
  return nullptr;
}

}  // namespace

void set_error_log(std::function<void(const std::string&)> sink) {
  auto& r = registry();
  std::unique_lock w(r.lock);
  r.log = std::move(sink);
}

void register_provider(std::string name, ProviderList list, ProviderRun run) {
  auto& r = registry();
  std::unique_lock w(r.lock);
  if (find_entry(r, name)) return;
  r.entries.push_back(Entry{std::move(name), std::move(list), std::move(run), nullptr});
}

void refresh_provider(std::string_view name) {
  auto& r = registry();
  std::unique_lock w(r.lock);
  if (auto* e = find_entry(r, name)) e->tools = nullptr;
}

std::vector<const ToolSpec*> provider_tools(std::string_view name) {
  auto& r = registry();
  auto refs = [](const std::vector<ToolSpec>& tools) {
    std::vector<const ToolSpec*> out;
    out.reserve(tools.size());
    for (const auto& t : tools) out.push_back(&t);
    return out;
  };
  ProviderList list;
  {
    std::shared_lock rd(r.lock);
    auto* e = find_entry(r, name);
    if (!e) return {};
    if (e->tools) return refs(*e->tools);
  }
  std::lock_guard listing(r.listing);
  std::function<void(const std::string&)> log;
  {
    std::shared_lock rd(r.lock);
    auto* e = find_entry(r, name);
    if (!e) return {};
    if (e->tools) return refs(*e->tools);
    list = e->list;
    log = r.log;
  }
  std::vector<ToolSpec> listed;
  try {
    if (list) listed = list();
  } catch (...) {
    listed.clear();
    if (log) log(fmt::format("the external tools '{}' failed to load", name));
  }
  std::unique_lock w(r.lock);
  auto* e = find_entry(r, name);
  if (!e) return {};
  if (e->tools) return refs(*e->tools);
  r.kept.push_back(std::move(listed));
  e->tools = &r.kept.back();
  return refs(*e->tools);
}

std::vector<const ToolSpec*> registered_tools() {
  std::vector<std::string> names;
  {
    auto& r = registry();
    std::shared_lock rd(r.lock);
    for (const auto& e : r.entries) names.push_back(e.name);
  }
  std::vector<const ToolSpec*> out;
  for (const auto& n : names) {
    auto part = provider_tools(n);
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

const ToolSpec* find_tool(std::string_view text) {
  if (text.empty()) return nullptr;
  auto registered = registered_tools();
  auto builtin = builtin_tools();
  if (auto* t = find_in(builtin, text, true)) return t;
  if (auto* t = find_in(registered, text, true)) return t;
  if (auto* t = find_in(builtin, text, false)) return t;
  return find_in(registered_tools(), text, false);
}

std::optional<ToolRunner> tool_runner(const ToolSpec& tool) {
  if (is_builtin(tool)) return std::nullopt;
  std::vector<ToolRunner> runners;
  {
    auto& r = registry();
    std::shared_lock rd(r.lock);
    for (const auto& e : r.entries) runners.push_back(ToolRunner{e.name, e.run});
  }
  for (auto& runner : runners)
    for (const auto* t : provider_tools(runner.provider))
      if (t->id == tool.id) return std::move(runner);
  return std::nullopt;
}

ToolOutcome external_suite_message(const InputProvider&, const nlohmann::json&) {
  return std::unexpected(std::string("this tool runs through the external suite"));
}

ToolOutcome run(std::string_view id, const InputProvider& provider, const nlohmann::json& params) {
  const ToolSpec* tool = find_tool(id);
  if (!tool) return std::unexpected(fmt::format("no tool '{}'", id));
  auto checked = check_params(*tool, params);
  if (!checked) return std::unexpected(checked.error());
  try {
    if (auto runner = tool_runner(*tool)) {
      if (!runner->run) return external_suite_message(provider, *checked);
      return runner->run(*tool, provider, *checked);
    }
    if (!tool->run) return external_suite_message(provider, *checked);
    return tool->run(provider, *checked);
  } catch (...) {
    return std::unexpected(fmt::format("{} failed unexpectedly", tool->label));
  }
}

ToolOutcome run_with_control(std::string_view id, const InputProvider& provider,
                             const nlohmann::json& params, std::shared_ptr<Control> ctl) {
  const ToolSpec* tool = find_tool(id);
  std::string label = tool ? tool->label : std::string(id);
  if (!ctl) ctl = std::make_shared<Control>();
  if (ctl->cancel.load()) return std::unexpected(fmt::format("{} was cancelled before it started", label));
  struct Restore {
    std::shared_ptr<Control> previous;
    ~Restore() { control::set_current(std::move(previous)); }
  } restore{control::swap_current(ctl)};
  ctl->done = 0;
  ctl->total = 0;
  auto out = run(id, provider, params);
  if (ctl->cancel.load()) {
    uint64_t total = ctl->total.load();
    if (total == 0) return std::unexpected(fmt::format("{} was cancelled", label));
    uint64_t done = std::min(ctl->done.load(), total);
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    uint64_t product = done > kMax / 100 ? kMax : done * 100;
    return std::unexpected(fmt::format("{} was cancelled {}% of the way through its current step",
                                       label, product / total));
  }
  if (out) ctl->done = ctl->total.load();
  return out;
}

std::expected<std::vector<std::string>, std::string> parse_layer_names(const nlohmann::json& value) {
  std::vector<std::string> names;
  if (value.is_string()) {
    const auto& s = value.get_ref<const std::string&>();
    size_t start = 0;
    while (start <= s.size()) {
      size_t end = s.find(';', start);
      if (end == std::string::npos) end = s.size();
      auto piece = trim(std::string_view(s).substr(start, end - start));
      if (!piece.empty()) names.emplace_back(piece);
      start = end + 1;
    }
    if (names.empty()) return std::unexpected(std::string("at least one input layer is required"));
    return names;
  }
  if (value.is_array()) {
    for (const auto& v : value) {
      if (!v.is_string()) return std::unexpected(std::string("input layers must be nonempty names"));
      auto piece = trim(v.get_ref<const std::string&>());
      if (piece.empty()) return std::unexpected(std::string("input layers must be nonempty names"));
      names.emplace_back(piece);
    }
    if (names.empty()) return std::unexpected(std::string("at least one input layer is required"));
    return names;
  }
  return std::unexpected(std::string("input layers must be names separated by ; or an array of names"));
}

}  // namespace tolvane::analysis
