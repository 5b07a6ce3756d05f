#include "engine/records/notebook.hpp"

#include <nlohmann/json.hpp>

#include "data/utf8.hpp"

namespace tolvane::engine {
namespace {

namespace rec = map::records;
constexpr std::string_view kCellKinds[] = {"markdown", "code"};

void cut(std::string& s, size_t n) { s = std::string(data::utf8::first_chars(s, n)); }

KeptJson read_kept(rec::Reader& r) {
  if (r.take_null()) return nullptr;
  return std::make_shared<const nlohmann::json>(r.value());
}

Cell read_cell(rec::Reader& r) {
  static constexpr rec::FieldSpec kFields[] = {{"kind", rec::FieldKind::Required},
                                               {"source", rec::FieldKind::Required},
                                               {"output"},
                                               {"error"},
                                               {"jupyter"}};
  Cell c;
  r.record("struct Cell", kFields, [&](size_t i) {
    switch (i) {
      case 0: c.kind = static_cast<CellKind>(r.unit_enum(kCellKinds)); break;
      case 1: c.source = r.text(); break;
      case 2: c.output = r.opt_text(); break;
      case 3: c.error = r.boolean(); break;
      case 4: c.jupyter = read_kept(r); break;
    }
  });
  return c;
}

}  // namespace

void Notebook::clamp_sizes() {
  cut(name, 200);
  if (cells.size() > 1000) cells.resize(1000);
  for (auto& c : cells) {
    cut(c.source, 200000);
    if (c.output) cut(*c.output, 20000);
  }
}

namespace records {

void write_notebook(const Notebook& n, std::string& out) {
  rec::Obj o(out);
  o.text("name", n.name);
  std::string& s = o.key("cells");
  s += '[';
  for (size_t i = 0; i < n.cells.size(); ++i) {
    if (i) s += ',';
    const Cell& c = n.cells[i];
    rec::Obj co(s);
    co.text("kind", kCellKinds[static_cast<size_t>(c.kind)]);
    co.text("source", c.source);
    if (c.output) co.text("output", *c.output);
    co.boolean("error", c.error);
    if (c.jupyter) rec::write_json(*c.jupyter, co.key("jupyter"));
    co.end();
  }
  s += ']';
  if (n.jupyter) rec::write_json(*n.jupyter, o.key("jupyter"));
  o.end();
}

Notebook read_notebook(rec::Reader& r) {
  static constexpr rec::FieldSpec kFields[] = {{"name"}, {"cells"}, {"jupyter"}};
  Notebook n;
  r.record("struct Notebook", kFields, [&](size_t i) {
    switch (i) {
      case 0: n.name = r.text(); break;
      case 1: r.list([&] { n.cells.push_back(read_cell(r)); }); break;
      case 2: n.jupyter = read_kept(r); break;
    }
  });
  return n;
}

std::expected<Notebook, std::string> notebook_from_json(const nlohmann::json& j) {
  const std::string text = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  Notebook n;
  if (auto e = rec::read_document(text, [&](rec::Reader& r) { n = read_notebook(r); })) {
    // The place would be in this writing of the value, not in the caller's text.
    std::string message = std::move(*e);
    if (size_t at = message.rfind(" at line "); at != std::string::npos) message.resize(at);
    return std::unexpected(std::move(message));
  }
  return n;
}

nlohmann::json notebook_json(const Notebook& n) {
  nlohmann::json cells = nlohmann::json::array();
  for (const auto& c : n.cells) {
    nlohmann::json j = {{"kind", kCellKinds[static_cast<size_t>(c.kind)]}, {"source", c.source}, {"error", c.error}};
    if (c.output) j["output"] = *c.output;
    if (c.jupyter) j["jupyter"] = *c.jupyter;
    cells.push_back(std::move(j));
  }
  nlohmann::json out = {{"name", n.name}, {"cells", std::move(cells)}};
  if (n.jupyter) out["jupyter"] = *n.jupyter;
  return out;
}

}  // namespace records
}  // namespace tolvane::engine
