#include "data/formats/kml/read.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "data/formats/csv/records.hpp"
#include "data/formats/xml/document.hpp"
#include "data/formats/zip/read.hpp"
#include "data/io/import.hpp"
#include "data/io/numeric_fields.hpp"
#include "data/reader_notes.hpp"
#include "data/text.hpp"

namespace tolvane::data::kml {
namespace {

using xml::child;
using xml::local_name;
using xml::text_of;

constexpr size_t kMaxExtendedNames = 256;
constexpr int kMaxDepth = 64;

bool ieq(std::string_view a, std::string_view b) { return text::iequals_ascii(a, b); }

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::vector<std::string_view> split_ws(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && is_ws(s[i])) ++i;
    size_t start = i;
    while (i < s.size() && !is_ws(s[i])) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

struct Accumulator {
  std::vector<Point> points;
  std::vector<Line> lines;
  std::vector<Polygon> polygons;
  bool points_z = false, lines_z = false, polygons_z = false;
};

struct Record {
  Geometry geometry;
  int kind = 0;  // 0 points, 1 lines, 2 polygons
  std::string folder;
  std::vector<std::pair<std::string, std::string>> extended;
  std::optional<std::string> name, description, style;
  bool altitude = false;
};

struct Reader {
  StyleTables styles;
  std::vector<Record> records;
  std::vector<std::string> extended_names;
  uint64_t extended_left_out = 0;
  uint64_t without_geometry = 0;
  std::vector<std::string> folders;
};

std::vector<Point> parse_coordinates(std::string_view text, bool& altitude) {
  std::vector<Point> out;
  for (std::string_view piece : split_ws(text)) {
    if (auto t = parse_tuple(piece)) {
      out.push_back(t->point);
      altitude = altitude || t->altitude;
    }
  }
  return out;
}

std::optional<Ring> read_ring(const pugi::xml_node& boundary, bool& altitude) {
  pugi::xml_node ring = child(boundary, "LinearRing");
  if (!ring) return std::nullopt;
  pugi::xml_node coords = child(ring, "coordinates");
  if (!coords) return std::nullopt;
  bool z = false;
  Ring points = parse_coordinates(text_of(coords), z);
  if (points.size() < 3) return std::nullopt;
  altitude = altitude || z;
  return points;
}

void collect_geometry(const pugi::xml_node& e, Accumulator& acc, int depth) {
  if (depth > kMaxDepth || e.type() != pugi::node_element) return;
  std::string_view name = local_name(e);
  if (name == "Point") {
    pugi::xml_node coords = child(e, "coordinates");
    if (!coords) return;
    const std::string text = text_of(coords);
    for (std::string_view piece : split_ws(text)) {
      if (auto t = parse_tuple(piece)) {
        acc.points.push_back(t->point);
        acc.points_z = acc.points_z || t->altitude;
        return;
      }
    }
  } else if (name == "LineString" || name == "LinearRing") {
    pugi::xml_node coords = child(e, "coordinates");
    if (!coords) return;
    bool z = false;
    Line line = parse_coordinates(text_of(coords), z);
    if (line.size() < 2) return;
    acc.lines.push_back(std::move(line));
    acc.lines_z = acc.lines_z || z;
  } else if (name == "Track") {
    Line line;
    bool z = false;
    for (pugi::xml_node c = e.first_child(); c; c = c.next_sibling()) {
      if (c.type() != pugi::node_element || local_name(c) != "coord") continue;
      if (auto t = parse_track_coord(text_of(c))) {
        line.push_back(t->point);
        z = z || t->altitude;
      }
    }
    if (line.size() < 2) return;
    acc.lines.push_back(std::move(line));
    acc.lines_z = acc.lines_z || z;
  } else if (name == "Polygon") {
    pugi::xml_node outer = child(e, "outerBoundaryIs");
    if (!outer) return;
    bool z = false;
    auto ring = read_ring(outer, z);
    if (!ring) return;
    Polygon polygon{std::move(*ring)};
    for (pugi::xml_node c = e.first_child(); c; c = c.next_sibling()) {
      if (c.type() != pugi::node_element || local_name(c) != "innerBoundaryIs") continue;
      if (auto hole = read_ring(c, z)) polygon.push_back(std::move(*hole));
    }
    acc.polygons.push_back(std::move(polygon));
    acc.polygons_z = acc.polygons_z || z;
  } else if (name == "MultiGeometry" || name == "MultiTrack") {
    for (pugi::xml_node c = e.first_child(); c; c = c.next_sibling()) collect_geometry(c, acc, depth + 1);
  }
}

std::optional<std::string> nonempty_text(const pugi::xml_node& parent, std::string_view name) {
  pugi::xml_node c = child(parent, name);
  if (!c) return std::nullopt;
  std::string t = text_of(c);
  if (t.empty()) return std::nullopt;
  return t;
}

void read_extended(const pugi::xml_node& placemark, Reader& r, std::vector<std::pair<std::string, std::string>>& out) {
  pugi::xml_node top = child(placemark, "ExtendedData");
  if (!top) return;
  pugi::xml_node n = top.first_child();
  while (n) {
    if (n.type() == pugi::node_element) {
      std::string_view name = local_name(n);
      std::optional<std::string> key, value;
      if (name == "SimpleData" || name == "Data") {
        if (auto k = xml::attribute(n, "name")) {
          key = std::string(*k);
          if (name == "SimpleData") {
            value = text_of(n);
          } else {
            pugi::xml_node v = child(n, "value");
            value = v ? text_of(v) : std::string();
          }
        }
      }
      if (key && !text::trim(*key).empty()) {
        bool known = std::find(r.extended_names.begin(), r.extended_names.end(), *key) != r.extended_names.end();
        if (!known && r.extended_names.size() >= kMaxExtendedNames) {
          ++r.extended_left_out;
        } else {
          if (!known) r.extended_names.push_back(*key);
          out.emplace_back(std::move(*key), std::move(*value));
        }
      }
    }
    if (n.type() == pugi::node_element && n.first_child()) {
      n = n.first_child();
      continue;
    }
    while (n != top && !n.next_sibling()) n = n.parent();
    if (n == top) break;
    n = n.next_sibling();
  }
}

void read_placemark(const pugi::xml_node& placemark, Reader& r) {
  Accumulator acc;
  for (pugi::xml_node c = placemark.first_child(); c; c = c.next_sibling()) collect_geometry(c, acc, 0);
  Record base;
  read_extended(placemark, r, base.extended);
  base.style = resolve_style(placemark, r.styles);
  for (const auto& f : r.folders) {
    if (f.empty()) continue;
    if (!base.folder.empty()) base.folder += " / ";
    base.folder += f;
  }
  base.name = nonempty_text(placemark, "name");
  base.description = nonempty_text(placemark, "description");

  bool any = false;
  auto add = [&](Geometry g, int kind, bool z) {
    Record rec = base;
    rec.geometry = std::move(g);
    rec.kind = kind;
    rec.altitude = z;
    r.records.push_back(std::move(rec));
    any = true;
  };
  if (acc.points.size() == 1) add(acc.points[0], 0, acc.points_z);
  else if (acc.points.size() > 1) add(MultiPoint{std::move(acc.points)}, 0, acc.points_z);
  if (!acc.lines.empty()) add(MultiLineString{std::move(acc.lines)}, 1, acc.lines_z);
  if (!acc.polygons.empty()) add(MultiPolygon{std::move(acc.polygons)}, 2, acc.polygons_z);
  if (!any) ++r.without_geometry;
}

void walk_containers(const pugi::xml_node& e, Reader& r, int depth) {
  if (depth >= 65) return;
  for (pugi::xml_node c = e.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    std::string_view name = local_name(c);
    if (name == "kml" || name == "Document") {
      walk_containers(c, r, depth + 1);
    } else if (name == "Folder") {
      pugi::xml_node n = child(c, "name");
      r.folders.push_back(n ? text_of(n) : std::string());
      walk_containers(c, r, depth + 1);
      r.folders.pop_back();
    } else if (name == "Placemark") {
      read_placemark(c, r);
    }
  }
}

std::optional<std::string_view> extension(std::string_view name) {
  size_t cut = name.find_last_of("/\\");
  std::string_view last = cut == std::string_view::npos ? name : name.substr(cut + 1);
  size_t dot = last.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return last.substr(dot + 1);
}

}  // namespace

std::optional<Tuple> parse_tuple(std::string_view piece) {
  size_t c1 = piece.find(',');
  if (c1 == std::string_view::npos) return std::nullopt;
  size_t c2 = piece.find(',', c1 + 1);
  auto lon = text::parse_number(text::trim(piece.substr(0, c1)));
  auto lat = text::parse_number(text::trim(piece.substr(c1 + 1, c2 == std::string_view::npos ? std::string_view::npos : c2 - c1 - 1)));
  if (!lon || !lat) return std::nullopt;
  if (!(std::fabs(*lon) <= 180) || !(std::fabs(*lat) <= 90)) return std::nullopt;
  Tuple t{{*lon, *lat}, false};
  if (c2 != std::string_view::npos) {
    size_t c3 = piece.find(',', c2 + 1);
    auto alt = text::parse_number(text::trim(piece.substr(c2 + 1, c3 == std::string_view::npos ? std::string_view::npos : c3 - c2 - 1)));
    if (alt && !(*alt == 0)) t.altitude = true;
  }
  return t;
}

std::optional<Tuple> parse_track_coord(std::string_view text) {
  auto pieces = split_ws(text::trim(text));
  if (pieces.size() < 2) return std::nullopt;
  auto x = text::parse_number(pieces[0]);
  auto y = text::parse_number(pieces[1]);
  if (!x || !y || !std::isfinite(*x) || !std::isfinite(*y)) return std::nullopt;
  Tuple t{{*x, *y}, false};
  if (pieces.size() > 2) {
    auto z = text::parse_number(pieces[2]);
    if (z && !(*z == 0)) t.altitude = true;
  }
  return t;
}

std::expected<std::string, std::string> document_bytes(std::string_view name, std::string_view bytes) {
  auto ext = extension(name);
  bool archive = (ext && ieq(*ext, "kmz")) || zip::has_zip_signature(bytes);
  if (!archive) return std::string(bytes);
  auto members = zip::read_members(
      bytes, [](std::string_view m) { return m.size() >= 4 && ieq(m.substr(m.size() - 4), ".kml"); }, zip::kKmlBudget);
  if (!members) return std::unexpected(fmt::format("{}: {}", name, members.error()));
  if (members->empty()) return std::unexpected(fmt::format("{}: no .kml document in the archive", name));
  auto key = [](const zip::Member& m) {
    return std::tuple(ieq(m.name, "doc.kml") ? 0 : 1, std::count(m.name.begin(), m.name.end(), '/'),
                      std::string_view(m.name));
  };
  std::stable_sort(members->begin(), members->end(), [&](const auto& a, const auto& b) { return key(a) < key(b); });
  return std::move(members->front().bytes);
}

std::expected<std::vector<StyledLayer>, std::string> read_kml(std::string_view name, std::string_view input) {
  auto doc_bytes = document_bytes(name, input);
  if (!doc_bytes) return std::unexpected(doc_bytes.error());
  std::string_view bytes = *doc_bytes;
  if (!csv::is_valid_utf8(bytes)) return std::unexpected(fmt::format("{} is not UTF-8 text", name));
  auto doc = xml::parse_document(bytes, {.allow_doctype = false, .node_limit = xml::kReaderNodeLimit});
  if (!doc) return std::unexpected(fmt::format("{}: {}", name, doc.error()));

  Reader r;
  collect_styles(doc->root(), r.styles);
  walk_containers(*doc->tree, r, 0);
  if (r.records.empty()) return std::vector<StyledLayer>{};

  std::string base = io::layer_name_of(name);
  std::vector<Field> fields;
  for (const char* fixed : {"name", "description", "folder", "style"}) fields.push_back(Field{fixed, FieldType::Text, {}});
  // Extended data named like a fixed field (a county's NAME, a Style
  // attribute) is kept, not lost beside the placemark's own name and style.
  // Fields are looked up ignoring case, so a name already taken that way gets
  // "_1" (or the next free number) after it.
  std::vector<std::string> extended_fields;
  auto taken = [&](const std::string& candidate) {
    return std::any_of(fields.begin(), fields.end(), [&](const Field& f) { return ieq(f.name, candidate); });
  };
  for (const auto& n : r.extended_names) {
    std::string field_name = n;
    for (uint64_t k = 1; taken(field_name); ++k) field_name = fmt::format("{}_{}", n, k);
    extended_fields.push_back(n);
    fields.push_back(Field{field_name, FieldType::Text, {}});
  }

  int kinds = 0;
  bool has[3] = {false, false, false};
  for (const auto& rec : r.records) has[rec.kind] = true;
  for (bool h : has) kinds += h ? 1 : 0;

  static constexpr const char* kWords[3] = {"points", "lines", "polygons"};
  static constexpr GeometryKind kKinds[3] = {GeometryKind::Point, GeometryKind::Polyline, GeometryKind::Polygon};
  std::vector<StyledLayer> out;
  for (int k = 0; k < 3; ++k) {
    if (!has[k]) continue;
    std::string layer_name = kinds == 1 ? base : fmt::format("{} {}", base, kWords[k]);
    StyledLayer layer;
    Dataset& ds = layer.layer.dataset;
    ds = Dataset(layer_name, kKinds[k], fields);
    uint64_t altitudes = 0;
    std::vector<std::string> style_names;
    auto opt_text = [](const std::optional<std::string>& s) { return s ? Value(*s) : Value(Null{}); };
    for (const auto& rec : r.records) {
      if (rec.kind != k) continue;
      std::vector<Value> values{opt_text(rec.name), opt_text(rec.description),
                                rec.folder.empty() ? Value(Null{}) : Value(rec.folder), opt_text(rec.style)};
      for (const auto& f : extended_fields) {
        auto hit = std::find_if(rec.extended.begin(), rec.extended.end(), [&](const auto& e) { return e.first == f; });
        values.push_back(hit == rec.extended.end() ? Value(Null{}) : Value(hit->second));
      }
      ds.push_feature(rec.geometry, std::move(values));
      if (rec.altitude) ++altitudes;
      if (rec.style && std::find(style_names.begin(), style_names.end(), *rec.style) == style_names.end())
        style_names.push_back(*rec.style);
    }
    io::infer_numeric_fields(ds, io::kKmlTextFields);
    if (out.empty()) {
      if (r.without_geometry > 0) {
        layer.layer.notes.push_back(fmt::format("{}: {} placemarks without a geometry Tarnwick draws were skipped", base,
                                                r.without_geometry));
        layer.layer.skipped = r.without_geometry;
      }
      if (r.extended_left_out > 0)
        layer.layer.notes.push_back(
            fmt::format("{}: extended data past {} distinct names was left out", base, kMaxExtendedNames));
    }
    if (altitudes > 0) {
      ds.zm_dropped = true;
      layer.layer.notes.push_back(fmt::format("{}: {}", layer_name, io::zm_dropped_note(altitudes)));
    }
    for (const auto& s : style_names)
      if (auto it = r.styles.styles.find(s); it != r.styles.styles.end()) layer.styles.emplace_back(s, it->second);
    out.push_back(std::move(layer));
  }
  return out;
}

}  // namespace tolvane::data::kml
