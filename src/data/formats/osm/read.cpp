#include "data/formats/osm/read.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <unordered_map>

#include <fmt/format.h>

#include "data/formats/osm/decode.hpp"
#include "data/utf8.hpp"

namespace tolvane::data::osm {
namespace {

constexpr std::array<std::string_view, 19> kKeys = {
    "name",    "highway", "waterway", "railway", "aerialway", "barrier", "man_made", "natural", "landuse", "building",
    "amenity", "leisure", "shop",     "tourism", "place",     "boundary", "admin_level", "type", "ref"};
constexpr size_t kMaxRingSteps = 100'000;
constexpr size_t kMaxHoleTests = 100'000;

std::string stem_of(std::string_view name) {
  size_t cut = name.find_last_of("/\\");
  std::string_view last = cut == std::string_view::npos ? name : name.substr(cut + 1);
  if (last.empty() || !utf8::is_valid(last)) return "osm";
  std::string s(last);
  while (s.ends_with(".pbf")) s.resize(s.size() - 4);
  while (s.ends_with(".osm")) s.resize(s.size() - 4);
  return s;
}

std::vector<Field> fields() {
  std::vector<Field> out;
  out.push_back(Field{"osm_id", FieldType::Integer, std::nullopt});
  for (auto k : kKeys) out.push_back(Field{std::string(k), FieldType::Text, std::nullopt});
  out.push_back(Field{"other_tags", FieldType::Text, std::nullopt});
  return out;
}

std::vector<Value> values(int64_t id, const std::vector<OsmTag>& tags) {
  std::vector<Value> out;
  out.reserve(kKeys.size() + 2);
  out.emplace_back(id);
  for (auto& v : tag_values(kKeys, tags)) out.push_back(v ? Value(std::move(*v)) : Value());
  std::string other;
  for (const auto& t : tags) {
    if (!is_other_tag(t.key)) continue;
    if (!other.empty()) other.push_back(',');
    other += '"';
    other += t.key;
    other += "\"=>\"";
    for (char c : t.value) {
      if (c == '"') other.push_back('\\');
      other.push_back(c);
    }
    other += '"';
  }
  bool any = false;
  for (const auto& t : tags)
    if (is_other_tag(t.key)) any = true;
  out.push_back(any ? Value(std::move(other)) : Value());
  return out;
}

const std::string* first_value(const std::vector<OsmTag>& tags, std::string_view key) {
  for (const auto& t : tags)
    if (t.key == key) return &t.value;
  return nullptr;
}

bool is_area(const std::vector<OsmTag>& tags) {
  if (const auto* a = first_value(tags, "area")) {
    if (*a == "no") return false;
    if (*a == "yes") return true;
  }
  for (const auto& t : tags) {
    for (std::string_view k : {"shop", "craft", "place", "sport", "water", "office", "aeroway", "amenity", "landuse",
                               "leisure", "tourism", "boundary", "building", "historic", "military", "geological"})
      if (t.key == k) return true;
    if (t.key == "natural" && t.value != "cliff" && t.value != "ridge" && t.value != "tree_row" &&
        t.value != "coastline")
      return true;
  }
  return false;
}

std::optional<Point> find_node(const std::vector<OsmNode>& nodes, int64_t id) {
  auto it = std::lower_bound(nodes.begin(), nodes.end(), id, [](const OsmNode& n, int64_t v) { return n.id < v; });
  if (it == nodes.end() || it->id != id) return std::nullopt;
  return Point{static_cast<double>(it->lon) * 1e-7, static_cast<double>(it->lat) * 1e-7};
}

bool tags_within(const std::vector<OsmTag>& way, const std::vector<OsmTag>& rel) {
  for (const auto& t : way) {
    bool found = false;
    for (const auto& r : rel)
      if (r.key == t.key && r.value == t.value) {
        found = true;
        break;
      }
    if (!found) return false;
  }
  return true;
}

bool inside(const Ring& ring, Point p) {
  bool in = false;
  for (size_t i = 0; i + 1 < ring.size(); ++i) {
    Point a = ring[i], b = ring[i + 1];
    if ((p.y < a.y) != (p.y < b.y) && p.x < (p.y - a.y) * (b.x - a.x) / (b.y - a.y) + a.x) in = !in;
  }
  return in;
}

struct Box {
  double w = INFINITY, s = INFINITY, e = -INFINITY, n = -INFINITY;
  bool holds(Point p) const { return p.x >= w && p.x <= e && p.y >= s && p.y <= n; }
};

Box box_of(const Ring& r) {
  Box b;
  for (auto p : r) {
    if (!std::isnan(p.x)) b.w = std::min(b.w, p.x), b.e = std::max(b.e, p.x);
    if (!std::isnan(p.y)) b.s = std::min(b.s, p.y), b.n = std::max(b.n, p.y);
  }
  return b;
}

}  // namespace

bool is_other_tag(std::string_view key) {
  for (auto k : kKeys)
    if (key == k) return false;
  return true;
}

std::vector<std::vector<int64_t>> assemble_rings(const std::vector<std::vector<int64_t>>& lists) {
  std::unordered_map<int64_t, std::vector<size_t>> index;
  for (size_t i = 0; i < lists.size(); ++i) {
    if (lists[i].empty()) continue;
    index[lists[i].front()].push_back(i);
    if (lists[i].back() != lists[i].front()) index[lists[i].back()].push_back(i);
  }
  std::unordered_map<int64_t, size_t> heads;  // entries already passed over at the front
  std::vector<bool> used(lists.size(), false);
  std::vector<std::vector<int64_t>> out;
  for (size_t i = 0; i < lists.size(); ++i) {
    if (used[i]) continue;
    used[i] = true;
    std::vector<int64_t> ring = lists[i];
    for (size_t step = 0; step < kMaxRingSteps && !ring.empty() && ring.front() != ring.back(); ++step) {
      int64_t e = ring.back();
      auto it = index.find(e);
      if (it == index.end()) break;
      size_t& head = heads[e];
      while (head < it->second.size() && used[it->second[head]]) ++head;
      if (head >= it->second.size()) break;
      size_t w = it->second[head];
      used[w] = true;
      const auto& l = lists[w];
      if (l.front() == e)
        ring.insert(ring.end(), l.begin() + 1, l.end());
      else
        ring.insert(ring.end(), l.rbegin() + 1, l.rend());
    }
    if (ring.size() > 3 && ring.front() == ring.back()) out.push_back(std::move(ring));
  }
  return out;
}

std::expected<std::vector<io::ImportedLayer>, DataError> read_pbf(std::string_view name, std::string_view bytes) {
  auto decoded = decode_file(bytes);
  if (!decoded) return std::unexpected(decoded.error());
  OsmData& data = *decoded;
  std::sort(data.nodes.begin(), data.nodes.end(), [](const OsmNode& a, const OsmNode& b) { return a.id < b.id; });
  std::string stem = stem_of(name);
  const auto f = fields();
  Dataset points(stem + " points", GeometryKind::Point, f);
  Dataset lines(stem + " lines", GeometryKind::Polyline, f);
  Dataset polys(stem + " multipolygons", GeometryKind::Polygon, f);

  {
    std::vector<Feature> rows;
    rows.reserve(data.points.size());
    uint64_t id = 0;
    for (const auto& p : data.points) rows.push_back(Feature{++id, Point{p.x, p.y}, values(p.id, p.tags)});
    points.set_features(std::move(rows));
    data.points = {};
  }

  std::unordered_map<int64_t, std::vector<size_t>> membership;
  for (size_t r = 0; r < data.relations.size(); ++r)
    for (const auto& m : data.relations[r].members)
      if (m.kind == 1) {
        auto& list = membership[m.id];
        if (list.empty() || list.back() != r) list.push_back(r);
      }
  std::unordered_map<int64_t, size_t> way_pos;
  way_pos.reserve(data.ways.size());
  for (size_t i = 0; i < data.ways.size(); ++i) way_pos[data.ways[i].id] = i;

  uint64_t unresolved = 0;
  for (const auto& way : data.ways) {
    if (way.tags.empty()) continue;
    if (auto m = membership.find(way.id); m != membership.end()) {
      bool covered = false;
      for (size_t r : m->second) {
        const auto& rel = data.relations[r];
        if (!rel.tags.empty() && tags_within(way.tags, rel.tags)) {
          covered = true;
          break;
        }
      }
      if (covered) continue;
    }
    if (way.refs.empty()) continue;
    std::vector<Point> pts;
    if (!way.coords.empty()) {
      pts = way.coords;
    } else {
      pts.reserve(way.refs.size());
      bool missing = data.nodes.empty();
      for (int64_t ref : way.refs) {
        if (missing) break;
        auto p = find_node(data.nodes, ref);
        if (!p) missing = true;
        else pts.push_back(*p);
      }
      if (missing) {
        ++unresolved;
        continue;
      }
    }
    if (pts.size() < 2) continue;
    bool closed = pts.size() >= 4 && pts.front().x == pts.back().x && pts.front().y == pts.back().y;
    if (closed && is_area(way.tags))
      polys.push_feature(MultiPolygon{{Polygon{std::move(pts)}}}, values(way.id, way.tags));
    else
      lines.push_feature(MultiLineString{{std::move(pts)}}, values(way.id, way.tags));
  }

  for (const auto& rel : data.relations) {
    std::unordered_map<int64_t, Point> coords;
    std::vector<std::vector<int64_t>> outer, inner;
    for (const auto& m : rel.members) {
      if (m.kind != 1) continue;
      auto at = way_pos.find(m.id);
      if (at == way_pos.end()) continue;
      const auto& w = data.ways[at->second];
      for (size_t i = 0; i < w.coords.size(); ++i) coords[w.refs[i]] = w.coords[i];
      (m.role == "inner" ? inner : outer).push_back(w.refs);
    }
    auto resolve = [&](const std::vector<std::vector<int64_t>>& rings) {
      std::vector<Ring> out;
      for (const auto& ids : rings) {
        Ring ring;
        ring.reserve(ids.size());
        bool ok = true;
        for (int64_t id : ids) {
          if (auto c = coords.find(id); c != coords.end()) {
            ring.push_back(c->second);
          } else if (auto p = find_node(data.nodes, id)) {
            ring.push_back(*p);
          } else {
            ok = false;
            break;
          }
        }
        if (ok) out.push_back(std::move(ring));
      }
      return out;
    };
    auto outers = resolve(assemble_rings(outer));
    auto inners = resolve(assemble_rings(inner));
    if (outers.empty()) {
      ++unresolved;
      continue;
    }
    std::vector<Box> boxes;
    MultiPolygon mp;
    for (auto& r : outers) {
      boxes.push_back(box_of(r));
      mp.polygons.push_back(Polygon{std::move(r)});
    }
    size_t budget = kMaxHoleTests;
    for (auto& hole : inners) {
      Point test = hole.empty() ? Point{0, 0} : hole.front();
      for (size_t p = 0; p < mp.polygons.size(); ++p) {
        if (!boxes[p].holds(test)) continue;
        if (budget == 0) continue;
        --budget;
        const Ring& outer_ring = mp.polygons[p].front();
        if (outer_ring.size() > 1 && inside(outer_ring, test)) {
          mp.polygons[p].push_back(std::move(hole));
          break;
        }
      }
    }
    polys.push_feature(std::move(mp), values(rel.id, rel.tags));
  }

  std::vector<std::string> notes;
  if (data.too_large)
    notes.push_back(
        "the extract is larger than Tarnwick reads at once: the rest is left out (use a smaller extract; on the "
        "desktop, files over 256 MB open through GDAL when it is installed)");
  if (unresolved) notes.push_back(fmt::format("{} ways or relations refer to nodes or ways the file doesn't hold", unresolved));

  std::vector<io::ImportedLayer> out;
  for (Dataset* ds : {&points, &lines, &polys})
    if (ds->size() > 0) out.push_back(io::ImportedLayer{std::move(*ds), {}, 0});
  if (out.empty()) return std::unexpected(DataError::message(fmt::format("{}: nothing tagged to draw", name)));
  out.front().notes = std::move(notes);
  out.front().skipped = unresolved;
  return out;
}

std::vector<std::optional<std::string>> tag_values(std::span<const std::string_view> keys,
                                                   const std::vector<OsmTag>& tags) {
  std::vector<std::optional<std::string>> out;
  out.reserve(keys.size());
  for (auto k : keys) {
    const std::string* v = first_value(tags, k);
    out.push_back(v ? std::optional<std::string>(*v) : std::nullopt);
  }
  return out;
}

}  // namespace tolvane::data::osm
