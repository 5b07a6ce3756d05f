#include "data/formats/dxf/read.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "data/crs/projection.hpp"
#include "data/formats/common/rings.hpp"
#include "data/formats/csv/records.hpp"
#include "data/formats/dxf/model.hpp"
#include "data/text.hpp"

namespace tolvane::data::dxf {
namespace {

constexpr uint64_t kMaxFeatures = 2'000'000;
constexpr uint64_t kMaxCoordinates = 20'000'000;
constexpr uint64_t kMaxPlacements = 8'000'000;
constexpr uint64_t kMaxCopies = 10'000;
constexpr uint64_t kMaxPathCopies = 100'000;
constexpr size_t kMaxDepth = 8;

struct Context {
  int64_t color = 7;
  std::string layer, layer_key;
  std::optional<std::string> linetype;
  std::string block;
  bool paperspace = false;
};

struct Output {
  Dataset sets[3];
  uint64_t features = 0, placements = 0, coordinates = 0, paper = 0, unplaceable = 0, product = 1;
  bool features_cap = false, placements_cap = false, arrays_cut = false, coordinates_cap = false;
  bool any_cap() const { return features_cap || placements_cap || coordinates_cap; }
};

struct Walk {
  const Drawing& drawing;
  const DxfOptions& options;
  Output& out;
  std::vector<std::string> path;
};

Matrix identity() {
  Matrix m{};
  m[0] = {1, 0, 0, 0};
  m[1] = {0, 1, 0, 0};
  m[2] = {0, 0, 1, 0};
  return m;
}
Matrix translate(double x, double y, double z) {
  Matrix m = identity();
  m[0][3] = x;
  m[1][3] = y;
  m[2][3] = z;
  return m;
}
Matrix scale(double x, double y, double z) {
  Matrix m{};
  m[0] = {x, 0, 0, 0};
  m[1] = {0, y, 0, 0};
  m[2] = {0, 0, z, 0};
  return m;
}
Matrix rotate_z(double degrees) {
  double a = degrees * std::numbers::pi / 180, c = std::cos(a), s = std::sin(a);
  Matrix m{};
  m[0] = {c, -s, 0, 0};
  m[1] = {s, c, 0, 0};
  m[2] = {0, 0, 1, 0};
  return m;
}

bool finite(const P3& p) { return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]); }

std::optional<std::string> resolve_linetype(const std::optional<std::string>& own, const DrawingLayer* layer,
                                            const Context* ctx) {
  if (!own || text::iequals_ascii(*own, "BYLAYER")) {
    if (!layer || layer->linetype.empty()) return std::nullopt;
    return layer->linetype;
  }
  if (text::iequals_ascii(*own, "BYBLOCK")) return ctx ? ctx->linetype : std::nullopt;
  return own;
}

Value opt_text(const std::optional<std::string>& s) { return s ? Value(*s) : Value(Null{}); }
Value opt_num(const std::optional<double>& d) { return d ? Value(*d) : Value(Null{}); }

void walk(Walk& w, const std::vector<DxfEntity>& entities, const Matrix& m, const Context* ctx, size_t depth);

void write_feature(Walk& w, const DxfEntity& e, const Matrix& m, const std::string& layer, int64_t color,
                   const std::optional<std::string>& linetype, const Context* ctx, bool paper) {
  Output& out = w.out;
  if (w.options.layer && !text::iequals_ascii(layer, *w.options.layer)) return;
  uint64_t coords = std::visit(
      [](const auto& g) -> uint64_t {
        using T = std::decay_t<decltype(g)>;
        if constexpr (std::is_same_v<T, GeomPoint>) return 1;
        else if constexpr (std::is_same_v<T, GeomLine>) return g.points.size();
        else if constexpr (std::is_same_v<T, GeomPolygon>) return g.ring.size();
        else if constexpr (std::is_same_v<T, GeomRings>) {
          uint64_t n = 0;
          for (const auto& r : g.rings) n += r.size();
          return n;
        } else return 0;
      },
      e.geometry.g);
  if (out.coordinates + coords > kMaxCoordinates) {
    out.coordinates_cap = true;
    return;
  }
  out.coordinates += coords;
  std::optional<Geometry> geometry;
  int kind = 0;
  std::optional<double> elevation;
  auto tr = [&](const std::vector<P3>& pts, bool& ok) {
    Line line;
    line.reserve(pts.size());
    for (const auto& p : pts) {
      P3 q = transform_point(m, p);
      if (!finite(q)) ok = false;
      if (!elevation && line.empty() && std::isfinite(q[2])) elevation = q[2];
      line.push_back({q[0], q[1]});
    }
    return line;
  };
  if (const auto* p = std::get_if<GeomPoint>(&e.geometry.g)) {
    P3 q = transform_point(m, p->p);
    if (finite(q)) {
      geometry = Point{q[0], q[1]};
      elevation = q[2];
    }
  } else if (const auto* l = std::get_if<GeomLine>(&e.geometry.g)) {
    bool ok = l->points.size() >= 2;
    Line line = tr(l->points, ok);
    if (ok) geometry = MultiLineString{{std::move(line)}};
    kind = 1;
  } else if (const auto* pg = std::get_if<GeomPolygon>(&e.geometry.g)) {
    bool ok = pg->ring.size() >= 4;
    Ring ring = tr(pg->ring, ok);
    if (ok) geometry = MultiPolygon{{Polygon{std::move(ring)}}};
    kind = 2;
  } else if (const auto* rs = std::get_if<GeomRings>(&e.geometry.g)) {
    kind = 2;
    std::vector<Ring> rings;
    for (const auto& r : rs->rings) {
      bool ok = true;
      Ring ring = tr(r, ok);
      if (ok && ring.size() >= 4) rings.push_back(std::move(ring));
    }
    if (rs->polyface) {
      MultiPolygon mp;
      for (auto& r : rings) mp.polygons.push_back(Polygon{std::move(r)});
      if (!mp.polygons.empty()) geometry = std::move(mp);
    } else {
      geometry = geometry::polygons_by_containment(std::move(rings));
    }
  }
  if (!geometry) {
    ++out.unplaceable;
    return;
  }
  if (elevation && !std::isfinite(*elevation)) elevation.reset();
  std::vector<Value> values{Value(layer),
                            Value(e.entity),
                            Value(color),
                            opt_text(linetype),
                            opt_text(e.text),
                            opt_num(e.height),
                            opt_num(e.rotation),
                            ctx ? Value(ctx->block) : Value(Null{}),
                            opt_num(elevation),
                            Value(paper)};
  out.sets[kind].push_feature(std::move(geometry), std::move(values));
  ++out.features;
}

void walk(Walk& w, const std::vector<DxfEntity>& entities, const Matrix& m, const Context* ctx, size_t depth) {
  Output& out = w.out;
  for (const DxfEntity& e : entities) {
    if (out.any_cap()) return;
    if (out.features > kMaxFeatures - 1) {
      out.features_cap = true;
      return;
    }
    if (++out.placements > kMaxPlacements) {
      out.placements_cap = true;
      return;
    }
    if (depth == 0 && e.paperspace && !w.options.paper_space) {
      ++out.paper;
      continue;
    }
    bool in_context = ctx && !ctx->layer.empty();
    const std::string& layer = in_context && e.layer == "0" ? ctx->layer : e.layer;
    const std::string& layer_key = in_context && e.layer == "0" ? ctx->layer_key : e.layer_key;
    auto lit = w.drawing.layers.find(layer_key);
    const DrawingLayer* table = lit == w.drawing.layers.end() ? nullptr : &lit->second;
    int64_t color = e.color == 0 ? (ctx ? ctx->color : 7)
                    : e.color == 256 ? (table ? table->color : 7)
                                     : (e.color < 0 ? -e.color : e.color);
    auto linetype = resolve_linetype(e.linetype, table, ctx);
    bool paper = e.paperspace || (ctx && ctx->paperspace);

    const auto* ins = std::get_if<InsertRecord>(&e.geometry.g);
    if (!ins) {
      write_feature(w, e, m, layer, color, linetype, ctx, paper);
      if (out.coordinates_cap) return;
      continue;
    }
    std::string key = lower_ascii(ins->block);
    if (depth >= kMaxDepth || std::find(w.path.begin(), w.path.end(), key) != w.path.end()) {
      ++out.unplaceable;
      continue;
    }
    auto bit = w.drawing.blocks.find(key);
    if (bit == w.drawing.blocks.end()) {
      if (ins->parts.empty()) {
        ++out.unplaceable;
        continue;
      }
      std::vector<DxfEntity> parts;
      for (const auto& part : ins->parts) {
        DxfEntity p = e;
        p.geometry = part;
        if (std::holds_alternative<GeomPoint>(part.g)) p.text = ins->text;
        parts.push_back(std::move(p));
      }
      walk(w, parts, m, ctx, depth + 1);
      continue;
    }
    const DrawingBlock& block = bit->second;
    Context inner;
    inner.color = color;
    inner.layer = layer;
    inner.layer_key = layer_key;
    inner.linetype = linetype ? linetype : (ctx ? ctx->linetype : std::nullopt);
    inner.block = ins->block;
    inner.paperspace = paper;

    uint64_t p = out.product == 0 ? 1 : out.product;
    uint64_t allowed = p <= kMaxPathCopies ? std::min(kMaxPathCopies / p, kMaxCopies) : 1;
    allowed = std::max<uint64_t>(allowed, 1);
    uint64_t cols = std::min(ins->columns, allowed);
    uint64_t rows = std::max<uint64_t>(1, std::min(ins->rows, allowed / std::max<uint64_t>(cols, 1)));
    bool cut = ins->columns > cols || ins->rows > rows;
    if (cut) out.arrays_cut = true;
    uint64_t saved = out.product;
    uint64_t copies = cols * rows;
    out.product = p > UINT64_MAX / copies ? UINT64_MAX : p * copies;
    Matrix base = multiply(m, multiply(ocs_matrix(ins->extrusion), translate(ins->at[0], ins->at[1], ins->at[2])));
    base = multiply(base, rotate_z(ins->rotation));
    w.path.push_back(key);
    for (uint64_t r = 0; r < rows && !out.any_cap(); ++r) {
      for (uint64_t c = 0; c < cols && !out.any_cap(); ++c) {
        Matrix t = multiply(base, translate(static_cast<double>(c) * ins->column_spacing,
                                            static_cast<double>(r) * ins->row_spacing, 0));
        t = multiply(t, scale(ins->scale[0], ins->scale[1], ins->scale[2]));
        t = multiply(t, translate(-block.base[0], -block.base[1], -block.base[2]));
        walk(w, block.entities, t, &inner, depth + 1);
      }
    }
    w.path.pop_back();
    out.product = saved;
    if (out.any_cap()) return;
  }
}

std::string base_name(std::string_view name) {
  size_t cut = name.find_last_of("/\\");
  std::string_view last = cut == std::string_view::npos ? name : name.substr(cut + 1);
  if (last.empty() || last == "..") return "dxf";
  size_t dot = last.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(last);
  return std::string(last.substr(0, dot));
}

std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char ch : bytes) {
    auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) {
      out += ch;
    } else {
      out += static_cast<char>(0xC0 | (b >> 6));
      out += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return out;
}

// Decoded text and its items, or the error of a binary or non-DXF file.
std::expected<Tokens, DataError> load(std::string_view name, std::string_view bytes, std::string& text,
                                      bool with_note) {
  if (bytes.size() >= 18 && bytes.substr(0, 18) == "AutoCAD Binary DXF")
    return std::unexpected(DataError::unsupported_file_type(
        fmt::format("{}: a binary DXF (save it as an ASCII DXF to read it here)", name)));
  text = csv::is_valid_utf8(bytes) ? std::string(bytes) : latin1_to_utf8(bytes);
  std::string_view t = text;
  while (t.starts_with("\xEF\xBB\xBF")) t.remove_prefix(3);
  Tokens tokens = tokenize(t);
  bool section = std::any_of(tokens.items.begin(), tokens.items.end(), [](const DxfItem& i) { return i.name == "SECTION"; });
  if (!section) {
    if (with_note && tokens.note)
      return std::unexpected(DataError::message(fmt::format("{}: not a DXF drawing ({})", name, *tokens.note)));
    return std::unexpected(DataError::message(fmt::format("{}: not a DXF drawing", name)));
  }
  return tokens;
}

std::vector<Field> layer_fields() {
  return {{"layer", FieldType::Text, {}},     {"entity", FieldType::Text, {}},    {"color", FieldType::Integer, {}},
          {"linetype", FieldType::Text, {}},  {"text", FieldType::Text, {}},      {"height", FieldType::Double, {}},
          {"rotation", FieldType::Double, {}}, {"block", FieldType::Text, {}},     {"elevation", FieldType::Double, {}},
          {"paperspace", FieldType::Boolean, {}}};
}

void each_point(Geometry& g, const crs::Projection& proj, bool& ok) {
  auto conv = [&](Point& p) {
    auto ll = proj.inverse(p.x, p.y);
    if (!ll || !std::isfinite(ll->first) || !std::isfinite(ll->second)) {
      ok = false;
      return;
    }
    p = {ll->first, ll->second};
  };
  std::visit(
      [&](auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Point>) conv(v);
        else if constexpr (std::is_same_v<T, MultiPoint>) for (auto& p : v.points) conv(p);
        else if constexpr (std::is_same_v<T, MultiLineString>) {
          for (auto& l : v.lines)
            for (auto& p : l) conv(p);
        } else {
          for (auto& poly : v.polygons)
            for (auto& r : poly)
              for (auto& p : r) conv(p);
        }
      },
      g);
}

}  // namespace

std::expected<std::vector<io::ImportedLayer>, DataError> read_dxf(std::string_view name, std::string_view bytes,
                                                                  const DxfOptions& options) {
  std::string base = base_name(name);
  std::string text;
  auto tokens = load(name, bytes, text, true);
  if (!tokens) return std::unexpected(tokens.error());
  Drawing drawing = parse_drawing(tokens->items);

  Output out;
  out.sets[0] = Dataset(base + " points", GeometryKind::Point, layer_fields());
  out.sets[1] = Dataset(base + " lines", GeometryKind::Polyline, layer_fields());
  out.sets[2] = Dataset(base + " polygons", GeometryKind::Polygon, layer_fields());
  Walk w{drawing, options, out, {}};
  walk(w, drawing.entities, identity(), nullptr, 0);

  std::vector<std::string> notes;
  if (tokens->note) notes.push_back(*tokens->note);
  if (!options.crs)
    notes.push_back(
        "a DXF drawing doesn't say its coordinate system (give \"crs\", such as EPSG:2263): coordinates are kept as they are");
  if (out.features_cap) notes.push_back(fmt::format("the drawing makes more than {} features: the rest are left out", kMaxFeatures));
  if (out.coordinates_cap)
    notes.push_back(fmt::format("the drawing's features hold more than {} coordinates: the rest are left out", kMaxCoordinates));
  if (out.paper > 0)
    notes.push_back(fmt::format("{} entities of the drawing's layouts (paper space) were left out; add the drawing with "
                                "\"paperSpace\" to draw them",
                                out.paper));
  if (out.arrays_cut)
    notes.push_back(fmt::format("block arrays were cut short: at most {} copies each, {} along a nesting path", kMaxCopies,
                                kMaxPathCopies));
  if (out.placements_cap)
    notes.push_back(fmt::format(
        "the drawing's blocks place more than {} entities (arrays of nested blocks): the rest are left out", kMaxPlacements));
  if (!drawing.unsupported.empty()) {
    std::string list;
    for (const auto& [kind, count] : drawing.unsupported) list += fmt::format("{}{} {}", list.empty() ? "" : ", ", count, kind);
    notes.push_back(fmt::format("entities Tarnwick doesn't draw were left out: {}", list));
  }
  uint64_t left_out = drawing.unreadable + out.unplaceable;
  if (left_out > 0)
    notes.push_back(fmt::format("{} entities couldn't be read or placed (missing blocks, blocks nested too deep or in a "
                                "cycle) and were left out",
                                left_out));

  std::optional<crs::Projection> projection;
  if (options.crs && options.crs->kind != Crs::Kind::Wgs84) {
    auto p = options.crs->projection();
    if (!p) return std::unexpected(DataError::message(p.error()));
    projection = std::move(*p);
  }

  std::vector<io::ImportedLayer> result;
  for (auto& ds : out.sets) {
    if (ds.size() == 0) continue;
    io::ImportedLayer layer;
    if (result.empty()) {
      layer.notes = notes;
      layer.skipped = left_out;
    }
    if (projection) {
      std::vector<Feature> kept;
      uint64_t removed = 0;
      for (Feature f : ds.features()) {
        bool ok = true;
        if (f.geometry) each_point(*f.geometry, *projection, ok);
        if (ok) kept.push_back(std::move(f));
        else ++removed;
      }
      ds.set_features(std::move(kept));
      if (removed > 0)
        layer.notes.push_back(fmt::format("{} features couldn't be converted from {}", removed, options.crs->code_text()));
    }
    layer.dataset = std::move(ds);
    result.push_back(std::move(layer));
  }
  if (result.empty()) {
    if (options.layer)
      return std::unexpected(DataError::message(fmt::format("{}: nothing drawn on layer '{}'", name, *options.layer)));
    return std::unexpected(DataError::message(fmt::format("{}: nothing Tarnwick draws", name)));
  }
  return result;
}

std::expected<std::vector<std::string>, DataError> layer_names(std::string_view name, std::string_view bytes) {
  std::string text;
  auto tokens = load(name, bytes, text, false);
  if (!tokens) return std::unexpected(tokens.error());
  Drawing drawing = parse_drawing(tokens->items);
  std::vector<std::string> names;
  std::vector<std::string> keys;
  auto add = [&](const std::string& n) {
    std::string k = lower_ascii(n);
    if (std::find(keys.begin(), keys.end(), k) != keys.end()) return;
    keys.push_back(k);
    names.push_back(n);
  };
  std::vector<std::string> table_keys;
  for (const auto& [k, l] : drawing.layers) table_keys.push_back(k);
  std::sort(table_keys.begin(), table_keys.end());
  for (const auto& k : table_keys) add(drawing.layers.at(k).name);
  for (const auto& e : drawing.entities) add(e.layer);
  for (const auto& [k, b] : drawing.blocks)
    for (const auto& e : b.entities)
      if (e.layer != "0") add(e.layer);
  std::stable_sort(names.begin(), names.end(),
                   [](const std::string& a, const std::string& b) { return lower_ascii(a) < lower_ascii(b); });
  return names;
}

}  // namespace tolvane::data::dxf
