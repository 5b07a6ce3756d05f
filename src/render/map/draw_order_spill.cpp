#include "render/map/draw_order_spill.hpp"
#include "data/paths/user_folder.hpp"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

namespace tolvane::render {

// ---- payload ----------------------------------------------------------------

namespace {

void put_bits(std::string& out, float f) { out += std::to_string(std::bit_cast<uint32_t>(f)); }

void put_color(std::string& out, Color8 c) {
  out += fmt::format("[{},{},{},{}]", c.r, c.g, c.b, c.a);
}

void put_string(std::string& out, std::string_view s) {
  out += '"';
  for (unsigned char ch : s) {
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case 8: out += "\\b"; break;
      case 9: out += "\\t"; break;
      case 10: out += "\\n"; break;
      case 12: out += "\\f"; break;
      case 13: out += "\\r"; break;
      default:
        if (ch < 32)
          out += fmt::format("\\u{:04x}", ch);
        else
          out += static_cast<char>(ch);
    }
  }
  out += '"';
}

constexpr std::string_view kMarkerNames[] = {"Circle", "Square", "Triangle", "Diamond", "Star"};

}  // namespace

std::string encode_shape_payload(const ShapeRecord& r) {
  std::string out = "[";
  put_bits(out, r.mean_y);
  out += ",[";
  for (size_t i = 0; i < r.rings.size(); ++i) {
    if (i) out += ',';
    out += '[';
    for (size_t j = 0; j < r.rings[i].size(); ++j) {
      if (j) out += ',';
      out += '[';
      put_bits(out, r.rings[i][j].x);
      out += ',';
      put_bits(out, r.rings[i][j].y);
      out += ']';
    }
    out += ']';
  }
  out += "],";
  put_bits(out, r.height);
  out += ',';
  put_color(out, r.symbol.fill);
  out += ',';
  put_color(out, r.symbol.stroke);
  out += ',';
  put_bits(out, r.symbol.stroke_width);
  out += ',';
  put_bits(out, r.symbol.size);
  out += ',';
  const ShapeMarker& m = r.symbol.marker;
  if (m.kind == ShapeMarkerKind::Char) {
    out += "{\"Char\":{\"ch\":";
    put_string(out, m.ch);
    if (!m.font.empty()) {
      out += ",\"font\":";
      put_string(out, m.font);
    }
    out += "}}";
  } else {
    put_string(out, kMarkerNames[static_cast<size_t>(m.kind)]);
  }
  out += ']';
  return out;
}

namespace {

struct BadShape {
  std::string what;
};

float bits(const nlohmann::json& j) {
  if (!j.is_number_unsigned() || j.get<uint64_t>() > 0xffffffffu) throw BadShape{"expected a float bit pattern"};
  return std::bit_cast<float>(static_cast<uint32_t>(j.get<uint64_t>()));
}

Color8 color(const nlohmann::json& j) {
  if (!j.is_array() || j.size() != 4) throw BadShape{"expected four colour bytes"};
  uint8_t v[4];
  for (size_t i = 0; i < 4; ++i) {
    if (!j[i].is_number_unsigned() || j[i].get<uint64_t>() > 255) throw BadShape{"expected a colour byte"};
    v[i] = static_cast<uint8_t>(j[i].get<uint64_t>());
  }
  return {v[0], v[1], v[2], v[3]};
}

}  // namespace

std::expected<ShapeRecord, std::string> decode_shape_payload(std::string_view payload) {
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(payload);
  } catch (const nlohmann::json::parse_error& e) {
    return std::unexpected(fmt::format("invalid shape payload at line 1 column {}", e.byte));
  } catch (const nlohmann::json::exception&) {  // a number past the double range
    return std::unexpected(std::string("invalid shape payload: a number is out of range"));
  }
  try {
    if (!j.is_array() || j.size() != 8) throw BadShape{"expected an array of eight elements"};
    ShapeRecord r;
    r.mean_y = bits(j[0]);
    if (!j[1].is_array()) throw BadShape{"expected a list of rings"};
    for (const auto& ring : j[1]) {
      if (!ring.is_array()) throw BadShape{"expected a ring"};
      std::vector<PointF> pts;
      pts.reserve(ring.size());
      for (const auto& p : ring) {
        if (!p.is_array() || p.size() != 2) throw BadShape{"expected a point"};
        pts.push_back({bits(p[0]), bits(p[1])});
      }
      r.rings.push_back(std::move(pts));
    }
    r.height = bits(j[2]);
    r.symbol.fill = color(j[3]);
    r.symbol.stroke = color(j[4]);
    r.symbol.stroke_width = bits(j[5]);
    r.symbol.size = bits(j[6]);
    const auto& m = j[7];
    if (m.is_string()) {
      auto it = std::find(std::begin(kMarkerNames), std::end(kMarkerNames), m.get<std::string>());
      if (it == std::end(kMarkerNames)) throw BadShape{"unknown marker"};
      r.symbol.marker.kind = static_cast<ShapeMarkerKind>(it - std::begin(kMarkerNames));
    } else if (m.is_object() && m.size() == 1 && m.contains("Char") && m["Char"].is_object() &&
               m["Char"].contains("ch") && m["Char"]["ch"].is_string()) {
      r.symbol.marker.kind = ShapeMarkerKind::Char;
      r.symbol.marker.ch = m["Char"]["ch"].get<std::string>();
      if (m["Char"].contains("font")) {
        if (!m["Char"]["font"].is_string()) throw BadShape{"expected a font text"};
        r.symbol.marker.font = m["Char"]["font"].get<std::string>();
      }
    } else {
      throw BadShape{"unknown marker"};
    }
    return r;
  } catch (const BadShape& b) {
    return std::unexpected(fmt::format("invalid shape payload: {} at line 1 column {}", b.what, payload.size()));
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(fmt::format("invalid shape payload: {} at line 1 column {}", e.what(), payload.size()));
  }
}

// ---- the scratch database ----------------------------------------------------

struct DrawOrderSpill::Db {
  sqlite3* db = nullptr;
  sqlite3_stmt* insert = nullptr;
  ~Db() {
    sqlite3_finalize(insert);
    sqlite3_close_v2(db);
  }
};

struct SpillAccess {
  static std::unique_ptr<DrawOrderSpill> make() { return std::unique_ptr<DrawOrderSpill>(new DrawOrderSpill()); }
  static DrawOrderSpill::Db& db(DrawOrderSpill& s) { return *s.db_; }
  static void set(DrawOrderSpill& s, std::unique_ptr<DrawOrderSpill::Db> db, std::filesystem::path folder) {
    s.db_ = std::move(db);
    s.folder_ = std::move(folder);
  }
};

DrawOrderSpill::~DrawOrderSpill() {
  db_.reset();
  if (!folder_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
}

namespace render_order {

std::string ordering_error(std::string_view text) { return fmt::format("render ordering: {}", text); }

std::filesystem::path default_cache_dir() {
  if (auto folder = data::paths::user_folder(data::paths::FolderKind::Cache)) return *folder;
  std::error_code ec;
  return std::filesystem::temp_directory_path(ec);
}

std::expected<std::unique_ptr<DrawOrderSpill>, std::string> open(const std::filesystem::path& cache_dir) {
  std::error_code ec;
  std::filesystem::create_directories(cache_dir, ec);
  if (ec) return std::unexpected(fmt::format("i/o: {}: {}", cache_dir.string(), ec.message()));
  // mkdtemp makes the folder exclusively and readable by its owner only.
  std::string templ = (cache_dir / "tolvane-render-XXXXXX").string();
  if (!mkdtemp(templ.data())) return std::unexpected(fmt::format("i/o: {}: {}", templ, std::strerror(errno)));
  auto spill = SpillAccess::make();
  auto db = std::make_unique<DrawOrderSpill::Db>();
  std::filesystem::path folder = templ;
  SpillAccess::set(*spill, nullptr, folder);  // the folder goes with the spill from here on
  std::string file = (folder / "ordering.sqlite").string();
  int rc = sqlite3_open_v2(file.c_str(), &db->db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = db->db ? sqlite3_errmsg(db->db) : sqlite3_errstr(rc);
    return std::unexpected(ordering_error(msg));
  }
  static constexpr const char* kSetup =
      "PRAGMA page_size=4096; PRAGMA max_page_count=1048576; PRAGMA journal_mode=OFF; "
      "PRAGMA synchronous=OFF; PRAGMA cache_size=-2048; PRAGMA mmap_size=0; PRAGMA temp_store=FILE;"
      "CREATE TABLE shapes(seq INTEGER PRIMARY KEY, priority REAL NOT NULL, payload BLOB NOT NULL);"
      "CREATE INDEX sorted ON shapes(priority, seq);"
      "BEGIN;";
  if (sqlite3_exec(db->db, kSetup, nullptr, nullptr, nullptr) != SQLITE_OK)
    return std::unexpected(ordering_error(sqlite3_errmsg(db->db)));
  if (sqlite3_prepare_v2(db->db, "INSERT INTO shapes(priority,payload) VALUES(?1,?2)", -1, &db->insert, nullptr) !=
      SQLITE_OK)
    return std::unexpected(ordering_error(sqlite3_errmsg(db->db)));
  SpillAccess::set(*spill, std::move(db), folder);
  return spill;
}

std::expected<void, std::string> insert(DrawOrderSpill& spill, double priority, std::string_view payload) {
  auto& d = SpillAccess::db(spill);
  sqlite3_reset(d.insert);
  sqlite3_bind_double(d.insert, 1, priority);
  sqlite3_bind_blob64(d.insert, 2, payload.data(), payload.size(), SQLITE_TRANSIENT);
  int rc = sqlite3_step(d.insert);
  sqlite3_reset(d.insert);
  sqlite3_clear_bindings(d.insert);
  if (rc != SQLITE_DONE) return std::unexpected(ordering_error(sqlite3_errmsg(d.db)));
  return {};
}

}  // namespace render_order

std::expected<void, std::string> spill_shape_records(DrawOrderSpill& spill, std::vector<ShapeRecord> records) {
  std::stable_sort(records.begin(), records.end(),
                   [](const ShapeRecord& a, const ShapeRecord& b) { return a.mean_y < b.mean_y; });
  for (const ShapeRecord& r : records)
    if (auto ok = render_order::insert(spill, static_cast<double>(r.mean_y), encode_shape_payload(r)); !ok) return ok;
  return {};
}

std::expected<void, std::string> read_spilled_shapes(DrawOrderSpill& spill, bool shadows_pass,
                                                     const ShapePainter& paint) {
  auto& d = SpillAccess::db(spill);
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(d.db, "SELECT payload FROM shapes ORDER BY priority, seq", -1, &st, nullptr) != SQLITE_OK)
    return std::unexpected(render_order::ordering_error(sqlite3_errmsg(d.db)));
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> guard(st, sqlite3_finalize);
  for (;;) {
    int rc = sqlite3_step(st);
    if (rc == SQLITE_DONE) return {};
    if (rc != SQLITE_ROW) return std::unexpected(render_order::ordering_error(sqlite3_errmsg(d.db)));
    if (sqlite3_column_type(st, 0) != SQLITE_BLOB)
      return std::unexpected(render_order::ordering_error("invalid column type for payload: expected a blob"));
    const void* p = sqlite3_column_blob(st, 0);
    int n = sqlite3_column_bytes(st, 0);
    auto rec = decode_shape_payload(std::string_view(static_cast<const char*>(p), p ? static_cast<size_t>(n) : 0));
    if (!rec) return std::unexpected(rec.error());
    paint(*rec, shadows_pass, !shadows_pass);
  }
}

std::expected<void, std::string> replay_draw_order_spill(DrawOrderSpill& spill, bool shadows,
                                                         const ShapePainter& paint) {
  if (shadows)
    if (auto ok = read_spilled_shapes(spill, true, paint); !ok) return ok;
  return read_spilled_shapes(spill, false, paint);
}

}  // namespace tolvane::render
