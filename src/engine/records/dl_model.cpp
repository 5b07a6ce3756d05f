#include "engine/records/dl_model.hpp"

namespace tolvane::engine::records {
namespace {

namespace rec = map::records;
using F = rec::FieldSpec;
constexpr rec::FieldKind Req = rec::FieldKind::Required;

void write_f32s(const std::vector<float>& v, std::string& out) {
  out += '[';
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) out += ',';
    rec::format_f32(v[i], out);
  }
  out += ']';
}

void write_counts(const std::vector<uint64_t>& v, std::string& out) {
  out += '[';
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(v[i]);
  }
  out += ']';
}

std::vector<float> read_f32s(rec::Reader& r) {
  std::vector<float> v;
  r.list([&] { v.push_back(r.f32()); });
  return v;
}

uint64_t count(rec::Reader& r) { return r.unsigned_int(UINT64_MAX, "usize"); }

analysis::neural::Dense read_dense(rec::Reader& r) {
  static constexpr F kFields[] = {{"inp", Req}, {"out", Req}, {"w", Req}, {"b", Req}};
  analysis::neural::Dense d;
  r.record("struct Dense", kFields, [&](size_t i) {
    switch (i) {
      case 0: d.inp = count(r); break;
      case 1: d.out = count(r); break;
      case 2: d.w = read_f32s(r); break;
      case 3: d.b = read_f32s(r); break;
    }
  });
  return d;
}

analysis::neural::Mlp read_mlp(rec::Reader& r) {
  static constexpr F kFields[] = {{"bands", Req}, {"mean", Req}, {"std", Req}, {"layers", Req}, {"classes", Req}};
  analysis::neural::Mlp m;
  r.record("struct Mlp", kFields, [&](size_t i) {
    switch (i) {
      case 0: r.list([&] { m.bands.push_back(count(r)); }); break;
      case 1: m.mean = read_f32s(r); break;
      case 2: m.std = read_f32s(r); break;
      case 3: r.list([&] { m.layers.push_back(read_dense(r)); }); break;
      case 4: r.list([&] { m.classes.push_back(r.text()); }); break;
    }
  });
  return m;
}

}  // namespace

void write_dl_model(const DlModel& m, std::string& out) {
  rec::Obj o(out);
  o.text("name", m.name);
  {
    rec::Obj n(o.key("model"));
    write_counts(m.model.bands, n.key("bands"));
    write_f32s(m.model.mean, n.key("mean"));
    write_f32s(m.model.std, n.key("std"));
    std::string& s = n.key("layers");
    s += '[';
    for (size_t i = 0; i < m.model.layers.size(); ++i) {
      if (i) s += ',';
      const auto& d = m.model.layers[i];
      rec::Obj lo(s);
      lo.u64("inp", d.inp);
      lo.u64("out", d.out);
      write_f32s(d.w, lo.key("w"));
      write_f32s(d.b, lo.key("b"));
      lo.end();
    }
    s += ']';
    std::string& c = n.key("classes");
    c += '[';
    for (size_t i = 0; i < m.model.classes.size(); ++i) {
      if (i) c += ',';
      rec::write_text(m.model.classes[i], c);
    }
    c += ']';
    n.end();
  }
  o.f64("accuracy", m.accuracy);
  o.end();
}

DlModel read_dl_model(rec::Reader& r) {
  static constexpr F kFields[] = {{"name", Req}, {"model", Req}, {"accuracy"}};
  DlModel m;
  r.record("struct DlModel", kFields, [&](size_t i) {
    switch (i) {
      case 0: m.name = r.text(); break;
      case 1: m.model = read_mlp(r); break;
      case 2: m.accuracy = r.f64(); break;
    }
  });
  return m;
}

std::expected<DlModel, std::string> dl_model_from_text(std::string_view text) {
  DlModel m;
  if (auto e = rec::read_document(text, [&](rec::Reader& r) { m = read_dl_model(r); })) return std::unexpected(*e);
  return m;
}

}  // namespace tolvane::engine::records
