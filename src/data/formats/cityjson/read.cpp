#include "data/formats/cityjson/read.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include <fmt/format.h>

#include "data/crs/epsg.hpp"
#include "data/crs/projection.hpp"
#include "data/crs/reproject.hpp"
#include "data/formats/cityjson/model.hpp"
#include "data/formats/cityjson/records.hpp"
#include "data/text.hpp"
#include "data/utf8.hpp"

namespace tolvane::data::cityjson {
namespace {

using nlohmann::json;

constexpr uint64_t kMaxBytes = 268'435'456;

std::string_view skip_boms(std::string_view t) {
  while (t.substr(0, 3) == "\xEF\xBB\xBF") t.remove_prefix(3);
  return t;
}

std::string trim_ws(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t' || s[a] == '\n' || s[a] == '\r')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\n' || s[b - 1] == '\r')) --b;
  return std::string(s.substr(a, b - a));
}

// The horizontal system of a compound or 3D code.
uint32_t horizontal(uint32_t code) {
  switch (code) {
    case 7405: return 27700;
    case 7415: return 28992;
    case 7416: return 25832;
    case 7417: return 25833;
    case 6697: return 6668;
    case 9518: return 4326;
    case 4979: return 4326;
    case 5498: return 4269;
    case 5554: return 25831;
    case 5555: return 25832;
    case 5556: return 25833;
    default: return code;
  }
}

struct Named {
  std::optional<std::string> text;  // the referenceSystem text, trimmed
  std::optional<Crs> crs;           // the system it names, when known
};

Named named_system(const std::optional<json>& metadata) {
  Named n;
  if (!metadata || !metadata->is_object()) return n;
  auto rs = metadata->find("referenceSystem");
  if (rs == metadata->end() || !rs->is_string()) return n;
  std::string t = trim_ws(rs->get<std::string>());
  if (t.empty()) return n;
  n.text = t;
  if (auto code = crs::epsg_code_from_name(t)) n.crs = crs::from_epsg_code(horizontal(*code));
  return n;
}

bool vertices_outside(const std::vector<Triple>& v, double lon, double lat) {
  for (const auto& p : v)
    if (!(std::fabs(p[0]) <= lon) || !(std::fabs(p[1]) <= lat)) return true;
  return false;
}

bool version_ok(const std::optional<json>& version) {
  if (!version || !version->is_string()) return false;
  std::string v = version->get<std::string>();
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = v.find('.', start);
    parts.push_back(v.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (parts.size() < 2) return false;
  return (parts[0] == "1" && parts[1] == "1") || (parts[0] == "2" && parts[1] == "0");
}

std::string version_words(const std::optional<json>& version) {
  if (version && version->is_string() && !version->get<std::string>().empty())
    return "version " + version->get<std::string>();
  return "without a version";
}

std::optional<std::string> appearance_note(std::string_view raw) {
  auto a = read_appearance(raw);
  if (!a) return "the file's appearance isn't read";
  if (a->materials || a->textures)
    return fmt::format("the file's appearance isn't read: {} materials and {} textures are left out", a->materials,
                       a->textures);
  return std::nullopt;
}

}  // namespace

bool is_cityjson_path(std::string_view path) { return text::ascii_lower(path).ends_with(".city.json"); }

bool looks_like_cityjson(std::string_view text) {
  std::string_view t = skip_boms(text);
  while (!t.empty() && (t[0] == ' ' || t[0] == '\t' || t[0] == '\n' || t[0] == '\r')) t.remove_prefix(1);
  if (t.empty() || t[0] != '{') return false;
  if (t.find("\"CityObjects\"") == std::string_view::npos) return false;
  auto head = read_head(t);
  return head && *head && **head == "CityJSON";
}

std::string model_name(std::string_view name) {
  size_t cut = name.find_last_of("/\\");
  std::string_view last = cut == std::string_view::npos ? name : name.substr(cut + 1);
  std::string stem;
  if (last != "..") {
    size_t dot = last.rfind('.');
    stem = std::string(dot == std::string_view::npos || dot == 0 ? last : last.substr(0, dot));
  }
  if (text::ascii_lower(stem).ends_with(".city")) stem.resize(stem.size() - 5);
  if (stem.empty() || !utf8::is_valid(stem)) return "city model";
  return stem;
}

std::string layer_type_name(std::string_view type) {
  std::string t = trim_ws(type);
  // Unicode white space beyond ASCII is rare in type names; ASCII trimming covers the files seen.
  if (t == "+GenericCityObject") return "GenericCityObject";
  if (t.empty()) return "CityObject";
  return t;
}

std::string name_list(const std::set<std::string>& names) {
  std::string out;
  size_t i = 0;
  for (const auto& n : names) {
    if (i == 16) break;
    if (i) out += ", ";
    out += n;
    ++i;
  }
  if (names.size() > 16) out += fmt::format(" and {} more", names.size() - 16);
  return out;
}

std::optional<uint64_t> spread_heights(std::vector<ObjectRow>& rows) {
  std::unordered_map<std::string, size_t> by_id;
  for (size_t i = 0; i < rows.size(); ++i) by_id.emplace(rows[i].id, i);
  std::vector<std::vector<size_t>> parents(rows.size());
  uint64_t s = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    for (const auto& p : rows[i].parents)
      if (auto it = by_id.find(p); it != by_id.end()) parents[i].push_back(it->second);
    s += rows[i].parents.size() + 1;
  }
  s = std::max<uint64_t>(s, 1);
  uint64_t per = s > 200'000'000 ? 0 : 200'000'000 / s;
  uint64_t limit = std::max<uint64_t>(8, std::min<uint64_t>(rows.size(), per));
  for (uint64_t pass = 0; pass < limit; ++pass) {
    bool changed = false;
    for (size_t i = 0; i < rows.size(); ++i) {
      if (!rows[i].range) continue;
      for (size_t p : parents[i]) {
        HeightRange c = *rows[i].range;
        auto& r = rows[p].range;
        if (!r) {
          r = c;
          changed = true;
        } else {
          HeightRange u{std::min(r->low, c.low), std::max(r->high, c.high)};
          if (u.low != r->low || u.high != r->high) {
            *r = u;
            changed = true;
          }
        }
      }
    }
    if (!changed) return std::nullopt;
  }
  return limit;
}

std::vector<std::string> statistics_notes(const CityStats& s) {
  std::vector<std::string> n;
  auto add = [&](uint64_t count, std::string text) {
    if (count) n.push_back(std::move(text));
  };
  add(s.unreadable_objects, fmt::format("{} city objects couldn't be read and are left out", s.unreadable_objects));
  add(s.footprints_3d, fmt::format("{} 3D city objects are drawn as their footprints, with their lowest and highest Z "
                                   "in z_min and z_max, and the difference in height",
                                   s.footprints_3d));
  add(s.outline_no_faces, fmt::format("{} city objects with no faces seen from above are drawn as the outline of "
                                      "their points",
                                      s.outline_no_faces));
  add(s.outline_not_merged, fmt::format("{} city objects whose faces couldn't be merged are drawn as the outline of "
                                        "their points",
                                        s.outline_not_merged));
  add(s.outline_cap, fmt::format("{} city objects have a geometry of more than {} faces, past which faces aren't "
                                 "merged: they are drawn as the outline of their points",
                                 s.outline_cap, kMaxFaces));
  add(s.shapes_not_drawn,
      fmt::format("{} city objects have a shape that can't be drawn (a footprint whose points don't outline an area, "
                  "fewer than three or all on one line, or points that aren't finite numbers): the shape is kept "
                  "without geometry",
                  s.shapes_not_drawn));
  add(s.no_geometry,
      fmt::format("{} city objects have no geometry of their own: they are kept without geometry", s.no_geometry));
  add(s.unreadable_geometries, fmt::format("{} geometries of city objects have vertex indexes that can't be read and "
                                           "are left out",
                                           s.unreadable_geometries));
  add(s.bad_attributes, fmt::format("{} city objects have attributes that aren't names and values, which are left out",
                                    s.bad_attributes));
  add(s.addresses, fmt::format("the addresses of {} city objects are left out", s.addresses));
  add(s.short_rings, fmt::format("{} rings with fewer than three different points are left out", s.short_rings));
  add(s.instances,
      fmt::format("{} geometry instances are drawn as a point at their reference point, with no height", s.instances));
  add(s.tin_reliefs, fmt::format("{} TINRelief objects aren't drawn and are left out", s.tin_reliefs));
  add(s.unconvertible, fmt::format("{} city objects have coordinates outside their coordinate system: they are kept "
                                   "without geometry",
                                   s.unconvertible));
  add(s.non_finite_heights, fmt::format("{} city objects have heights that aren't finite numbers, which z_min, z_max "
                                        "and height leave out",
                                        s.non_finite_heights));
  add(s.huge_heights, fmt::format("{} city objects have a lowest and highest Z too far apart for their difference to "
                                  "be a number: their height is left empty",
                                  s.huge_heights));
  add(s.parent_depth, fmt::format("parent chains go deeper than {} levels: the heights of some parents don't take in "
                                  "all their descendants'",
                                  s.parent_depth));
  if (!s.unknown_types.empty())
    n.push_back(fmt::format("geometries of unknown types are left out: {}", name_list(s.unknown_types)));
  if (!s.renamed_attributes.empty())
    n.push_back(fmt::format("attributes renamed with a number, as these fields are the reader's own: {}",
                            name_list(s.renamed_attributes)));
  return n;
}

std::expected<std::vector<io::ImportedLayer>, DataError> read_city_model(std::string_view name, std::string_view bytes,
                                                                         std::optional<Crs> given,
                                                                         bool crs_only_when_unnamed) {
  auto fail = [&](std::string text) { return std::unexpected(DataError::message(std::move(text))); };
  if (bytes.size() > kMaxBytes) return fail(fmt::format("file is too large ({} bytes)", bytes.size()));
  if (!utf8::is_valid(bytes)) return fail(fmt::format("{} is not UTF-8 text", name));
  std::string model = model_name(name);
  std::string_view text = skip_boms(bytes);
  auto doc = read_doc(text);
  if (!doc) return fail(fmt::format("{}: {}", name, doc.error().text()));
  if (doc->type != "CityJSON") return fail(fmt::format("{}: not a CityJSON document", name));
  if (!version_ok(doc->version))
    return std::unexpected(DataError::unsupported_file_type(fmt::format(
        "{}: CityJSON {}: Tarnwick reads 1.1 and 2.0 (cjio upgrades older files)", name, version_words(doc->version))));
  if (!doc->transform)
    return fail(fmt::format("{}: CityJSON without its \"transform\", which every CityJSON file must have", name));
  const Transform& tr = *doc->transform;
  for (auto& v : doc->vertices)
    for (int k = 0; k < 3; ++k) v[k] = v[k] * tr.scale[k] + tr.translate[k];

  // The coordinate system.
  std::vector<std::string> model_notes;
  Named named = named_system(doc->metadata);
  if (given && crs_only_when_unnamed && named.crs) given.reset();
  Crs system = Crs::wgs84();
  if (!given) {
    if (named.crs) {
      system = *named.crs;
    } else if (named.text) {
      return fail(fmt::format("{}: it names a coordinate system Tarnwick doesn't know ({})", name,
                              first_chars(*named.text, 80)));
    } else {
      if (vertices_outside(doc->vertices, 180, 90))
        return fail(fmt::format(
            "{}: it names no coordinate system and its coordinates aren't longitude/latitude, so it can't be placed; "
            "name one in the file, or give it with the crs parameter of layer.addData (from the command line, Python "
            "or the AI Assistant)",
            name));
      model_notes.push_back("the file names no coordinate system: its coordinates are read as longitude/latitude");
    }
  } else {
    system = *given;
    if (named.crs && !(*named.crs == system))
      model_notes.push_back(fmt::format("the file names {}, and is read in {}, the coordinate system given",
                                        named.crs->code_text(), system.code_text()));
    else if (!named.crs && named.text)
      model_notes.push_back(fmt::format(
          "the file names a coordinate system Tarnwick doesn't know ({}), and is read in {}, the coordinate system given",
          first_chars(*named.text, 80), system.code_text()));
  }
  if (system.is_geocentric())
    return fail(fmt::format("{}: {} is a geocentric coordinate system, which isn't a map's", name, system.code_text()));
  if (system == Crs::wgs84() && vertices_outside(doc->vertices, 180.5, 90.5))
    model_notes.push_back("coordinates are not longitude/latitude; Tarnwick reads them as WGS 84 and they may draw out of place");
  if (auto unit = system.vertical_unit_name())
    model_notes.push_back(fmt::format("{} measures in {}: z_min, z_max and height are kept as the file has them, and "
                                      "Style › Extrusion reads metres, so objects may stand at the wrong height",
                                      system.code_text(), *unit));
  if (doc->appearance)
    if (auto note = appearance_note(*doc->appearance)) model_notes.push_back(std::move(*note));

  std::optional<crs::Projection> projection;
  if (!(system == Crs::wgs84())) {
    auto p = system.projection();
    if (!p) return fail(fmt::format("{}: {}", name, p.error()));
    projection = std::move(*p);
  }
  if (!doc->city_objects) return fail(fmt::format("{}: no CityObjects", name));

  CityStats stats;
  uint64_t budget = kFaceBudget;
  std::vector<ObjectRow> objects;
  std::vector<GeometryRow> rows;
  for (const auto& [id, raw] : *doc->city_objects) {
    auto o = read_object(raw);
    if (!o) {
      ++stats.unreadable_objects;
      continue;
    }
    if (o->type == "TINRelief") {
      ++stats.tin_reliefs;
      continue;
    }
    if (o->address) ++stats.addresses;
    Attributes attributes;
    if (o->attributes) {
      if (o->attributes->is_object()) attributes = rename_attributes(*o->attributes, stats.renamed_attributes);
      else ++stats.bad_attributes;
    }
    size_t position = objects.size();
    auto g = object_geometry(o->geometry, position, doc->vertices, projection ? &*projection : nullptr, stats, budget);
    if (g.rows.empty()) {
      ++stats.no_geometry;
      GeometryRow empty;
      empty.object = position;
      g.rows.push_back(std::move(empty));
    }
    for (auto& r : g.rows) rows.push_back(std::move(r));
    ObjectRow row;
    row.range = g.range;
    row.id = id;
    row.type = layer_type_name(o->type);
    row.parents = std::move(o->parents);
    row.attributes = std::move(attributes);
    row.solid = g.solid;
    objects.push_back(std::move(row));
  }
  if (auto limit = spread_heights(objects)) stats.parent_depth = *limit;
  for (const auto& o : objects)
    if (o.range && !std::isfinite(o.range->high - o.range->low)) ++stats.huge_heights;
  for (const auto& r : rows) {
    if (r.family != kPolygons || !r.geometry) continue;
    const ObjectRow& o = objects[r.object];
    if (o.solid || (o.range && o.range->high > o.range->low)) ++stats.footprints_3d;
  }
  if (stats.unconvertible) {
    bool any = std::any_of(rows.begin(), rows.end(), [](const GeometryRow& r) { return r.geometry.has_value(); });
    if (!any)
      return fail(fmt::format("{}: no object could be converted from {} to longitude/latitude: that coordinate system "
                              "doesn't seem to match the coordinates",
                              name, system.code_text()));
  }
  auto layers = build_layers(model, rows, objects, system);
  if (!layers) return std::unexpected(layers.error());
  if (layers->empty()) {
    std::string suffix;
    if (stats.tin_reliefs) suffix = fmt::format(": it holds {} TINRelief objects, which aren't drawn", stats.tin_reliefs);
    else if (stats.unreadable_objects) suffix = fmt::format(": {} city objects couldn't be read", stats.unreadable_objects);
    return fail(fmt::format("{}: nothing to draw{}", name, suffix));
  }
  auto& first = (*layers)[0];
  first.skipped += stats.unreadable_objects;
  for (auto& n : model_notes) first.notes.push_back(std::move(n));
  for (auto& n : statistics_notes(stats)) first.notes.push_back(std::move(n));
  return layers;
}

}  // namespace tolvane::data::cityjson
