#include "tiles/earthdata/cmr.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "data/s3/address.hpp"
#include "data/text.hpp"
#include "data/utf8.hpp"

namespace tolvane::tiles::earthdata {
namespace {

using nlohmann::json;

constexpr std::string_view kSearchRoot = "https://cmr.earthdata.nasa.gov/search";
constexpr std::string_view kSearchSite = "https://search.earthdata.nasa.gov";

const json* member(const json& entry, std::string_view key) {
  if (!entry.is_object()) return nullptr;
  auto it = entry.find(key);
  return it == entry.end() ? nullptr : &*it;
}

std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  size_t i = 0;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (i < text.size()) {
    while (i < text.size() && blank(text[i])) ++i;
    size_t start = i;
    while (i < text.size() && !blank(text[i])) ++i;
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

// The shortest decimal text that reads back to the same number, never in exponent form.
std::string plain_number(double v) {
  std::string s = fmt::format("{}", v);
  if (s.find_first_of("eE") == std::string::npos) return s;
  for (int digits = 1; digits <= 400; ++digits) {
    std::string t = fmt::format("{:.{}f}", v, digits);
    if (std::stod(t) == v) return t;
  }
  return s;
}

std::string pair_list(std::initializer_list<std::pair<std::string_view, std::string>> items) {
  std::string out;
  for (const auto& [k, v] : items) {
    if (!out.empty()) out += '&';
    out += uri_encode(k);
    out += '=';
    out += uri_encode(v);
  }
  return out;
}

uint64_t clamp_count(uint64_t v, uint64_t most) { return v == 0 ? 1 : std::min(v, most); }

bool is_date(std::string_view d) {
  if (d.size() != 10 || d[4] != '-' || d[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (d[i] < '0' || d[i] > '9') return false;
  int month = (d[5] - '0') * 10 + (d[6] - '0');
  int day = (d[8] - '0') * 10 + (d[9] - '0');
  return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

json position(double lon, double lat) { return json::array({lon, lat}); }

json rectangle(double west, double south, double east, double north) {
  return json::array({json::array({position(west, south), position(east, south), position(east, north),
                                   position(west, north), position(west, south)})});
}

json ring_of(const std::vector<std::pair<double, double>>& points) {
  json ring = json::array();
  for (const auto& [lon, lat] : points) ring.push_back(position(lon, lat));
  return ring;
}

// The numbers of a version text, at most eight.
std::vector<uint64_t> version_numbers(std::string_view v) {
  std::vector<uint64_t> out;
  size_t i = 0;
  while (i < v.size() && out.size() < 8) {
    while (i < v.size() && (v[i] < '0' || v[i] > '9')) ++i;
    uint64_t n = 0;
    size_t start = i;
    while (i < v.size() && v[i] >= '0' && v[i] <= '9') {
      n = n > (UINT64_MAX - 9) / 10 ? UINT64_MAX : n * 10 + uint64_t(v[i] - '0');
      ++i;
    }
    if (i > start) out.push_back(n);
  }
  return out;
}

void add_unique(std::vector<std::string>& list, std::string value) {
  if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(std::move(value));
}

}  // namespace

std::string uri_encode(std::string_view text) { return data::s3::uri_encode(text, true); }

std::string text_at(const json& entry, std::string_view key) {
  const json* v = member(entry, key);
  if (!v) return {};
  if (v->is_boolean()) return v->get<bool>() ? "true" : "false";
  if (v->is_number()) return v->dump();
  if (v->is_string())
    return std::string(data::utf8::first_chars(data::text::trim(v->get_ref<const std::string&>()), 4000));
  return {};
}

std::optional<double> number_at(const json& entry, std::string_view key) {
  const json* v = member(entry, key);
  if (!v) return std::nullopt;
  std::optional<double> n;
  if (v->is_number()) n = v->get<double>();
  else if (v->is_string()) n = data::text::parse_number(data::text::trim(v->get_ref<const std::string&>()));
  if (!n || !std::isfinite(*n)) return std::nullopt;
  return n;
}

bool is_data_file(std::string_view address) {
  std::string a = data::text::ascii_lower(address);
  if (!a.starts_with("http://") && !a.starts_with("https://")) return false;
  std::string_view path = std::string_view(a).substr(0, a.find_first_of("?#"));
  for (std::string_view end : {".xml", ".cmr.json", ".md5", ".sha256", ".dmrpp", "/s3credentials"})
    if (path.ends_with(end)) return false;
  return true;
}

bool is_geotiff_address(std::string_view address) {
  std::string path = data::text::ascii_lower(address.substr(0, address.find_first_of("?#")));
  return path.ends_with(".tif") || path.ends_with(".tiff");
}

std::optional<std::vector<std::pair<double, double>>> parse_points(std::string_view text) {
  auto pieces = words(text);
  if (pieces.size() > 20000) pieces.resize(20000);
  std::vector<double> numbers;
  numbers.reserve(pieces.size());
  for (auto p : pieces) {
    auto n = data::text::parse_number(p);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  std::vector<std::pair<double, double>> out;
  for (size_t i = 0; i + 1 < numbers.size(); i += 2) {
    double lat = numbers[i], lon = numbers[i + 1];
    if (!std::isfinite(lat) || !std::isfinite(lon) || std::fabs(lat) > 90 || std::fabs(lon) > 360)
      return std::nullopt;
    out.emplace_back(lon, lat);
  }
  return out;
}

std::optional<std::array<double, 4>> parse_box(std::string_view text) {
  auto pieces = words(text);
  if (pieces.size() != 4) return std::nullopt;
  std::array<double, 4> v{};
  for (size_t i = 0; i < 4; ++i) {
    auto n = data::text::parse_number(pieces[i]);
    if (!n || !std::isfinite(*n)) return std::nullopt;
    v[i] = *n;
  }
  if (std::fabs(v[0]) > 90 || std::fabs(v[2]) > 90 || std::fabs(v[1]) > 180 || std::fabs(v[3]) > 180)
    return std::nullopt;
  return v;
}

std::optional<json> polygon_rings(const json& value) {
  auto ring = [](const json& item) -> std::optional<json> {
    if (!item.is_string()) return std::nullopt;
    auto points = parse_points(item.get_ref<const std::string&>());
    if (!points || points->size() <= 3) return std::nullopt;
    return ring_of(*points);
  };
  if (value.is_string()) {
    auto r = ring(value);
    if (!r) return std::nullopt;
    return json::array({std::move(*r)});
  }
  if (!value.is_array()) return std::nullopt;
  json rings = json::array();
  size_t n = std::min<size_t>(value.size(), 50);
  for (size_t i = 0; i < n; ++i)
    if (auto r = ring(value[i])) rings.push_back(std::move(*r));
  if (rings.empty()) return std::nullopt;
  return rings;
}

std::optional<json> entry_geometry(const json& entry) {
  if (!entry.is_object()) return std::nullopt;
  auto items = [&](std::string_view key) -> std::vector<const json*> {
    std::vector<const json*> out;
    const json* v = member(entry, key);
    if (!v || !v->is_array()) return out;
    size_t n = std::min<size_t>(v->size(), 200);
    for (size_t i = 0; i < n; ++i) out.push_back(&(*v)[i]);
    return out;
  };
  json polygons = json::array();
  for (const json* p : items("polygons"))
    if (auto rings = polygon_rings(*p)) polygons.push_back(std::move(*rings));
  if (!polygons.empty()) return json{{"type", "MultiPolygon"}, {"coordinates", std::move(polygons)}};
  json boxes = json::array();
  for (const json* b : items("boxes")) {
    if (!b->is_string()) continue;
    auto box = parse_box(b->get_ref<const std::string&>());
    if (!box) continue;
    auto [south, west, north, east] = *box;
    if (west <= east) {
      boxes.push_back(rectangle(west, south, east, north));
    } else {
      boxes.push_back(rectangle(west, south, 180, north));
      boxes.push_back(rectangle(-180, south, east, north));
    }
  }
  if (!boxes.empty()) return json{{"type", "MultiPolygon"}, {"coordinates", std::move(boxes)}};
  json lines = json::array();
  for (const json* l : items("lines")) {
    if (!l->is_string()) continue;
    auto points = parse_points(l->get_ref<const std::string&>());
    if (points && points->size() >= 2) lines.push_back(ring_of(*points));
  }
  if (!lines.empty()) return json{{"type", "MultiLineString"}, {"coordinates", std::move(lines)}};
  json points = json::array();
  for (const json* p : items("points")) {
    if (!p->is_string()) continue;
    if (auto read = parse_points(p->get_ref<const std::string&>()))
      for (const auto& [lon, lat] : *read) points.push_back(position(lon, lat));
  }
  if (!points.empty()) return json{{"type", "MultiPoint"}, {"coordinates", std::move(points)}};
  return std::nullopt;
}

std::optional<Granule> read_granule(const json& entry) {
  if (!entry.is_object()) return std::nullopt;
  Granule g;
  if (const json* links = member(entry, "links"); links && links->is_array()) {
    size_t n = std::min<size_t>(links->size(), 500);
    for (size_t i = 0; i < n; ++i) {
      const json& link = (*links)[i];
      if (const json* inherited = member(link, "inherited"); inherited && inherited->is_boolean() && inherited->get<bool>())
        continue;
      std::string rel = text_at(link, "rel"), href = text_at(link, "href");
      if (!is_data_file(href) || data::utf8::char_count(rel) < 6) continue;
      if (rel.ends_with("/data#")) add_unique(g.data, std::move(href));
      else if (rel.ends_with("/browse#")) add_unique(g.browse, std::move(href));
    }
  }
  g.id = text_at(entry, "id");
  g.title = text_at(entry, "title");
  if (g.title.empty()) g.title = text_at(entry, "producer_granule_id");
  g.collection = text_at(entry, "collection_concept_id");
  g.start = text_at(entry, "time_start");
  g.end = text_at(entry, "time_end");
  if (auto s = number_at(entry, "granule_size"); s && *s >= 0) g.size_mb = s;
  if (auto c = number_at(entry, "cloud_cover"); c && *c >= 0 && *c <= 100) g.cloud_cover = c;
  g.footprint = entry_geometry(entry);
  if (g.id.empty()) return std::nullopt;
  return g;
}

std::optional<Collection> read_collection(const json& entry) {
  if (!entry.is_object()) return std::nullopt;
  Collection c;
  c.id = text_at(entry, "id");
  if (c.id.empty()) return std::nullopt;
  c.short_name = text_at(entry, "short_name");
  c.version = text_at(entry, "version_id");
  c.title = text_at(entry, "title");
  if (c.title.empty()) c.title = text_at(entry, "dataset_id");
  c.data_center = text_at(entry, "data_center");
  c.start = text_at(entry, "time_start");
  c.end = text_at(entry, "time_end");
  c.summary = text_at(entry, "summary");
  const json* hosted = member(entry, "cloud_hosted");
  c.cloud_hosted = hosted && hosted->is_boolean() && hosted->get<bool>();
  return c;
}

std::string search_page_link(const Granule& g) {
  return std::string(kSearchSite) + "/search/granules?p=" + uri_encode(g.collection) + "&g=" + uri_encode(g.id);
}

json granule_json(const Granule& g) {
  auto number = [](const std::optional<double>& v) { return v && std::isfinite(*v) ? json(*v) : json(nullptr); };
  json geotiffs = json::array();
  for (const auto& d : g.data)
    if (is_geotiff_address(d)) geotiffs.push_back(d);
  return json{{"id", g.id},         {"title", g.title},           {"collection", g.collection},
              {"start", g.start},   {"end", g.end},               {"sizeMB", number(g.size_mb)},
              {"cloudCover", number(g.cloud_cover)}, {"data", g.data}, {"browse", g.browse},
              {"geotiffs", std::move(geotiffs)},     {"details", search_page_link(g)}};
}

json collection_json(const Collection& c) {
  return json{{"id", c.id},
              {"shortName", c.short_name},
              {"version", c.version},
              {"title", c.title},
              {"dataCenter", c.data_center},
              {"start", c.start},
              {"end", c.end},
              {"cloudHosted", c.cloud_hosted},
              {"summary", std::string(data::utf8::first_chars(c.summary, 400))}};
}

std::expected<Area, std::string> parse_area(Area a) {
  for (double v : a)
    if (!std::isfinite(v)) return std::unexpected("the area isn't four numbers");
  auto& [west, south, east, north] = a;
  south = std::clamp(south, -90.0, 90.0);
  north = std::clamp(north, -90.0, 90.0);
  if (!(south < north)) return std::unexpected("the area's south is north of its north");
  if (east - west >= 360 || west >= east || west < -180 || east > 180) {
    west = -180;
    east = 180;
  }
  return a;
}

std::string collection_query(std::string_view keyword, std::optional<std::string_view> short_name, bool cloud_hosted,
                             uint64_t page_size, uint64_t page_number) {
  std::string out = std::string(kSearchRoot) + "/collections.json?" + pair_list({{"has_granules", "true"}});
  auto add = [&](std::string_view k, std::string v) {
    out += '&';
    out += pair_list({{k, std::move(v)}});
  };
  std::string_view kw = data::text::trim(keyword);
  if (!kw.empty()) add("keyword", std::string(data::utf8::first_chars(kw, 500)));
  if (short_name) {
    std::string_view sn = data::text::trim(*short_name);
    if (!sn.empty()) add("short_name", std::string(data::utf8::first_chars(sn, 200)));
  }
  if (cloud_hosted) add("cloud_hosted", "true");
  add("page_size", std::to_string(clamp_count(page_size, 100)));
  add("page_num", std::to_string(clamp_count(page_number, 1000)));
  return out;
}

std::expected<std::string, std::string> granule_query(std::string_view concept_id, std::optional<Area> area,
                                                      std::optional<std::string_view> start,
                                                      std::optional<std::string_view> end, uint64_t page_size,
                                                      uint64_t page_number) {
  std::string_view id = data::text::trim(concept_id);
  bool id_ok = !id.empty() && id.size() <= 100;
  for (unsigned char c : id)
    id_ok = id_ok && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_');
  if (!id_ok)
    return std::unexpected(
        fmt::format("'{}' isn't a collection's concept id (C…-PROVIDER, as earthdata.collections lists them)", id));
  std::optional<Area> box;
  if (area) {
    auto a = parse_area(*area);
    if (!a) return std::unexpected(a.error());
    box = *a;
  }
  auto bound = [](std::optional<std::string_view> t) -> std::optional<std::string_view> {
    if (!t) return std::nullopt;
    std::string_view v = data::text::trim(*t);
    if (v.empty()) return std::nullopt;
    return v;
  };
  auto from = bound(start), to = bound(end);
  for (auto d : {from, to})
    if (d && !is_date(*d)) return std::unexpected(fmt::format("'{}' isn't a date (YYYY-MM-DD)", *d));
  if (from && to && *from > *to) return std::unexpected(fmt::format("the start ({}) is after the end ({})", *from, *to));
  std::string out = std::string(kSearchRoot) + "/granules.json?collection_concept_id=" + uri_encode(id);
  if (box)
    out += "&bounding_box=" + uri_encode(fmt::format("{},{},{},{}", plain_number((*box)[0]), plain_number((*box)[1]),
                                                     plain_number((*box)[2]), plain_number((*box)[3])));
  if (from || to) {
    std::string t = from ? std::string(*from) + "T00:00:00Z" : "";
    t += ',';
    if (to) t += std::string(*to) + "T23:59:59Z";
    out += "&temporal=" + uri_encode(t);
  }
  out += "&page_size=" + std::to_string(clamp_count(page_size, 100));
  out += "&page_num=" + std::to_string(clamp_count(page_number, 1000));
  out += "&sort_key=-start_date";
  return out;
}

std::expected<std::vector<json>, std::string> cmr_entries(std::string_view answer) {
  json doc;
  try {
    doc = json::parse(answer);
  } catch (const json::exception& e) {  // a parse error, or a number past the double range
    std::string_view what = e.what();
    if (size_t close = what.find("] "); what.starts_with("[") && close != std::string_view::npos)
      what.remove_prefix(close + 2);
    return std::unexpected(fmt::format("CMR's answer isn't JSON: {}", what));
  }
  if (doc.is_object()) {
    if (auto errors = doc.find("errors"); errors != doc.end() && errors->is_array()) {
      std::string text;
      size_t n = std::min<size_t>(errors->size(), 3);
      for (size_t i = 0; i < n; ++i) {
        if (!(*errors)[i].is_string()) continue;
        if (!text.empty()) text += "; ";
        text += data::utf8::first_chars((*errors)[i].get_ref<const std::string&>(), 300);
      }
      return std::unexpected("CMR: " + text);
    }
    if (auto feed = doc.find("feed"); feed != doc.end() && feed->is_object()) {
      if (auto entry = feed->find("entry"); entry != feed->end()) {
        std::vector<json> out;
        if (entry->is_array()) {
          size_t n = std::min<size_t>(entry->size(), 2000);
          out.assign(entry->begin(), entry->begin() + std::ptrdiff_t(n));
        }
        return out;
      }
    }
  }
  return std::unexpected("CMR's answer has no entries (feed.entry)");
}

std::expected<std::vector<Collection>, std::string> parse_collections(std::string_view answer) {
  auto entries = cmr_entries(answer);
  if (!entries) return std::unexpected(entries.error());
  std::vector<Collection> out;
  for (const auto& e : *entries)
    if (auto c = read_collection(e)) out.push_back(std::move(*c));
  return out;
}

std::expected<std::vector<Granule>, std::string> parse_granules(std::string_view answer) {
  auto entries = cmr_entries(answer);
  if (!entries) return std::unexpected(entries.error());
  std::vector<Granule> out;
  for (const auto& e : *entries)
    if (auto g = read_granule(e)) out.push_back(std::move(*g));
  return out;
}

std::optional<Collection> pick_collection(const std::vector<Collection>& records, std::string_view short_name) {
  std::vector<const Collection*> candidates;
  for (const auto& r : records)
    if (data::text::iequals_ascii(r.short_name, short_name)) candidates.push_back(&r);
  if (candidates.empty())
    for (const auto& r : records) candidates.push_back(&r);
  const Collection* best = nullptr;
  for (const Collection* c : candidates) {
    if (!best) {
      best = c;
      continue;
    }
    auto key = [](const Collection* x) { return std::pair{x->cloud_hosted, version_numbers(x->version)}; };
    if (!(key(c) < key(best))) best = c;
  }
  if (!best) return std::nullopt;
  return *best;
}

std::optional<json> granule_feature(const Granule& g) {
  if (!g.footprint) return std::nullopt;
  auto number = [](const std::optional<double>& v) { return v && std::isfinite(*v) ? json(*v) : json(nullptr); };
  json props{{"id", g.id},
             {"title", g.title},
             {"start", g.start},
             {"end", g.end},
             {"size_mb", number(g.size_mb)},
             {"cloud_cover", number(g.cloud_cover)},
             {"files", g.data.size()},
             {"first_file", g.data.empty() ? json(nullptr) : json(g.data.front())}};
  return json{{"type", "Feature"}, {"geometry", *g.footprint}, {"properties", std::move(props)}};
}

json granule_footprints(const std::vector<Granule>& granules) {
  json features = json::array();
  for (const auto& g : granules)
    if (auto f = granule_feature(g)) features.push_back(std::move(*f));
  return json{{"type", "FeatureCollection"}, {"features", std::move(features)}};
}

}  // namespace tolvane::tiles::earthdata
