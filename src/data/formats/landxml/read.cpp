#include "data/formats/landxml/read.hpp"

#include <cmath>
#include <unordered_map>

#include <fmt/format.h>

#include "data/crs/epsg.hpp"
#include "data/crs/projection.hpp"
#include "data/formats/csv/records.hpp"
#include "data/formats/landxml/alignment.hpp"
#include "data/formats/xml/document.hpp"
#include "data/text.hpp"
#include "data/utf8.hpp"

namespace tolvane::data::landxml {
namespace {

constexpr uint64_t kMaxFaces = 2'000'000;

std::string base_name(std::string_view name) {
  size_t cut = name.find_last_of("/\\");
  std::string_view last = cut == std::string_view::npos ? name : name.substr(cut + 1);
  std::string_view stem = last;
  size_t dot = last.rfind('.');
  if (dot != std::string_view::npos && dot != 0) stem = last.substr(0, dot);
  if (stem.empty() || !csv::is_valid_utf8(stem)) return "landxml";
  return std::string(stem);
}

void descendants(const pugi::xml_node& n, std::string_view local, std::vector<pugi::xml_node>& out) {
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    if (xml::local_name(c) == local) out.push_back(c);
    descendants(c, local, out);
  }
}

std::vector<pugi::xml_node> all(const pugi::xml_node& n, std::string_view local) {
  std::vector<pugi::xml_node> out;
  descendants(n, local, out);
  return out;
}

pugi::xml_node first(const pugi::xml_node& n, std::string_view local) {
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    if (xml::local_name(c) == local) return c;
    if (auto d = first(c, local)) return d;
  }
  return {};
}

// All text inside, concatenated as it stands.
std::string raw_text(const pugi::xml_node& n) {
  std::string out;
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) out += c.value();
    else if (c.type() == pugi::node_element) out += raw_text(c);
  }
  return out;
}

Value attr_text(const pugi::xml_node& n, std::string_view local) {
  auto a = xml::attribute(n, local);
  return a ? Value(std::string(*a)) : Value();
}

Value attr_number(const pugi::xml_node& n, std::string_view local) {
  auto a = xml::attribute(n, local);
  if (!a || a->empty() || data::text::trim(*a).size() != a->size()) return Value();
  auto v = text::parse_number(*a);
  return v ? Value(*v) : Value();
}

std::optional<uint32_t> epsg_code(std::string_view text) {
  text = data::text::trim(text);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.size() > 10) return std::nullopt;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<uint32_t>(v);
}

// Every vertex through the projection; false when any doesn't convert.
bool convert(Geometry& g, const crs::Projection& p) {
  bool ok = true;
  auto one = [&](Point& q) {
    auto ll = p.inverse(q.x, q.y);
    if (!ll) {
      ok = false;
      return;
    }
    q = Point{ll->first, ll->second};
  };
  std::visit(
      [&](auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Point>) one(v);
        else if constexpr (std::is_same_v<T, MultiPoint>) for (auto& q : v.points) one(q);
        else if constexpr (std::is_same_v<T, MultiLineString>) for (auto& l : v.lines) for (auto& q : l) one(q);
        else for (auto& poly : v.polygons) for (auto& r : poly) for (auto& q : r) one(q);
      },
      g);
  return ok;
}

}  // namespace

std::optional<LandPoint> parse_point(std::string_view text) {
  std::vector<double> nums;
  for (auto piece : xml::split_space(text)) {
    auto v = text::parse_number(piece);
    if (!v) return std::nullopt;
    nums.push_back(*v);
  }
  if (nums.size() < 2 || !std::isfinite(nums[0]) || !std::isfinite(nums[1])) return std::nullopt;
  LandPoint p{nums[1], nums[0], std::nullopt};
  if (nums.size() >= 3 && std::isfinite(nums[2])) p.z = nums[2];
  return p;
}

bool is_landxml_path(std::string_view path) {
  size_t cut = path.find_last_of("/\\");
  std::string_view last = cut == std::string_view::npos ? path : path.substr(cut + 1);
  size_t dot = last.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string ext(last.substr(dot + 1));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return ext == "landxml";
}

bool looks_like_landxml(std::string_view bytes) {
  std::string_view head = bytes.substr(0, utf8::floor_boundary(bytes, std::min<size_t>(bytes.size(), 4096)));
  return head.find("<LandXML") != std::string_view::npos;
}

std::expected<std::vector<io::ImportedLayer>, std::string> read_landxml(std::string_view name, std::string_view bytes,
                                                                        std::optional<Crs> given) {
  const std::string base = base_name(name);
  if (!csv::is_valid_utf8(bytes)) return std::unexpected(fmt::format("{} is not UTF-8 text", name));
  auto doc = xml::parse_document(bytes);
  if (!doc) return std::unexpected(fmt::format("{}: {}", name, doc.error()));
  pugi::xml_node root = doc->root();
  if (!root || xml::local_name(root) != "LandXML") return std::unexpected(fmt::format("{}: not a LandXML file", name));

  std::vector<std::string> notes;
  std::optional<uint32_t> code;
  for (const auto& cs : all(root, "CoordinateSystem"))
    if (auto a = xml::attribute(cs, "epsgCode"))
      if ((code = epsg_code(*a))) break;
  std::optional<Crs> system = given;
  if (!system && code) {
    system = crs::from_epsg_code(*code);
    if (!system)
      notes.push_back(fmt::format(
          "the file's coordinate system, EPSG:{}, isn't one Tarnwick converts (give \"crs\" as a WKT or another code): "
          "coordinates are kept as they are",
          *code));
  } else if (!system) {
    notes.push_back(
        "the file doesn't say its coordinate system (give \"crs\", such as EPSG:2263): coordinates are kept as they are");
  }

  auto tf = [](const char* n) { return Field{n, FieldType::Text, std::nullopt}; };
  auto df = [](const char* n) { return Field{n, FieldType::Double, std::nullopt}; };
  Dataset points(base + " points", GeometryKind::Point, {tf("name"), tf("code"), tf("desc"), df("elevation")});
  Dataset parcels(base + " parcels", GeometryKind::Polygon, {tf("name"), df("area"), tf("desc")});
  Dataset alignments(base + " alignments", GeometryKind::Polyline, {tf("name"), df("length"), df("staStart")});
  Dataset surfaces(base + " surfaces", GeometryKind::Polygon, {tf("surface"), df("elevation")});
  uint64_t unreadable = 0;
  NamedPoints named;

  for (const auto& cg : all(root, "CgPoint")) {
    auto p = parse_point(raw_text(cg));
    if (!p) {
      ++unreadable;
      continue;
    }
    if (auto n = xml::attribute(cg, "name")) named[std::string(*n)] = {p->x, p->y};
    points.push_feature(Point{p->x, p->y}, {attr_text(cg, "name"), attr_text(cg, "code"), attr_text(cg, "desc"),
                                            p->z ? Value(*p->z) : Value()});
  }
  for (const auto& parcel : all(root, "Parcel")) {
    pugi::xml_node geom = first(parcel, "CoordGeom");
    if (!geom) continue;
    auto pts = coord_geom_points(geom, named, unreadable);
    if (pts.empty()) {
      ++unreadable;
      continue;
    }
    if (pts.back() != pts.front()) pts.push_back(pts.front());
    if (pts.size() < 4) {
      ++unreadable;
      continue;
    }
    Ring ring;
    for (auto [x, y] : pts) ring.push_back(Point{x, y});
    parcels.push_feature(MultiPolygon{{Polygon{std::move(ring)}}},
                         {attr_text(parcel, "name"), attr_number(parcel, "area"), attr_text(parcel, "desc")});
  }
  for (const auto& al : all(root, "Alignment")) {
    pugi::xml_node geom = first(al, "CoordGeom");
    if (!geom) continue;
    auto pts = coord_geom_points(geom, named, unreadable);
    if (pts.size() < 2) {
      ++unreadable;
      continue;
    }
    Line line;
    for (auto [x, y] : pts) line.push_back(Point{x, y});
    alignments.push_feature(MultiLineString{{std::move(line)}},
                            {attr_text(al, "name"), attr_number(al, "length"), attr_number(al, "staStart")});
  }
  for (const auto& surface : all(root, "Surface")) {
    std::string sname(xml::attribute(surface, "name").value_or(""));
    std::unordered_map<std::string, LandPoint> corners;
    for (const auto& p : all(surface, "P")) {
      auto id = xml::attribute(p, "id");
      auto pt = parse_point(raw_text(p));
      if (!id || !pt) {
        ++unreadable;
        continue;
      }
      corners[std::string(*id)] = *pt;
    }
    uint64_t faces = 0;
    for (const auto& f : all(surface, "F")) {
      if (faces == kMaxFaces) {
        notes.push_back(fmt::format("surface '{}' has more than {} faces: the rest are left out", sname, kMaxFaces));
        break;
      }
      ++faces;
      if (xml::attribute(f, "i") == std::optional<std::string_view>("1")) continue;
      const std::string corner_ids = raw_text(f);  // the views below point into it
      auto ids = xml::split_space(corner_ids);
      std::vector<const LandPoint*> c;
      for (auto id : ids) {
        auto it = corners.find(std::string(id));
        if (it == corners.end()) break;
        c.push_back(&it->second);
      }
      if (ids.size() != 3 || c.size() != 3) {
        ++unreadable;
        continue;
      }
      Ring ring = {{c[0]->x, c[0]->y}, {c[1]->x, c[1]->y}, {c[2]->x, c[2]->y}, {c[0]->x, c[0]->y}};
      Value elevation;
      if (c[0]->z && c[1]->z && c[2]->z) elevation = Value((*c[0]->z + *c[1]->z + *c[2]->z) / 3.0);
      surfaces.push_feature(MultiPolygon{{Polygon{std::move(ring)}}}, {Value(sname), elevation});
    }
  }
  if (unreadable) notes.push_back(fmt::format("{} points, faces or figures couldn't be read and were left out", unreadable));

  std::vector<io::ImportedLayer> out;
  std::optional<crs::Projection> projection;
  if (system && *system != Crs::wgs84()) {
    auto p = system->projection();
    if (!p) return std::unexpected(p.error());
    projection = *p;
  }
  bool first_layer = true;
  for (Dataset* ds : {&points, &parcels, &alignments, &surfaces}) {
    if (ds->size() == 0) continue;
    io::ImportedLayer layer{std::move(*ds), {}, 0};
    if (first_layer) {
      layer.notes = notes;
      layer.skipped = unreadable;
      first_layer = false;
    }
    if (projection) {
      uint64_t failed = 0;
      for (auto& f : layer.dataset.features_mut()) {
        if (!f.geometry) continue;
        Geometry g = *f.geometry;
        if (convert(g, *projection))
          f.geometry = std::move(g);
        else
          f.geometry.reset(), ++failed;
      }
      if (failed)
        layer.notes.push_back(fmt::format("{} features couldn't be converted from {}", failed, system->code_text()));
    }
    out.push_back(std::move(layer));
  }
  if (out.empty()) return std::unexpected(fmt::format("{}: no points, parcels, alignments or surfaces", name));
  return out;
}

}  // namespace tolvane::data::landxml
