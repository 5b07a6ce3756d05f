// Reports as stored: every key always written; on reading no key of the
// report is required. Sections are tagged by their "kind" key, which may stand
// anywhere in the object.
#include "map/records/report_records.hpp"

#include <fmt/format.h>

namespace tolvane::map::records {
namespace {

constexpr std::string_view kStatKinds[] = {"count", "sum", "mean", "min", "max"};
constexpr std::string_view kSectionKinds[] = {"page", "layout", "related", "subreport"};

using F = FieldSpec;
constexpr FieldKind Req = FieldKind::Required;

void write_texts(const std::vector<std::string>& v, std::string& out) {
  out += '[';
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) out += ',';
    write_text(v[i], out);
  }
  out += ']';
}

std::vector<std::string> read_texts(Reader& r) {
  std::vector<std::string> v;
  r.list([&] { v.push_back(r.text()); });
  return v;
}

void opt_text(Obj& o, std::string_view key, const std::optional<std::string>& v) {
  if (v) o.text(key, *v);
  else o.null(key);
}

Stat read_stat(Reader& r) {
  static constexpr F kFields[] = {{"field", Req}, {"kind", Req}};
  Stat s;
  r.record("struct Stat", kFields, [&](size_t i) {
    if (i == 0) s.field = r.text();
    else s.kind = static_cast<StatKind>(r.unit_enum(kStatKinds));
  });
  return s;
}

ReportChart read_chart(Reader& r) {
  static constexpr F kFields[] = {{"category", Req}, {"value"}};
  ReportChart c;
  r.record("struct ReportChart", kFields, [&](size_t i) {
    if (i == 0) c.category = r.text();
    else c.value = r.opt_text();
  });
  return c;
}

}  // namespace

void write_report_section(const ReportSection& s, std::string& out) {
  Obj o(out);
  o.text("kind", kSectionKinds[s.index()]);
  if (const auto* p = std::get_if<SectionPage>(&s)) {
    o.text("title", p->title);
    o.text("text", p->text);
    o.boolean("end", p->end);
  } else if (const auto* l = std::get_if<SectionLayout>(&s)) {
    o.text("layout", l->layout);
    o.boolean("end", l->end);
  } else if (const auto* rel = std::get_if<SectionRelated>(&s)) {
    o.text("report", rel->report);
  } else if (const auto* sub = std::get_if<SectionSubreport>(&s)) {
    o.text("relationship", sub->relationship);
    write_texts(sub->fields, o.key("fields"));
  }
  o.end();
}

ReportSection read_report_section(Reader& r) {
  const size_t tag = r.internal_tag("kind", kSectionKinds, "internally tagged enum Section");
  auto skip_tag = [&] { r.raw(); };
  switch (tag) {
    case 0: {
      static constexpr F kFields[] = {{"kind", Req}, {"title", Req}, {"text", Req}, {"end"}};
      SectionPage p;
      r.record("struct variant Section::Page", kFields, [&](size_t i) {
        switch (i) {
          case 0: skip_tag(); break;
          case 1: p.title = r.text(); break;
          case 2: p.text = r.text(); break;
          case 3: p.end = r.boolean(); break;
        }
      });
      return p;
    }
    case 1: {
      static constexpr F kFields[] = {{"kind", Req}, {"layout", Req}, {"end"}};
      SectionLayout l;
      r.record("struct variant Section::Layout", kFields, [&](size_t i) {
        if (i == 0) skip_tag();
        else if (i == 1) l.layout = r.text();
        else l.end = r.boolean();
      });
      return l;
    }
    case 2: {
      static constexpr F kFields[] = {{"kind", Req}, {"report", Req}};
      SectionRelated rel;
      r.record("struct variant Section::Related", kFields, [&](size_t i) {
        if (i == 0) skip_tag();
        else rel.report = r.text();
      });
      return rel;
    }
    default: {
      static constexpr F kFields[] = {{"kind", Req}, {"relationship", Req}, {"fields"}};
      SectionSubreport sub;
      r.record("struct variant Section::Subreport", kFields, [&](size_t i) {
        if (i == 0) skip_tag();
        else if (i == 1) sub.relationship = r.text();
        else sub.fields = read_texts(r);
      });
      return sub;
    }
  }
}

void write_report(const Report& rep, std::string& out) {
  Obj o(out);
  o.text("name", rep.name);
  o.text("title", rep.title);
  o.text("layer", rep.layer);
  o.text("where", rep.where);
  o.boolean("selectedOnly", rep.selected_only);
  o.f64("width", rep.width);
  o.f64("height", rep.height);
  write_texts(rep.fields, o.key("fields"));
  write_texts(rep.groups, o.key("groups"));
  opt_text(o, "sort", rep.sort);
  o.boolean("descending", rep.descending);
  {
    std::string& s = o.key("stats");
    s += '[';
    for (size_t i = 0; i < rep.stats.size(); ++i) {
      if (i) s += ',';
      Obj st(s);
      st.text("field", rep.stats[i].field);
      st.text("kind", kStatKinds[static_cast<size_t>(rep.stats[i].kind)]);
      st.end();
    }
    s += ']';
  }
  opt_text(o, "pictureField", rep.picture_field);
  opt_text(o, "attachmentsField", rep.attachments_field);
  if (rep.chart) {
    Obj c(o.key("chart"));
    c.text("category", rep.chart->category);
    opt_text(c, "value", rep.chart->value);
    c.end();
  } else {
    o.null("chart");
  }
  {
    std::string& s = o.key("sections");
    s += '[';
    for (size_t i = 0; i < rep.sections.size(); ++i) {
      if (i) s += ',';
      write_report_section(rep.sections[i], s);
    }
    s += ']';
  }
  o.end();
}

Report read_report(Reader& r) {
  static constexpr F kFields[] = {{"name"},         {"title"},        {"layer"},        {"where"},
                                  {"selectedOnly"}, {"width"},        {"height"},       {"fields"},
                                  {"groups"},       {"sort"},    {"descending"},   {"stats"},
                                  {"pictureField"}, {"attachmentsField"}, {"chart"}, {"sections"}};
  Report rep;
  r.record("struct Report", kFields, [&](size_t i) {
    switch (i) {
      case 0: rep.name = r.text(); break;
      case 1: rep.title = r.text(); break;
      case 2: rep.layer = r.text(); break;
      case 3: rep.where = r.text(); break;
      case 4: rep.selected_only = r.boolean(); break;
      case 5: rep.width = r.f64(); break;
      case 6: rep.height = r.f64(); break;
      case 7: rep.fields = read_texts(r); break;
      case 8: rep.groups = read_texts(r); break;
      case 9: rep.sort = r.opt_text(); break;
      case 10: rep.descending = r.boolean(); break;
      case 11: r.list([&] { rep.stats.push_back(read_stat(r)); }); break;
      case 12: rep.picture_field = r.opt_text(); break;
      case 13: rep.attachments_field = r.opt_text(); break;
      case 14: rep.chart = r.take_null() ? std::nullopt : std::optional<ReportChart>(read_chart(r)); break;
      case 15: r.list([&] { rep.sections.push_back(read_report_section(r)); }); break;
    }
  });
  return rep;
}

std::string report_text(const Report& r) {
  std::string out;
  write_report(r, out);
  return out;
}

std::expected<Report, std::string> report_from_text(std::string_view text) {
  Report rep;
  if (auto e = read_document(text, [&](Reader& r) { rep = read_report(r); })) return std::unexpected(*e);
  return rep;
}

}  // namespace tolvane::map::records
