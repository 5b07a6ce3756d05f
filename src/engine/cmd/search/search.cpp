#include "engine/cmd/search/search.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "data/geometry/geometry.hpp"
#include "data/text.hpp"
#include "data/utf8.hpp"
#include "engine/cmd/nav/specs.hpp"
#include "engine/cmd/params.hpp"
#include "engine/cmd/web/specs.hpp"
#include "engine/session.hpp"

namespace tolvane::engine::cmd::search {

using nlohmann::json;

namespace {

constexpr size_t kQueryChars = 200;
constexpr size_t kRowsPerLayer = 50000;
constexpr size_t kHitsPerLayer = 5;
constexpr size_t kCandidateBatch = 40;
constexpr size_t kTextChars = 200;
constexpr size_t kMaxTokens = 32;
constexpr double kMaxGoIndex = 1000000;

// --- coordinates ---

struct Token {
  enum class Kind { Number, Letter, Separator, Degree, Mark } kind;
  double value = 0;
  char letter = 0;  // N, S, E or W
};

bool is_mark(char32_t c) {
  return c == U'\'' || c == U'"' || c == U'\u2019' || c == U'\u201D' || c == U'\u2032' || c == U'\u2033';
}

std::optional<std::vector<Token>> tokenize(std::string_view text) {
  std::vector<Token> out;
  size_t i = 0;
  bool after_digit = false;
  while (i < text.size()) {
    if (out.size() > kMaxTokens) return std::nullopt;
    auto d = data::utf8::decode(text, i);
    char32_t c = d.cp;
    if (data::utf8::is_white_space(c)) {
      i += d.len;
      after_digit = false;
      continue;
    }
    bool sign = (c == U'+' || c == U'-' || c == U'\u2212') && !after_digit;
    if (sign || (c >= U'0' && c <= U'9') || c == U'.') {
      bool negative = c == U'-' || c == U'\u2212';
      size_t j = sign ? i + d.len : i;
      size_t start = j;
      while (j < text.size() && ((text[j] >= '0' && text[j] <= '9') || text[j] == '.')) ++j;
      if (j == start) return std::nullopt;
      auto v = data::text::parse_number(text.substr(start, j - start));
      if (!v || !std::isfinite(*v)) return std::nullopt;
      out.push_back({Token::Kind::Number, negative ? -*v : *v, 0});
      i = j;
      after_digit = true;
      continue;
    }
    after_digit = false;
    if (data::utf8::is_alphabetic(c)) {
      size_t j = i;
      size_t letters = 0;
      char32_t only = 0;
      while (j < text.size()) {
        auto e = data::utf8::decode(text, j);
        if (!data::utf8::is_alphabetic(e.cp)) break;
        only = e.cp;
        ++letters;
        j += e.len;
      }
      if (letters != 1) return std::nullopt;
      char up = only < 128 ? static_cast<char>(only >= U'a' && only <= U'z' ? only - 32 : only) : 0;
      if (up != 'N' && up != 'S' && up != 'E' && up != 'W') return std::nullopt;
      out.push_back({Token::Kind::Letter, 0, up});
      i = j;
      continue;
    }
    if (c == U',' || c == U';') out.push_back({Token::Kind::Separator});
    else if (c == U'\u00B0' || c == U'\u00BA') out.push_back({Token::Kind::Degree});
    else if (is_mark(c)) out.push_back({Token::Kind::Mark});
    else return std::nullopt;
    i += d.len;
  }
  if (out.size() > kMaxTokens) return std::nullopt;
  return out;
}

struct Part {
  std::vector<double> numbers;
  char letter = 0;
};

std::optional<std::vector<Part>> form_parts(const std::vector<Token>& tokens) {
  size_t letters = 0, separators = 0, degrees = 0;
  for (const auto& t : tokens) {
    letters += t.kind == Token::Kind::Letter;
    separators += t.kind == Token::Kind::Separator;
    degrees += t.kind == Token::Kind::Degree;
  }
  std::vector<Part> parts;
  if (letters == 2) {
    auto first = std::ranges::find_if(tokens, [](const Token& t) { return t.kind != Token::Kind::Separator; });
    const bool leading = first != tokens.end() && first->kind == Token::Kind::Letter;
    Part current;
    bool open = false;
    for (const auto& t : tokens) {
      if (t.kind == Token::Kind::Number) {
        if (leading && !open) return std::nullopt;  // cannot happen: the first token is a letter
        current.numbers.push_back(t.value);
      } else if (t.kind == Token::Kind::Letter) {
        if (leading) {
          if (open) parts.push_back(std::move(current));
          current = Part{{}, t.letter};
          open = true;
        } else {
          current.letter = t.letter;
          parts.push_back(std::move(current));
          current = Part{};
        }
      }
    }
    if (leading) {
      if (open) parts.push_back(std::move(current));
    } else if (!current.numbers.empty()) {
      parts.push_back(std::move(current));
    }
  } else if (letters != 0) {
    return std::nullopt;
  } else if (separators > 0) {
    Part current;
    for (const auto& t : tokens) {
      if (t.kind == Token::Kind::Number) current.numbers.push_back(t.value);
      else if (t.kind == Token::Kind::Separator) {
        parts.push_back(std::move(current));
        current = Part{};
      }
    }
    parts.push_back(std::move(current));
  } else if (degrees > 0) {
    Part current;
    for (size_t i = 0; i < tokens.size(); ++i) {
      if (tokens[i].kind != Token::Kind::Number) continue;
      bool degree_next = i + 1 < tokens.size() && tokens[i + 1].kind == Token::Kind::Degree;
      if (degree_next && !current.numbers.empty()) {
        parts.push_back(std::move(current));
        current = Part{};
      }
      current.numbers.push_back(tokens[i].value);
    }
    if (!current.numbers.empty()) parts.push_back(std::move(current));
  } else {
    for (const auto& t : tokens)
      if (t.kind == Token::Kind::Number) parts.push_back(Part{{t.value}, 0});
  }
  if (parts.size() != 2) return std::nullopt;
  return parts;
}

std::optional<double> part_value(const Part& p) {
  if (p.numbers.empty() || p.numbers.size() > 3) return std::nullopt;
  double minutes = p.numbers.size() > 1 ? p.numbers[1] : 0;
  double seconds = p.numbers.size() > 2 ? p.numbers[2] : 0;
  if (minutes < 0 || minutes >= 60 || seconds < 0 || seconds >= 60) return std::nullopt;
  double v = std::fabs(p.numbers[0]) + minutes / 60 + seconds / 3600;
  return std::signbit(p.numbers[0]) ? -v : v;
}

bool is_lat_letter(char c) { return c == 'N' || c == 'S'; }

// --- feature search ---

struct Candidate {
  int rank = 0;
  int d = 1;
  size_t row = 0;
  size_t field = 0;
  auto key() const { return std::tuple(rank, d, row, field); }
};

void sort_candidates(std::vector<Candidate>& c) {
  std::ranges::sort(c, [](const Candidate& a, const Candidate& b) { return a.key() < b.key(); });
}

std::optional<size_t> display_field(const data::Dataset& ds) {
  std::vector<std::string> names;
  for (const auto& f : ds.fields) names.push_back(data::text::ascii_lower(f.name));
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == "name") return i;
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i].starts_with("name")) return i;
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == "title" || names[i] == "label") return i;
  return std::nullopt;
}

bool is_ascii(std::string_view s) {
  return std::ranges::all_of(s, [](char c) { return static_cast<unsigned char>(c) < 128; });
}

std::string cut(std::string_view s) { return std::string(data::utf8::first_chars(s, kTextChars)); }

void search_features(const Map& map, std::string_view ql, std::optional<double> number, SearchResult& out) {
  for (const auto& layer : map.layers) {
    if (layer.raster || layer.graphics) continue;
    const data::Dataset& ds = layer.dataset;
    const auto& features = ds.features();
    const auto shown = display_field(ds);
    std::vector<Candidate> candidates;
    const size_t rows = std::min(features.size(), kRowsPerLayer);
    for (size_t row = 0; row < rows; ++row) {
      std::optional<Candidate> best;
      const auto& attrs = features[row].attrs;
      for (size_t fi = 0; fi < attrs.size() && fi < ds.fields.size(); ++fi) {
        const data::Value& v = attrs[fi];
        std::optional<int> rank;
        if (const std::string* t = v.as_text()) {
          auto [ok, r] = name_match(*t, ql);
          if (ok) rank = r;
        } else if (const int64_t* n = std::get_if<int64_t>(&v.v)) {
          if (number && static_cast<double>(*n) == *number) rank = 0;
        } else if (const double* x = std::get_if<double>(&v.v)) {
          if (number && *x == *number) rank = 0;
        }
        if (!rank) continue;
        Candidate c{*rank, shown && *shown == fi ? 0 : 1, row, fi};
        if (!best || c.key() < best->key()) best = c;
      }
      if (!best) continue;
      candidates.push_back(*best);
      if (candidates.size() >= kCandidateBatch) {
        sort_candidates(candidates);
        candidates.resize(kHitsPerLayer);
        if (std::ranges::all_of(candidates, [](const Candidate& c) { return c.rank == 0 && c.d == 0; })) break;
      }
    }
    sort_candidates(candidates);
    if (candidates.size() > kHitsPerLayer) candidates.resize(kHitsPerLayer);
    if (features.size() > kRowsPerLayer) out.partial.push_back(layer.id);
    for (const auto& c : candidates) {
      FeatureHit hit;
      hit.layer = layer.id;
      hit.layer_name = layer.name;
      hit.row = c.row;
      if (c.field < ds.fields.size()) hit.field = ds.fields[c.field].alias.value_or(ds.fields[c.field].name);
      hit.label = cut(features[c.row].attrs[c.field].fmt());
      if (shown && *shown != c.field && *shown < features[c.row].attrs.size() &&
          !features[c.row].attrs[*shown].is_null())
        hit.name = cut(features[c.row].attrs[*shown].fmt());
      out.hits.push_back(std::move(hit));
    }
  }
}

bool blocks_feature_search(std::string_view q) {
  for (size_t i = 0; i < q.size();) {
    auto d = data::utf8::decode(q, i);
    char32_t c = d.cp;
    if (data::utf8::is_alphabetic(c) || c == U'\u00B0' || c == U'\u00BA' || c == U'\'' || c == U'"' ||
        c == U'\u2032' || c == U'\u2033' || c == U'.')
      return true;
    i += d.len;
  }
  return false;
}

geom::Extent around(double lon, double lat) { return geom::Extent{lon - 0.05, lat - 0.04, lon + 0.05, lat + 0.04}; }

}  // namespace

std::string short_decimal(double x) {
  std::string s = fmt::format("{:.6f}", x);
  while (!s.empty() && s.back() == '0') s.pop_back();
  while (!s.empty() && s.back() == '.') s.pop_back();
  if (s == "-0") s = "0";
  return s;
}

std::string coordinate_label(double lat, double lon) { return short_decimal(lat) + ", " + short_decimal(lon); }

std::pair<bool, int> name_match(std::string_view text, std::string_view ql) {
  std::string lowered;
  std::string_view t = text;
  if (is_ascii(text) && is_ascii(ql)) {
    lowered = data::text::ascii_lower(text);
  } else {
    lowered = data::utf8::to_lower(text);
  }
  t = lowered;
  if (t.size() < ql.size()) return {false, 0};
  if (t == ql) return {true, 0};
  if (t.starts_with(ql)) return {true, 1};
  if (t.find(ql) != std::string_view::npos) return {true, 2};
  return {false, 0};
}

std::optional<std::pair<double, double>> parse_coordinate(std::string_view text) {
  auto tokens = tokenize(text);
  if (!tokens) return std::nullopt;
  auto parts = form_parts(*tokens);
  if (!parts) return std::nullopt;
  auto a = part_value((*parts)[0]);
  auto b = part_value((*parts)[1]);
  if (!a || !b) return std::nullopt;
  const char la = (*parts)[0].letter, lb = (*parts)[1].letter;
  double lat, lon;
  if (la || lb) {
    if (la == 'S' || la == 'W') *a = -std::fabs(*a);
    if (lb == 'S' || lb == 'W') *b = -std::fabs(*b);
    if (is_lat_letter(la) && !is_lat_letter(lb)) {
      lat = *a;
      lon = *b;
    } else if (!is_lat_letter(la) && is_lat_letter(lb)) {
      lon = *a;
      lat = *b;
    } else {
      return std::nullopt;
    }
  } else if (std::fabs(*a) > 90 && std::fabs(*b) <= 90) {
    lon = *a;
    lat = *b;
  } else {
    lat = *a;
    lon = *b;
  }
  if (!(std::fabs(lat) <= 90) || !(std::fabs(lon) <= 180)) return std::nullopt;
  return std::pair{lon, lat};
}

bool matches_search_hit(const map::TileLayer& t, const TileHit& hit) {
  const map::TileLayer& r = hit.identity;
  const bool remembers_url = !r.time_url && r.time_urls.empty();
  auto same_bounds = [](const auto& a, const auto& b) {
    if (a.has_value() != b.has_value()) return false;
    if (!a) return true;
    for (size_t i = 0; i < 4; ++i)
      if (!((*a)[i] == (*b)[i])) return false;
    return true;
  };
  return t.name == r.name && t.kind == r.kind && (!remembers_url || t.url == r.url) && t.time_url == r.time_url &&
         t.time_urls == r.time_urls && t.overlay == r.overlay && same_bounds(t.bounds, r.bounds) &&
         t.layers == r.layers && t.style_layers == r.style_layers;
}

SearchResult find(const Session& s, std::string_view query, size_t limit) {
  SearchResult out;
  const std::string q(data::utf8::first_chars(query, kQueryChars));
  const std::string ql = data::utf8::to_lower(q);
  if (auto c = parse_coordinate(q)) out.hits.push_back(CoordinateHit{c->first, c->second});
  const Map& map = s.active_map();
  for (const auto& l : map.layers)
    if (name_match(l.name, ql).first) out.hits.push_back(LayerHit{l.id, l.name});
  for (size_t i = 0; i < map.tiles.size(); ++i) {
    const auto& t = map.tiles[i];
    if (name_match(t.name, ql).first) out.hits.push_back(TileHit{i, t.name, t.overlay, t});
  }
  for (const auto& b : map.bookmarks)
    if (name_match(b.name, ql).first) out.hits.push_back(BookmarkHit{b.name});
  const bool coordinate_first = !out.hits.empty() && std::holds_alternative<CoordinateHit>(out.hits.front());
  if (!(coordinate_first && blocks_feature_search(q)) && data::utf8::char_count(q) >= 2) {
    auto n = data::text::parse_number(q);
    std::optional<double> number;
    if (n && std::isfinite(*n)) number = *n;
    search_features(map, ql, number, out);
  }
  if (out.hits.size() > std::max<size_t>(limit, 1)) out.hits.resize(std::max<size_t>(limit, 1));
  return out;
}

json hit_json(const Hit& hit) {
  return std::visit(
      [](const auto& h) -> json {
        using T = std::decay_t<decltype(h)>;
        if constexpr (std::is_same_v<T, CoordinateHit>) {
          return json{{"kind", "coordinate"}, {"lon", h.lon}, {"lat", h.lat}, {"label", coordinate_label(h.lat, h.lon)}};
        } else if constexpr (std::is_same_v<T, LayerHit>) {
          return json{{"kind", "layer"}, {"layer", h.id}, {"label", h.name}};
        } else if constexpr (std::is_same_v<T, TileHit>) {
          return json{{"kind", "tile"}, {"index", h.index}, {"label", h.name}, {"overlay", h.overlay}};
        } else if constexpr (std::is_same_v<T, BookmarkHit>) {
          return json{{"kind", "bookmark"}, {"label", h.name}};
        } else {
          return json{{"kind", "feature"},
                      {"layer", h.layer},
                      {"layerName", h.layer_name},
                      {"row", h.row},
                      {"field", h.field},
                      {"label", h.label},
                      {"name", h.name ? json(*h.name) : json(nullptr)}};
        }
      },
      hit);
}

std::expected<void, std::string> go_to_hit(Session& s, const Hit& hit) {
  if (auto c = std::get_if<CoordinateHit>(&hit)) {
    nav::navigate_active_map(s, around(c->lon, c->lat));
    return {};
  }
  if (auto l = std::get_if<LayerHit>(&hit)) {
    const Layer* layer = s.active_map().layer_by_id(l->id);
    if (!layer) return std::unexpected(fmt::format("no layer '{}'", l->name));
    s.active_layer = l->id;
    geom::Extent box = layer->query_extent();
    if (box.max_x >= box.min_x && box.max_y >= box.min_y) nav::navigate_active_map(s, box);
    return {};
  }
  if (auto t = std::get_if<TileHit>(&hit)) {
    const auto& list = s.active_map().tiles;
    std::optional<size_t> nearest;
    for (size_t i = 0; i < list.size(); ++i) {
      if (!matches_search_hit(list[i], *t)) continue;
      auto distance = [&](size_t k) { return k > t->index ? k - t->index : t->index - k; };
      if (!nearest || distance(i) < distance(*nearest)) nearest = i;
    }
    if (!nearest) return std::unexpected(fmt::format("tile layer '{}' has changed; search again", t->name));
    auto zoomed = tiles::zoom_to_tile_layer(s, *nearest);
    if (!zoomed) return std::unexpected(zoomed.error());
    return {};
  }
  if (auto b = std::get_if<BookmarkHit>(&hit)) {
    const auto& marks = s.active_map().bookmarks;
    auto it = std::ranges::find_if(marks, [&](const map::Bookmark& m) { return m.name == b->name; });
    if (it == marks.end()) return std::unexpected(fmt::format("no bookmark '{}'", b->name));
    const map::Camera cam = it->camera;
    Map& m = s.active_map_mut();
    m.camera.center = cam.center;
    m.camera.res = cam.res;
    m.camera.bearing = cam.bearing;
    m.camera.pitch = cam.pitch;
    s.record_view_history();
    return {};
  }
  const auto& f = std::get<FeatureHit>(hit);
  const Layer* layer = s.active_map().layer_by_id(f.layer);
  if (!layer || f.row >= layer->dataset.features().size())
    return std::unexpected(fmt::format("{} has changed; search again", f.layer_name));
  s.active_layer = f.layer;
  Map& m = s.active_map_mut();
  for (auto& other : m.layers) other.selection.clear();
  Layer* target = m.layer_by_id(f.layer);
  target->selection = {f.row};
  const auto& geometry = target->dataset.features()[f.row].geometry;
  if (geometry) {
    geom::Extent box = data::geometry::bbox(*geometry);
    if (box.max_x >= box.min_x && box.max_y >= box.min_y) {
      if (box.max_x == box.min_x && box.max_y == box.min_y) box = around(box.min_x, box.min_y);
      nav::navigate_active_map(s, box);
    }
  }
  return {};
}

CommandResult search(Session& s, const json& params) {
  auto q = params::get_str(params, "query");
  std::string_view query = q ? data::text::trim(*q) : std::string_view();
  if (query.empty()) return std::unexpected(std::string("query is required"));
  size_t limit = 30;
  if (auto l = params::get_f64(params, "limit"); l && std::isfinite(*l))
    limit = static_cast<size_t>(std::clamp(*l, 1.0, 50.0));
  SearchResult result = find(s, query, limit);

  std::optional<size_t> go;
  auto go_it = params.is_object() ? params.find("go") : params.end();
  if (params.is_object() && go_it != params.end() && !go_it->is_null() && !(go_it->is_boolean() && !go_it->get<bool>())) {
    const json& g = *go_it;
    if (g.is_boolean()) go = 0;
    else if (g.is_number_unsigned()) go = g.get<uint64_t>();
    else if (g.is_number_integer() && g.get<int64_t>() >= 0) go = static_cast<size_t>(g.get<int64_t>());
    else if (g.is_number_float() && g.get<double>() >= 0 && g.get<double>() <= kMaxGoIndex &&
             std::floor(g.get<double>()) == g.get<double>())
      go = static_cast<size_t>(g.get<double>());
    else
      return std::unexpected(std::string("go is true or the index of a hit (0 for the first)"));
  }
  if (go) {
    if (result.hits.empty()) return std::unexpected(fmt::format("nothing matches '{}'", query));
    if (*go >= result.hits.size()) return std::unexpected(fmt::format("no hit {}", *go));
    if (auto moved = go_to_hit(s, result.hits[*go]); !moved) return std::unexpected(moved.error());
  }
  json hits = json::array();
  for (const auto& h : result.hits) hits.push_back(hit_json(h));
  return json{{"hits", std::move(hits)}, {"partial", result.partial}};
}

}  // namespace tolvane::engine::cmd::search
