// A PostGIS table read in place as a layer's StreamedSource, and the opener
// of database layers: the layer's stored address resolved, connected
// without drawing on the environment (a project never uses PGPASSWORD or the
// password file), the table found by its label and opened for the layer's
// kind and coordinate system.
#pragma once

#include "data/db/postgis/table.hpp"
#include "map/source/layer_source.hpp"
#include "map/source/streamed_source.hpp"

namespace tolvane::map {

class PostgisSource final : public StreamedSource {
 public:
  explicit PostgisSource(data::db::postgis::PostgisTableSource table) : table_(std::move(table)) {}
  SourceHeader header() const override;
  SourceResult read_view(const ViewQuery& q) const override;
  const data::db::postgis::PostgisTableSource& table() const { return table_; }

 private:
  data::db::postgis::PostgisTableSource table_;
};

std::expected<SharedSource, ConnectFailure> open_postgis_layer(const TableOrigin& origin);

}  // namespace tolvane::map
