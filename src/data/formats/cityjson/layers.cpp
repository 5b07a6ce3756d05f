// City object rows grouped into one layer per object type and geometry family,
// their attributes typed as GeoJSON properties are.
#include <algorithm>
#include <cmath>
#include <map>

#include <fmt/format.h>

#include "data/formats/cityjson/model.hpp"
#include "data/formats/geojson/read.hpp"
#include "data/reader_notes.hpp"
#include "data/text.hpp"
#include "data/utf8.hpp"

namespace tolvane::data::cityjson {
namespace {

using nlohmann::json;

constexpr std::string_view kReserved[] = {"id", "type", "parent", "lod", "z_min", "z_max", "height"};

bool reserved(std::string_view name) {
  for (auto r : kReserved)
    if (text::iequals_ascii(name, r)) return true;
  return false;
}

int rank(std::string_view name) {
  if (name == "id") return 0;
  if (name == "type") return 1;
  if (name == "parent") return 2;
  if (name == "lod") return 3;
  if (name == "z_min") return 5;
  if (name == "z_max") return 6;
  if (name == "height") return 7;
  return 4;
}

std::string number_text(double v) {
  // Shortest text that reads back the same double, always with a fraction or exponent.
  return json(v).dump();
}

}  // namespace

std::string first_chars(std::string_view s, size_t n) {
  size_t i = 0, count = 0;
  while (i < s.size() && count < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    i = std::min(s.size(), i + len);
    ++count;
  }
  return std::string(s.substr(0, i));
}

std::optional<std::string> row_text(const GeometryRow& row, const std::vector<ObjectRow>& objects) {
  if (row.object >= objects.size()) return std::nullopt;
  const ObjectRow& o = objects[row.object];
  std::string out = R"({"type":"Feature","geometry":null,"properties":{)";
  auto prop = [&](std::string_view name, const std::string& value_text) {
    if (out.back() != '{') out += ',';
    out += json(std::string(name)).dump();
    out += ':';
    out += value_text;
  };
  prop("id", json(o.id).dump());
  prop("type", json(o.type).dump());
  if (o.parents.empty()) {
    prop("parent", "null");
  } else {
    std::string joined;
    for (size_t i = 0; i < o.parents.size(); ++i) {
      if (i) joined += ", ";
      joined += o.parents[i];
    }
    prop("parent", json(joined).dump());
  }
  prop("lod", row.lod ? json(*row.lod).dump() : "null");
  bool has = o.range.has_value();
  prop("z_min", has && std::isfinite(o.range->low) ? number_text(o.range->low) : "null");
  prop("z_max", has && std::isfinite(o.range->high) ? number_text(o.range->high) : "null");
  double h = has ? o.range->high - o.range->low : NAN;
  prop("height", has && std::isfinite(h) ? number_text(h) : "null");
  for (const auto& [name, value] : o.attributes) prop(name, value.dump(-1, ' ', false, json::error_handler_t::replace));
  out += "}}";
  return out;
}

Attributes rename_attributes(const json& attributes, std::set<std::string>& renamed) {
  Attributes out;
  if (!attributes.is_object()) return out;
  std::set<std::string> taken;
  for (const auto& [name, value] : attributes.items()) taken.insert(text::ascii_lower(name));
  std::map<std::string, uint64_t> counters;
  for (const auto& [name, value] : attributes.items()) {
    if (!reserved(name)) {
      out.emplace_back(name, value);
      continue;
    }
    renamed.insert(first_chars(name, 64));
    uint64_t& n = counters.try_emplace(text::ascii_lower(name), 1).first->second;
    std::string candidate;
    for (;;) {
      candidate = fmt::format("{}_{}", name, n++);
      if (taken.insert(text::ascii_lower(candidate)).second) break;
    }
    out.emplace_back(std::move(candidate), value);
  }
  return out;
}

std::vector<std::string> layer_names(const std::vector<std::pair<std::string, Family>>& keys, std::string_view model,
                                     size_t key_count, const std::vector<std::pair<std::string, Family>>& all_keys) {
  std::vector<std::string> names;
  for (const auto& [type, family] : keys) {
    if (key_count == 1) {
      names.emplace_back(model);
      continue;
    }
    size_t same_type = 0;
    for (const auto& k : all_keys)
      if (k.first == type) ++same_type;
    std::string suffix;
    if (same_type > 1 && family == kLines) suffix = " lines";
    if (same_type > 1 && family == kPoints) suffix = " points";
    names.push_back(fmt::format("{} {}{}", model, first_chars(type, 64), suffix));
  }
  std::set<std::string> before;
  for (const auto& n : names) before.insert(text::ascii_lower(n));
  std::set<std::string> used;
  for (auto& n : names) {
    std::string l = text::ascii_lower(n);
    if (used.count(l)) {
      for (uint64_t i = 2;; ++i) {
        std::string c = fmt::format("{} ({})", n, i);
        std::string cl = text::ascii_lower(c);
        if (!before.count(cl) && !used.count(cl)) {
          n = std::move(c);
          l = std::move(cl);
          break;
        }
      }
    }
    used.insert(l);
  }
  return names;
}

std::expected<std::vector<io::ImportedLayer>, DataError> build_layers(std::string_view model,
                                                                      const std::vector<GeometryRow>& rows,
                                                                      const std::vector<ObjectRow>& objects,
                                                                      const Crs& crs) {
  std::map<std::pair<std::string, Family>, std::vector<const GeometryRow*>> groups;
  for (const auto& r : rows) {
    if (r.object >= objects.size()) continue;
    groups[{objects[r.object].type, r.family}].push_back(&r);
  }
  std::vector<std::pair<std::string, Family>> keys;
  for (const auto& [k, v] : groups) keys.push_back(k);
  std::stable_partition(keys.begin(), keys.end(), [&](const auto& k) {
    for (const auto* r : groups[k])
      if (r->geometry) return true;
    return false;
  });
  size_t total = keys.size();
  std::vector<std::pair<std::string, Family>> all_keys = keys;
  if (keys.size() > kMaxLayers) keys.resize(kMaxLayers);
  auto names = layer_names(keys, model, total, all_keys);

  std::vector<io::ImportedLayer> out;
  for (size_t li = 0; li < keys.size(); ++li) {
    const auto& members = groups[keys[li]];
    const std::string& name = names[li];
    std::string collection = R"({"type":"FeatureCollection","features":[)";
    size_t texts = 0;
    for (const auto* r : members) {
      auto t = row_text(*r, objects);
      if (!t) continue;
      if (texts++) collection += ',';
      collection += *t;
    }
    collection += "]}";
    auto read = geojson::read_text(collection, name);
    if (!read) return std::unexpected(read.error());
    const Dataset& typed = read->dataset;
    if (typed.size() != members.size())
      return std::unexpected(DataError::message(
          fmt::format("{}: {} rows were built but {} have attributes", name, members.size(), typed.size())));
    std::vector<size_t> order(typed.fields.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return rank(typed.fields[a].name) < rank(typed.fields[b].name); });
    std::vector<Field> fields;
    for (size_t i : order) fields.push_back(typed.fields[i]);
    bool any_geometry = false;
    for (const auto* r : members)
      if (r->geometry) any_geometry = true;
    Family family = keys[li].second;
    GeometryKind kind = !any_geometry        ? GeometryKind::Table
                        : family == kPolygons ? GeometryKind::Polygon
                        : family == kLines    ? GeometryKind::Polyline
                                              : GeometryKind::Point;
    io::ImportedLayer layer;
    layer.dataset = Dataset(name, kind, std::move(fields));
    layer.notes = std::move(read->notes);
    layer.skipped = read->skipped;
    uint64_t zm = 0;
    bool incomplete = false;
    for (size_t i = 0; i < members.size(); ++i) {
      const auto& attrs = typed.features()[i].attrs;
      std::vector<Value> values;
      values.reserve(order.size());
      for (size_t k : order) values.push_back(k < attrs.size() ? attrs[k] : Value(Null{}));
      layer.dataset.push_feature(members[i]->geometry, std::move(values));
      if (members[i]->z_dropped) ++zm;
      if (members[i]->unconvertible) incomplete = true;
    }
    if (!(crs == Crs::wgs84())) layer.dataset.crs = crs;
    layer.dataset.crs_incomplete = incomplete;
    if (zm) layer.dataset.note_zm_dropped(zm, layer.notes);
    out.push_back(std::move(layer));
  }
  if (total > kMaxLayers && !out.empty())
    out[0].notes.push_back(fmt::format("{} of {} layers are left out: only the first {} are read", total - kMaxLayers,
                                       total, kMaxLayers));
  return out;
}

}  // namespace tolvane::data::cityjson
