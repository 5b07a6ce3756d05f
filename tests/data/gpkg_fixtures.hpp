// GeoPackages for tests, made by independent programs: sqlite3 runs SQL the
// test writes (the GeoPackage tables by hand) and ogr2ogr converts GeoJSON
// the test writes. Each test gets its own scratch folder.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace tolvane::data::testing {

struct GpkgScratch {
  std::filesystem::path dir;
  GpkgScratch() {
    dir = std::filesystem::temp_directory_path() /
          ("tolvane-gpkg-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  ~GpkgScratch() { std::filesystem::remove_all(dir); }

  std::string put(const std::string& name, const std::string& text) const {
    std::ofstream(dir / name, std::ios::binary) << text;
    return (dir / name).string();
  }
  // Runs sqlite3 on `db` with the SQL; true when it exits 0.
  bool sql(const std::string& db, const std::string& text) const {
    std::string script = put("script.sql", text);
    std::string cmd = "sqlite3 -bail '" + db + "' < '" + script + "' > '" + (dir / "sqlite.log").string() + "' 2>&1";
    return std::system(cmd.c_str()) == 0;
  }
  std::string sql_out(const std::string& db, const std::string& query) const {
    std::string script = put("query.sql", query);
    std::string out = (dir / "query.out").string();
    std::string cmd = "sqlite3 '" + db + "' < '" + script + "' > '" + out + "' 2>&1";
    (void)std::system(cmd.c_str());
    std::ifstream f(out);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }
  // ogr2ogr of a GeoJSON text into `db` as table `table` (appending when
  // the file exists), with extra arguments such as "-t_srs EPSG:25833".
  bool ogr(const std::string& db, const std::string& geojson, const std::string& table,
           const std::string& extra = "") const {
    std::string src = put(table + ".geojson", geojson);
    bool exists = std::filesystem::exists(db);
    std::string cmd = "ogr2ogr -f GPKG " + std::string(exists ? "-update " : "") + "'" + db + "' '" + src +
                      "' -nln " + table + " " + extra + " > '" + (dir / "ogr.log").string() + "' 2>&1";
    return std::system(cmd.c_str()) == 0;
  }
  std::string log(const std::string& name) const {
    std::ifstream f(dir / name);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }
};

// The GeoPackage metadata tables and the WGS 84 rows, as a GeoPackage writer
// would make them.
inline const char* kGpkgMeta = R"(
PRAGMA application_id = 1196444487;
CREATE TABLE gpkg_spatial_ref_sys (srs_name TEXT NOT NULL, srs_id INTEGER PRIMARY KEY, organization TEXT NOT NULL,
  organization_coordsys_id INTEGER NOT NULL, definition TEXT NOT NULL, description TEXT);
INSERT INTO gpkg_spatial_ref_sys VALUES ('WGS 84', 4326, 'EPSG', 4326, 'GEOGCS["WGS 84"]', NULL),
  ('undefined', -1, 'NONE', -1, 'undefined', NULL), ('undefined', 0, 'NONE', 0, 'undefined', NULL);
CREATE TABLE gpkg_contents (table_name TEXT NOT NULL PRIMARY KEY, data_type TEXT NOT NULL, identifier TEXT UNIQUE,
  description TEXT DEFAULT '', last_change DATETIME NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
  min_x DOUBLE, min_y DOUBLE, max_x DOUBLE, max_y DOUBLE, srs_id INTEGER);
CREATE TABLE gpkg_geometry_columns (table_name TEXT NOT NULL, column_name TEXT NOT NULL,
  geometry_type_name TEXT NOT NULL, srs_id INTEGER NOT NULL, z TINYINT NOT NULL, m TINYINT NOT NULL,
  PRIMARY KEY (table_name, column_name));
)";

// Hex of a little-endian WKB point, for hand-written SQL blob literals; an
// ISO Z type (1001) gets a height of 34.5.
inline std::string wkb_point_hex(double x, double y, uint32_t type = 1) {
  auto hex = [](const void* p, size_t n) {
    static const char* d = "0123456789ABCDEF";
    std::string s;
    auto* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i) {
      s += d[b[i] >> 4];
      s += d[b[i] & 15];
    }
    return s;
  };
  double z = 34.5;
  return "01" + hex(&type, 4) + hex(&x, 8) + hex(&y, 8) + (type == 1001 ? hex(&z, 8) : std::string());
}

}  // namespace tolvane::data::testing
