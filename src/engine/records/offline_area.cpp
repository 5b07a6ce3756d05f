#include "engine/records/offline_area.hpp"

#include "map/records/records.hpp"

namespace tolvane::engine::records {
namespace {

namespace rec = map::records;
using F = rec::FieldSpec;
constexpr rec::FieldKind Req = rec::FieldKind::Required;

}  // namespace

void write_extent(const geom::Extent& e, std::string& out) {
  rec::Obj o(out);
  o.f64("min_x", e.min_x);
  o.f64("min_y", e.min_y);
  o.f64("max_x", e.max_x);
  o.f64("max_y", e.max_y);
  o.end();
}

geom::Extent read_extent(rec::Reader& r) {
  static constexpr F kFields[] = {{"min_x", Req}, {"min_y", Req}, {"max_x", Req}, {"max_y", Req}};
  geom::Extent e;
  double* slots[] = {&e.min_x, &e.min_y, &e.max_x, &e.max_y};
  r.record("struct Extent", kFields, [&](size_t i) { *slots[i] = r.f64(); });
  return e;
}

void write_offline_area(const OfflineArea& a, std::string& out) {
  rec::Obj o(out);
  o.text("name", a.name);
  o.text("map", a.map);
  write_extent(a.extent, o.key("extent"));
  o.f64("created", a.created);
  o.f64("synced", a.synced);
  rec::write_map(a.data, o.key("data"));
  o.end();
}

OfflineArea read_offline_area(rec::Reader& r) {
  static constexpr F kFields[] = {{"name", Req}, {"map", Req}, {"extent", Req}, {"created", Req}, {"synced"}, {"data", Req}};
  OfflineArea a;
  r.record("struct OfflineArea", kFields, [&](size_t i) {
    switch (i) {
      case 0: a.name = r.text(); break;
      case 1: a.map = r.text(); break;
      case 2: a.extent = read_extent(r); break;
      case 3: a.created = r.f64(); break;
      case 4: a.synced = r.f64(); break;
      case 5: a.data = rec::read_map(r); break;
    }
  });
  return a;
}

}  // namespace tolvane::engine::records
