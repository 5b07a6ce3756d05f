#include "map/source/postgis_source.hpp"

#include <fmt/format.h>

#include "data/db/refs.hpp"

namespace tolvane::map {

SourceHeader PostgisSource::header() const {
  SourceHeader h;
  h.name = table_.label;
  h.fields = table_.fields;
  h.extent = table_.extent;
  h.zm_dropped = table_.zm_dropped;
  h.crs_text = table_.crs;
  h.geometry_type = table_.geometry_kind;
  h.total = table_.count;
  h.notes = table_.notes;
  h.format = table_.format;
  return h;
}

SourceResult PostgisSource::read_view(const ViewQuery& q) const {
  auto r = data::db::postgis::read_view(table_, data::db::postgis::ViewRequest{q.box, q.limit});
  if (!r) return std::unexpected(r.error().fmt());
  ViewFeatures out;
  out.features = std::move(r->features);
  out.total = r->total;
  out.second = r->unreadable;
  out.complete = r->complete;
  return out;
}

std::expected<SharedSource, ConnectFailure> open_postgis_layer(const TableOrigin& origin) {
  namespace db = data::db;
  db::DatabaseRef ref = db::resolve_connection(origin.database);
  if (ref.kind != db::DatabaseRef::Kind::Postgres)
    return std::unexpected(ConnectFailure{fmt::format("{}: not a PostgreSQL connection", origin.database), false, false});
  auto conn = db::postgis::connect(ref.address, false, false);
  if (!conn) return std::unexpected(ConnectFailure{conn.error().fmt(), true, true});
  auto column = db::postgis::find_table(**conn, origin.table);
  if (!column) return std::unexpected(ConnectFailure{column.error().fmt(), false, false});
  auto table = db::postgis::open_table(*conn, std::move(*column), origin.family.value_or(255), origin.crs);
  if (!table) return std::unexpected(ConnectFailure{table.error().fmt(), false, false});
  return std::make_shared<const PostgisSource>(std::move(*table));
}

}  // namespace tolvane::map
