#include "data/db/postgis/catalogue.hpp"

#include "data/db/refs.hpp"
#include "data/text.hpp"

namespace tolvane::data::db::postgis {

std::optional<uint8_t> geometry_kind_of_type(std::string_view type_name) {
  std::string t = text::ascii_upper(type_name);
  std::string_view rest = t;
  if (rest.size() >= 5 && rest.starts_with("MULTI")) rest.remove_prefix(5);
  if (rest.size() < 3) return std::nullopt;
  if (rest.starts_with("POINT")) return 0;
  if (rest.starts_with("CURVEPOLYGON")) return 2;
  for (std::string_view p : {"LINESTRING", "CIRCULARSTRING", "COMPOUNDCURVE", "CURVE"})
    if (rest.starts_with(p)) return 1;
  for (std::string_view p : {"POLYGON", "SURFACE", "TRIANGLE", "TIN", "POLYHEDRALSURFACE"})
    if (rest.starts_with(p)) return 2;
  return std::nullopt;
}

std::string table_label(const SpatialColumn& c) {
  return db::table_label(TableEntry{c.schema, c.table, c.column, c.schema == "public", c.shared});
}

bool label_matches(const SpatialColumn& c, std::string_view label) {
  std::string_view name = label;
  std::optional<std::string_view> column;
  if (size_t colon = label.rfind(':'); colon != std::string_view::npos) {
    name = label.substr(0, colon);
    column = label.substr(colon + 1);
  }
  if (!text::iequals_ascii(name, c.table) && !text::iequals_ascii(name, c.schema + "." + c.table)) return false;
  return !column || text::iequals_ascii(*column, c.column);
}

std::string qualified_table_sql(const SpatialColumn& c) {
  return quote_identifier(c.schema) + "." + quote_identifier(c.table);
}

std::string geometry_column_sql(const SpatialColumn& c) {
  return quote_identifier(c.column) + (c.geography ? "::geometry" : "");
}

std::string regclass_text(const SpatialColumn& c) { return qualified_table_sql(c); }

}  // namespace tolvane::data::db::postgis
