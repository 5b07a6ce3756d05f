#include "data/formats/mif/read.hpp"

#include <cerrno>
#include <cmath>
#include <numbers>

#include <fmt/format.h>
#include <iconv.h>

#include "data/crs/projection.hpp"
#include "data/formats/common/rings.hpp"
#include "data/formats/csv/records.hpp"
#include "data/formats/geojson/schema.hpp"
#include "data/formats/mif/coordsys.hpp"
#include "data/geometry/each_point.hpp"
#include "data/io/text_decoding.hpp"
#include "data/text.hpp"
#include "data/utf8.hpp"

namespace tolvane::data::mif {
namespace {

constexpr uint64_t kMaxColumns = 1000;
constexpr uint64_t kMaxSections = 100'000;
constexpr uint64_t kMaxRings = 1'000'000;
constexpr uint64_t kMaxPoints = 10'000'000;

// MapInfo character set names to the code pages iconv knows.
std::optional<std::string> iconv_name(std::string_view charset) {
  struct Row {
    std::string_view mapinfo, iconv;
  };
  static constexpr Row kTable[] = {
      {"windowslatin2", "CP1250"},      {"windowscyrillic", "CP1251"},  {"windowsgreek", "CP1253"},
      {"windowsturkish", "CP1254"},     {"windowsturk", "CP1254"},      {"windowshebrew", "CP1255"},
      {"windowsarabic", "CP1256"},      {"windowsbalticrim", "CP1257"}, {"windowsvietnamese", "CP1258"},
      {"windowsthai", "CP874"},         {"windowssimpchinese", "GBK"},  {"windowstradchinese", "BIG5"},
      {"windowsjapanese", "CP932"},     {"windowskorean", "CP949"},     {"iso8859_2", "ISO-8859-2"},
      {"iso8859_3", "ISO-8859-3"},      {"iso8859_4", "ISO-8859-4"},    {"iso8859_5", "ISO-8859-5"},
      {"iso8859_6", "ISO-8859-6"},      {"iso8859_7", "ISO-8859-7"},    {"iso8859_8", "ISO-8859-8"},
      {"iso8859_9", "ISO-8859-9"},      {"iso8859_15", "ISO-8859-15"},  {"dos437", "CP437"},
      {"dos850", "CP850"},              {"dos852", "CP852"},            {"dos866", "CP866"},
      {"codepage437", "CP437"},         {"codepage850", "CP850"},       {"codepage852", "CP852"},
      {"codepage866", "CP866"},         {"codepage874", "CP874"},       {"codepage932", "CP932"},
      {"codepage936", "GBK"},           {"codepage949", "CP949"},       {"codepage950", "BIG5"},
      {"codepage1250", "CP1250"},       {"codepage1251", "CP1251"},     {"codepage1253", "CP1253"},
      {"codepage1254", "CP1254"},       {"codepage1255", "CP1255"},     {"codepage1256", "CP1256"},
      {"codepage1257", "CP1257"},       {"codepage1258", "CP1258"},
  };
  std::string l = text::ascii_lower(charset);
  for (const Row& r : kTable)
    if (r.mapinfo == l) return std::string(r.iconv);
  return std::nullopt;
}

// Converts through iconv; an undecodable byte becomes U+FFFD and is stepped over.
std::optional<std::string> through_iconv(std::string_view bytes, const std::string& from, bool& replaced) {
  iconv_t cd = iconv_open("UTF-8", from.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  out.reserve(bytes.size() * 2);
  char buf[4096];
  char* in = const_cast<char*>(bytes.data());
  size_t in_left = bytes.size();
  while (in_left > 0) {
    char* o = buf;
    size_t o_left = sizeof buf;
    size_t r = iconv(cd, &in, &in_left, &o, &o_left);
    out.append(buf, static_cast<size_t>(o - buf));
    if (r == static_cast<size_t>(-1)) {
      if (errno == E2BIG) continue;
      // EILSEQ or EINVAL (cut short): one byte is replaced and skipped.
      out += "\xEF\xBF\xBD";
      replaced = true;
      ++in;
      --in_left;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(cd);
  return out;
}

bool is_space(char32_t c) {
  return c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::optional<uint64_t> parse_count(std::string_view t) {
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  if (t.empty() || t.size() > 20) return std::nullopt;
  uint64_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t d = static_cast<uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

class ObjectReader {
 public:
  ObjectReader(const std::vector<std::string>& tokens, size_t pos) : t_(tokens), pos_(pos) {}
  size_t pos() const { return pos_; }
  bool at_end() const { return pos_ >= t_.size(); }
  const std::string& take() { return t_[pos_++]; }

  std::optional<uint64_t> count(uint64_t limit) {
    if (at_end()) return std::nullopt;
    auto c = parse_count(take());
    if (!c || *c > limit) return std::nullopt;
    return c;
  }
  std::optional<double> coord() {
    if (at_end()) return std::nullopt;
    auto v = text::parse_number(take());
    if (!v || !std::isfinite(*v)) return std::nullopt;
    return v;
  }
  bool point(Point& p) {
    auto x = coord();
    if (!x) return false;
    auto y = coord();
    if (!y) return false;
    p = Point{*x, *y};
    return true;
  }
  bool points(uint64_t n, std::vector<Point>& out) {
    // Never reserve more than the tokens left can hold: a count is only a claim.
    out.reserve(std::min<uint64_t>(n, (t_.size() - pos_) / 2));
    for (uint64_t i = 0; i < n; ++i) {
      Point p;
      if (!point(p)) return false;
      out.push_back(p);
    }
    return true;
  }
  bool skip(size_t n) {
    if (t_.size() - pos_ < n) return false;
    pos_ += n;
    return true;
  }
  std::string peek_upper() const { return at_end() ? std::string() : text::ascii_upper(t_[pos_]); }

 private:
  const std::vector<std::string>& t_;
  size_t pos_;
};

// One object after its keyword: the geometry (maybe none), or false on failure.
bool read_object(const std::string& keyword, ObjectReader& r, std::optional<Geometry>& out) {
  out.reset();
  if (keyword == "POINT") {
    Point p;
    if (!r.point(p)) return false;
    out = Geometry{p};
    return true;
  }
  if (keyword == "LINE") {
    Point a, b;
    if (!r.point(a) || !r.point(b)) return false;
    out = Geometry{MultiLineString{{{a, b}}}};
    return true;
  }
  if (keyword == "PLINE") {
    uint64_t sections = 1;
    if (r.peek_upper() == "MULTIPLE") {
      r.take();
      auto k = r.count(kMaxSections);
      if (!k) return false;
      sections = *k;
    }
    MultiLineString ml;
    for (uint64_t s = 0; s < sections; ++s) {
      auto n = r.count(kMaxPoints);
      if (!n) return false;
      Line line;
      if (!r.points(*n, line)) return false;
      if (line.size() >= 2) ml.lines.push_back(std::move(line));
    }
    if (!ml.lines.empty()) out = Geometry{std::move(ml)};
    return true;
  }
  if (keyword == "REGION") {
    auto k = r.count(kMaxRings);
    if (!k) return false;
    std::vector<Ring> rings;
    for (uint64_t i = 0; i < *k; ++i) {
      auto n = r.count(kMaxPoints);
      if (!n) return false;
      Ring ring;
      if (!r.points(*n, ring)) return false;
      rings.push_back(std::move(ring));
    }
    out = geometry::polygons_by_containment(std::move(rings));
    return true;
  }
  if (keyword == "RECT" || keyword == "ROUNDRECT") {
    Point a, b;
    if (!r.point(a) || !r.point(b)) return false;
    if (keyword == "ROUNDRECT" && !r.skip(1)) return false;
    out = geometry::polygons_by_containment({Ring{{a.x, a.y}, {b.x, a.y}, {b.x, b.y}, {a.x, b.y}, {a.x, a.y}}});
    return true;
  }
  if (keyword == "ELLIPSE") {
    Point a, b;
    if (!r.point(a) || !r.point(b)) return false;
    double cx = (a.x + b.x) / 2, cy = (a.y + b.y) / 2;
    double rx = std::fabs(b.x - a.x) / 2, ry = std::fabs(b.y - a.y) / 2;
    Ring ring;
    for (int i = 0; i <= 72; ++i) {
      double t = 2 * std::numbers::pi * i / 72;
      ring.push_back(Point{cx + rx * std::cos(t), cy + ry * std::sin(t)});
    }
    out = Geometry{MultiPolygon{{Polygon{std::move(ring)}}}};
    return true;
  }
  if (keyword == "MULTIPOINT") {
    auto n = r.count(kMaxPoints);
    if (!n) return false;
    MultiPoint mp;
    if (!r.points(*n, mp.points)) return false;
    out = Geometry{std::move(mp)};
    return true;
  }
  if (keyword == "ARC") return r.skip(6);
  if (keyword == "TEXT") return r.skip(5);
  if (keyword == "NONE") return true;
  return false;  // COLLECTION
}

bool is_object_keyword(const std::string& k) {
  return k == "POINT" || k == "LINE" || k == "PLINE" || k == "REGION" || k == "RECT" || k == "ROUNDRECT" ||
         k == "ELLIPSE" || k == "MULTIPOINT" || k == "ARC" || k == "TEXT" || k == "NONE" || k == "COLLECTION";
}

bool ends_coordsys(const std::string& k) {
  return k == "VERSION" || k == "CHARSET" || k == "DELIMITER" || k == "UNIQUE" || k == "INDEX" ||
         k == "TRANSFORM" || k == "COLUMNS" || k == "DATA";
}

using geometry::each_point;

}  // namespace

std::string decode_text(std::string_view bytes, std::string_view charset, bool* replaced) {
  bool dummy = false;
  bool& rep = replaced ? *replaced : dummy;
  if (csv::is_valid_utf8(bytes)) return std::string(bytes);
  std::string l = text::ascii_lower(charset);
  if (l.empty() || l == "neutral" || l == "iso8859_1" || l == "windowslatin1") return io::cp1252_to_utf8(bytes);
  if (auto name = iconv_name(charset)) {
    if (auto out = through_iconv(bytes, *name, rep)) return *out;
  }
  rep = true;
  return io::utf8_lossy(bytes);
}

std::vector<std::string> tokenize(std::string_view text) {
  std::vector<std::string> tokens;
  size_t i = 0;
  while (text.substr(i, 3) == "\xEF\xBB\xBF") i += 3;
  std::string cur;
  bool quoted = false;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"') {
      if (quoted) {
        tokens.push_back(std::move(cur));
        cur.clear();
      }
      quoted = !quoted;
      ++i;
      continue;
    }
    if (c < 0x80) {
      if (!quoted && is_space(c)) {
        if (!cur.empty()) tokens.push_back(std::move(cur));
        cur.clear();
      } else {
        cur.push_back(static_cast<char>(c));
      }
      ++i;
      continue;
    }
    auto d = utf8::decode(text, i);
    if (!quoted && is_space(d.cp)) {
      if (!cur.empty()) tokens.push_back(std::move(cur));
      cur.clear();
    } else {
      cur.append(text.substr(i, d.len));
    }
    i += d.len;
  }
  if (!cur.empty()) tokens.push_back(std::move(cur));
  return tokens;
}

std::expected<io::ImportedLayer, DataError> parse(std::string_view mif_text, std::optional<std::string_view> mid_text,
                                                  std::string_view name) {
  std::vector<std::string> tokens = tokenize(mif_text);
  io::ImportedLayer out;
  char delimiter = '\t';
  std::vector<Field> columns;
  std::optional<Crs> file_crs;
  size_t pos = 0;
  bool data = false;
  while (pos < tokens.size()) {
    std::string key = text::ascii_upper(tokens[pos]);
    if (key == "DELIMITER") {
      delimiter = '\t';
      if (pos + 1 < tokens.size() && !tokens[pos + 1].empty()) delimiter = tokens[pos + 1][0];
      pos += 2;
    } else if (key == "COLUMNS") {
      ++pos;
      std::optional<uint64_t> n;
      if (pos < tokens.size()) n = parse_count(tokens[pos]);
      if (!n || *n > kMaxColumns) return std::unexpected(DataError::message("a bad COLUMNS count"));
      ++pos;
      for (uint64_t k = 0; k < *n; ++k) {
        if (pos >= tokens.size()) return std::unexpected(DataError::message("columns cut short"));
        Field f{tokens[pos++], FieldType::Text, {}};
        if (pos < tokens.size()) {
          std::string type = text::ascii_upper(tokens[pos++]);
          if (type.starts_with("INTEGER") || type.starts_with("SMALLINT") || type.starts_with("LARGEINT")) {
            f.ty = FieldType::Integer;
          } else if (type.starts_with("FLOAT") || type.starts_with("DECIMAL")) {
            f.ty = FieldType::Double;
          }
          if (pos < tokens.size() && tokens[pos].starts_with("(")) {
            for (int skipped = 0; skipped < 4 && pos < tokens.size(); ++skipped) {
              bool closes = tokens[pos].ends_with(")");
              ++pos;
              if (closes) break;
            }
          }
        }
        columns.push_back(std::move(f));
      }
    } else if (key == "COORDSYS") {
      ++pos;
      std::vector<std::string> clause;
      while (pos < tokens.size() && !ends_coordsys(text::ascii_upper(tokens[pos]))) clause.push_back(text::ascii_upper(tokens[pos++]));
      auto r = coordsys_to_crs(clause);
      if (auto* c = std::get_if<Crs>(&r)) {
        file_crs = *c;
      } else if (auto* note = std::get_if<std::string>(&r)) {
        out.notes.push_back(*note);
      } else {
        file_crs.reset();
      }
    } else if (key == "DATA") {
      ++pos;
      data = true;
      break;
    } else {
      ++pos;
    }
  }
  if (!data) return std::unexpected(DataError::message("not a MIF file (no DATA section)"));

  std::vector<std::optional<Geometry>> objects;
  ObjectReader reader(tokens, pos);
  while (!reader.at_end()) {
    std::string key = text::ascii_upper(reader.take());
    if (!is_object_keyword(key)) continue;
    std::optional<Geometry> g;
    if (!read_object(key, reader, g)) {
      out.notes.push_back(fmt::format("object {} ({}) couldn't be read; the objects after it are left out",
                                      objects.size() + 1, key));
      break;
    }
    objects.push_back(std::move(g));
  }
  tokens.clear();
  tokens.shrink_to_fit();

  std::vector<std::vector<std::string>> rows;
  if (!mid_text) {
    if (!columns.empty()) out.notes.push_back("no .mid file next to the .mif: the attributes are empty");
  } else {
    std::string_view mid = *mid_text;
    while (mid.substr(0, 3) == "\xEF\xBB\xBF") mid.remove_prefix(3);
    // In a table of one column a blank line is that column's empty value:
    // skipping it would move every later row onto the wrong object.
    bool one_column = columns.size() == 1;
    csv::RecordReader rr(mid, delimiter, one_column);
    std::vector<std::string> rec;
    bool valid = true;
    size_t blank_tail = 0;  // blank lines at the end, after the last row
    while (rr.next(rec, valid)) {
      bool blank = one_column && rec.size() == 1 && rec[0].empty();
      blank_tail = blank ? blank_tail + 1 : 0;
      rows.push_back(valid ? std::move(rec) : std::vector<std::string>{});
    }
    // A file ending in blank lines has no rows there beyond its objects.
    while (blank_tail-- > 0 && rows.size() > objects.size()) rows.pop_back();
    if (rows.size() != objects.size())
      out.notes.push_back(fmt::format("the .mid has {} rows for {} objects", rows.size(), objects.size()));
  }

  out.dataset = Dataset(std::string(name), GeometryKind::Table, columns);
  std::optional<crs::Projection> projection;
  if (file_crs && *file_crs != Crs::wgs84()) {
    auto p = file_crs->projection();
    if (p) {
      projection = std::move(*p);
    } else {
      out.notes.push_back(fmt::format("the coordinate system: {}; coordinates are kept as they are", p.error()));
    }
  }
  uint64_t dropped = 0;
  std::vector<Feature> features;
  features.reserve(objects.size());
  for (size_t i = 0; i < objects.size(); ++i) {
    std::optional<Geometry> g = std::move(objects[i]);
    if (projection && g) {
      bool ok = true;
      each_point(*g, [&](Point& p) {
        auto r = projection->inverse(p.x, p.y);
        if (r && std::isfinite(r->first) && std::isfinite(r->second)) {
          p = Point{r->first, r->second};
        } else {
          ok = false;
        }
      });
      if (!ok) {
        g.reset();
        ++dropped;
      }
    }
    std::vector<Value> attrs;
    attrs.reserve(columns.size());
    for (size_t k = 0; k < columns.size(); ++k) {
      std::string_view cell = (i < rows.size() && k < rows[i].size()) ? std::string_view(rows[i][k]) : std::string_view();
      attrs.push_back(Value::parse_as(cell, columns[k].ty));
    }
    features.push_back(Feature{i + 1, std::move(g), std::move(attrs)});
  }
  out.dataset.set_features(std::move(features));
  if (dropped) out.notes.push_back(fmt::format("{} objects couldn't be converted to longitude/latitude", dropped));
  out.dataset.geometry_type = majority_kind(out.dataset);
  return out;
}

std::expected<io::ImportedLayer, DataError> read(std::string_view mif, std::optional<std::string_view> mid,
                                                 std::string_view name) {
  std::string head = io::utf8_lossy(mif.substr(0, 4096));
  std::string head_lower = text::ascii_lower(head);
  std::optional<std::string> charset;
  size_t at = head_lower.find("charset");
  if (at != std::string::npos) {
    size_t open = head.find('"', at);
    if (open != std::string::npos) {
      size_t close = head.find('"', open + 1);
      charset = head.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
    }
  }
  std::string cs = charset.value_or("");
  bool replaced = false;
  std::optional<std::string> mid_text;
  if (mid) mid_text = decode_text(*mid, cs, &replaced);
  std::string mif_text = decode_text(mif, cs, &replaced);
  auto layer = parse(mif_text, mid_text ? std::optional<std::string_view>(*mid_text) : std::nullopt, name);
  if (layer && replaced) {
    layer->notes.push_back(fmt::format(
        "text in the character set \"{}\" couldn't all be decoded: bytes that weren't valid in it became the "
        "replacement character (U+FFFD)",
        cs));
  }
  return layer;
}

}  // namespace tolvane::data::mif
