#include "data/formats/georss/read.hpp"

#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "data/formats/csv/records.hpp"
#include "data/formats/xml/document.hpp"
#include "data/text.hpp"
#include "data/utf8.hpp"

namespace tolvane::data::georss {
namespace {

enum class Place { Point, Line, Polygon, Unreadable, None };

struct Located {
  Place place = Place::None;
  Geometry geometry;
};

Located unreadable() { return Located{Place::Unreadable, Point{}}; }

std::string base_name(std::string_view name) {
  size_t cut = name.find_last_of("/\\");
  std::string_view last = cut == std::string_view::npos ? name : name.substr(cut + 1);
  if (last.empty()) return "feed";
  std::string_view stem = last;
  if (last != "..") {
    size_t dot = last.rfind('.');
    if (dot != std::string_view::npos && dot != 0) stem = last.substr(0, dot);
  }
  return std::string(stem);
}

// Latitude/longitude pairs as longitude/latitude points; none when unreadable.
std::optional<std::vector<Point>> coordinates(std::string_view text) {
  std::vector<double> nums;
  for (auto piece : xml::split_space(text)) {
    size_t start = 0;
    while (start <= piece.size()) {
      size_t comma = piece.find(',', start);
      std::string_view part = piece.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
      if (!part.empty()) {
        auto v = text::parse_number(part);
        if (!v) return std::nullopt;
        nums.push_back(*v);
      }
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
  }
  if (nums.size() < 2 || nums.size() % 2) return std::nullopt;
  std::vector<Point> out;
  for (size_t i = 0; i < nums.size(); i += 2) {
    double lat = nums[i], lon = nums[i + 1];
    if (!(std::fabs(lat) <= 90) || !(std::fabs(lon) <= 180)) return std::nullopt;
    out.push_back(Point{lon, lat});
  }
  return out;
}

std::optional<Ring> ring_of(std::string_view text) {
  auto pts = coordinates(text);
  if (!pts) return std::nullopt;
  if (!pts->empty() && (pts->back().x != pts->front().x || pts->back().y != pts->front().y)) pts->push_back(pts->front());
  if (pts->size() < 4) return std::nullopt;
  return std::move(*pts);
}

Located rectangle(Point sw, Point ne) {
  if (!(sw.x < ne.x && sw.y < ne.y)) return unreadable();
  Ring r = {{sw.x, sw.y}, {ne.x, sw.y}, {ne.x, ne.y}, {sw.x, ne.y}, {sw.x, sw.y}};
  return Located{Place::Polygon, MultiPolygon{{Polygon{std::move(r)}}}};
}

// The first element of that local name in the subtree below n, document order.
pugi::xml_node first_below(const pugi::xml_node& n, std::string_view local) {
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    if (xml::local_name(c) == local) return c;
    if (auto d = first_below(c, local)) return d;
  }
  return {};
}

pugi::xml_node first_geometry(const pugi::xml_node& n) {
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    auto l = xml::local_name(c);
    if (l == "Point" || l == "LineString" || l == "Polygon" || l == "Envelope") return c;
    if (auto d = first_geometry(c)) return d;
  }
  return {};
}

void all_below(const pugi::xml_node& n, std::string_view local, std::vector<pugi::xml_node>& out) {
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    if (xml::local_name(c) == local) out.push_back(c);
    all_below(c, local, out);
  }
}

Located from_gml(const pugi::xml_node& where) {
  pugi::xml_node g = first_geometry(where);
  if (!g) return unreadable();
  auto kind = xml::local_name(g);
  if (kind == "Point") {
    pugi::xml_node pos = first_below(g, "pos");
    if (!pos) return unreadable();
    auto pts = coordinates(xml::text_of(pos));
    if (!pts || pts->empty()) return unreadable();
    return Located{Place::Point, pts->front()};
  }
  if (kind == "LineString") {
    pugi::xml_node list = first_below(g, "posList");
    if (!list) return unreadable();
    auto pts = coordinates(xml::text_of(list));
    if (!pts || pts->size() < 2) return unreadable();
    return Located{Place::Line, MultiLineString{{std::move(*pts)}}};
  }
  if (kind == "Polygon") {
    pugi::xml_node ext = first_below(g, "exterior");
    if (!ext) return unreadable();
    pugi::xml_node list = first_below(ext, "posList");
    if (!list) return unreadable();
    auto shell = ring_of(xml::text_of(list));
    if (!shell) return unreadable();
    Polygon poly{std::move(*shell)};
    std::vector<pugi::xml_node> interiors;
    all_below(g, "interior", interiors);
    for (const auto& in : interiors) {
      pugi::xml_node l = first_below(in, "posList");
      if (!l) continue;
      if (auto hole = ring_of(xml::text_of(l))) poly.push_back(std::move(*hole));
    }
    return Located{Place::Polygon, MultiPolygon{{std::move(poly)}}};
  }
  pugi::xml_node lower = first_below(g, "lowerCorner"), upper = first_below(g, "upperCorner");
  if (!lower || !upper) return unreadable();
  auto lo = coordinates(xml::text_of(lower));
  auto hi = coordinates(xml::text_of(upper));
  if (!lo || !hi || lo->empty() || hi->empty()) return unreadable();
  return rectangle(lo->front(), hi->front());
}

std::optional<std::string> nonempty_text(const pugi::xml_node& parent, std::string_view local) {
  pugi::xml_node c = xml::child(parent, local);
  if (!c) return std::nullopt;
  std::string t = xml::text_of(c);
  if (t.empty()) return std::nullopt;
  return t;
}

Located locate(const pugi::xml_node& item) {
  if (auto c = xml::child(item, "point")) {
    auto pts = coordinates(xml::text_of(c));
    if (!pts || pts->empty()) return unreadable();
    return Located{Place::Point, pts->front()};
  }
  if (auto c = xml::child(item, "line")) {
    auto pts = coordinates(xml::text_of(c));
    if (!pts || pts->size() < 2) return unreadable();
    return Located{Place::Line, MultiLineString{{std::move(*pts)}}};
  }
  if (auto c = xml::child(item, "polygon")) {
    auto ring = ring_of(xml::text_of(c));
    if (!ring) return unreadable();
    return Located{Place::Polygon, MultiPolygon{{Polygon{std::move(*ring)}}}};
  }
  if (auto c = xml::child(item, "box")) {
    auto pts = coordinates(xml::text_of(c));
    if (!pts || pts->size() != 2) return unreadable();
    return rectangle((*pts)[0], (*pts)[1]);
  }
  if (auto c = xml::child(item, "where")) return from_gml(c);
  pugi::xml_node holder = xml::child(item, "Point");
  if (!holder) holder = item;
  auto lat = nonempty_text(holder, "lat");
  auto lon = nonempty_text(holder, "long");
  if (!lon) lon = nonempty_text(holder, "lon");
  if (!lat && !lon) return Located{};
  if (!lat || !lon) return unreadable();
  auto pts = coordinates(*lat + " " + *lon);
  if (!pts || pts->empty()) return unreadable();
  return Located{Place::Point, pts->front()};
}

Value text_or_null(std::optional<std::string> t) { return t ? Value(std::move(*t)) : Value(); }

std::vector<Value> fields_of(const pugi::xml_node& item) {
  std::vector<Value> v;
  v.push_back(text_or_null(nonempty_text(item, "title")));
  if (auto link = xml::child(item, "link")) {
    if (auto href = xml::attribute(link, "href"))
      v.emplace_back(std::string(*href));
    else
      v.push_back(text_or_null(nonempty_text(item, "link")));
  } else {
    v.emplace_back();
  }
  std::optional<std::string> desc;
  for (const char* n : {"description", "summary", "content"})
    if (!desc) desc = nonempty_text(item, n);
  v.push_back(text_or_null(std::move(desc)));
  std::optional<std::string> date;
  for (const char* n : {"pubDate", "updated", "published", "date"})
    if (!date) date = nonempty_text(item, n);
  v.push_back(text_or_null(std::move(date)));
  auto id = nonempty_text(item, "guid");
  if (!id) id = nonempty_text(item, "id");
  v.push_back(text_or_null(std::move(id)));
  if (auto cat = xml::child(item, "category")) {
    if (auto term = xml::attribute(cat, "term"))
      v.emplace_back(std::string(*term));
    else
      v.push_back(text_or_null(nonempty_text(item, "category")));
  } else {
    v.emplace_back();
  }
  return v;
}

void walk(const pugi::xml_node& n, std::vector<pugi::xml_node>& items) {
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    auto l = xml::local_name(c);
    if (l == "item" || l == "entry") items.push_back(c);
    walk(c, items);
  }
}

}  // namespace

bool looks_like_georss(std::string_view bytes) {
  std::string_view head = bytes.substr(0, utf8::floor_boundary(bytes, std::min<size_t>(bytes.size(), 8192)));
  bool feed = head.find("<rss") != std::string_view::npos || head.find("<feed") != std::string_view::npos ||
              head.find("<rdf:RDF") != std::string_view::npos;
  return feed && (head.find("georss") != std::string_view::npos || head.find("w3.org/2003/01/geo") != std::string_view::npos);
}

std::expected<std::vector<io::ImportedLayer>, DataError> read_georss(std::string_view name, std::string_view bytes) {
  if (!csv::is_valid_utf8(bytes)) return std::unexpected(DataError::message(fmt::format("{} is not UTF-8 text", name)));
  auto doc = xml::parse_document(bytes);
  if (!doc) return std::unexpected(DataError::message(fmt::format("{}: {}", name, doc.error())));
  pugi::xml_node root = doc->root();
  auto rl = root ? xml::local_name(root) : std::string_view();
  if (rl != "rss" && rl != "RDF" && rl != "feed")
    return std::unexpected(DataError::message(fmt::format("{}: not an RSS or Atom feed", name)));
  const std::string base = base_name(name);
  std::vector<Field> fields;
  for (const char* f : {"title", "link", "description", "date", "id", "category"})
    fields.push_back(Field{f, FieldType::Text, std::nullopt});
  Dataset points(base + " points", GeometryKind::Point, fields);
  Dataset lines(base + " lines", GeometryKind::Polyline, fields);
  Dataset polys(base + " polygons", GeometryKind::Polygon, fields);
  std::vector<pugi::xml_node> items;
  walk(root, items);
  uint64_t bad = 0, none = 0;
  for (const auto& item : items) {
    Located at = locate(item);
    switch (at.place) {
      case Place::Unreadable: ++bad; break;
      case Place::None: ++none; break;
      case Place::Point: points.push_feature(std::move(at.geometry), fields_of(item)); break;
      case Place::Line: lines.push_feature(std::move(at.geometry), fields_of(item)); break;
      case Place::Polygon: polys.push_feature(std::move(at.geometry), fields_of(item)); break;
    }
  }
  std::vector<io::ImportedLayer> out;
  for (Dataset* ds : {&points, &lines, &polys})
    if (ds->size() > 0) out.push_back(io::ImportedLayer{std::move(*ds), {}, 0});
  if (out.empty()) return std::unexpected(DataError::message(fmt::format("{}: no items with a place", name)));
  if (bad) out.front().notes.push_back(fmt::format("{} items had places that couldn't be read", bad));
  if (none) out.front().notes.push_back(fmt::format("{} items have no place and were left out", none));
  return out;
}

}  // namespace tolvane::data::georss
