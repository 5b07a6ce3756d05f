#include "data/formats/geojson/in_place.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "data/crs/reproject.hpp"
#include "data/formats/csv/records.hpp"
#include "data/formats/geojson/decode.hpp"
#include "data/formats/geojson/objects.hpp"
#include "data/json/cursor.hpp"
#include "data/reader_notes.hpp"

namespace tolvane::data::geojson {
namespace {

namespace fs = std::filesystem;
namespace js = tolvane::data::json;
using Json = nlohmann::json;

constexpr size_t kDepth = 128;
constexpr uint64_t kMaxFeatureBytes = 4'294'967'296;
// A feature text is held whole only up to this size; longer ones are counted
// as unreadable instead of claiming memory without bound.
constexpr uint64_t kMaxHeldFeature = 268'435'456;
constexpr size_t kBuffer = 1 << 20;

DataError io_error(int err) { return DataError::from_io(IoError::from_os(err)); }
DataError json_error(const js::JsonError& e) { return DataError::message("GeoJSON: " + e.text()); }
DataError not_collection() {
  return DataError::unsupported_file_type("only GeoJSON FeatureCollections are read in place");
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

float round_down(double v) {
  float f = static_cast<float>(v);
  if (static_cast<double>(f) > v) f = std::nextafter(f, -std::numeric_limits<float>::infinity());
  return f;
}
float round_up(double v) {
  float f = static_cast<float>(v);
  if (static_cast<double>(f) < v) f = std::nextafter(f, std::numeric_limits<float>::infinity());
  return f;
}

// The index one scan fills.
struct Index {
  SchemaBuilder schema;
  std::vector<FeatureEntry> entries;
  std::vector<Box32> boxes;
  std::vector<uint32_t> zm;
  geom::Extent extent;
  uint64_t points = 0, lines = 0, polygons = 0, unreadable = 0;

  void clear() { *this = Index{}; }

  void add(std::string_view raw, uint64_t offset, uint64_t length) {
    DecodedFeature d;
    if (!decode_feature(raw, schema, nullptr, d, kDepth)) {
      ++unreadable;
      return;
    }
    if (d.has_geometry_member && !d.geometry) {
      ++unreadable;
      return;
    }
    if (length >= kMaxFeatureBytes) {
      ++unreadable;
      return;
    }
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    FeatureEntry e{offset, static_cast<uint32_t>(length)};
    if (!d.geometry) {
      entries.push_back(e);
      boxes.push_back(Box32{nan, nan, nan, nan});
      return;
    }
    uint32_t position = entries.size() > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(entries.size());
    if (d.zm) zm.push_back(position);
    BBox b = geometry::bbox(*d.geometry);
    if (!extent.is_valid()) {
      if (b.is_valid()) extent = b;
    } else if (b.is_valid()) {
      extent.merge(b);
    }
    switch (geometry_kind_of(*d.geometry)) {
      case GeometryKind::Point: ++points; break;
      case GeometryKind::Polyline: ++lines; break;
      default: ++polygons; break;
    }
    bool finite = std::isfinite(b.min_x) && std::isfinite(b.min_y) && std::isfinite(b.max_x) &&
                  std::isfinite(b.max_y) && b.is_valid();
    boxes.push_back(finite ? Box32{round_down(b.min_x), round_down(b.min_y), round_up(b.max_x), round_up(b.max_y)}
                           : Box32{nan, nan, nan, nan});
    entries.push_back(e);
  }
};

struct TopMembers {
  std::optional<Json> type;
  std::optional<Json> crs;
};

// Scan of a text held in memory; offsets are relative to `base`.
std::expected<TopMembers, js::JsonError> scan_whole(std::string_view text, uint64_t base, Index& index) {
  js::Cursor c(text, kDepth);
  TopMembers top;
  if (c.peek_ws() != '{') {
    if (c.at_end()) return std::unexpected(c.error(js::JsonError::Kind::Eof, "EOF while parsing a value"));
    return std::unexpected(c.error(js::JsonError::Kind::InvalidType, "invalid type: expected a GeoJSON FeatureCollection"));
  }
  c.set_pos(c.pos() + 1);
  std::string scratch;
  if (c.peek_ws() == '}') {
    c.set_pos(c.pos() + 1);
  } else {
    for (;;) {
      c.skip_ws();
      if (c.at_end() || c.text()[c.pos()] != '"') return std::unexpected(c.unexpected_here("a string key"));
      auto key = c.string(scratch);
      if (!key) return std::unexpected(key.error());
      std::string name(*key);
      if (auto r = c.expect(':', "':'"); !r) return std::unexpected(r.error());
      if (name == "features") {
        index.clear();
        if (c.peek_ws() != '[') {
          if (c.at_end()) return std::unexpected(c.error(js::JsonError::Kind::Eof, "EOF while parsing a value"));
          return std::unexpected(c.error(js::JsonError::Kind::InvalidType, "invalid type: expected an array of features"));
        }
        c.set_pos(c.pos() + 1);
        if (c.peek_ws() == ']') {
          c.set_pos(c.pos() + 1);
        } else {
          for (;;) {
            c.skip_ws();
            size_t start = c.pos();
            auto raw = c.skip_value(2);
            if (!raw) return std::unexpected(raw.error());
            index.add(*raw, base + start, raw->size());
            char n = c.peek_ws();
            c.set_pos(c.pos() + 1);
            if (n == ']') break;
            if (n != ',') {
              c.set_pos(c.pos() - 1);
              return std::unexpected(c.unexpected_here("',' or ']'"));
            }
          }
        }
      } else if (name == "type" || name == "crs") {
        auto v = c.value(1);
        if (!v) return std::unexpected(v.error());
        (name == "type" ? top.type : top.crs) = std::move(*v);
      } else if (auto s = c.skip_value(1); !s) {
        return std::unexpected(s.error());
      }
      char n = c.peek_ws();
      if (n == ',') {
        c.set_pos(c.pos() + 1);
        continue;
      }
      if (n == '}') {
        c.set_pos(c.pos() + 1);
        break;
      }
      return std::unexpected(c.unexpected_here("',' or '}'"));
    }
  }
  c.skip_ws();
  if (!c.at_end()) return std::unexpected(c.error(js::JsonError::Kind::Trailing, "trailing characters"));
  return top;
}

// Byte reader over a file with a 1 MiB buffer, counting offsets, lines and columns.
class StreamReader {
 public:
  explicit StreamReader(int fd) : fd_(fd), buf_(new char[kBuffer]) {}

  // Next byte, or -1 at the end; -2 after a read error (errno in `err`).
  int peek() {
    if (pos_ == len_ && !fill()) return eof_ ? -1 : -2;
    return static_cast<unsigned char>(buf_[pos_]);
  }
  int get() {
    int c = peek();
    if (c >= 0) {
      ++pos_;
      ++offset_;
      if (c == '\n') {
        ++line_;
        col_ = 0;
      } else {
        ++col_;
      }
    }
    return c;
  }
  uint64_t offset() const { return offset_; }
  int err = 0;

  js::JsonError error(js::JsonError::Kind kind, std::string message) const {
    js::JsonError e;
    e.kind = kind;
    e.message = std::move(message);
    e.line = line_;
    e.column = col_ + 1;
    return e;
  }

 private:
  bool fill() {
    for (;;) {
      ssize_t n = ::read(fd_, buf_.get(), kBuffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        err = errno;
        return false;
      }
      pos_ = 0;
      len_ = static_cast<size_t>(n);
      if (n == 0) eof_ = true;
      return n > 0;
    }
  }
  int fd_;
  std::unique_ptr<char[]> buf_;
  size_t pos_ = 0, len_ = 0;
  uint64_t offset_ = 0;
  size_t line_ = 1, col_ = 0;
  bool eof_ = false;
};

struct StreamFailure {
  std::optional<DataError> io;
  std::optional<js::JsonError> json;
};

class StreamScanner {
 public:
  explicit StreamScanner(StreamReader& r) : r_(r) {}

  std::expected<TopMembers, StreamFailure> run(Index& index) {
    TopMembers top;
    ws();
    if (!expect('{', "a GeoJSON FeatureCollection", js::JsonError::Kind::InvalidType)) return fail();
    ws();
    if (r_.peek() == '}') {
      r_.get();
    } else {
      for (;;) {
        ws();
        std::string key;
        if (!string(key, nullptr)) return fail();
        ws();
        if (!expect(':', "':'", js::JsonError::Kind::Syntax)) return fail();
        ws();
        if (key == "features") {
          index.clear();
          if (r_.peek() != '[') {
            syntax(js::JsonError::Kind::InvalidType, "invalid type: expected an array of features");
            return fail();
          }
          r_.get();
          // An entry starts where the parser moves on to it, so it includes the
          // separator and white space before the element.
          uint64_t offset = r_.offset();
          ws();
          if (r_.peek() == ']') {
            r_.get();
          } else {
            for (;;) {
              ws();
              held_.clear();
              too_long_ = false;
              if (!value(2, &held_)) return fail();
              uint64_t length = r_.offset() - offset;
              if (too_long_) {
                ++index.unreadable;
              } else {
                index.add(held_, offset, length);
              }
              ws();
              offset = r_.offset();
              int c = r_.get();
              if (c == ']') break;
              if (c != ',') {
                syntax(c == -1 ? js::JsonError::Kind::Eof : js::JsonError::Kind::Syntax,
                       c == -1 ? "EOF while parsing a list" : "expected ',' or ']'");
                return fail();
              }
            }
          }
        } else if (key == "type" || key == "crs") {
          std::string text;
          if (!value(1, &text)) return fail();
          auto v = js::parse(text, kDepth - 1);
          if (!v) {
            failure_.json = r_.error(v.error().kind, v.error().message);
            return fail();
          }
          (key == "type" ? top.type : top.crs) = std::move(*v);
        } else if (!value(1, nullptr)) {
          return fail();
        }
        ws();
        int c = r_.get();
        if (c == ',') continue;
        if (c == '}') break;
        syntax(c == -1 ? js::JsonError::Kind::Eof : js::JsonError::Kind::Syntax,
               c == -1 ? "EOF while parsing an object" : "expected ',' or '}'");
        return fail();
      }
    }
    ws();
    int c = r_.peek();
    if (c == -2) return io_fail();
    if (c != -1) {
      syntax(js::JsonError::Kind::Trailing, "trailing characters");
      return fail();
    }
    return top;
  }

 private:
  std::unexpected<StreamFailure> fail() {
    if (r_.err) failure_.io = io_error(r_.err);
    return std::unexpected(failure_);
  }
  std::unexpected<StreamFailure> io_fail() {
    failure_.io = io_error(r_.err ? r_.err : EIO);
    return std::unexpected(failure_);
  }
  void syntax(js::JsonError::Kind kind, std::string message) {
    if (!failure_.json) failure_.json = r_.error(kind, std::move(message));
  }
  void ws() {
    for (;;) {
      int c = r_.peek();
      if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
        r_.get();
      } else {
        return;
      }
    }
  }
  bool expect(char want, std::string_view what, js::JsonError::Kind kind) {
    int c = r_.peek();
    if (c == want) {
      r_.get();
      return true;
    }
    if (c == -1) {
      syntax(js::JsonError::Kind::Eof, "EOF while parsing a value");
    } else if (c >= 0) {
      syntax(kind, kind == js::JsonError::Kind::InvalidType ? fmt::format("invalid type: expected {}", what)
                                                              : fmt::format("expected {}", what));
    }
    return false;
  }
  void hold(std::string* out, int c) {
    if (!out) return;
    if (out->size() >= kMaxHeldFeature) {
      too_long_ = true;
      return;
    }
    out->push_back(static_cast<char>(c));
  }
  // A string with its quotes; `out` gets the raw bytes when given, `key` the raw content.
  bool string(std::string& key, std::string* out) {
    if (!expect('"', "a string", js::JsonError::Kind::Syntax)) return false;
    hold(out, '"');
    for (;;) {
      int c = r_.get();
      if (c < 0) {
        syntax(js::JsonError::Kind::Eof, "EOF while parsing a string");
        return false;
      }
      hold(out, c);
      if (c == '"') return true;
      if (c < 0x20) {
        syntax(js::JsonError::Kind::Syntax, "control character while parsing a string");
        return false;
      }
      if (key.size() < 4096) key.push_back(static_cast<char>(c));
      if (c == '\\') {
        int e = r_.get();
        if (e < 0) {
          syntax(js::JsonError::Kind::Eof, "EOF while parsing a string");
          return false;
        }
        hold(out, e);
        if (key.size() < 4096) key.push_back(static_cast<char>(e));
      }
    }
  }
  // One value: structure checked here, scalars and strings checked when the
  // held text is parsed (features, "type", "crs"); others are passed over.
  bool value(size_t depth, std::string* out) {
    int c = r_.peek();
    if (c == -2) return false;
    if (c == -1) {
      syntax(js::JsonError::Kind::Eof, "EOF while parsing a value");
      return false;
    }
    if (c == '"') {
      std::string ignored;
      return string(ignored, out);
    }
    if (c == '{' || c == '[') {
      if (depth + 1 > kDepth) {
        syntax(js::JsonError::Kind::Recursion, "recursion limit exceeded");
        return false;
      }
      char close = c == '{' ? '}' : ']';
      hold(out, r_.get());
      ws();
      if (r_.peek() == close) {
        hold(out, r_.get());
        return true;
      }
      for (;;) {
        ws();
        if (c == '{') {
          std::string ignored;
          if (!string(ignored, out)) return false;
          ws();
          if (!expect(':', "':'", js::JsonError::Kind::Syntax)) return false;
          hold(out, ':');
          ws();
        }
        if (!value(depth + 1, out)) return false;
        ws();
        int n = r_.get();
        if (n < 0) {
          syntax(js::JsonError::Kind::Eof, "EOF while parsing a value");
          return false;
        }
        hold(out, n);
        if (n == close) return true;
        if (n != ',') {
          syntax(js::JsonError::Kind::Syntax, c == '{' ? "expected ',' or '}'" : "expected ',' or ']'");
          return false;
        }
      }
    }
    // A number or a literal: up to the next delimiter.
    bool any = false;
    for (;;) {
      int n = r_.peek();
      if (n < 0 || n == ',' || n == ']' || n == '}' || n == ' ' || n == '\n' || n == '\r' || n == '\t') break;
      if (!((n >= '0' && n <= '9') || n == '-' || n == '+' || n == '.' || (n >= 'a' && n <= 'z') ||
            (n >= 'A' && n <= 'Z'))) {
        syntax(js::JsonError::Kind::Syntax, "expected value");
        return false;
      }
      hold(out, r_.get());
      any = true;
    }
    if (!any) syntax(js::JsonError::Kind::Syntax, "expected value");
    return any;
  }

  StreamReader& r_;
  StreamFailure failure_;
  std::string held_;
  bool too_long_ = false;
};

// Reads entries again through one file handle, in file order.
class EntryReader {
 public:
  explicit EntryReader(int fd) : fd_(fd) {}
  std::expected<std::string_view, DataError> text(const FeatureEntry& e) {
    buf_.resize(e.length);
    size_t done = 0;
    while (done < e.length) {
      ssize_t n = ::pread(fd_, buf_.data() + done, e.length - done, static_cast<off_t>(e.offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(io_error(errno));
      if (n == 0) return std::unexpected(io_error(EIO));
      done += static_cast<size_t>(n);
    }
    std::string_view t = buf_;
    while (!t.empty() && (t[0] == ' ' || t[0] == '\t' || t[0] == '\n' || t[0] == '\r' || t[0] == '\f' || t[0] == ','))
      t.remove_prefix(1);
    return t;
  }

 private:
  int fd_;
  std::string buf_;
};

std::optional<Geometry> entry_geometry(std::string_view text) {
  SchemaBuilder ignored;
  DecodedFeature d;
  if (!decode_feature(text, ignored, nullptr, d, kDepth)) return std::nullopt;
  return std::move(d.geometry);
}

}  // namespace

std::expected<GeoJsonInPlaceSource, DataError> read_in_place(const fs::path& path, std::string_view layer_name,
                                                             const InPlaceOptions& options) {
  std::error_code ec;
  uint64_t size = fs::file_size(path, ec);
  if (ec) return std::unexpected(DataError::from_io(IoError{ec, {}, false}));
  Fd fd;
  fd.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd.fd < 0) return std::unexpected(io_error(errno));

  Index index;
  TopMembers top;
  if (size <= options.whole_read_limit) {
    std::string text(size, '\0');
    size_t done = 0;
    while (done < size) {
      ssize_t n = ::pread(fd.fd, text.data() + done, size - done, static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(io_error(errno));
      if (n == 0) break;
      done += static_cast<size_t>(n);
    }
    text.resize(done);
    if (!csv::is_valid_utf8(text))
      return std::unexpected(DataError::from_io(
          IoError::with_message(std::errc::illegal_byte_sequence, "stream did not contain valid UTF-8")));
    std::string_view body = text;
    uint64_t base = 0;
    // Accept the byte-order mark desktop editors put before the text.
    if (body.substr(0, 3) == "\xEF\xBB\xBF") {
      body.remove_prefix(3);
      base = 3;
    }
    std::string_view t = body;
    while (!t.empty() && (t[0] == ' ' || t[0] == '\n' || t[0] == '\r' || t[0] == '\t')) t.remove_prefix(1);
    if (!t.empty() && t[0] == '{' && t.find("\"CityObjects\"") != std::string_view::npos) return std::unexpected(not_collection());
    auto scanned = scan_whole(body, base, index);
    if (!scanned) return std::unexpected(json_error(scanned.error()));
    top = std::move(*scanned);
  } else {
    StreamReader reader(fd.fd);
    if (reader.peek() == 0xEF) {
      for (int i = 0; i < 3; ++i) reader.get();  // byte-order mark (checked by the scan below otherwise)
    }
    StreamScanner scanner(reader);
    auto scanned = scanner.run(index);
    if (!scanned) {
      if (scanned.error().io) return std::unexpected(*scanned.error().io);
      return std::unexpected(json_error(scanned.error().json.value_or(js::JsonError{})));
    }
    top = std::move(*scanned);
  }

  if (!top.type || !top.type->is_string() || top.type->get_ref<const std::string&>() != "FeatureCollection")
    return std::unexpected(not_collection());

  GeoJsonInPlaceSource src;
  src.path = path;
  src.info.name = std::string(layer_name);
  src.unreadable = index.unreadable;
  if (index.unreadable) src.info.notes.push_back(fmt::format("{} features had unreadable geometry", index.unreadable));
  Json members = Json::object();
  if (top.crs) members["crs"] = *top.crs;
  src.crs = crs_from_member(members, src.info.notes);
  src.info.extent = index.extent;

  if (src.crs) {
    EntryReader er(fd.fd);
    geom::Extent converted;
    uint64_t fp = 0, fl = 0, fpg = 0;
    for (size_t i = 0; i < index.entries.size(); ++i) {
      if (std::isnan(index.boxes[i].min_x)) continue;  // no geometry
      auto text = er.text(index.entries[i]);
      if (!text) return std::unexpected(text.error());
      auto g = entry_geometry(*text);
      if (!g) continue;
      GeometryKind kind = geometry_kind_of(*g);
      auto lonlat = io::geometry_to_lon_lat(*g, src.crs->projection);
      if (!lonlat) {
        src.failures.push_back(static_cast<uint32_t>(std::min<size_t>(i, UINT32_MAX)));
        (kind == GeometryKind::Point ? fp : kind == GeometryKind::Polyline ? fl : fpg)++;
        continue;
      }
      BBox b = geometry::bbox(*lonlat);
      if (b.is_valid()) {
        if (converted.is_valid()) {
          converted.merge(b);
        } else {
          converted = b;
        }
      }
    }
    index.points -= std::min(index.points, fp);
    index.lines -= std::min(index.lines, fl);
    index.polygons -= std::min(index.polygons, fpg);
    src.info.extent = converted;
    if (!src.failures.empty())
      src.info.notes.push_back(fmt::format("{} features couldn't be converted from {} to longitude/latitude and were skipped",
                                           src.failures.size(), src.crs->crs.code_text()));
  }
  if (index.polygons + index.lines + index.points == 0) {
    src.info.kind = GeometryKind::Table;
  } else if (index.polygons >= index.lines && index.polygons >= index.points) {
    src.info.kind = GeometryKind::Polygon;
  } else if (index.lines >= index.points) {
    src.info.kind = GeometryKind::Polyline;
  } else {
    src.info.kind = GeometryKind::Point;
  }
  src.info.fields = index.schema.fields();
  src.info.feature_count = index.entries.size() - src.failures.size();
  src.info.crs_text = src.crs ? src.crs->crs.code_text() : Crs::wgs84().code_text();
  uint64_t zm = 0;
  for (uint32_t p : index.zm)
    if (!std::binary_search(src.failures.begin(), src.failures.end(), p)) ++zm;
  if (zm) {
    src.info.zm_dropped = true;
    src.info.notes.push_back(io::zm_dropped_note(zm));
  }
  src.entries = std::move(index.entries);
  src.boxes = std::move(index.boxes);
  return src;
}

std::expected<std::vector<Feature>, DataError> GeoJsonInPlaceSource::read_view(const geom::Extent& view,
                                                                               size_t limit) const {
  geom::Extent box = view;
  // An unbounded view (the whole layer) stays unbounded in the file's system.
  const bool bounded = std::isfinite(view.min_x) && std::isfinite(view.min_y) && std::isfinite(view.max_x) &&
                       std::isfinite(view.max_y);
  if (crs && bounded) box = crs::project_lon_lat_extent(crs::CrsTransform{crs->crs, crs->projection}, view);
  Fd fd;
  fd.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd.fd < 0) return std::unexpected(io_error(errno));
  EntryReader er(fd.fd);
  std::vector<Feature> out;
  for (size_t i = 0; i < entries.size() && out.size() < limit; ++i) {
    const Box32& b = boxes[i];
    if (std::isnan(b.min_x) || b.max_x < box.min_x || b.min_x > box.max_x || b.max_y < box.min_y ||
        b.min_y > box.max_y)
      continue;
    if (std::binary_search(failures.begin(), failures.end(), static_cast<uint32_t>(i))) continue;
    auto text = er.text(entries[i]);
    if (!text) return std::unexpected(text.error());
    auto value = js::parse(*text, kDepth);
    if (!value) continue;
    Feature f;
    f.id = i + 1;
    auto g = value->find("geometry");
    if (g != value->end() && !g->is_null()) f.geometry = geometry_from_json(*g);
    if (f.geometry && crs) {
      f.geometry = io::geometry_to_lon_lat(*f.geometry, crs->projection);
      if (!f.geometry) continue;
    }
    f.attrs = attrs_for_fields(*value, info.fields);
    out.push_back(std::move(f));
  }
  return out;
}

}  // namespace tolvane::data::geojson
