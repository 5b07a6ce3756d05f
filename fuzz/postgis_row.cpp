// Rows a PostGIS server sends back for a layer: the id, the geometry as
// binary WKB and the attribute cells, each in the binary form of its column
// type, decoded into a feature. The result is built in memory the way libpq
// hands one over; no server is involved.
//
// Input: one byte of column types (id type, geometry column type), one byte
// per attribute column (the layer's field type and the column's type) up to a
// NUL, then cells: a flag byte (bit 0: NULL), a 2-byte little-endian length
// and that many bytes, row after row (at most 8 rows).
#include <libpq-fe.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "data/db/postgis/client.hpp"
#include "data/db/postgis/table.hpp"
#include "fuzz_support.hpp"

namespace {

using namespace tolvane::data;

// Type ids as the server's catalogue has them.
constexpr Oid kTypes[] = {16 /*bool*/,  17 /*bytea*/, 19 /*name*/,    20 /*int8*/,     21 /*int2*/,   23 /*int4*/,
                          25 /*text*/,  26 /*oid*/,   700 /*float4*/, 701 /*float8*/, 1042 /*bpchar*/,
                          1043 /*varchar*/, 1700 /*numeric*/, 3802 /*jsonb*/, 1184 /*timestamptz*/, 2950 /*uuid*/};
constexpr FieldType kFieldTypes[] = {FieldType::Integer, FieldType::Double, FieldType::Text, FieldType::Boolean};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::string_view in = fuzz::text(data, size);
  const uint8_t head = uint8_t(in[0]);
  in.remove_prefix(1);
  size_t nul = in.find('\0');
  if (nul == std::string_view::npos || nul > 12) return 0;
  std::string_view columns = in.substr(0, nul);
  in.remove_prefix(nul + 1);

  db::postgis::PostgisTableSource source;
  std::vector<PGresAttDesc> attrs;
  auto column = [&](const char* name, Oid type) {
    PGresAttDesc d{};
    d.name = const_cast<char*>(name);
    d.format = 1;
    d.typid = type;
    d.typlen = -1;
    d.atttypmod = -1;
    attrs.push_back(d);
  };
  // Mostly the types the layer's query asks for, sometimes any other.
  column("id", (head & 0x80) ? kTypes[head & 15] : Oid(20));
  column("geom", (head & 0x40) ? kTypes[(head >> 4) & 3] : Oid(17));
  static const char* kNames[] = {"name", "höhe_m", "einwohner", "offen", "f4", "f5", "f6", "f7",
                                 "f8",   "f9",     "f10",       "f11"};
  for (size_t i = 0; i < columns.size(); ++i) {
    uint8_t c = uint8_t(columns[i]);
    source.fields.push_back(Field{kNames[i], kFieldTypes[c & 3], std::nullopt});
    column(kNames[i], kTypes[c >> 4]);
  }

  std::unique_ptr<PGresult, db::postgis::ResultDeleter> result(PQmakeEmptyPGresult(nullptr, PGRES_TUPLES_OK));
  if (!result || !PQsetResultAttrs(result.get(), int(attrs.size()), attrs.data())) return 0;
  int rows = 0;
  for (; rows < 8 && !in.empty(); ++rows) {
    for (int col = 0; col < int(attrs.size()); ++col) {
      if (in.size() < 3) break;
      const uint8_t flag = uint8_t(in[0]);
      uint16_t len = 0;
      std::memcpy(&len, in.data() + 1, 2);
      in.remove_prefix(3);
      std::string_view cell = in.substr(0, len);
      in.remove_prefix(cell.size());
      // libpq copies the value; NULL is a length of -1.
      std::string copy(cell);
      if (!PQsetvalue(result.get(), rows, col, (flag & 1) ? nullptr : copy.data(), (flag & 1) ? -1 : int(copy.size())))
        return 0;
    }
  }
  for (int row = 0; row <= PQntuples(result.get()); ++row) {
    auto feature = db::postgis::decode_feature_row(source, result.get(), row);
    if (feature && feature->attrs.size() != source.fields.size()) __builtin_trap();
  }
  return 0;
}
