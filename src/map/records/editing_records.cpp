// Map editing set-ups and layer data designs as stored: every key always
// written; readers keep values as read.
#include "map/records/editing_records.hpp"

#include <fmt/format.h>

#include "map/records/records.hpp"

namespace tolvane::map::records {
namespace {

using F = FieldSpec;
constexpr FieldKind Req = FieldKind::Required;
constexpr FieldKind Opt = FieldKind::Optional;

constexpr std::string_view kTopology[] = {"MustNotOverlap", "MustNotHaveGaps", "MustNotSelfIntersect",
                                          "MustNotHaveDangles", "MustBeCoveredBy"};
constexpr bool kAllContent5[] = {true, true, true, true, true};
constexpr std::string_view kElevation[] = {"None", "Constant", "Surface"};
constexpr bool kElevationContent[] = {false, true, true};
constexpr std::string_view kDomainKinds[] = {"Coded", "Range"};
constexpr bool kDomainContent[] = {true, true};
constexpr bool kDomainStruct[] = {false, true};
constexpr std::string_view kRuleKinds[] = {"Calculation", "Constraint"};

template <typename T, typename Write>
void write_list(const std::vector<T>& items, std::string& out, Write write) {
  out += '[';
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    write(items[i], out);
  }
  out += ']';
}

void write_texts(const std::vector<std::string>& v, std::string& out) {
  write_list(v, out, [](const std::string& s, std::string& o) { write_text(s, o); });
}

std::vector<std::string> read_texts(Reader& r) {
  std::vector<std::string> v;
  r.list([&] { v.push_back(r.text()); });
  return v;
}

// A JSON array of exactly two values, read by `each(index)`.
void read_pair(Reader& r, const std::function<void(size_t)>& each) {
  size_t n = 0;
  size_t at = r.pos();
  r.list(
      [&] {
        if (n >= 2) r.fail("trailing characters");
        each(n++);
      },
      "a tuple of size 2");
  if (n != 2) r.fail_at(at, fmt::format("invalid length {}, expected a tuple of size 2", n));
}

void write_defaults(const FieldDefaults& d, std::string& out) {
  write_list(d, out, [](const std::pair<std::string, data::Value>& p, std::string& o) {
    o += '[';
    write_text(p.first, o);
    o += ',';
    write_value(p.second, o);
    o += ']';
  });
}

FieldDefaults read_defaults(Reader& r) {
  FieldDefaults d;
  r.list([&] {
    std::pair<std::string, data::Value> p;
    read_pair(r, [&](size_t i) {
      if (i == 0) p.first = r.text();
      else p.second = read_value(r);
    });
    d.push_back(std::move(p));
  });
  return d;
}

// ---- editing ----

void write_relationship(const Relationship& rel, std::string& out) {
  Obj o(out);
  o.text("name", rel.name);
  o.text("origin", rel.origin);
  o.text("origin_key", rel.origin_key);
  o.text("destination", rel.destination);
  o.text("destination_key", rel.destination_key);
  o.end();
}

Relationship read_relationship(Reader& r) {
  static constexpr F kFields[] = {
      {"name", Req}, {"origin", Req}, {"origin_key", Req}, {"destination", Req}, {"destination_key", Req}};
  Relationship rel;
  std::string* slots[] = {&rel.name, &rel.origin, &rel.origin_key, &rel.destination, &rel.destination_key};
  r.record("struct Relationship", kFields, [&](size_t i) { *slots[i] = r.text(); });
  return rel;
}

Snapping read_snapping(Reader& r) {
  static constexpr F kFields[] = {{"enabled", Req}, {"tolerance_px", Req}, {"vertex", Req}, {"edge", Req}, {"end", Req}};
  Snapping s;
  r.record("struct Snapping", kFields, [&](size_t i) {
    switch (i) {
      case 0: s.enabled = r.boolean(); break;
      case 1: s.tolerance_px = r.f64(); break;
      case 2: s.vertex = r.boolean(); break;
      case 3: s.edge = r.boolean(); break;
      case 4: s.end = r.boolean(); break;
    }
  });
  return s;
}

ElevationMode read_elevation(Reader& r) {
  ElevationMode e;
  size_t i = r.tagged_enum(kElevation, kElevationContent, [&](size_t k) {
    if (k == 1) e.constant = r.f64();
    else e.surface = r.text();
  });
  e.kind = static_cast<ElevationMode::Kind>(i);
  return e;
}

EditSettings read_settings(Reader& r) {
  static constexpr F kFields[] = {{"enabled", Req}, {"show_vertices", Req}, {"elevation", Req}, {"ground_to_grid", Opt}};
  EditSettings s;
  r.record("struct EditSettings", kFields, [&](size_t i) {
    switch (i) {
      case 0: s.enabled = r.boolean(); break;
      case 1: s.show_vertices = r.boolean(); break;
      case 2: s.elevation = read_elevation(r); break;
      case 3:
        if (r.take_null()) {
          s.ground_to_grid.reset();
        } else {
          std::array<double, 2> g{0, 0};
          read_pair(r, [&](size_t k) { g[k] = r.f64(); });
          s.ground_to_grid = g;
        }
        break;
    }
  });
  return s;
}

// ---- design ----

void write_domain(const Domain& d, std::string& out) {
  Obj o(out);
  o.text("field", d.field);
  std::string& k = o.key("kind");
  if (const auto* coded = std::get_if<CodedDomain>(&d.kind)) {
    k += "{\"Coded\":";
    write_list(coded->codes, k, [](const std::pair<data::Value, std::string>& c, std::string& s) {
      s += '[';
      write_value(c.first, s);
      s += ',';
      write_text(c.second, s);
      s += ']';
    });
    k += '}';
  } else {
    const auto& range = std::get<RangeDomain>(d.kind);
    k += "{\"Range\":";
    Obj b(k);
    b.f64("min", range.min);
    b.f64("max", range.max);
    b.end();
    k += '}';
  }
  o.end();
}

Domain read_domain(Reader& r) {
  static constexpr F kFields[] = {{"field", Req}, {"kind", Req}};
  Domain d;
  r.record("struct Domain", kFields, [&](size_t i) {
    if (i == 0) {
      d.field = r.text();
      return;
    }
    r.tagged_enum(
        kDomainKinds, kDomainContent,
        [&](size_t k) {
          if (k == 0) {
            CodedDomain c;
            r.list([&] {
              std::pair<data::Value, std::string> p;
              read_pair(r, [&](size_t j) {
                if (j == 0) p.first = read_value(r);
                else p.second = r.text();
              });
              c.codes.push_back(std::move(p));
            });
            d.kind = std::move(c);
          } else {
            static constexpr F kRange[] = {{"min", Req}, {"max", Req}};
            RangeDomain range;
            r.record("struct variant DomainKind::Range", kRange, [&](size_t j) { (j == 0 ? range.min : range.max) = r.f64(); });
            d.kind = range;
          }
        },
        kDomainStruct);
  });
  return d;
}

Subtypes read_subtypes(Reader& r) {
  static constexpr F kFields[] = {{"field", Req}, {"subtypes", Req}};
  static constexpr F kSubtype[] = {{"code", Req}, {"name", Req}, {"defaults"}};
  Subtypes s;
  r.record("struct Subtypes", kFields, [&](size_t i) {
    if (i == 0) {
      s.field = r.text();
      return;
    }
    r.list([&] {
      Subtype st;
      r.record("struct Subtype", kSubtype, [&](size_t k) {
        if (k == 0) st.code = r.signed_int(INT64_MIN, INT64_MAX, "i64");
        else if (k == 1) st.name = r.text();
        else st.defaults = read_defaults(r);
      });
      s.subtypes.push_back(std::move(st));
    });
  });
  return s;
}

AttributeRule read_rule(Reader& r) {
  static constexpr F kFields[] = {{"name", Req}, {"kind", Req}, {"field"}, {"expression", Req}};
  AttributeRule a;
  r.record("struct AttributeRule", kFields, [&](size_t i) {
    switch (i) {
      case 0: a.name = r.text(); break;
      case 1: a.kind = static_cast<RuleKind>(r.unit_enum(kRuleKinds)); break;
      case 2: a.field = r.text(); break;
      case 3: a.expression = r.text(); break;
    }
  });
  return a;
}

ContingentSet read_contingent(Reader& r) {
  static constexpr F kFields[] = {{"name", Req}, {"fields", Req}, {"combos", Req}};
  ContingentSet c;
  r.record("struct ContingentSet", kFields, [&](size_t i) {
    if (i == 0) c.name = r.text();
    else if (i == 1) c.fields = read_texts(r);
    else
      r.list([&] {
        std::vector<data::Value> combo;
        r.list([&] { combo.push_back(read_value(r)); });
        c.combos.push_back(std::move(combo));
      });
  });
  return c;
}

void write_opt_feature(const std::optional<data::Feature>& f, std::string& out) {
  if (f) write_feature(*f, out);
  else out += "null";
}

ArchiveEntry read_archive_entry(Reader& r) {
  static constexpr F kFields[] = {{"time", Req}, {"id", Req}, {"before", Opt}, {"after", Opt}};
  ArchiveEntry e;
  r.record("struct ArchiveEntry", kFields, [&](size_t i) {
    switch (i) {
      case 0: e.time = r.f64(); break;
      case 1: e.id = r.u64(); break;
      case 2: e.before = r.take_null() ? std::nullopt : std::optional<data::Feature>(read_feature(r)); break;
      case 3: e.after = r.take_null() ? std::nullopt : std::optional<data::Feature>(read_feature(r)); break;
    }
  });
  return e;
}

FeatureTemplate read_template(Reader& r) {
  static constexpr F kFields[] = {{"name", Req}, {"description"}, {"defaults", Req}};
  FeatureTemplate t;
  r.record("struct FeatureTemplate", kFields, [&](size_t i) {
    if (i == 0) t.name = r.text();
    else if (i == 1) t.description = r.text();
    else t.defaults = read_defaults(r);
  });
  return t;
}

}  // namespace

void write_topology_rule(const TopologyRule& t, std::string& out) {
  out += '{';
  write_text(kTopology[static_cast<size_t>(t.kind)], out);
  out += ':';
  Obj o(out);
  o.text("layer", t.layer);
  if (t.kind == TopologyKind::MustBeCoveredBy) o.text("by", t.by);
  o.end();
  out += '}';
}

TopologyRule read_topology_rule(Reader& r) {
  TopologyRule t;
  static constexpr bool kStruct[] = {true, true, true, true, true};
  size_t i = r.tagged_enum(
      kTopology, kAllContent5,
      [&](size_t k) {
        static constexpr F kOne[] = {{"layer", Req}};
        static constexpr F kTwo[] = {{"layer", Req}, {"by", Req}};
        const std::string name = fmt::format("struct variant TopologyRule::{}", kTopology[k]);
        if (k == 4) r.record(name, kTwo, [&](size_t j) { (j == 0 ? t.layer : t.by) = r.text(); });
        else r.record(name, kOne, [&](size_t) { t.layer = r.text(); });
      },
      kStruct);
  t.kind = static_cast<TopologyKind>(i);
  return t;
}

void write_map_editing(const MapEditing& e, std::string& out) {
  Obj o(out);
  write_list(e.relationships, o.key("relationships"), write_relationship);
  {
    Obj s(o.key("snapping"));
    s.boolean("enabled", e.snapping.enabled);
    s.f64("tolerance_px", e.snapping.tolerance_px);
    s.boolean("vertex", e.snapping.vertex);
    s.boolean("edge", e.snapping.edge);
    s.boolean("end", e.snapping.end);
    s.end();
  }
  write_list(e.topology, o.key("topology"), write_topology_rule);
  {
    Obj s(o.key("settings"));
    s.boolean("enabled", e.settings.enabled);
    s.boolean("show_vertices", e.settings.show_vertices);
    std::string& el = s.key("elevation");
    switch (e.settings.elevation.kind) {
      case ElevationMode::Kind::None: el += "\"None\""; break;
      case ElevationMode::Kind::Constant:
        el += "{\"Constant\":";
        format_f64(e.settings.elevation.constant, el);
        el += '}';
        break;
      case ElevationMode::Kind::Surface:
        el += "{\"Surface\":";
        write_text(e.settings.elevation.surface, el);
        el += '}';
        break;
    }
    std::string& g = s.key("ground_to_grid");
    if (e.settings.ground_to_grid) {
      g += '[';
      format_f64((*e.settings.ground_to_grid)[0], g);
      g += ',';
      format_f64((*e.settings.ground_to_grid)[1], g);
      g += ']';
    } else {
      g += "null";
    }
    s.end();
  }
  o.end();
}

MapEditing read_map_editing(Reader& r) {
  static constexpr F kFields[] = {{"relationships"}, {"snapping"}, {"topology"}, {"settings"}};
  MapEditing e;
  r.record("struct MapEditing", kFields, [&](size_t i) {
    switch (i) {
      case 0: r.list([&] { e.relationships.push_back(read_relationship(r)); }); break;
      case 1: e.snapping = read_snapping(r); break;
      case 2: r.list([&] { e.topology.push_back(read_topology_rule(r)); }); break;
      case 3: e.settings = read_settings(r); break;
    }
  });
  return e;
}

void write_design(const Design& d, std::string& out) {
  Obj o(out);
  write_list(d.domains, o.key("domains"), write_domain);
  if (d.subtypes) {
    Obj s(o.key("subtypes"));
    s.text("field", d.subtypes->field);
    write_list(d.subtypes->subtypes, s.key("subtypes"), [](const Subtype& st, std::string& out2) {
      Obj so(out2);
      so.i64("code", st.code);
      so.text("name", st.name);
      write_defaults(st.defaults, so.key("defaults"));
      so.end();
    });
    s.end();
  } else {
    o.null("subtypes");
  }
  write_list(d.rules, o.key("rules"), [](const AttributeRule& a, std::string& out2) {
    Obj ro(out2);
    ro.text("name", a.name);
    ro.text("kind", kRuleKinds[static_cast<size_t>(a.kind)]);
    ro.text("field", a.field);
    ro.text("expression", a.expression);
    ro.end();
  });
  write_list(d.contingent, o.key("contingent"), [](const ContingentSet& c, std::string& out2) {
    Obj co(out2);
    co.text("name", c.name);
    write_texts(c.fields, co.key("fields"));
    write_list(c.combos, co.key("combos"), [](const std::vector<data::Value>& combo, std::string& out3) {
      write_list(combo, out3, [](const data::Value& v, std::string& out4) { write_value(v, out4); });
    });
    co.end();
  });
  if (d.archive) {
    write_list(*d.archive, o.key("archive"), [](const ArchiveEntry& e, std::string& out2) {
      Obj ao(out2);
      ao.f64("time", e.time);
      ao.u64("id", e.id);
      write_opt_feature(e.before, ao.key("before"));
      write_opt_feature(e.after, ao.key("after"));
      ao.end();
    });
  } else {
    o.null("archive");
  }
  write_list(d.templates, o.key("templates"), [](const FeatureTemplate& t, std::string& out2) {
    Obj to(out2);
    to.text("name", t.name);
    to.text("description", t.description);
    write_defaults(t.defaults, to.key("defaults"));
    to.end();
  });
  o.end();
}

Design read_design(Reader& r) {
  static constexpr F kFields[] = {{"domains"}, {"subtypes"}, {"rules"}, {"contingent"}, {"archive"}, {"templates"}};
  Design d;
  r.record("struct Design", kFields, [&](size_t i) {
    switch (i) {
      case 0: r.list([&] { d.domains.push_back(read_domain(r)); }); break;
      case 1: d.subtypes = r.take_null() ? std::nullopt : std::optional<Subtypes>(read_subtypes(r)); break;
      case 2: r.list([&] { d.rules.push_back(read_rule(r)); }); break;
      case 3: r.list([&] { d.contingent.push_back(read_contingent(r)); }); break;
      case 4:
        if (r.take_null()) {
          d.archive.reset();
        } else {
          std::vector<ArchiveEntry> entries;
          r.list([&] { entries.push_back(read_archive_entry(r)); });
          d.archive = std::move(entries);
        }
        break;
      case 5: r.list([&] { d.templates.push_back(read_template(r)); }); break;
    }
  });
  return d;
}

}  // namespace tolvane::map::records
