#include "data/formats/csv/read.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <functional>

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "data/crs/epsg.hpp"
#include "data/crs/projection.hpp"
#include "data/formats/csv/records.hpp"
#include "data/formats/csv/write.hpp"
#include "data/formats/geojson/schema.hpp"
#include "data/formats/wkt/read.hpp"
#include "data/geometry/each_point.hpp"
#include "data/geometry/helpers.hpp"
#include "data/huge_pages.hpp"
#include "data/text.hpp"

namespace tolvane::data::csv {
namespace {

constexpr char kCandidates[] = {',', ';', '\t', '|'};

std::string lower_trimmed(std::string_view s) {
  std::string out(text::trim(s));
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

using Cells = std::span<const std::string_view>;

std::string_view cell(const Row& row, size_t i) { return i < row.size() ? std::string_view(row[i]) : std::string_view(); }
std::string_view cell(Cells row, size_t i) { return i < row.size() ? row[i] : std::string_view(); }

// What unguard_cell gives, without a copy.
std::string_view unguarded(std::string_view c) {
  if (c.size() >= 2 && c[0] == '\'' &&
      (c[1] == '+' || c[1] == '-' || c[1] == '=' || c[1] == '@' || c[1] == '\t' || c[1] == '\r'))
    return c.substr(1);
  return c;
}

// Cells of rows kept elsewhere (the text read or a caller's rows), row by row.
std::vector<Cells> cells_of(const std::vector<Row>& rows, std::vector<std::string_view>& store) {
  size_t total = 0;
  for (const Row& r : rows) total += r.size();
  store.clear();
  store.reserve(total);
  for (const Row& r : rows)
    for (const std::string& c : r) store.emplace_back(c);
  std::vector<Cells> out;
  out.reserve(rows.size());
  size_t at = 0;
  for (const Row& r : rows) {
    out.push_back(Cells(store).subspan(at, r.size()));
    at += r.size();
  }
  return out;
}

bool is_integer_text(std::string_view t) {
  std::string_view digits = t;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  if (digits.empty()) return false;
  for (char c : digits)
    if (c < '0' || c > '9') return false;
  std::string_view body = t[0] == '+' ? t.substr(1) : t;
  int64_t v;
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
  return ec == std::errc{} && ptr == body.data() + body.size();
}

bool leading_zero(std::string_view t) {
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) t.remove_prefix(1);
  return t.size() >= 2 && t[0] == '0' && t[1] >= '0' && t[1] <= '9';
}

using geometry::each_point;

// Rows are read and turned into features on all cores, a block of rows at a
// time; every result lands in its row's slot, so the dataset is the one a
// single pass builds.
constexpr size_t kRowGrain = 512;

// Where records may be read apart: offsets after a line end outside quotes,
// the first after each multiple of `piece` bytes past `from`. A quote
// anywhere opens or closes a quoted stretch (a doubled one inside closes and
// opens again), so whether a byte is quoted is the parity of the quotes
// before it: counted a piece at a time on all cores, then summed in order.
std::vector<size_t> record_splits(std::string_view text, size_t from, size_t piece) {
  const size_t stretches = text.size() > from ? (text.size() - from + piece - 1) / piece : 0;
  std::vector<uint8_t> odd(stretches);
  tbb::parallel_for(size_t{0}, stretches, [&](size_t k) {
    const size_t a = from + k * piece, b = std::min(text.size(), a + piece);
    odd[k] = std::count(text.data() + a, text.data() + b, '"') % 2;
  });
  std::vector<size_t> splits{from};
  bool quoted = false;  // before the stretch that starts at the target
  for (size_t k = 1; k < stretches; ++k) {
    quoted = quoted != (odd[k - 1] != 0);
    size_t pos = from + k * piece;
    bool q = quoted, found = false;
    while (pos < text.size()) {
      const char c = text[pos++];
      if (c == '"') {
        q = !q;
      } else if (c == '\n' && !q) {
        found = true;
        break;
      }
    }
    if (!found || pos >= text.size()) break;
    // A record longer than a piece reaches past the next target: one split.
    if (pos > splits.back()) splits.push_back(pos);
  }
  splits.push_back(text.size());
  return splits;
}

// The kinds of cells a column holds so far; folded over blocks of rows in
// any order, it gives what column_type gives over all of them.
struct ColumnSeen {
  bool any = false, real = false, text = false;
  void see(std::string_view t) {
    if (text) return;
    t = text::trim(t);
    if (t.empty()) return;
    any = true;
    if (leading_zero(t)) {
      text = true;
      return;
    }
    if (is_integer_text(t)) return;
    auto v = text::parse_number(t);
    if (!v || !std::isfinite(*v)) {
      text = true;
      return;
    }
    real = true;
  }
  FieldType type() const {
    if (text || !any) return FieldType::Text;
    return real ? FieldType::Double : FieldType::Integer;
  }
};

std::vector<FieldType> column_types(const std::vector<Cells>& rows, const std::vector<size_t>& columns) {
  const size_t blocks = (rows.size() + kRowGrain * 8 - 1) / (kRowGrain * 8);
  std::vector<std::vector<ColumnSeen>> seen(blocks, std::vector<ColumnSeen>(columns.size()));
  tbb::parallel_for(size_t{0}, blocks, [&](size_t b) {
    const size_t end = std::min(rows.size(), (b + 1) * kRowGrain * 8);
    for (size_t r = b * kRowGrain * 8; r < end; ++r)
      for (size_t k = 0; k < columns.size(); ++k)
        if (columns[k] < rows[r].size()) seen[b][k].see(rows[r][columns[k]]);
  });
  std::vector<FieldType> out;
  for (size_t k = 0; k < columns.size(); ++k) {
    ColumnSeen all;
    for (const auto& block : seen) {
      all.any = all.any || block[k].any;
      all.real = all.real || block[k].real;
      all.text = all.text || block[k].text;
    }
    out.push_back(all.type());
  }
  return out;
}

}  // namespace

char sniff_delimiter(std::string_view text) {
  std::vector<std::array<size_t, 4>> counts;
  size_t pos = 0;
  while (pos <= text.size() && counts.size() < 20) {
    size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    if (text::trim(line).empty()) continue;
    std::array<size_t, 4> c{};
    bool quoted = false;
    for (char ch : line) {
      if (ch == '"') quoted = !quoted;
      if (quoted) continue;
      for (size_t k = 0; k < 4; ++k)
        if (ch == kCandidates[k]) ++c[k];
    }
    counts.push_back(c);
  }
  if (counts.empty()) return ',';
  if (counts.size() >= 2) {
    std::optional<size_t> best;
    for (size_t k = 0; k < 4; ++k) {
      size_t n = counts[0][k];
      if (n == 0) continue;
      bool consistent = std::all_of(counts.begin(), counts.end(), [&](const auto& c) { return c[k] == n; });
      if (consistent && (!best || n > counts[0][*best])) best = k;
    }
    if (best) return kCandidates[*best];
  }
  const auto& first = counts[0];
  if (first[0] > 0) return ',';
  size_t best = 1;
  for (size_t k = 2; k < 4; ++k)
    if (first[k] > first[best]) best = k;
  return first[best] > 0 ? kCandidates[best] : ',';
}

std::optional<size_t> find_column(const Row& header, std::span<const std::string_view> names) {
  for (size_t i = 0; i < header.size(); ++i) {
    std::string h = lower_trimmed(header[i]);
    for (std::string_view n : names)
      if (h == n) return i;
  }
  return std::nullopt;
}

std::expected<std::optional<size_t>, std::string> find_column(const Row& header,
                                                              const std::optional<std::string>& requested,
                                                              std::string_view label) {
  if (!requested) return std::optional<size_t>{};
  std::string_view want = text::trim(*requested);
  if (want.empty()) return std::optional<size_t>{};
  for (size_t i = 0; i < header.size(); ++i)
    if (text::iequals_ascii(text::trim(header[i]), want)) return std::optional<size_t>{i};
  return std::unexpected(fmt::format("no {} column '{}' (columns: {})", label, want, fmt::join(header, ", ")));
}

std::optional<std::pair<size_t, size_t>> find_xy_columns(const Row& header) {
  auto x = find_column(header, kLonNames);
  auto y = find_column(header, kLatNames);
  if (x && y) return std::pair{*x, *y};
  x = find_column(header, kEastNames);
  y = find_column(header, kNorthNames);
  if (x && y) return std::pair{*x, *y};
  return std::nullopt;
}

namespace {

template <class Rows>
std::optional<size_t> wkt_column_in(const Row& header, const Rows& rows) {
  for (size_t i = 0; i < header.size(); ++i) {
    std::string h = lower_trimmed(header[i]);
    if (std::find(std::begin(kWktNames), std::end(kWktNames), h) == std::end(kWktNames)) continue;
    for (const auto& r : rows) {
      std::string_view v = text::trim(cell(r, i));
      if (v.empty()) continue;
      if (wkt::read_geometry(v)) return i;
      break;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<size_t> find_wkt_column(const Row& header, const std::vector<Row>& rows) {
  return wkt_column_in(header, rows);
}

FieldType column_type(const std::vector<Row>& rows, size_t column) {
  bool any = false, real = false;
  for (const Row& r : rows) {
    if (column >= r.size()) continue;
    std::string_view t = text::trim(r[column]);
    if (t.empty()) continue;
    any = true;
    if (leading_zero(t)) return FieldType::Text;
    if (is_integer_text(t)) continue;
    auto v = text::parse_number(t);
    if (!v || !std::isfinite(*v)) return FieldType::Text;
    real = true;
  }
  if (!any) return FieldType::Text;
  return real ? FieldType::Double : FieldType::Integer;
}

bool exceeds_lon_lat_range(const std::vector<Feature>& features) {
  std::atomic<bool> found = false;
  tbb::parallel_for(tbb::blocked_range<size_t>(0, features.size(), 4096), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t i = r.begin(); i < r.end() && !found.load(std::memory_order_relaxed); ++i) {
      if (!features[i].geometry) continue;
      BBox b = geometry::bbox(*features[i].geometry);
      if (b.min_x < -180 || b.min_y < -90 || b.max_x > 180 || b.max_y > 90) found = true;
    }
  });
  return found;
}

namespace {

// Rows come in parts (row ends in `part_ends`, ascending, the last one the
// row count); once a part's rows are features, `release` is told, so the
// caller can free that part's cells while the other parts are read.
struct RowParts {
  std::vector<size_t> part_ends;
  std::function<void(size_t part)> release;
};

// The dataset of rows whose cells stay alive in the caller until released.
std::expected<io::ImportedLayer, DataError> build_from_cells(const Row& header, const std::vector<Cells>& rows,
                                                             const RowParts& parts, uint64_t malformed,
                                                             std::string_view name, const DelimitedOptions& opts) {
  auto fail = [](std::string t) { return std::unexpected(DataError::message(std::move(t))); };
  auto x_col = find_column(header, opts.x, "x");
  if (!x_col) return fail(x_col.error());
  auto y_col = find_column(header, opts.y, "y");
  if (!y_col) return fail(y_col.error());
  auto wkt_col = find_column(header, opts.wkt, "WKT");
  if (!wkt_col) return fail(wkt_col.error());
  if (*wkt_col && (*x_col || *y_col)) return fail("give x and y columns, or a WKT column, not both");
  if (x_col->has_value() != y_col->has_value()) return fail("give both the x and the y column");

  enum class Mode { Xy, Wkt, None } mode = Mode::None;
  size_t xi = 0, yi = 0, wi = 0;
  if (*wkt_col) {
    mode = Mode::Wkt;
    wi = **wkt_col;
  } else if (*x_col) {
    mode = Mode::Xy;
    xi = **x_col;
    yi = **y_col;
  } else if (auto xy = find_xy_columns(header)) {
    mode = Mode::Xy;
    xi = xy->first;
    yi = xy->second;
  } else if (auto w = wkt_column_in(header, rows)) {
    mode = Mode::Wkt;
    wi = *w;
  }

  io::ImportedLayer out;
  std::vector<Field> fields;
  std::vector<size_t> columns;
  for (size_t i = 0; i < header.size(); ++i)
    if (mode != Mode::Wkt || i != wi) columns.push_back(i);
  const std::vector<FieldType> types = column_types(rows, columns);
  for (size_t k = 0; k < columns.size(); ++k)
    fields.push_back(Field{std::string(text::trim(header[columns[k]])), types[k], {}});
  if (malformed != 0) out.notes.push_back(fmt::format("{} rows were malformed and skipped", malformed));
  out.dataset = Dataset(std::string(name), mode == Mode::Xy ? GeometryKind::Point : GeometryKind::Table, fields);

  // What each row found besides its feature, counted after the rows are read.
  enum : uint8_t { kNoCoords = 1, kBadWkt = 2, kZm = 4 };
  std::vector<uint8_t> found(rows.size(), 0);
  std::vector<std::optional<int64_t>> srids(mode == Mode::Wkt ? rows.size() : 0);
  std::vector<Feature> features;
  reserve_on_huge_pages(features, rows.size());
  features.resize(rows.size());
  tbb::parallel_for(size_t{0}, parts.part_ends.size(), [&](size_t part) {
    const size_t first = part == 0 ? 0 : parts.part_ends[part - 1];
    tbb::parallel_for(tbb::blocked_range<size_t>(first, parts.part_ends[part], kRowGrain),
                      [&](const tbb::blocked_range<size_t>& r) {
    for (size_t n = r.begin(); n < r.end(); ++n) {
      const Cells row = rows[n];
      std::optional<Geometry> geometry;
      if (mode == Mode::Xy) {
        auto x = text::parse_number(text::trim(cell(row, xi)));
        auto y = text::parse_number(text::trim(cell(row, yi)));
        if (x && y && std::isfinite(*x) && std::isfinite(*y)) {
          geometry = Point{*x, *y};
        } else {
          found[n] |= kNoCoords;
        }
      } else if (mode == Mode::Wkt) {
        std::string_view w = text::trim(cell(row, wi));
        if (!w.empty()) {
          if (auto g = wkt::read_geometry(w)) {
            geometry = std::move(g->geometry);
            if (geometry) geometry::fit_capacity(*geometry);
            if (g->zm_dropped) found[n] |= kZm;
            srids[n] = g->srid;
          } else {
            found[n] |= kBadWkt;
          }
        }
      }
      std::vector<Value> attrs;
      attrs.reserve(fields.size());
      for (size_t k = 0; k < fields.size(); ++k)
        attrs.push_back(Value::parse_as(unguarded(cell(row, columns[k])), fields[k].ty));
      features[n] = Feature{n + 1, std::move(geometry), std::move(attrs)};
    }
                      });
    if (parts.release) parts.release(part);
  });
  uint64_t no_coords = 0, bad_wkt = 0, zm = 0;
  std::optional<int64_t> srid;
  for (size_t n = 0; n < rows.size(); ++n) {
    no_coords += (found[n] & kNoCoords) != 0;
    bad_wkt += (found[n] & kBadWkt) != 0;
    zm += (found[n] & kZm) != 0;
    if (!srid && mode == Mode::Wkt && srids[n]) srid = srids[n];
  }
  out.dataset.set_features(std::move(features));
  out.dataset.note_zm_dropped(zm, out.notes);
  if (no_coords) out.notes.push_back(fmt::format("{} rows had no usable coordinates", no_coords));
  if (bad_wkt) out.notes.push_back(fmt::format("{} rows had geometry that isn't readable WKT", bad_wkt));
  if (mode == Mode::Wkt) {
    out.dataset.geometry_type = majority_kind(out.dataset);
    uint64_t other = 0;
    for (const Feature& f : out.dataset.features())
      if (f.geometry && geometry_kind_of(*f.geometry) != out.dataset.geometry_type) ++other;
    if (other)
      out.notes.push_back(fmt::format("{} rows have another kind of geometry than the layer's {}", other,
                                      geometry_kind_name(out.dataset.geometry_type)));
  }
  out.skipped = malformed + no_coords;

  std::optional<Crs> system = opts.crs;
  if (!system && srid) {
    std::optional<Crs> found;
    if (*srid > 0 && *srid <= 0xFFFFFFFF) found = crs::from_epsg_code(static_cast<uint32_t>(*srid));
    if (found) {
      system = found;
    } else {
      out.notes.push_back(
          fmt::format("unknown coordinate system SRID {}; coordinates are read as longitude/latitude", *srid));
    }
  }
  if (system && *system != Crs::wgs84()) {
    auto projection = system->projection();
    if (!projection) return fail(projection.error());
    uint64_t not_converted = 0;
    for (Feature& f : out.dataset.features_mut()) {
      if (!f.geometry) continue;
      bool ok = true;
      each_point(*f.geometry, [&](Point& p) {
        auto r = projection->inverse(p.x, p.y);
        if (r && std::isfinite(r->first) && std::isfinite(r->second)) {
          p = Point{r->first, r->second};
        } else {
          ok = false;
        }
      });
      if (!ok) {
        f.geometry.reset();
        ++not_converted;
      }
    }
    out.dataset.crs = *system;
    if (not_converted) {
      out.skipped += not_converted;
      out.notes.push_back(fmt::format("{} rows couldn't be converted from {} to longitude/latitude", not_converted,
                                      system->code_text()));
    }
  } else if (exceeds_lon_lat_range(out.dataset.features())) {
    out.notes.push_back(
        "coordinates aren't longitude/latitude: give the file's coordinate system (\"crs\", such as EPSG:2263) to "
        "place them");
  }
  return out;
}

}  // namespace

std::expected<io::ImportedLayer, DataError> build_dataset(const Row& header, std::vector<Row> rows, uint64_t malformed,
                                                          std::string_view name, const DelimitedOptions& opts) {
  std::vector<std::string_view> store;
  const std::vector<Cells> cells = cells_of(rows, store);
  return build_from_cells(header, cells, RowParts{{cells.size()}, {}}, malformed, name, opts);
}

std::expected<io::ImportedLayer, DataError> read_dataset(std::string_view text, std::string_view name,
                                                         const DelimitedOptions& options) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  char delim = options.delimiter ? *options.delimiter : sniff_delimiter(text);
  RecordReader reader(text, delim);
  Row header;
  bool valid = true;
  reader.next(header, valid);
  if (!valid) return std::unexpected(DataError::message("CSV: invalid UTF-8 in the header"));
  // The records after the header, read in pieces on all cores and kept in order.
  const std::vector<size_t> splits = record_splits(text, reader.position(), size_t{1} << 20);
  const size_t pieces = splits.size() - 1;
  std::vector<CellTable> parts(pieces);
  std::vector<uint64_t> bad(pieces, 0);
  tbb::parallel_for(size_t{0}, pieces, [&](size_t p) {
    RecordReader piece(text.substr(splits[p], splits[p + 1] - splits[p]), delim);
    bool ok = true;
    while (piece.next(parts[p], ok)) {
      if (!ok) {
        ++bad[p];
        parts[p].drop_last();
      }
    }
  });
  size_t count = 0;
  uint64_t malformed = 0;
  for (size_t p = 0; p < pieces; ++p) {
    count += parts[p].size();
    malformed += bad[p];
  }
  std::vector<Cells> rows;
  rows.reserve(count);
  RowParts row_parts;
  row_parts.part_ends.reserve(pieces);
  for (const CellTable& part : parts) {
    for (size_t r = 0; r < part.size(); ++r) rows.push_back(part.row(r));
    row_parts.part_ends.push_back(rows.size());
  }
  // A piece's cells go as soon as its rows are features: the cells and the
  // features never peak together.
  row_parts.release = [&parts](size_t p) { parts[p] = CellTable{}; };
  return build_from_cells(header, rows, row_parts, malformed, name, options);
}

}  // namespace tolvane::data::csv
