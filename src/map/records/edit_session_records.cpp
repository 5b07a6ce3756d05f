// Tables loaded for editing, as stored with their layers: the binding to the
// table and each row's stamp and fingerprint as loaded.
#include <algorithm>

#include <fmt/format.h>

#include "map/records/records.hpp"

namespace tolvane::map::records {
namespace {

using F = FieldSpec;
constexpr FieldKind Req = FieldKind::Required;

}  // namespace

void write_row_versions(const RowVersions& v, std::string& out) {
  out += '[';
  if (v) {
    bool first = true;
    for (const auto& [id, row] : *v) {
      if (!first) out += ',';
      first = false;
      out += fmt::format("[{},{},{}]", id, row.first, row.second);
    }
  }
  out += ']';
}

RowVersions read_row_versions(Reader& r) {
  std::vector<std::pair<uint64_t, std::pair<int64_t, uint64_t>>> triples;
  r.list([&] {
    std::pair<uint64_t, std::pair<int64_t, uint64_t>> t;
    size_t n = 0;
    size_t at = r.pos();
    r.list(
        [&] {
          switch (n++) {
            case 0: t.first = r.u64(); break;
            case 1: t.second.first = r.signed_int(INT64_MIN, INT64_MAX, "i64"); break;
            case 2: t.second.second = r.u64(); break;
            default: r.fail("trailing characters");
          }
        },
        "a tuple of size 3");
    if (n != 3) r.fail_at(at, fmt::format("invalid length {}, expected a tuple of size 3", n));
    triples.push_back(t);
  });
  std::stable_sort(triples.begin(), triples.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  auto map = std::make_shared<std::map<uint64_t, std::pair<int64_t, uint64_t>>>();
  for (const auto& [id, row] : triples) (*map)[id] = row;
  return map;
}

void write_postgis_edit(const PostgisEdit& e, std::string& out) {
  Obj o(out);
  write_table_origin(e.origin, o.key("origin"));
  o.text("key", e.key);
  o.i64("srid", e.srid);
  o.boolean("writable", e.writable);
  if (e.condition) o.text("condition", *e.condition);
  o.u64("limit", e.limit);
  write_row_versions(e.versions, o.key("versions"));
  o.end();
}

PostgisEdit read_postgis_edit(Reader& r) {
  static constexpr F kFields[] = {{"origin", Req},    {"key", Req},  {"srid", Req},   {"writable", Req},
                                  {"condition"}, {"limit"}, {"versions"}};
  PostgisEdit e;
  r.record("struct PostgisEdit", kFields, [&](size_t i) {
    switch (i) {
      case 0: e.origin = read_table_origin(r, "struct PostgisOrigin"); break;
      case 1: e.key = r.text(); break;
      case 2: e.srid = r.i32(); break;
      case 3: e.writable = r.boolean(); break;
      case 4: e.condition = r.opt_text(); break;
      case 5: e.limit = r.unsigned_int(UINT64_MAX, "usize"); break;
      case 6: e.versions = read_row_versions(r); break;
    }
  });
  if (!e.versions) e.versions = std::make_shared<const std::map<uint64_t, std::pair<int64_t, uint64_t>>>();
  return e;
}

void write_gpkg_edit(const GpkgEdit& e, std::string& out) {
  Obj o(out);
  o.text("path", e.path);
  o.text("table", e.table);
  o.text("key", e.key);
  o.text("geometry", e.geometry);
  o.i64("srs_id", e.srs_id);
  o.text("geometry_type", e.geometry_type);
  o.i64("z", e.z);
  o.i64("m", e.m);
  o.text("revision", e.revision);
  o.boolean("writable", e.writable);
  o.u64("limit", e.limit);
  write_row_versions(e.versions, o.key("versions"));
  o.end();
}

GpkgEdit read_gpkg_edit(Reader& r) {
  static constexpr F kFields[] = {{"path", Req},     {"table", Req},    {"key", Req},           {"geometry", Req},
                                  {"srs_id", Req},   {"geometry_type"}, {"z"},                  {"m"},
                                  {"revision", Req}, {"writable", Req}, {"limit"},              {"versions", Req}};
  GpkgEdit e;
  auto i64 = [&] { return r.signed_int(INT64_MIN, INT64_MAX, "i64"); };
  r.record("struct GpkgEdit", kFields, [&](size_t i) {
    switch (i) {
      case 0: e.path = r.text(); break;
      case 1: e.table = r.text(); break;
      case 2: e.key = r.text(); break;
      case 3: e.geometry = r.text(); break;
      case 4: e.srs_id = i64(); break;
      case 5: e.geometry_type = r.text(); break;
      case 6: e.z = i64(); break;
      case 7: e.m = i64(); break;
      case 8: e.revision = r.text(); break;
      case 9: e.writable = r.boolean(); break;
      case 10: e.limit = r.unsigned_int(UINT64_MAX, "usize"); break;
      case 11: e.versions = read_row_versions(r); break;
    }
  });
  return e;
}

}  // namespace tolvane::map::records
