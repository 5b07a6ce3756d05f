#include "engine/records/sharing.hpp"

#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace tolvane::engine::records {
namespace {

namespace rec = map::records;
using F = rec::FieldSpec;
constexpr rec::FieldKind Req = rec::FieldKind::Required;

std::vector<std::string> read_texts(rec::Reader& r) {
  std::vector<std::string> v;
  r.list([&] { v.push_back(r.text()); });
  return v;
}

void write_texts(const std::vector<std::string>& v, std::string& out) {
  out += '[';
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) out += ',';
    rec::write_text(v[i], out);
  }
  out += ']';
}

nlohmann::json number_or_null(double v) { return std::isfinite(v) ? nlohmann::json(v) : nlohmann::json(); }

std::tuple<std::string, double, double> read_entry(rec::Reader& r) {
  std::tuple<std::string, double, double> e;
  size_t n = 0;
  size_t at = r.pos();
  r.list(
      [&] {
        switch (n++) {
          case 0: std::get<0>(e) = r.text(); break;
          case 1: std::get<1>(e) = r.f64(); break;
          case 2: std::get<2>(e) = r.f64(); break;
          default: r.fail("trailing characters");
        }
      },
      "a tuple of size 3");
  if (n != 3) r.fail_at(at, fmt::format("invalid length {}, expected a tuple of size 3", n));
  return e;
}

}  // namespace

void write_shared_item(const SharedItem& s, std::string& out) {
  rec::Obj o(out);
  o.u64("id", s.id);
  o.text("kind", s.kind);
  o.text("name", s.name);
  o.text("source", s.source);
  o.text("path", s.path);
  o.f64("created", s.created);
  o.f64("updated", s.updated);
  o.u64("bytes", s.bytes);
  o.end();
}

SharedItem read_shared_item(rec::Reader& r) {
  static constexpr F kFields[] = {{"id", Req},   {"kind", Req},    {"name", Req},    {"source", Req},
                                  {"path", Req}, {"created", Req}, {"updated", Req}, {"bytes", Req}};
  SharedItem s;
  r.record("struct SharedItem", kFields, [&](size_t i) {
    switch (i) {
      case 0: s.id = r.u32(); break;
      case 1: s.kind = r.text(); break;
      case 2: s.name = r.text(); break;
      case 3: s.source = r.text(); break;
      case 4: s.path = r.text(); break;
      case 5: s.created = r.f64(); break;
      case 6: s.updated = r.f64(); break;
      case 7: s.bytes = r.unsigned_int(UINT64_MAX, "usize"); break;
    }
  });
  return s;
}

nlohmann::json shared_item_json(const SharedItem& s) {
  return {{"id", s.id},     {"kind", s.kind},       {"name", s.name},
          {"source", s.source}, {"path", s.path},   {"created", number_or_null(s.created)},
          {"updated", number_or_null(s.updated)},   {"bytes", s.bytes}};
}

void write_data_store(const DataStore& d, std::string& out) {
  rec::Obj o(out);
  o.text("name", d.name);
  o.text("path", d.path);
  o.end();
}

DataStore read_data_store(rec::Reader& r) {
  static constexpr F kFields[] = {{"name", Req}, {"path", Req}};
  DataStore d;
  r.record("struct DataStore", kFields, [&](size_t i) { (i == 0 ? d.name : d.path) = r.text(); });
  return d;
}

nlohmann::json data_store_json(const DataStore& d) { return {{"name", d.name}, {"path", d.path}}; }

void write_workspace(const Workspace& w, std::string& out) {
  rec::Obj o(out);
  o.text("name", w.name);
  o.text("kind", w.kind);
  write_texts(w.images, o.key("images"));
  if (w.cell_size) o.f64("cell_size", *w.cell_size);
  else o.null("cell_size");
  o.text("method", w.method);
  o.end();
}

Workspace read_workspace(rec::Reader& r) {
  static constexpr F kFields[] = {
      {"name", Req}, {"kind", Req}, {"images", Req}, {"cell_size"}, {"method"}};
  Workspace w;
  r.record("struct Workspace", kFields, [&](size_t i) {
    switch (i) {
      case 0: w.name = r.text(); break;
      case 1: w.kind = r.text(); break;
      case 2: w.images = read_texts(r); break;
      case 3: w.cell_size = r.opt_f64(); break;
      case 4: w.method = r.text(); break;
    }
  });
  return w;
}

nlohmann::json workspace_json(const Workspace& w) {
  return {{"name", w.name},
          {"kind", w.kind},
          {"images", w.images},
          {"cell_size", w.cell_size ? number_or_null(*w.cell_size) : nlohmann::json()},
          {"method", w.method}};
}

Locator read_locator(rec::Reader& r) {
  static constexpr F kFields[] = {{"name", Req}, {"fields", Req}, {"entries", Req}};
  Locator l;
  r.record("struct Locator", kFields, [&](size_t i) {
    switch (i) {
      case 0: l.name = r.text(); break;
      case 1: l.fields = read_texts(r); break;
      case 2: r.list([&] { l.entries.push_back(read_entry(r)); }); break;
    }
  });
  return l;
}

std::expected<Locator, std::string> locator_from_text(std::string_view text) {
  Locator l;
  if (auto e = rec::read_document(text, [&](rec::Reader& r) { l = read_locator(r); })) return std::unexpected(*e);
  return l;
}

}  // namespace tolvane::engine::records
