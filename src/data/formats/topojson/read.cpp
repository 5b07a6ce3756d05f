#include "data/formats/topojson/read.hpp"

#include <filesystem>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "data/formats/geojson/read.hpp"
#include "data/json/cursor.hpp"
#include "data/utf8.hpp"

namespace tolvane::data::topojson {
namespace {

using Json = nlohmann::json;

std::string base_name(std::string_view path) {
  std::filesystem::path p{std::string(path)};
  std::string file = p.filename().string();
  if (file.empty() || file == "." || file == "..") return "topology";
  size_t dot = file.rfind('.');
  std::string stem = (dot == std::string::npos || dot == 0) ? file : file.substr(0, dot);
  if (stem.size() >= 5 && stem.ends_with(".topo")) stem.resize(stem.size() - 5);
  return stem;
}

bool number_pair(const Json& v) { return v.is_array() && v.size() >= 2 && v[0].is_number() && v[1].is_number(); }

std::optional<Json> line_json(Topology& topo, const Json& indices) {
  auto line = stitch_arcs(topo, indices);
  if (!line) return std::nullopt;
  Json arr = Json::array();
  for (auto [x, y] : *line) arr.push_back(Json::array({x, y}));
  return arr;
}

std::optional<Json> lines_json(Topology& topo, const Json& lists) {
  if (!lists.is_array()) return std::nullopt;
  Json arr = Json::array();
  for (const Json& l : lists) {
    auto line = line_json(topo, l);
    if (!line) return std::nullopt;
    arr.push_back(std::move(*line));
  }
  return arr;
}

std::optional<Json> geometry_to_geojson(Topology& topo, const Json& g, int depth) {
  auto type_it = g.find("type");
  if (type_it == g.end() || !type_it->is_string()) return std::nullopt;
  const std::string& type = type_it->get_ref<const std::string&>();
  Json out = Json::object();
  out["type"] = type;
  auto member = [&](const char* name) -> const Json* {
    auto it = g.find(name);
    return it == g.end() ? nullptr : &*it;
  };
  if (type == "Point") {
    const Json* c = member("coordinates");
    if (!c) return std::nullopt;
    auto p = position(topo, *c);
    if (!p) return std::nullopt;
    out["coordinates"] = Json::array({p->first, p->second});
  } else if (type == "MultiPoint") {
    const Json* c = member("coordinates");
    if (!c || !c->is_array()) return std::nullopt;
    Json arr = Json::array();
    for (const Json& e : *c) {
      auto p = position(topo, e);
      if (!p) return std::nullopt;
      arr.push_back(Json::array({p->first, p->second}));
    }
    out["coordinates"] = std::move(arr);
  } else if (type == "LineString") {
    const Json* a = member("arcs");
    if (!a) return std::nullopt;
    auto line = line_json(topo, *a);
    if (!line) return std::nullopt;
    out["coordinates"] = std::move(*line);
  } else if (type == "MultiLineString" || type == "Polygon") {
    const Json* a = member("arcs");
    if (!a) return std::nullopt;
    auto lines = lines_json(topo, *a);
    if (!lines) return std::nullopt;
    out["coordinates"] = std::move(*lines);
  } else if (type == "MultiPolygon") {
    const Json* a = member("arcs");
    if (!a || !a->is_array()) return std::nullopt;
    Json arr = Json::array();
    for (const Json& poly : *a) {
      auto rings = lines_json(topo, poly);
      if (!rings) return std::nullopt;
      arr.push_back(std::move(*rings));
    }
    out["coordinates"] = std::move(arr);
  } else if (type == "GeometryCollection") {
    const Json* members = member("geometries");
    if (depth > 3 || !members || !members->is_array()) return std::nullopt;
    Json arr = Json::array();
    for (const Json& m : *members) {
      if (!m.is_object()) continue;
      if (auto converted = geometry_to_geojson(topo, m, depth + 1)) arr.push_back(std::move(*converted));
    }
    out["geometries"] = std::move(arr);
  } else {
    return std::nullopt;
  }
  return out;
}

}  // namespace

bool looks_like_topojson(std::string_view text) {
  size_t cut = std::min<size_t>(text.size(), 512);
  cut = utf8::floor_boundary(text, cut);
  std::string_view head = text.substr(0, cut);
  std::string squeezed;
  for (size_t i = 0; i < head.size();) {
    auto d = utf8::decode(head, i);
    if (!utf8::is_white_space(d.cp)) squeezed.append(head.substr(i, d.len));
    i += d.len;
  }
  return squeezed.find("\"type\":\"Topology\"") != std::string::npos;
}

std::optional<std::pair<double, double>> position(const Topology& topo, const Json& value) {
  if (!number_pair(value)) return std::nullopt;
  double x = value[0].get<double>(), y = value[1].get<double>();
  if (topo.transformed) return std::pair{x * topo.sx + topo.tx, y * topo.sy + topo.ty};
  return std::pair{x, y};
}

std::optional<std::vector<std::pair<double, double>>> stitch_arcs(Topology& topo, const Json& indices) {
  if (!indices.is_array()) return std::nullopt;
  std::vector<std::pair<double, double>> line;
  for (const Json& e : indices) {
    if (!e.is_number_integer()) return std::nullopt;  // unsigned values count as integers too
    int64_t i;
    if (e.is_number_unsigned()) {
      if (e.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
      i = static_cast<int64_t>(e.get<uint64_t>());
    } else {
      i = e.get<int64_t>();
    }
    bool reversed = i < 0;
    uint64_t arc = reversed ? static_cast<uint64_t>(~i) : static_cast<uint64_t>(i);
    if (arc >= topo.arcs.size()) return std::nullopt;
    const auto& pts = topo.arcs[arc];
    if (pts.size() > topo.budget) return std::nullopt;
    topo.budget -= pts.size();
    bool skip_first = !line.empty();
    if (reversed) {
      for (size_t k = pts.size(); k-- > 0;) {
        if (skip_first && k == pts.size() - 1) continue;
        line.push_back(pts[k]);
      }
    } else {
      for (size_t k = skip_first ? 1 : 0; k < pts.size(); ++k) line.push_back(pts[k]);
    }
  }
  return line;
}

std::expected<std::vector<io::ImportedLayer>, DataError> read(std::string_view path, std::string_view text) {
  while (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  auto doc = json::parse(text);
  if (!doc) return std::unexpected(DataError::message(fmt::format("{}: {}", path, doc.error().text())));
  const Json& root = *doc;
  auto type = root.is_object() ? root.find("type") : root.end();
  if (!root.is_object() || type == root.end() || !type->is_string() || type->get_ref<const std::string&>() != "Topology")
    return std::unexpected(DataError::message(fmt::format("{}: not a TopoJSON topology", path)));

  Topology topo;
  auto tr = root.find("transform");
  if (tr != root.end() && tr->is_object()) {
    auto s = tr->find("scale");
    auto t = tr->find("translate");
    if (s != tr->end() && t != tr->end() && number_pair(*s) && number_pair(*t)) {
      topo.transformed = true;
      topo.sx = (*s)[0].get<double>();
      topo.sy = (*s)[1].get<double>();
      topo.tx = (*t)[0].get<double>();
      topo.ty = (*t)[1].get<double>();
    }
  }
  auto arcs = root.find("arcs");
  if (arcs != root.end() && arcs->is_array()) {
    uint64_t total = 0;
    topo.arcs.reserve(arcs->size());
    for (const Json& arc : *arcs) {
      auto& out = topo.arcs.emplace_back();
      if (!arc.is_array()) continue;
      double sx = 0, sy = 0;
      for (const Json& p : arc) {
        if (!number_pair(p)) continue;
        double x = p[0].get<double>(), y = p[1].get<double>();
        if (topo.transformed) {
          sx += x;
          sy += y;
          out.emplace_back(topo.sx * sx + topo.tx, topo.sy * sy + topo.ty);
        } else {
          out.emplace_back(x, y);
        }
      }
      total += out.size();
      if (total > kCoordinateBudget)
        return std::unexpected(DataError::message(fmt::format("{}: too many arc coordinates", path)));
    }
  }

  auto objects = root.find("objects");
  if (objects == root.end() || !objects->is_object() || objects->empty())
    return std::unexpected(DataError::message(fmt::format("{}: no objects", path)));
  std::string base = base_name(path);
  std::vector<io::ImportedLayer> out;
  size_t taken = 0;
  for (auto it = objects->begin(); it != objects->end() && taken < kMaxObjects; ++it, ++taken) {
    const Json& obj = it.value();
    std::vector<const Json*> geometries;
    auto otype = obj.is_object() ? obj.find("type") : obj.end();
    if (obj.is_object() && otype != obj.end() && otype->is_string() &&
        otype->get_ref<const std::string&>() == "GeometryCollection") {
      auto g = obj.find("geometries");
      if (g != obj.end() && g->is_array())
        for (const Json& e : *g) geometries.push_back(&e);
    } else {
      geometries.push_back(&obj);
    }
    uint64_t failed = 0;
    Json features = Json::array();
    for (const Json* g : geometries) {
      Json feature = Json::object();
      feature["type"] = "Feature";
      Json geometry = nullptr;
      if (g->is_object()) {
        auto gt = g->find("type");
        if (gt != g->end() && gt->is_string() && gt->get_ref<const std::string&>() != "null") {
          if (auto converted = geometry_to_geojson(topo, *g, 0)) {
            geometry = std::move(*converted);
          } else {
            ++failed;
          }
        }
      }
      Json props = Json::object();
      if (g->is_object()) {
        auto p = g->find("properties");
        if (p != g->end() && p->is_object()) props = *p;
        auto id = g->find("id");
        if (id != g->end() && !props.contains("id")) props["id"] = *id;
      }
      feature["properties"] = std::move(props);
      feature["geometry"] = std::move(geometry);
      features.push_back(std::move(feature));
    }
    Json collection = Json::object();
    collection["type"] = "FeatureCollection";
    collection["features"] = std::move(features);
    std::string name = objects->size() == 1 ? base : base + " " + it.key();
    auto layer = geojson::read_text(collection.dump(), name);
    if (!layer) return std::unexpected(layer.error());
    if (failed) {
      layer->notes.push_back(fmt::format("{} geometries had arcs that couldn't be read", failed));
      layer->skipped += failed;
    }
    out.push_back(std::move(*layer));
  }
  if (objects->size() > kMaxObjects)
    out.front().notes.push_back(fmt::format("only the first {} objects are read", kMaxObjects));
  return out;
}

}  // namespace tolvane::data::topojson
