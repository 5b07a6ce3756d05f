#include "data/formats/geojson/in_place.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <variant>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "data/crs/reproject.hpp"
#include "data/formats/csv/records.hpp"
#include "data/formats/geojson/decode.hpp"
#include "data/formats/geojson/objects.hpp"
#include "data/geometry/helpers.hpp"
#include "data/huge_pages.hpp"
#include "data/io/file_text.hpp"
#include "data/json/cursor.hpp"
#include "data/reader_notes.hpp"
#include "data/utf8.hpp"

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

  // What one feature's text gives the index, worked out apart from the index
  // so that features can be read on several threads and added in order.
  struct Summary {
    bool syntax = true;     // false: the text is not one JSON value
    bool ok = false;        // one JSON value whose properties read
    SchemaBuilder schema;   // the feature's own fields, when ok
    bool bad_geometry = false;
    bool has_geometry = false;
    bool zm = false;
    BBox box;
    GeometryKind kind = GeometryKind::Table;
  };

  // Deepest nesting of objects and arrays, strings passed over.
  static size_t nesting(std::string_view raw) {
    size_t depth = 0, deepest = 0;
    for (size_t i = 0; i < raw.size(); ++i) {
      const char c = raw[i];
      if (c == '"') {
        for (++i; i < raw.size() && raw[i] != '"'; ++i)
          if (raw[i] == '\\') ++i;
      } else if (c == '{' || c == '[') {
        deepest = std::max(deepest, ++depth);
      } else if ((c == '}' || c == ']') && depth > 0) {
        --depth;
      }
    }
    return deepest;
  }

  // Found by its brackets alone: the text must still be exactly one value
  // within the nesting limit, as the checking scan would have read it.
  static bool one_value(std::string_view raw) {
    js::Cursor c(raw, kDepth);
    auto value = c.skip_value(2);
    return value && value->size() == raw.size();
  }

  static Summary summarize(std::string_view raw, bool check_syntax) {
    Summary out;
    // An object within the nesting limit whose members all decode is one
    // value by that reading; only other texts, and texts that fail to decode,
    // are checked on their own.
    const bool decoded_proves = !raw.empty() && raw.front() == '{' && nesting(raw) + 2 <= kDepth;
    if (check_syntax && !decoded_proves && !one_value(raw)) {
      out.syntax = false;
      return out;
    }
    DecodedFeature d;
    out.ok = decode_feature(raw, out.schema, nullptr, d, kDepth);
    if (!out.ok && check_syntax && decoded_proves && !one_value(raw)) out.syntax = false;
    if (!out.ok) return out;
    out.bad_geometry = d.has_geometry_member && !d.geometry;
    if (d.geometry) {
      out.has_geometry = true;
      out.zm = d.zm;
      out.box = geometry::bbox(*d.geometry);
      out.kind = geometry_kind_of(*d.geometry);
    }
    return out;
  }


  void add(std::string_view raw, uint64_t offset, uint64_t length) { add(summarize(raw, false), offset, length); }

  void add(const Summary& d, uint64_t offset, uint64_t length) {
    if (!d.ok) {
      ++unreadable;
      return;
    }
    schema.merge(d.schema);
    if (d.bad_geometry) {
      ++unreadable;
      return;
    }
    if (length >= kMaxFeatureBytes) {
      ++unreadable;
      return;
    }
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    FeatureEntry e{offset, static_cast<uint32_t>(length)};
    if (!d.has_geometry) {
      entries.push_back(e);
      boxes.push_back(Box32{nan, nan, nan, nan});
      return;
    }
    uint32_t position = entries.size() > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(entries.size());
    if (d.zm) zm.push_back(position);
    const BBox& b = d.box;
    if (!extent.is_valid()) {
      if (b.is_valid()) extent = b;
    } else if (b.is_valid()) {
      extent.merge(b);
    }
    switch (d.kind) {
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

  // Features waiting to be added: read on all cores a block at a time, added
  // in file order, so the index is the one a single thread builds.
  struct Pending {
    std::string_view raw;
    uint64_t offset;
  };
  std::vector<Pending> pending;
  uint64_t pending_bytes = 0;
  bool check_syntax = false;  // features were found by brackets alone
  bool syntax_failed = false;

  // False once a feature turned out not to be one JSON value.
  bool queue(std::string_view raw, uint64_t offset) {
    pending.push_back(Pending{raw, offset});
    pending_bytes += raw.size();
    if (pending.size() >= 8192 || pending_bytes >= (uint64_t{16} << 20)) return flush();
    return true;
  }

  bool flush() {
    if (pending.empty()) return !syntax_failed;
    std::vector<Summary> done(pending.size());
    if (pending.size() < 2 || pending_bytes < 256 * 1024) {
      for (size_t k = 0; k < pending.size(); ++k) done[k] = summarize(pending[k].raw, check_syntax);
    } else {
      tbb::parallel_for(tbb::blocked_range<size_t>(0, pending.size()), [&](const tbb::blocked_range<size_t>& r) {
        for (size_t k = r.begin(); k < r.end(); ++k) done[k] = summarize(pending[k].raw, check_syntax);
      });
    }
    for (size_t k = 0; k < pending.size() && !syntax_failed; ++k) {
      if (!done[k].syntax) {
        syntax_failed = true;
        break;
      }
      add(done[k], pending[k].offset, pending[k].raw.size());
    }
    pending.clear();
    pending_bytes = 0;
    return !syntax_failed;
  }
};

DataError bad_utf8() {
  return DataError::from_io(IoError::with_message(std::errc::illegal_byte_sequence, "stream did not contain valid UTF-8"));
}

CollectionScan finish(Index& index, bool collection, std::optional<std::string> crs) {
  CollectionScan out;
  out.fields = index.schema.fields();
  // The source keeps these for its life: 32 bytes a feature, no growth slack.
  index.entries.shrink_to_fit();
  index.boxes.shrink_to_fit();
  index.zm.shrink_to_fit();
  out.entries = std::move(index.entries);
  out.boxes = std::move(index.boxes);
  out.zm = std::move(index.zm);
  out.extent = index.extent;
  out.points = index.points;
  out.lines = index.lines;
  out.polygons = index.polygons;
  out.unreadable = index.unreadable;
  out.collection = collection;
  out.crs = std::move(crs);
  return out;
}

bool is_collection_type(const Json& type) {
  return type.is_string() && type.get_ref<const std::string&>() == "FeatureCollection";
}

// Where the object or array starting at `at` ends, found by its brackets
// alone (strings passed over by their quotes and escapes, nothing else
// checked); npos when the text ends first.
size_t bracket_end(std::string_view s, size_t at) {
  size_t depth = 0;
  const char* p = s.data();
  const size_t n = s.size();
  for (size_t i = at; i < n; ++i) {
    const char c = p[i];
    if (c == '"') {
      for (++i; i < n; ++i) {
        const char d = p[i];
        if (d == '\\') {
          ++i;
        } else if (d == '"') {
          break;
        }
      }
      if (i >= n) return std::string_view::npos;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (--depth == 0) return i + 1;
    }
  }
  return std::string_view::npos;
}

// Scan of a text held in memory; offsets are relative to `base`. With
// `brackets`, features are found by their brackets and checked on all cores;
// any failure then is only reported by a scan without (so errors are those
// of one checking pass, at the first fault in the text).
std::expected<CollectionScan, js::JsonError> scan_whole(std::string_view text, uint64_t base, bool brackets) {
  Index index;
  index.check_syntax = brackets;
  js::Cursor c(text, kDepth);
  bool collection = false;
  std::optional<std::string> crs;
  if (c.peek_ws() != '{') {
    if (c.at_end()) return std::unexpected(c.error(js::JsonError::Kind::Eof, "EOF while parsing a value"));
    return std::unexpected(c.error(js::JsonError::Kind::InvalidType, "invalid type: expected a GeoJSON FeatureCollection"));
  }
  auto walked = c.each_member([&](std::string_view name) -> std::expected<void, js::JsonError> {
    if (name == "features") {
      index.clear();
      if (c.peek_ws() != '[') {
        if (c.at_end()) return std::unexpected(c.error(js::JsonError::Kind::Eof, "EOF while parsing a value"));
        return std::unexpected(c.error(js::JsonError::Kind::InvalidType, "invalid type: expected an array of features"));
      }
      index.check_syntax = brackets;
      auto items = c.each_item([&]() -> std::expected<void, js::JsonError> {
        c.skip_ws();
        size_t start = c.pos();
        std::string_view raw;
        const char open = c.at_end() ? '\0' : text[start];
        if (brackets && (open == '{' || open == '[')) {
          const size_t end = bracket_end(text, start);
          if (end == std::string_view::npos) return std::unexpected(c.error(js::JsonError::Kind::Eof, "EOF"));
          raw = text.substr(start, end - start);
          c.set_pos(end);
        } else {
          auto checked = c.skip_value(2);
          if (!checked) return std::unexpected(checked.error());
          raw = *checked;
        }
        if (!index.queue(raw, base + start)) return std::unexpected(c.error(js::JsonError::Kind::Syntax, "syntax"));
        return {};
      });
      if (!index.flush() && items) return std::unexpected(c.error(js::JsonError::Kind::Syntax, "syntax"));
      return items;
    }
    if (name == "type") {
      auto v = c.value(1);
      if (!v) return std::unexpected(v.error());
      collection = is_collection_type(*v);
    } else if (name == "crs") {
      c.skip_ws();
      auto raw = c.skip_value(1);
      if (!raw) return std::unexpected(raw.error());
      crs = std::string(*raw);
    } else if (auto skipped = c.skip_value(1); !skipped) {
      return std::unexpected(skipped.error());
    }
    return {};
  });
  if (!walked) return std::unexpected(walked.error());
  c.skip_ws();
  if (!c.at_end()) return std::unexpected(c.error(js::JsonError::Kind::Trailing, "trailing characters"));
  return finish(index, collection, std::move(crs));
}

// Byte reader over a file (or bytes in memory) with a 1 MiB buffer, counting
// offsets, lines and columns, and checking that the bytes it hands on are
// UTF-8. After a read error peek and get give -2; at the first byte that
// cannot continue a UTF-8 text they give -3.
class StreamReader {
 public:
  explicit StreamReader(int fd) : fd_(fd), buf_(new char[kBuffer]) {}
  explicit StreamReader(std::string_view bytes) : mem_(bytes), buf_(new char[kBuffer]) {}

  int peek() {
    if (bad_utf8_) return -3;
    if (pos_ == len_ && !fill()) return eof_ ? -1 : -2;
    return static_cast<unsigned char>(buf_[pos_]);
  }
  int get() {
    int c = peek();
    if (c < 0) {
      if (c == -1 && need_ != 0) bad_utf8_ = true;  // the text ends inside a character
      return c;
    }
    if (!utf8_step(static_cast<unsigned char>(c))) {
      bad_utf8_ = true;
      return -3;
    }
    ++pos_;
    ++offset_;
    if (c == '\n') {
      ++line_;
      col_ = 0;
    } else {
      ++col_;
    }
    return c;
  }
  // Passes over a leading byte-order mark (which moves the offsets but not the columns).
  void skip_bom() {
    if (peek() != 0xEF || len_ - pos_ < 3 || buf_[pos_ + 1] != '\xBB' || buf_[pos_ + 2] != '\xBF') return;
    pos_ += 3;
    offset_ += 3;
  }
  // Reads what is left, only to check its bytes.
  void drain() {
    while (get() >= 0) {
    }
  }
  uint64_t offset() const { return offset_; }
  bool bad_utf8() const { return bad_utf8_; }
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
    if (eof_ || err) return false;
    if (fd_ < 0) {
      size_t n = std::min(kBuffer, mem_.size());
      std::memcpy(buf_.get(), mem_.data(), n);
      mem_.remove_prefix(n);
      pos_ = 0;
      len_ = n;
      if (n == 0) eof_ = true;
      return n > 0;
    }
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
  // One byte of a UTF-8 text: no overlong forms, surrogates or code points
  // past U+10FFFF.
  bool utf8_step(unsigned char c) {
    if (need_ > 0) {
      if (c < lo_ || c > hi_) return false;
      lo_ = 0x80;
      hi_ = 0xBF;
      --need_;
      return true;
    }
    if (c < 0x80) return true;
    lo_ = 0x80;
    hi_ = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      need_ = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need_ = 2;
      if (c == 0xE0) lo_ = 0xA0;
      if (c == 0xED) hi_ = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need_ = 3;
      if (c == 0xF0) lo_ = 0x90;
      if (c == 0xF4) hi_ = 0x8F;
    } else {
      return false;
    }
    return true;
  }

  int fd_ = -1;
  std::string_view mem_;
  std::unique_ptr<char[]> buf_;
  size_t pos_ = 0, len_ = 0;
  uint64_t offset_ = 0;
  size_t line_ = 1, col_ = 0;
  bool eof_ = false;
  bool bad_utf8_ = false;
  int need_ = 0;
  unsigned char lo_ = 0x80, hi_ = 0xBF;
};

int hex_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The streamed scan. It checks the whole syntax as the in-memory scan does,
// but builds nothing: a feature's text is held (without the white space
// between tokens) only while it is decoded, and other members are passed
// over. Member names of the collection are decoded before they are compared.
class StreamScanner {
 public:
  explicit StreamScanner(StreamReader& r) : r_(r) {}

  std::expected<CollectionScan, DataError> run() {
    auto scanned = scan();
    // Errors rank as in the in-memory scan, which reads the whole file and
    // checks its UTF-8 before it parses: reading, then UTF-8, then syntax.
    if (!scanned) r_.drain();
    if (r_.err) return std::unexpected(io_error(r_.err));
    if (r_.bad_utf8()) return std::unexpected(bad_utf8());
    if (!scanned) return std::unexpected(json_error(failure_.value_or(js::JsonError{})));
    return std::move(*scanned);
  }

 private:
  std::expected<CollectionScan, std::monostate> scan() {
    Index index;
    bool collection = false;
    std::optional<std::string> crs;
    ws();
    if (!expect('{', "a GeoJSON FeatureCollection", js::JsonError::Kind::InvalidType)) return fail();
    ws();
    if (r_.peek() == '}') {
      r_.get();
    } else {
      for (;;) {
        ws();
        if (!key_start()) return fail();
        std::string key;
        if (!string(nullptr, &key)) return fail();
        ws();
        if (!expect(':', "':'", js::JsonError::Kind::Syntax)) return fail();
        ws();
        if (key == "features") {
          index.clear();
          if (r_.peek() != '[') {
            if (r_.peek() == -1) {
              syntax(js::JsonError::Kind::Eof, "EOF while parsing a value");
            } else {
              syntax(js::JsonError::Kind::InvalidType, "invalid type: expected an array of features");
            }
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
                if (c >= -1)
                  syntax(c == -1 ? js::JsonError::Kind::Eof : js::JsonError::Kind::Syntax,
                         c == -1 ? "EOF while parsing a list" : "expected ',' or ']'");
                return fail();
              }
            }
          }
        } else if (key == "type" || key == "crs") {
          std::string text;
          if (!value(1, &text)) return fail();
          if (key == "crs") {
            crs = std::move(text);
          } else {
            auto v = js::parse(text, kDepth - 1);
            if (!v) {
              syntax(v.error().kind, v.error().message);
              return fail();
            }
            collection = is_collection_type(*v);
          }
        } else if (!value(1, nullptr)) {
          return fail();
        }
        ws();
        int c = r_.get();
        if (c == ',') continue;
        if (c == '}') break;
        if (c >= -1)
          syntax(c == -1 ? js::JsonError::Kind::Eof : js::JsonError::Kind::Syntax,
                 c == -1 ? "EOF while parsing an object" : "expected ',' or '}'");
        return fail();
      }
    }
    ws();
    int c = r_.get();
    if (c == -1) {
      if (r_.bad_utf8()) return fail();
      return finish(index, collection, std::move(crs));
    }
    if (c >= 0) syntax(js::JsonError::Kind::Trailing, "trailing characters");
    return fail();
  }

  std::unexpected<std::monostate> fail() { return std::unexpected(std::monostate{}); }
  void syntax(js::JsonError::Kind kind, std::string message) {
    if (!failure_) failure_ = r_.error(kind, std::move(message));
  }
  // Reports what stands where `what` was expected (nothing for a read or UTF-8 failure).
  void unexpected(std::string_view what) {
    int c = r_.peek();
    if (c == -1) {
      syntax(js::JsonError::Kind::Eof, "EOF while parsing a value");
    } else if (c >= 0) {
      syntax(js::JsonError::Kind::Syntax, fmt::format("expected {}", what));
    }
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
  bool key_start() {
    if (r_.peek() == '"') return true;
    unexpected("a string key");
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
  // Four hex digits of a \u escape.
  bool hex4(std::string* out, uint32_t& cp) {
    cp = 0;
    for (int i = 0; i < 4; ++i) {
      int c = r_.peek();
      int h = c < 0 ? -1 : hex_value(c);
      if (h < 0) {
        if (c == -1) {
          syntax(js::JsonError::Kind::Eof, "EOF while parsing a string");
        } else if (c >= 0) {
          syntax(js::JsonError::Kind::Syntax, "invalid escape");
        }
        return false;
      }
      hold(out, r_.get());
      cp = cp * 16 + static_cast<uint32_t>(h);
    }
    return true;
  }
  // A string with its quotes, its escapes checked. `out` gets the raw bytes
  // when given; `name` the decoded text (cut past 4096 bytes, so that a long
  // name never equals a short one).
  bool string(std::string* out, std::string* name) {
    if (!expect('"', "a string", js::JsonError::Kind::Syntax)) return false;
    hold(out, '"');
    auto add = [&](std::string_view bytes) {
      if (name && name->size() <= 4096) name->append(bytes);
    };
    for (;;) {
      int c = r_.get();
      if (c < 0) {
        if (c == -1) syntax(js::JsonError::Kind::Eof, "EOF while parsing a string");
        return false;
      }
      if (c < 0x20) {
        syntax(js::JsonError::Kind::Syntax, "control character while parsing a string");
        return false;
      }
      hold(out, c);
      if (c == '"') return true;
      if (c != '\\') {
        char ch = static_cast<char>(c);
        add(std::string_view(&ch, 1));
        continue;
      }
      int e = r_.get();
      if (e < 0) {
        if (e == -1) syntax(js::JsonError::Kind::Eof, "EOF while parsing a string");
        return false;
      }
      hold(out, e);
      switch (e) {
        case '"': add("\""); break;
        case '\\': add("\\"); break;
        case '/': add("/"); break;
        case 'b': add("\b"); break;
        case 'f': add("\f"); break;
        case 'n': add("\n"); break;
        case 'r': add("\r"); break;
        case 't': add("\t"); break;
        case 'u': {
          uint32_t cp;
          if (!hex4(out, cp)) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (r_.peek() != '\\') {
              if (r_.peek() >= -1) syntax(js::JsonError::Kind::Syntax, "unexpected end of hex escape");
              return false;
            }
            hold(out, r_.get());
            if (r_.peek() != 'u') {
              if (r_.peek() >= -1) syntax(js::JsonError::Kind::Syntax, "unexpected end of hex escape");
              return false;
            }
            hold(out, r_.get());
            uint32_t lo;
            if (!hex4(out, lo)) return false;
            if (lo < 0xDC00 || lo > 0xDFFF) {
              syntax(js::JsonError::Kind::Syntax, "lone leading surrogate in hex escape");
              return false;
            }
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            syntax(js::JsonError::Kind::Syntax, "lone trailing surrogate in hex escape");
            return false;
          }
          if (name && name->size() <= 4096) utf8::append(*name, cp);
          break;
        }
        default:
          syntax(js::JsonError::Kind::Syntax, "invalid escape");
          return false;
      }
    }
  }
  bool literal(std::string_view word, std::string* out) {
    for (char w : word) {
      int c = r_.peek();
      if (c != static_cast<unsigned char>(w)) {
        if (c == -1) {
          syntax(js::JsonError::Kind::Eof, "EOF while parsing a value");
        } else if (c >= 0) {
          syntax(js::JsonError::Kind::Syntax, "expected ident");
        }
        return false;
      }
      hold(out, r_.get());
    }
    return true;
  }
  bool number(std::string* out) {
    auto digit = [&] {
      int c = r_.peek();
      return c >= '0' && c <= '9';
    };
    auto digits = [&] {
      while (digit()) hold(out, r_.get());
    };
    if (r_.peek() == '-') hold(out, r_.get());
    if (!digit()) {
      unexpected("value");
      return false;
    }
    if (r_.peek() == '0') {
      hold(out, r_.get());
    } else {
      digits();
    }
    if (r_.peek() == '.') {
      hold(out, r_.get());
      if (!digit()) {
        unexpected("a digit after the decimal point");
        return false;
      }
      digits();
    }
    if (r_.peek() == 'e' || r_.peek() == 'E') {
      hold(out, r_.get());
      if (r_.peek() == '+' || r_.peek() == '-') hold(out, r_.get());
      if (!digit()) {
        unexpected("a digit in the exponent");
        return false;
      }
      digits();
    }
    return true;
  }
  // One value inside `depth` levels; its text goes to `out` when given.
  bool value(size_t depth, std::string* out) {
    int c = r_.peek();
    if (c < -1) return false;
    if (c == -1) {
      syntax(js::JsonError::Kind::Eof, "EOF while parsing a value");
      return false;
    }
    if (c == '"') return string(out, nullptr);
    if (c == 't') return literal("true", out);
    if (c == 'f') return literal("false", out);
    if (c == 'n') return literal("null", out);
    if (c != '{' && c != '[') return number(out);
    if (depth + 1 > kDepth) {
      syntax(js::JsonError::Kind::Recursion, "recursion limit exceeded");
      return false;
    }
    const bool object = c == '{';
    const char close = object ? '}' : ']';
    hold(out, r_.get());
    ws();
    if (r_.peek() == close) {
      hold(out, r_.get());
      return true;
    }
    for (;;) {
      ws();
      if (object) {
        if (!key_start() || !string(out, nullptr)) return false;
        ws();
        if (!expect(':', "':'", js::JsonError::Kind::Syntax)) return false;
        hold(out, ':');
        ws();
      }
      if (!value(depth + 1, out)) return false;
      ws();
      int n = r_.peek();
      if (n == ',' || n == close) {
        hold(out, r_.get());
        if (n == close) return true;
        continue;
      }
      unexpected(object ? "',' or '}'" : "',' or ']'");
      return false;
    }
  }

  StreamReader& r_;
  std::optional<js::JsonError> failure_;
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

// Pieces cut where no character continues are checked apart: a text is UTF-8
// exactly when every such piece is.
bool valid_utf8_on_all_cores(std::string_view text) {
  constexpr size_t kPiece = size_t{1} << 20;
  if (text.size() < 2 * kPiece) return csv::is_valid_utf8(text);
  std::vector<size_t> cuts{0};
  for (size_t at = kPiece; at < text.size(); at += kPiece) {
    size_t cut = std::max(at, cuts.back());
    while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) ++cut;
    if (cut > cuts.back() && cut < text.size()) cuts.push_back(cut);
  }
  cuts.push_back(text.size());
  std::vector<char> ok(cuts.size() - 1, 0);
  tbb::parallel_for(size_t{0}, ok.size(),
                    [&](size_t k) { ok[k] = csv::is_valid_utf8(text.substr(cuts[k], cuts[k + 1] - cuts[k])); });
  return std::all_of(ok.begin(), ok.end(), [](char v) { return v != 0; });
}

std::optional<Geometry> entry_geometry(std::string_view text) {
  SchemaBuilder ignored;
  DecodedFeature d;
  if (!decode_feature(text, ignored, nullptr, d, kDepth)) return std::nullopt;
  return std::move(d.geometry);
}

}  // namespace

std::expected<CollectionScan, DataError> scan_collection_text(std::string_view text) {
  if (!valid_utf8_on_all_cores(text)) return std::unexpected(bad_utf8());
  std::string_view body = text;
  uint64_t base = 0;
  // Accept the byte-order mark desktop editors put before the text.
  if (body.substr(0, 3) == "\xEF\xBB\xBF") {
    body.remove_prefix(3);
    base = 3;
  }
  auto scanned = scan_whole(body, base, true);
  if (!scanned) scanned = scan_whole(body, base, false);
  if (!scanned) return std::unexpected(json_error(scanned.error()));
  return std::move(*scanned);
}

std::expected<CollectionScan, DataError> scan_collection_stream(int fd) {
  StreamReader reader(fd);
  reader.skip_bom();
  return StreamScanner(reader).run();
}

std::expected<CollectionScan, DataError> scan_collection_stream(std::string_view bytes) {
  StreamReader reader(bytes);
  reader.skip_bom();
  return StreamScanner(reader).run();
}

std::expected<GeoJsonInPlaceSource, DataError> read_in_place(const fs::path& path, std::string_view layer_name,
                                                             const InPlaceOptions& options) {
  std::error_code ec;
  uint64_t size = fs::file_size(path, ec);
  if (ec) return std::unexpected(DataError::from_io(IoError{ec, {}, false}));
  Fd fd;
  fd.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd.fd < 0) return std::unexpected(io_error(errno));

  std::expected<CollectionScan, DataError> scanned;
  if (size <= options.whole_read_limit) {
    auto text = io::read_file_text(fd.fd, size);
    if (!text) return std::unexpected(io_error(text.error().value()));
    scanned = scan_collection_text(*text);
  } else {
    scanned = scan_collection_stream(fd.fd);
  }
  if (!scanned) return std::unexpected(scanned.error());
  CollectionScan& index = *scanned;
  if (!index.collection) return std::unexpected(not_collection());

  GeoJsonInPlaceSource src;
  src.path = path;
  src.info.name = std::string(layer_name);
  src.unreadable = index.unreadable;
  if (index.unreadable) src.info.notes.push_back(fmt::format("{} features had unreadable geometry", index.unreadable));
  Json members = Json::object();
  if (index.crs)
    if (auto crs = js::parse(*index.crs, kDepth - 1)) members["crs"] = std::move(*crs);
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
  src.info.fields = std::move(index.fields);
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
  // Only the whole plane takes the features without a box (no geometry, or an empty one).
  constexpr double inf = std::numeric_limits<double>::infinity();
  const bool everything = view.min_x == -inf && view.min_y == -inf && view.max_x == inf && view.max_y == inf;
  std::vector<uint32_t> picked;
  for (size_t i = 0; i < entries.size(); ++i) {
    const Box32& b = boxes[i];
    if (std::isnan(b.min_x) ? !everything
                            : (b.max_x < box.min_x || b.min_x > box.max_x || b.max_y < box.min_y || b.min_y > box.max_y))
      continue;
    if (std::binary_search(failures.begin(), failures.end(), static_cast<uint32_t>(i))) continue;
    picked.push_back(static_cast<uint32_t>(i));
  }
  Fd fd;
  fd.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd.fd < 0) return std::unexpected(io_error(errno));

  // A feature from its text: the geometry decoded as the scan decoded it,
  // the attributes conformed to the layer's fields. None when the text no
  // longer reads (the file may have changed since the scan).
  auto decode = [&](std::string_view text, size_t i) -> std::optional<Feature> {
    if (!csv::is_valid_utf8(text)) return std::nullopt;
    std::string_view props, geometry;
    if (!feature_members(text, props, geometry, kDepth)) return std::nullopt;
    Feature f;
    f.id = i + 1;
    if (!geometry.empty() && geometry != "null") {
      js::Cursor c(geometry, kDepth);
      bool zm = false;
      f.geometry = decode_checked_geometry(c, zm, 1);  // feature_members read the whole text
      // Exact sizes: a view is measured by capacity and drawn within a budget.
      if (f.geometry) geometry::fit_capacity(*f.geometry);
    }
    if (f.geometry && crs) {
      f.geometry = io::geometry_to_lon_lat(*f.geometry, crs->projection);
      if (!f.geometry) return std::nullopt;
    }
    Json holder = Json::object();
    if (!props.empty()) {
      auto value = js::parse(props, kDepth - 1);
      if (!value) return std::nullopt;
      holder["properties"] = std::move(*value);
    }
    f.attrs = attrs_for_fields(holder, info.fields);
    return f;
  };

  // Blocks of features are read and decoded on all cores and kept in file
  // order; a projection is not shared between threads, so a file in another
  // system is read on this thread.
  constexpr size_t kBlock = 4096;
  constexpr uint64_t kParallelBytes = 256 * 1024;  // less is read faster on this thread
  std::vector<Feature> out;
  reserve_on_huge_pages(out, std::min(picked.size(), limit));  // views are counted by capacity
  for (size_t start = 0; start < picked.size() && out.size() < limit; start += kBlock) {
    const size_t n = std::min(kBlock, picked.size() - start);
    std::vector<std::optional<Feature>> slots(n);
    std::vector<std::optional<DataError>> errors(n);
    auto run = [&](size_t from, size_t to) {
      EntryReader er(fd.fd);
      for (size_t k = from; k < to; ++k) {
        const uint32_t i = picked[start + k];
        auto text = er.text(entries[i]);
        if (!text) {
          errors[k] = text.error();
          continue;
        }
        slots[k] = decode(*text, i);
      }
    };
    uint64_t bytes = 0;
    for (size_t k = 0; k < n; ++k) bytes += entries[picked[start + k]].length;
    if (crs || n < 2 || bytes < kParallelBytes) {
      run(0, n);
    } else {
      tbb::parallel_for(tbb::blocked_range<size_t>(0, n),
                        [&](const tbb::blocked_range<size_t>& r) { run(r.begin(), r.end()); });
    }
    for (size_t k = 0; k < n && out.size() < limit; ++k) {
      if (errors[k]) return std::unexpected(std::move(*errors[k]));
      if (slots[k]) out.push_back(std::move(*slots[k]));
    }
  }
  return out;
}

}  // namespace tolvane::data::geojson
