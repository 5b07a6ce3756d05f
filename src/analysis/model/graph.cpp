#include "analysis/model/graph.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <unordered_map>

#include <fmt/format.h>

#include "analysis/registry.hpp"
#include "data/text.hpp"
#include "data/json/cursor.hpp"

namespace tolvane::analysis::model {
namespace {


using nlohmann::json;
using Tag = ParamKind::Tag;

constexpr float kMaxPos = 1000000.0f;
// Where the exported document says its schema lives.
constexpr std::string_view kSchemaUrl = "https://tolvane.org/schemas/model-graph-v1.json";

// The first n characters of a UTF-8 text.
std::string cut_chars(std::string_view s, size_t n) {
  size_t chars = 0, i = 0;
  while (i < s.size()) {
    if (chars == n) return std::string(s.substr(0, i));
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    i += len;
    ++chars;
  }
  return std::string(s);
}

// Floats in their total order (negative zero before zero, NaN at the ends).
uint32_t total_key(float f) {
  uint32_t b = std::bit_cast<uint32_t>(f);
  return (b & 0x80000000u) ? ~b : (b | 0x80000000u);
}

std::unordered_map<std::string, size_t> index_of(const ModelGraph& g) {
  std::unordered_map<std::string, size_t> m;
  for (size_t i = 0; i < g.nodes.size(); ++i) m[g.nodes[i].id] = i;  // a later repeat wins
  return m;
}

bool is_layer_kind(Tag t) {
  switch (t) {
    case Tag::Layer:
    case Tag::PolygonLayer:
    case Tag::PointLayer:
    case Tag::VectorLayer:
    case Tag::RasterLayer:
    case Tag::VectorLayers:
    case Tag::RasterLayers:
      return true;
    default:
      return false;
  }
}

const ToolSpec* node_tool(const ModelNode& n) {
  if (n.kind != NodeKind::Tool || !n.tool) return nullptr;
  return find_tool(*n.tool);
}

// A float written in its shortest form that reads back as the same float.
double float_value(float f) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, f);
  double d = 0;
  std::from_chars(buf, r.ptr, d);
  return d;
}

using ojson = nlohmann::ordered_json;

ojson ordered(const json& v) { return ojson::parse(v.dump()); }

// The graph with its keys in the record's order.
ojson graph_value(const ModelGraph& g) {
  ojson nodes = ojson::array(), edges = ojson::array();
  for (const auto& n : g.nodes) {
    ojson o;
    o["id"] = n.id;
    o["kind"] = kind_name(n.kind);
    o["x"] = float_value(n.x);
    o["y"] = float_value(n.y);
    if (n.layer) o["layer"] = *n.layer;
    if (n.tool) o["tool"] = *n.tool;
    if (!n.params.is_null()) o["params"] = ordered(n.params);
    if (n.name) o["name"] = *n.name;
    nodes.push_back(std::move(o));
  }
  for (const auto& e : g.edges) {
    ojson o;
    o["from"] = e.from;
    o["fromPort"] = e.from_port;
    o["to"] = e.to;
    o["toPort"] = e.to_port;
    edges.push_back(std::move(o));
  }
  ojson out;
  out["nodes"] = std::move(nodes);
  out["edges"] = std::move(edges);
  return out;
}

}  // namespace

std::string_view kind_name(NodeKind k) {
  switch (k) {
    case NodeKind::Input: return "input";
    case NodeKind::Tool: return "tool";
    case NodeKind::Output: return "output";
  }
  return "tool";
}

std::expected<ModelGraph, std::string> graph_from_json(const json& value) {
  if (!value.is_object()) return std::unexpected(std::string("a model graph needs \"nodes\""));
  auto nodes = value.find("nodes");
  if (nodes == value.end() || !nodes->is_array()) return std::unexpected(std::string("a model graph needs \"nodes\""));
  if (nodes->size() > kMaxNodes) return std::unexpected(fmt::format("a model can have at most {} nodes", kMaxNodes));
  const json* edges = nullptr;
  if (auto e = value.find("edges"); e != value.end() && e->is_array()) {
    if (e->size() > kMaxEdges) return std::unexpected(fmt::format("a model can have at most {} connections", kMaxEdges));
    edges = &*e;
  }
  ModelGraph g;
  std::unordered_map<std::string, size_t> kept;
  for (const auto& entry : *nodes) {
    auto n = node_from_json(entry);
    if (!n) continue;
    if (!n->params.is_object()) n->params = nullptr;
    n->id = cut_chars(data::text::trim(n->id), 100);
    if (n->id.empty() || kept.contains(n->id)) continue;
    if (!std::isfinite(n->x) || !std::isfinite(n->y)) n->x = n->y = 0;
    n->x = std::clamp(n->x, -kMaxPos, kMaxPos);
    n->y = std::clamp(n->y, -kMaxPos, kMaxPos);
    kept.emplace(n->id, g.nodes.size());
    g.nodes.push_back(std::move(*n));
  }
  if (edges) {
    for (const auto& entry : *edges) {
      auto e = edge_from_json(entry);
      if (!e || e->from == e->to || !kept.contains(e->from) || !kept.contains(e->to) || e->to_port.empty()) continue;
      if (std::find(g.edges.begin(), g.edges.end(), *e) != g.edges.end()) continue;
      g.edges.push_back(std::move(*e));
    }
  }
  bool all_origin = std::all_of(g.nodes.begin(), g.nodes.end(), [](const ModelNode& n) { return n.x == 0 && n.y == 0; });
  if (all_origin) auto_layout(g);
  return g;
}

json graph_to_json(const ModelGraph& g) { return json::parse(graph_value(g).dump()); }

std::optional<std::vector<size_t>> order(const ModelGraph& g) {
  const auto idx = index_of(g);
  std::vector<size_t> incoming(g.nodes.size(), 0);
  std::vector<std::vector<size_t>> next(g.nodes.size());
  for (const auto& e : g.edges) {
    auto f = idx.find(e.from), t = idx.find(e.to);
    if (f == idx.end() || t == idx.end()) continue;
    ++incoming[t->second];
    next[f->second].push_back(t->second);
  }
  std::vector<size_t> ready, out;
  for (size_t i = 0; i < g.nodes.size(); ++i)
    if (incoming[i] == 0) ready.push_back(i);
  auto later_first = [&](size_t a, size_t b) {
    auto ka = std::pair(total_key(g.nodes[a].x), total_key(g.nodes[a].y));
    auto kb = std::pair(total_key(g.nodes[b].x), total_key(g.nodes[b].y));
    return ka > kb;
  };
  while (!ready.empty()) {
    std::stable_sort(ready.begin(), ready.end(), later_first);
    size_t n = ready.back();
    ready.pop_back();
    out.push_back(n);
    for (size_t s : next[n])
      if (--incoming[s] == 0) ready.push_back(s);
  }
  if (out.size() < g.nodes.size()) return std::nullopt;
  return out;
}

void auto_layout(ModelGraph& g) {
  std::vector<size_t> ord;
  if (auto o = order(g)) {
    ord = std::move(*o);
  } else {
    for (size_t i = 0; i < g.nodes.size(); ++i) ord.push_back(i);
  }
  const auto idx = index_of(g);
  std::vector<size_t> level(g.nodes.size(), 0);
  for (size_t i : ord)
    for (const auto& e : g.edges) {
      if (e.from != g.nodes[i].id) continue;
      auto t = idx.find(e.to);
      if (t == idx.end()) continue;
      level[t->second] = std::min<size_t>(2000, std::max(level[t->second], level[i] + 1));
    }
  std::vector<std::vector<size_t>> levels;
  for (size_t i = 0; i < g.nodes.size(); ++i) {
    if (levels.size() <= level[i]) levels.resize(level[i] + 1);
    levels[level[i]].push_back(i);
  }
  for (size_t l = 0; l < levels.size(); ++l) {
    auto& row = levels[l];
    std::stable_sort(row.begin(), row.end(),
                     [&](size_t a, size_t b) { return total_key(g.nodes[a].y) < total_key(g.nodes[b].y); });
    for (size_t r = 0; r < row.size(); ++r) {
      g.nodes[row[r]].x = static_cast<float>(40 + 216 * l);
      g.nodes[row[r]].y = static_cast<float>(40 + 100 * r);
    }
  }
}

std::vector<ModelPort> input_ports(const ModelNode& n) {
  std::vector<ModelPort> out;
  if (n.kind == NodeKind::Output) {
    out.push_back({"in", "Result", PortKind::Any, true, false});
    return out;
  }
  const ToolSpec* tool = node_tool(n);
  if (!tool) return out;
  for (const auto& p : tool->params) {
    if (!is_layer_kind(p.kind.tag)) continue;
    PortKind kind = PortKind::Vector;
    if (p.kind.tag == Tag::Layer) kind = PortKind::Any;
    if (p.kind.tag == Tag::RasterLayer || p.kind.tag == Tag::RasterLayers) kind = PortKind::Raster;
    bool multiple = p.kind.tag == Tag::VectorLayers || p.kind.tag == Tag::RasterLayers;
    out.push_back({p.name, p.label, kind, p.required, multiple});
  }
  return out;
}

std::vector<ModelPort> output_ports(const ModelNode& n) {
  std::vector<ModelPort> out;
  if (n.kind == NodeKind::Output) return out;
  if (const ToolSpec* tool = node_tool(n))
    for (const auto& p : tool->params)
      if (p.kind.tag == Tag::SaveFile) return out;
  out.push_back({"out", "Output", PortKind::Any, false, false});
  return out;
}

std::string node_label(const ModelNode& n) {
  switch (n.kind) {
    case NodeKind::Input:
      return n.layer && !n.layer->empty() ? *n.layer : std::string("Input");
    case NodeKind::Output:
      return n.name && !n.name->empty() ? *n.name : std::string("Model output");
    case NodeKind::Tool:
      if (!n.tool) return "Tool";
      if (const ToolSpec* t = find_tool(*n.tool)) return t->label;
      return *n.tool;
  }
  return "Tool";
}

std::vector<ModelStep> graph_to_steps(const ModelGraph& g) {
  auto ord = order(g);
  if (!ord) return {};
  const auto idx = index_of(g);
  std::unordered_map<size_t, size_t> step_of;
  std::vector<ModelStep> steps;
  for (size_t i : *ord) {
    const ModelNode& n = g.nodes[i];
    if (n.kind != NodeKind::Tool) continue;
    ModelStep step;
    step.tool = n.tool.value_or("");
    step.params = n.params.is_object() ? n.params : json::object();
    for (const auto& port : input_ports(n)) {
      std::vector<std::string> values;
      for (const auto& e : g.edges) {
        if (e.to != n.id || e.to_port != port.name) continue;
        auto s = idx.find(e.from);
        if (s == idx.end()) continue;
        const ModelNode& src = g.nodes[s->second];
        if (src.kind == NodeKind::Tool) {
          if (auto k = step_of.find(s->second); k != step_of.end()) values.push_back(fmt::format("%{}", k->second));
        } else if (src.kind == NodeKind::Input && src.layer) {
          values.push_back(*src.layer);
        }
      }
      if (values.empty()) continue;
      std::string joined;
      for (size_t v = 0; v < values.size(); ++v) joined += (v ? ";" : "") + values[v];
      step.params[port.name] = joined;
    }
    steps.push_back(std::move(step));
    step_of[i] = steps.size();
  }
  return steps;
}

ModelGraph graph_from_steps(const std::vector<ModelStep>& steps) {
  ModelGraph g;
  std::unordered_map<std::string, std::string> inputs;  // lower-cased layer name -> node id
  size_t input_count = 0;
  const size_t n = std::min<size_t>(steps.size(), 1000);
  for (size_t k = 1; k <= n; ++k) {
    const ModelStep& step = steps[k - 1];
    ModelNode tool;
    tool.id = fmt::format("t{}", k);
    tool.kind = NodeKind::Tool;
    tool.tool = step.tool;
    if (step.params.is_object()) tool.params = step.params;
    for (const auto& port : input_ports(tool)) {
      if (!tool.params.is_object()) break;
      auto it = tool.params.find(port.name);
      if (it == tool.params.end() || !it->is_string()) continue;
      std::vector<std::string> items;
      const std::string text = it->get<std::string>();
      if (port.multiple) {
        size_t start = 0;
        while (true) {
          size_t semi = text.find(';', start);
          items.emplace_back(data::text::trim(std::string_view(text).substr(start, semi - start)));
          if (semi == std::string::npos) break;
          start = semi + 1;
        }
      } else {
        items.emplace_back(data::text::trim(text));
      }
      for (const auto& item : items) {
        if (item.size() > 1 && item[0] == '%') {
          std::string_view digits = std::string_view(item).substr(1);
          if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
          bool all = !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
          if (all) {
            uint64_t num = 0;
            bool fits = true;
            for (char c : digits) {
              if (num > (UINT64_MAX - (c - '0')) / 10) fits = false;
              num = num * 10 + static_cast<uint64_t>(c - '0');
            }
            if (fits && num >= 1 && num < k) g.edges.push_back({fmt::format("t{}", num), "out", tool.id, port.name});
            continue;
          }
        }
        std::string key = data::text::ascii_lower(item);
        auto found = inputs.find(key);
        if (found == inputs.end()) {
          ModelNode in;
          in.id = fmt::format("i{}", ++input_count);
          in.kind = NodeKind::Input;
          in.layer = item;
          found = inputs.emplace(key, in.id).first;
          g.nodes.push_back(std::move(in));
        }
        g.edges.push_back({found->second, "out", tool.id, port.name});
      }
      tool.params.erase(port.name);
    }
    g.nodes.push_back(std::move(tool));
  }
  auto_layout(g);
  return g;
}

json export_document(std::string_view name, const ModelGraph& g) {
  return json{{"$schema", kSchemaUrl}, {"version", "1.0.0"}, {"name", name}, {"graph", graph_to_json(g)}};
}

std::string write_model(const Model& m) {
  ojson o;
  o["name"] = m.name;
  ojson steps = ojson::array();
  for (const auto& st : m.steps) {
    ojson so;
    so["tool"] = st.tool;
    so["params"] = ordered(st.params);
    steps.push_back(std::move(so));
  }
  o["steps"] = std::move(steps);
  if (m.graph) o["graph"] = graph_value(*m.graph);
  return o.dump(-1, ' ', false, ojson::error_handler_t::replace);
}

namespace {

using Err = std::unexpected<std::string>;

Err invalid(const json& v, std::string_view expected) {
  return Err(fmt::format("invalid type: {}, expected {}", data::json::type_word(v), expected));
}

// The value of field `i` of a record in object or array form; null json
// pointer when absent.
const json* field(const json& v, size_t i, std::initializer_list<const char*> keys) {
  if (v.is_array()) return i < v.size() ? &v[i] : nullptr;
  auto it = v.find(*(keys.begin() + static_cast<ptrdiff_t>(i)));
  return it == v.end() ? nullptr : &*it;
}

std::expected<std::string, std::string> text_field(const json* f, std::string_view name, const json& rec,
                                                   std::string_view record, size_t pos, size_t width) {
  if (!f) {
    if (rec.is_array()) return Err(fmt::format("invalid length {}, expected struct {} with {} elements", pos, record, width));
    return Err(fmt::format("missing field `{}`", name));
  }
  if (!f->is_string()) return invalid(*f, "a string");
  return f->get<std::string>();
}

std::expected<std::optional<std::string>, std::string> opt_text_field(const json* f) {
  if (!f || f->is_null()) return std::optional<std::string>();
  if (!f->is_string()) return invalid(*f, "a string");
  return std::optional<std::string>(f->get<std::string>());
}

std::expected<ModelNode, std::string> node_record(const json& v) {
  if (!v.is_object() && !v.is_array()) return invalid(v, "struct ModelNode");
  static const std::initializer_list<const char*> keys = {"id", "kind", "x", "y", "layer", "tool", "params", "name"};
  if (v.is_array() && v.size() > 8) return Err(std::string("trailing characters"));
  ModelNode n;
  auto id = text_field(field(v, 0, keys), "id", v, "ModelNode", 0, 8);
  if (!id) return Err(id.error());
  n.id = *id;
  const json* kind = field(v, 1, keys);
  if (!kind) {
    if (v.is_array()) return Err(std::string("invalid length 1, expected struct ModelNode with 8 elements"));
    return Err(std::string("missing field `kind`"));
  }
  if (kind->is_string() || kind->is_object()) {
    std::string name = kind->is_string() ? kind->get<std::string>() : kind->empty() ? "" : kind->begin().key();
    if (kind->is_object() && kind->size() != 1)
      return Err(std::string("invalid value: map, expected map with a single key"));
    if (kind->is_object() && !kind->begin().value().is_null()) return invalid(kind->begin().value(), "unit");
    if (name == "input") n.kind = NodeKind::Input;
    else if (name == "tool") n.kind = NodeKind::Tool;
    else if (name == "output") n.kind = NodeKind::Output;
    else return Err(fmt::format("unknown variant `{}`, expected one of `input`, `tool`, `output`", name));
  } else {
    return Err(std::string("expected value"));
  }
  for (size_t i : {size_t{2}, size_t{3}}) {
    const json* f = field(v, i, keys);
    if (!f) continue;
    if (!f->is_number()) return invalid(*f, "f32");
    (i == 2 ? n.x : n.y) = static_cast<float>(f->get<double>());
  }
  for (auto [i, dst] : {std::pair{size_t{4}, &n.layer}, std::pair{size_t{5}, &n.tool}, std::pair{size_t{7}, &n.name}}) {
    auto t = opt_text_field(field(v, i, keys));
    if (!t) return Err(t.error());
    *dst = std::move(*t);
  }
  if (const json* p = field(v, 6, keys)) n.params = *p;
  return n;
}

std::expected<ModelEdge, std::string> edge_record(const json& v) {
  if (!v.is_object() && !v.is_array()) return invalid(v, "struct ModelEdge");
  static const std::initializer_list<const char*> keys = {"from", "fromPort", "to", "toPort"};
  if (v.is_array() && v.size() > 4) return Err(std::string("trailing characters"));
  ModelEdge e;
  auto from = text_field(field(v, 0, keys), "from", v, "ModelEdge", 0, 4);
  if (!from) return Err(from.error());
  e.from = *from;
  auto to = text_field(field(v, 2, keys), "to", v, "ModelEdge", 2, 4);
  if (!to) return Err(to.error());
  e.to = *to;
  for (auto [i, dst] : {std::pair{size_t{1}, &e.from_port}, std::pair{size_t{3}, &e.to_port}}) {
    const json* f = field(v, i, keys);
    if (!f) continue;
    if (!f->is_string()) return invalid(*f, "a string");
    *dst = f->get<std::string>();
  }
  return e;
}

std::expected<ModelStep, std::string> step_record(const json& st) {
  if (!st.is_object() && !st.is_array()) return invalid(st, "struct ModelStep");
  if (st.is_array() && st.size() > 2) return Err(std::string("trailing characters"));
  static const std::initializer_list<const char*> keys = {"tool", "params"};
  auto tool = text_field(field(st, 0, keys), "tool", st, "ModelStep", 0, 2);
  if (!tool) return Err(tool.error());
  const json* params = field(st, 1, keys);
  if (!params) {
    if (st.is_array()) return Err(std::string("invalid length 1, expected struct ModelStep with 2 elements"));
    return Err(std::string("missing field `params`"));
  }
  return ModelStep{*tool, *params};
}

std::expected<ModelGraph, std::string> graph_record(const json& v) {
  if (!v.is_object() && !v.is_array()) return invalid(v, "struct ModelGraph");
  static const std::initializer_list<const char*> keys = {"nodes", "edges"};
  ModelGraph g;
  if (const json* nodes = field(v, 0, keys)) {
    if (!nodes->is_array()) return invalid(*nodes, "a sequence");
    for (const auto& e : *nodes) {
      auto n = node_record(e);
      if (!n) return Err(n.error());
      g.nodes.push_back(std::move(*n));
    }
  }
  if (const json* edges = field(v, 1, keys)) {
    if (!edges->is_array()) return invalid(*edges, "a sequence");
    for (const auto& e : *edges) {
      auto ed = edge_record(e);
      if (!ed) return Err(ed.error());
      g.edges.push_back(std::move(*ed));
    }
  }
  return g;
}

}  // namespace

std::expected<ModelNode, std::string> node_from_json(const json& v) { return node_record(v); }
std::expected<ModelEdge, std::string> edge_from_json(const json& v) { return edge_record(v); }

std::expected<std::vector<ModelStep>, std::string> steps_from_json(const json& v) {
  if (!v.is_array()) return invalid(v, "a sequence");
  std::vector<ModelStep> out;
  out.reserve(v.size());
  for (const auto& st : v) {
    auto step = step_record(st);
    if (!step) return Err(step.error());
    out.push_back(std::move(*step));
  }
  return out;
}

std::expected<Model, std::string> read_model(const json& v) {
  if (!v.is_object() && !v.is_array()) return invalid(v, "struct Model");
  if (v.is_array() && v.size() > 3) return Err(std::string("trailing characters"));
  static const std::initializer_list<const char*> keys = {"name", "steps", "graph"};
  Model m;
  auto name = text_field(field(v, 0, keys), "name", v, "Model", 0, 3);
  if (!name) return Err(name.error());
  m.name = *name;
  if (const json* steps = field(v, 1, keys)) {
    if (!steps->is_array()) return invalid(*steps, "a sequence");
    for (const auto& st : *steps) {
      auto step = step_record(st);
      if (!step) return Err(step.error());
      m.steps.push_back(std::move(*step));
    }
  }
  if (const json* graph = field(v, 2, keys); graph && !graph->is_null()) {
    auto g = graph_record(*graph);
    if (!g) return Err(g.error());
    m.graph = std::move(*g);
  }
  return m;
}

std::expected<void, std::string> resolve_step_refs(json& value, const std::vector<std::string>& outputs, size_t index,
                                                   size_t depth) {
  if (value.is_string()) {
    const std::string& s = value.get_ref<const std::string&>();
    if (s.size() <= 1 || s[0] != '%') return {};
    std::string_view rest = std::string_view(s).substr(1);
    if (rest == "+" || rest == "-") return {};
    if (rest[0] == '+') rest.remove_prefix(1);
    if (rest.empty()) return {};
    uint64_t n = 0;
    for (char c : rest) {
      if (c < '0' || c > '9') return {};
      uint64_t d = static_cast<uint64_t>(c - '0');
      if (n > (UINT64_MAX - d) / 10) return {};
      n = n * 10 + d;
    }
    if (n == 0 || n > outputs.size() || outputs[n - 1].empty())
      return std::unexpected(fmt::format("step {} uses %{}, but step {} made no output layer", index + 1, n, n));
    value = outputs[n - 1];
    return {};
  }
  if ((value.is_array() || value.is_object()) && depth < 8) {
    for (auto& e : value)
      if (auto r = resolve_step_refs(e, outputs, index, depth + 1); !r) return r;
  }
  return {};
}

}  // namespace tolvane::analysis::model
