#include "data/formats/geojson/decode.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <string>

#include <nlohmann/json.hpp>

namespace tolvane::data::geojson {
namespace {

using json::Cursor;

// A value range of the feature text, or empty when the member is absent.
struct Range {
  size_t begin = 0;
  size_t end = 0;
  bool present = false;
};

// Position: an array whose first two elements are finite numbers.
bool read_position(Cursor& c, Point& out, bool& zm) {
  if (c.peek_ws() != '[') return false;
  c.set_pos(c.pos() + 1);
  double xy[2];
  for (int i = 0; i < 2; ++i) {
    if (i == 1) {
      if (c.peek_ws() != ',') return false;
      c.set_pos(c.pos() + 1);
    }
    char ch = c.peek_ws();
    if (ch != '-' && (ch < '0' || ch > '9')) return false;
    auto tok = c.number_token();
    if (!tok) return false;
    xy[i] = json::number_value(tok->text);
  }
  for (;;) {
    char ch = c.peek_ws();
    if (ch == ']') {
      c.set_pos(c.pos() + 1);
      break;
    }
    if (ch != ',') return false;
    c.set_pos(c.pos() + 1);
    ch = c.peek_ws();
    if (ch == '-' || (ch >= '0' && ch <= '9')) zm = true;
    if (!c.skip_value(2)) return false;
  }
  if (!std::isfinite(xy[0]) || !std::isfinite(xy[1])) return false;
  out = Point{xy[0], xy[1]};
  return true;
}

// Calls `each` for every element of an array at the cursor.
template <class F>
bool each_element(Cursor& c, F&& each) {
  if (c.peek_ws() != '[') return false;
  c.set_pos(c.pos() + 1);
  if (c.peek_ws() == ']') {
    c.set_pos(c.pos() + 1);
    return true;
  }
  for (;;) {
    if (!each()) return false;
    char ch = c.peek_ws();
    c.set_pos(c.pos() + 1);
    if (ch == ']') return true;
    if (ch != ',') return false;
  }
}

bool read_points(Cursor& c, std::vector<Point>& out, bool& zm) {
  return each_element(c, [&] {
    Point p;
    if (!read_position(c, p, zm)) return false;
    out.push_back(p);
    return true;
  });
}

bool read_point_lists(Cursor& c, std::vector<std::vector<Point>>& out, bool& zm) {
  return each_element(c, [&] {
    out.emplace_back();
    return read_points(c, out.back(), zm);
  });
}

// Past the string whose opening quote is at `i`.
size_t string_end(std::string_view s, size_t i) {
  for (++i; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == '"') {
      return i + 1;
    }
  }
  return s.size();
}

// Past one value of a text already read as JSON: brackets matched, strings
// passed by their quotes, nothing checked again.
bool skip_checked(Cursor& c) {
  const std::string_view s = c.text();
  size_t i = c.pos();
  if (i >= s.size()) return false;
  const char first = s[i];
  if (first == '"') {
    i = string_end(s, i);
  } else if (first == '{' || first == '[') {
    size_t depth = 0;
    while (i < s.size()) {
      const char x = s[i];
      if (x == '"') {
        i = string_end(s, i);
        continue;
      }
      ++i;
      if (x == '{' || x == '[') {
        ++depth;
      } else if ((x == '}' || x == ']') && --depth == 0) {
        break;
      }
    }
  } else {
    while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']' && s[i] != ' ' && s[i] != '\t' &&
           s[i] != '\n' && s[i] != '\r')
      ++i;
  }
  c.set_pos(i);
  return true;
}

std::optional<Geometry> geometry_at(Cursor& c, bool& zm, size_t depth, bool checked);

}  // namespace

std::optional<Geometry> decode_geometry(Cursor& c, bool& zm, size_t depth) { return geometry_at(c, zm, depth, false); }

std::optional<Geometry> decode_checked_geometry(Cursor& c, bool& zm, size_t depth) {
  return geometry_at(c, zm, depth, true);
}

namespace {

std::optional<Geometry> geometry_at(Cursor& c, bool& zm, size_t depth, bool checked) {
  // Members are passed over by their brackets when the text was checked as a whole.
  auto skip = [&](size_t d) { return checked ? skip_checked(c) : static_cast<bool>(c.skip_value(d)); };
  if (c.peek_ws() != '{' || depth > c.max_depth()) return std::nullopt;
  Range type, coords, members;
  std::string scratch;
  std::string type_name;
  bool type_is_string = false;
  c.set_pos(c.pos() + 1);
  if (c.peek_ws() == '}') {
    c.set_pos(c.pos() + 1);
    return std::nullopt;
  }
  for (;;) {
    c.skip_ws();
    auto key = c.string(scratch);
    if (!key) return std::nullopt;
    bool is_type = *key == "type", is_coords = *key == "coordinates", is_members = *key == "geometries";
    if (!c.expect(':', "':'")) return std::nullopt;
    c.skip_ws();
    size_t begin = c.pos();
    if (is_type) {
      type_is_string = c.peek_ws() == '"';
      if (type_is_string) {
        auto t = c.string(scratch);
        if (!t) return std::nullopt;
        type_name.assign(*t);
      } else if (!skip(depth + 1)) {
        return std::nullopt;
      }
    } else if (!skip(depth + 1)) {
      return std::nullopt;
    }
    Range r{begin, c.pos(), true};
    if (is_type) type = r;
    if (is_coords) coords = r;
    if (is_members) members = r;
    char ch = c.peek_ws();
    c.set_pos(c.pos() + 1);
    if (ch == '}') break;
    if (ch != ',') return std::nullopt;
  }
  if (!type.present || !type_is_string) return std::nullopt;
  size_t after = c.pos();
  std::optional<Geometry> out;
  if (type_name == "GeometryCollection") {
    if (!members.present) return std::nullopt;
    c.set_pos(members.begin);
    size_t count = 0;
    size_t first = 0;
    bool ok = each_element(c, [&] {
      c.skip_ws();
      if (count++ == 0) first = c.pos();
      return skip(depth + 2);
    });
    if (!ok || count != 1) return std::nullopt;
    c.set_pos(first);
    out = geometry_at(c, zm, depth + 2, checked);
    c.set_pos(after);
    return out;
  }
  if (!coords.present) return std::nullopt;
  c.set_pos(coords.begin);
  bool ok = false;
  if (type_name == "Point") {
    Point p;
    ok = read_position(c, p, zm);
    if (ok) out = Geometry{p};
  } else if (type_name == "MultiPoint") {
    MultiPoint mp;
    ok = read_points(c, mp.points, zm);
    if (ok) out = Geometry{std::move(mp)};
  } else if (type_name == "LineString") {
    MultiLineString ml;
    ml.lines.emplace_back();
    ok = read_points(c, ml.lines[0], zm);
    if (ok) out = Geometry{std::move(ml)};
  } else if (type_name == "MultiLineString") {
    MultiLineString ml;
    ok = read_point_lists(c, ml.lines, zm);
    if (ok) out = Geometry{std::move(ml)};
  } else if (type_name == "Polygon") {
    MultiPolygon mp;
    mp.polygons.emplace_back();
    ok = read_point_lists(c, mp.polygons[0], zm);
    if (ok) out = Geometry{std::move(mp)};
  } else if (type_name == "MultiPolygon") {
    MultiPolygon mp;
    ok = each_element(c, [&] {
      mp.polygons.emplace_back();
      return read_point_lists(c, mp.polygons.back(), zm);
    });
    if (ok) out = Geometry{std::move(mp)};
  }
  c.set_pos(after);
  if (!ok) return std::nullopt;
  return out;
}

struct Prop {
  std::string_view key;
  Value value;
  std::optional<FieldType> kind;
};

// Reads one property value at the cursor.
bool read_property(Cursor& c, Prop& p, size_t depth) {
  char ch = c.peek_ws();
  std::string scratch;
  switch (ch) {
    case '"': {
      auto s = c.string(scratch);
      if (!s) return false;
      p.value = Value{std::string(*s)};
      p.kind = FieldType::Text;
      return true;
    }
    case 't':
    case 'f': {
      size_t b = c.pos();
      if (!c.skip_value(depth)) return false;
      p.value = Value{c.text()[b] == 't'};
      p.kind = FieldType::Boolean;
      return true;
    }
    case 'n':
      if (!c.skip_value(depth)) return false;
      p.value = Value{};
      p.kind = std::nullopt;
      return true;
    case '[':
    case '{': {
      auto raw = c.skip_value(depth);
      if (!raw) return false;
      auto v = json::parse(*raw, c.max_depth());
      if (!v) return false;
      // Never throws: a byte that is not UTF-8 becomes U+FFFD.
      p.value = Value{v->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
      p.kind = FieldType::Text;
      return true;
    }
    default: {
      auto tok = c.number_token();
      if (!tok) return false;
      int64_t i;
      if (tok->integer && json::integer_value(tok->text, i)) {
        p.value = Value{i};
        p.kind = FieldType::Integer;
      } else {
        p.value = Value{json::number_value(tok->text)};
        p.kind = FieldType::Double;
      }
      return true;
    }
  }
}

}  // namespace

namespace {

// Walks the feature object's members, noting where "properties" and
// "geometry" lie; true for one whole JSON value.
bool member_ranges(Cursor& c, Range& props, Range& geom) {
  if (c.peek_ws() != '{') {
    // Not an object: a feature without geometry or attributes, when it is JSON at all.
    if (!c.skip_value()) return false;
    c.skip_ws();
    return c.at_end();
  }
  std::string scratch;
  c.set_pos(c.pos() + 1);
  if (c.peek_ws() == '}') {
    c.set_pos(c.pos() + 1);
  } else {
    for (;;) {
      c.skip_ws();
      auto key = c.string(scratch);
      if (!key) return false;
      bool is_props = *key == "properties", is_geom = *key == "geometry";
      if (!c.expect(':', "':'")) return false;
      c.skip_ws();
      size_t begin = c.pos();
      if (!c.skip_value(1)) return false;
      if (is_props) props = Range{begin, c.pos(), true};
      if (is_geom) geom = Range{begin, c.pos(), true};
      char ch = c.peek_ws();
      c.set_pos(c.pos() + 1);
      if (ch == '}') break;
      if (ch != ',') return false;
    }
  }
  c.skip_ws();
  return c.at_end();
}

}  // namespace

bool feature_members(std::string_view raw, std::string_view& properties, std::string_view& geometry,
                     size_t max_depth) {
  Cursor c(raw, max_depth);
  Range props, geom;
  if (!member_ranges(c, props, geom)) return false;
  properties = props.present ? raw.substr(props.begin, props.end - props.begin) : std::string_view();
  geometry = geom.present ? raw.substr(geom.begin, geom.end - geom.begin) : std::string_view();
  return true;
}

bool decode_feature(std::string_view raw, SchemaBuilder& schema, std::vector<std::pair<uint32_t, Value>>* attrs,
                    DecodedFeature& out, size_t max_depth) {
  out = DecodedFeature{};
  Cursor c(raw, max_depth);
  Range props, geom;
  if (!member_ranges(c, props, geom)) return false;
  std::string scratch;

  if (props.present && raw[props.begin] == '{') {
    thread_local std::vector<Prop> list;
    thread_local std::deque<std::string> keys;  // keys that held escapes
    list.clear();
    keys.clear();
    c.set_pos(props.begin + 1);
    if (c.peek_ws() != '}') {
      for (;;) {
        c.skip_ws();
        size_t kb = c.pos();
        auto key = c.string(scratch);
        if (!key) return false;
        Prop p;
        if (key->data() == scratch.data()) {
          keys.emplace_back(*key);
          p.key = keys.back();
        } else {
          p.key = raw.substr(kb + 1, key->size());
        }
        if (!c.expect(':', "':'")) return false;
        if (!read_property(c, p, 2)) return false;
        list.push_back(std::move(p));
        char ch = c.peek_ws();
        c.set_pos(c.pos() + 1);
        if (ch == '}') break;
        if (ch != ',') return false;
      }
    }
    std::stable_sort(list.begin(), list.end(), [](const Prop& a, const Prop& b) { return a.key < b.key; });
    for (size_t i = 0; i < list.size(); ++i) {
      if (i + 1 < list.size() && list[i + 1].key == list[i].key) continue;  // the last of equal names wins
      size_t pos = schema.observe_kind(list[i].key, list[i].kind);
      if (attrs) attrs->emplace_back(static_cast<uint32_t>(pos), std::move(list[i].value));
    }
  }

  if (geom.present && raw.substr(geom.begin, 4) != "null") {
    out.has_geometry_member = true;
    c.set_pos(geom.begin);
    out.geometry = decode_checked_geometry(c, out.zm, 1);  // member_ranges read the whole text
  }
  return true;
}

}  // namespace tolvane::data::geojson
