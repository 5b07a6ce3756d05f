#include "analysis/tools/features/points_along_lines.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "analysis/control.hpp"
#include "analysis/params.hpp"
#include "analysis/text.hpp"
#include "geom/geodesic.hpp"

namespace tolvane::analysis::gp_tools {

namespace {

constexpr const char* kLabel = "Points Along Lines";
constexpr uint64_t kCap = 4294967296ull;
constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
constexpr double kMm = 0.001;

uint64_t sat_add(uint64_t a, uint64_t b) { return a > kMax - b ? kMax : a + b; }
uint64_t sat_mul(uint64_t a, uint64_t b) { return (a != 0 && b > kMax / a) ? kMax : a * b; }

struct Settings {
  double distance = 0, start = 0, end = 0;
  bool include_end = false;
  double factor = 1000;
};

struct Segment {
  double lon1, lat1, lon2, lat2, length, az1, az2;
};

struct Counters {
  uint64_t missing = 0, past_pole = 0, no_geometry = 0, points = 0, unmeasurable = 0;
};

using Run = std::vector<const data::Line*>;

bool finite(const data::Point& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

double wrap_lon(double x) {
  double r = std::fmod(x, 360.0);
  if (r > 180) r -= 360;
  else if (r < -180) r += 360;
  return r;
}

bool on_seam(double lon) { return 180 - std::fabs(wrap_lon(lon)) <= 1e-9; }

double clamp_lat(double lat) { return std::clamp(lat, -90.0, 90.0); }

std::optional<double> number_of(const nlohmann::json& v) {
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) {
    auto t = trim(v.get_ref<const std::string&>());
    if (!t.empty() && t[0] == '+') t.remove_prefix(1);
    double d = 0;
    auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
    if (!t.empty() && ec == std::errc() && ptr == t.data() + t.size()) return d;
  }
  return std::nullopt;
}

std::expected<double, std::string> distance_units(const nlohmann::json& params) {
  auto text = get_text(params, "units");
  if (text.empty() || ascii_iequal(text, "kilometers")) return 1000.0;
  if (ascii_iequal(text, "meters")) return 1.0;
  if (ascii_iequal(text, "miles")) return 1609.344;
  if (ascii_iequal(text, "feet")) return 0.3048;
  return std::unexpected(fmt::format("Units must be one of Kilometers, Meters, Miles, Feet (not '{}')", text));
}

std::expected<double, std::string> read_offset(const nlohmann::json& params, const char* key, const char* label,
                                               double factor) {
  auto it = params.find(key);
  if (it == params.end() || it->is_null()) return 0.0;
  if (it->is_string() && trim(it->get_ref<const std::string&>()).empty()) return 0.0;
  auto v = number_of(*it);
  if (v && std::isfinite(*v)) {
    double m = *v * factor;
    if (std::isfinite(m) && m >= 0) return m == 0 ? 0.0 : m;
  }
  return std::unexpected(fmt::format("{}: {} must be a number, 0 or more, and not too large", kLabel, label));
}

// Parts meeting at the antimeridian from opposite sides continue one run.
bool joins_across_antimeridian(const data::Line& a, const data::Line& b) {
  auto last = std::find_if(a.rbegin(), a.rend(), finite);
  auto first = std::find_if(b.begin(), b.end(), finite);
  if (last == a.rend() || first == b.end()) return false;
  if (!on_seam(last->x) || !on_seam(first->x)) return false;
  auto side = [](double lon) { return wrap_lon(lon) < 0 ? -1 : 1; };
  int sa = side(last->x), sb = side(first->x);
  for (auto it = last + 1; it != a.rend(); ++it)
    if (finite(*it) && !on_seam(it->x)) {
      sa = side(it->x);
      break;
    }
  for (auto it = first + 1; it != b.end(); ++it)
    if (finite(*it) && !on_seam(it->x)) {
      sb = side(it->x);
      break;
    }
  if (sa == sb) return false;
  return geom::geodesic_distance(last->x, clamp_lat(last->y), first->x, clamp_lat(first->y)) < kMm;
}

std::vector<Run> runs_of(const data::MultiLineString& ml) {
  std::vector<Run> runs;
  for (size_t i = 0; i < ml.lines.size(); ++i) {
    if (i > 0 && joins_across_antimeridian(ml.lines[i - 1], ml.lines[i])) runs.back().push_back(&ml.lines[i]);
    else runs.push_back({&ml.lines[i]});
  }
  return runs;
}

bool is_closed_run(const Run& run) {
  const data::Point* first = nullptr;
  const data::Point* last = nullptr;
  for (const auto* part : run)
    for (const auto& p : *part)
      if (finite(p)) {
        if (!first) first = &p;
        last = &p;
      }
  if (!first) return false;
  if (first->x == last->x && first->y == last->y) return true;
  return geom::geodesic_distance(first->x, clamp_lat(first->y), last->x, clamp_lat(last->y)) < kMm;
}

// The measured edges of a run; vertices within 1 mm of the last kept one are passed over.
void build_segments(const Run& run, bool closed, std::vector<Segment>& segs, Counters* counters) {
  segs.clear();
  std::optional<data::Point> kept, first;
  auto visit = [&](const data::Point& raw) {
    data::Point p{raw.x, clamp_lat(raw.y)};
    if (!kept) {
      kept = p;
      first = p;
      return;
    }
    auto inv = geom::geodesic_inverse(kept->x, kept->y, p.x, p.y);
    if (!(inv.distance >= kMm)) return;
    segs.push_back(Segment{kept->x, kept->y, p.x, p.y, inv.distance, inv.azimuth1, inv.azimuth2});
    kept = p;
  };
  for (const auto* part : run)
    for (const auto& p : *part) {
      if (!finite(p)) {
        if (counters) ++counters->missing;
        continue;
      }
      if (counters && std::fabs(p.y) > 90) ++counters->past_pole;
      visit(p);
    }
  if (closed && first) visit(*first);
}

double estimate_length(const Run& run, bool closed) {
  double sum = 0;
  std::optional<data::Point> prev, first;
  for (const auto* part : run)
    for (const auto& p : *part) {
      if (!finite(p)) continue;
      data::Point q{wrap_lon(p.x), clamp_lat(p.y)};
      if (prev) sum += geom::haversine_distance(prev->x, prev->y, q.x, q.y);
      else first = q;
      prev = q;
    }
  if (closed && prev && first) sum += geom::haversine_distance(prev->x, prev->y, first->x, first->y);
  return sum * 1.005;
}

struct Plan {
  uint64_t regular = 0;
  bool end_point = false;
  double tol = 0, stop = 0;
};

Plan plan_points(double length, bool closed, const Settings& s, bool counting) {
  Plan plan;
  plan.tol = std::min(s.distance / 4, std::max(length * 1e-9, kMm));
  plan.stop = length - s.end;
  if (length <= 0 || plan.stop < s.start) return plan;
  double n = std::floor((plan.stop - s.start + plan.tol) / s.distance);
  uint64_t count = !(n >= 0) ? 0 : (n >= 1.8e19 ? kMax : uint64_t(n));
  plan.regular = count == kMax ? kMax : count + 1;
  double ring_tol = counting ? std::min(s.distance / 4, kMm) : plan.tol;
  double last = std::min(double(plan.regular - 1) * s.distance + s.start, plan.stop);
  if (closed && s.start <= ring_tol && s.end <= ring_tol) {
    if (plan.regular > 1 && last >= length - plan.tol) --plan.regular;
  } else if (s.include_end && plan.stop - last > plan.tol) {
    plan.end_point = true;
  }
  return plan;
}

double normalise_angle(double a) {
  double r = std::fmod(a, 360.0);
  if (r < 0) r += 360;
  if (r == 0 || r >= 360) r = 0;
  return r;
}

double mean_azimuth(double in, double out) {
  double sx = std::sin(out * M_PI / 180) + std::sin(in * M_PI / 180);
  double cy = std::cos(out * M_PI / 180) + std::cos(in * M_PI / 180);
  if (std::hypot(sx, cy) < 1e-9) return out;
  return std::atan2(sx, cy) * 180 / M_PI;
}

struct Writer {
  data::Dataset& out;
  const data::Feature& feature;
  size_t field_count;
  uint64_t limit;
  const Settings& settings;
  bool over = false;

  bool write(double lon, double lat, double position, double angle) {
    if (control::is_cancelled()) return false;
    if (over) return false;
    if (out.size() >= limit) {
      over = true;
      return false;
    }
    std::vector<data::Value> values;
    values.reserve(field_count + 3);
    for (size_t i = 0; i < std::min(field_count, feature.attrs.size()); ++i) values.push_back(feature.attrs[i]);
    values.resize(field_count);
    values.emplace_back(int64_t(feature.id));
    values.emplace_back(position / settings.factor);
    values.emplace_back(normalise_angle(angle));
    auto& rows = out.features_mut();
    rows.push_back(data::Feature{rows.size() + 1, data::Geometry(data::Point{wrap_lon(lon), clamp_lat(lat)}),
                                 std::move(values)});
    return true;
  }
};

void place_points(const std::vector<Segment>& segs, bool closed, const Settings& s, Writer& w) {
  double length = 0;
  for (const auto& g : segs) length += g.length;
  Plan plan = plan_points(length, closed, s, false);
  uint64_t total = plan.regular + (plan.end_point ? 1 : 0);
  size_t seg = 0;
  double sum = 0;
  constexpr size_t kNone = std::numeric_limits<size_t>::max();
  size_t last_vertex = kNone;  // the vertex the previous point sat on
  for (uint64_t k = 0; k < total; ++k) {
    double p = k < plan.regular ? std::min(s.start + double(k) * s.distance, plan.stop) : plan.stop;
    while (seg < segs.size() && !(p < sum + segs[seg].length - plan.tol)) sum += segs[seg++].length;
    if (seg == segs.size()) {
      const auto& lastg = segs.back();
      double angle = closed ? mean_azimuth(lastg.az2, segs.front().az1) : lastg.az2;
      if (closed && last_vertex == 0) return;
      w.write(lastg.lon2, lastg.lat2, p, angle);
      return;
    }
    const auto& g = segs[seg];
    double offset = p - sum;
    if (offset <= plan.tol) {
      if (last_vertex == seg) continue;
      std::optional<double> in;
      if (seg > 0) in = segs[seg - 1].az2;
      else if (closed) in = segs.back().az2;
      double angle = in ? mean_azimuth(*in, g.az1) : g.az1;
      last_vertex = seg;
      if (!w.write(g.lon1, g.lat1, p, angle)) return;
    } else {
      auto d = geom::geodesic_direct(g.lon1, g.lat1, g.az1, offset);
      last_vertex = kNone;
      if (!w.write(d.lon, d.lat, p, d.azimuth)) return;
    }
  }
}

template <typename Fn>
void for_each_run(const data::Geometry& g, Fn&& fn) {
  if (const auto* ml = std::get_if<data::MultiLineString>(&g)) {
    for (const auto& run : runs_of(*ml)) fn(run, is_closed_run(run));
  } else if (const auto* mp = std::get_if<data::MultiPolygon>(&g)) {
    for (const auto& poly : mp->polygons)
      for (const auto& ring : poly) fn(Run{&ring}, true);
  }
}

}  // namespace

ToolOutcome points_along_lines(const InputProvider& provider, const nlohmann::json& params) {
  auto input = layer_param(provider, params, "input");
  if (!input) return std::unexpected(input.error());
  const data::Dataset& ds = **input;
  if (ds.geometry_type != data::GeometryKind::Polyline && ds.geometry_type != data::GeometryKind::Polygon)
    return std::unexpected(fmt::format("{} needs a line or polygon layer", kLabel));
  auto factor = distance_units(params);
  if (!factor) return std::unexpected(factor.error());
  Settings s;
  s.factor = *factor;
  {
    std::optional<double> d;
    if (auto it = params.find("distance"); it != params.end()) d = number_of(*it);
    if (!d || !std::isfinite(*d) || !std::isfinite(*d * s.factor) || !(*d * s.factor > 0))
      return std::unexpected(fmt::format("{}: Distance must be a number above 0, and not too large", kLabel));
    s.distance = *d * s.factor;
  }
  auto start = read_offset(params, "startOffset", "Start Offset", s.factor);
  if (!start) return std::unexpected(start.error());
  auto end = read_offset(params, "endOffset", "End Offset", s.factor);
  if (!end) return std::unexpected(end.error());
  s.start = *start;
  s.end = *end;
  if (auto it = params.find("includeEnd"); it != params.end() && it->is_boolean()) s.include_end = it->get<bool>();

  data::Dataset out = output_like(ds, output_name(params, ds.name + "_PointsAlong"), data::GeometryKind::Point);
  out.crs = ds.crs;
  out.crs_incomplete = ds.crs_incomplete;
  out.zm_dropped = ds.zm_dropped;
  const size_t field_count = ds.fields.size();
  for (auto [name, ty] : {std::pair{"orig_fid", data::FieldType::Integer}, {"distance", data::FieldType::Double},
                          {"angle", data::FieldType::Double}})
    out.fields.push_back(data::Field{unique_field_name(out.fields, name), ty, std::nullopt});

  std::vector<uint64_t> visit;
  for (uint64_t p : provider.selection(get_text(params, "input")))
    if (p < ds.size()) visit.push_back(p);
  if (visit.empty() && provider.selection(get_text(params, "input")).empty())
    for (uint64_t i = 0; i < ds.size(); ++i) visit.push_back(i);

  // Count before allocating: refuse work that would need more than 4 GiB.
  uint64_t points = 0, bytes = 0, largest = 0;
  for (uint64_t i : visit) {
    const auto& f = ds.features()[i];
    if (!f.geometry) continue;
    uint64_t texts = 0, text_bytes = 0;
    for (size_t k = 0; k < std::min(field_count, f.attrs.size()); ++k)
      if (auto* t = f.attrs[k].as_text(); t && !t->empty()) {
        ++texts;
        text_bytes += t->size();
      }
    uint64_t per_point = sat_add(sat_add(128, sat_mul(24, out.fields.size())), sat_add(sat_mul(16, 1 + texts), text_bytes));
    uint64_t feature_points = 0;
    for_each_run(*f.geometry, [&](const Run& run, bool closed) {
      uint64_t v = 0;
      for (const auto* part : run) v += part->size();
      largest = std::max(largest, v);
      Plan plan = plan_points(estimate_length(run, closed), closed, s, true);
      feature_points = sat_add(feature_points, sat_add(plan.regular, plan.end_point ? 1 : 0));
    });
    points = sat_add(points, feature_points);
    bytes = sat_add(bytes, sat_mul(feature_points, per_point));
  }
  uint64_t scratch = sat_mul(56, largest);
  uint64_t total_bytes = sat_add(bytes, scratch);
  if (total_bytes > kCap) {
    std::string what = points == kMax ? "more points than it can count" : fmt::format("up to {} points", points);
    std::string mem = total_bytes == kMax ? "more memory than it can count"
                                          : fmt::format("about {} MiB", (total_bytes + 1048575) / 1048576);
    std::string advice = scratch > (total_bytes >> 1) ? "simplify the lines with the most vertices, or select fewer features"
                                                      : "use a larger distance, or select fewer features";
    return std::unexpected(fmt::format("{}: {} would need {}, more than the {} GiB it may use: {}", kLabel, what, mem,
                                       4, advice));
  }
  std::vector<Segment> segs;
  try {
    out.features_mut().reserve(points);
    segs.reserve(largest);
  } catch (const std::bad_alloc& e) {
    return std::unexpected(fmt::format("{}: not enough memory for {} points: {}", kLabel, points, e.what()));
  }

  Counters counters;
  control::start_progress(visit.size());
  bool over = false;
  for (size_t i = 0; i < visit.size() && !over; ++i) {
    if (control::is_cancelled()) return std::unexpected(control::cancelled_error());
    control::set_done(i);
    const auto& f = ds.features()[visit[i]];
    if (!f.geometry) {
      ++counters.no_geometry;
      continue;
    }
    if (std::holds_alternative<data::Point>(*f.geometry) || std::holds_alternative<data::MultiPoint>(*f.geometry)) {
      ++counters.points;
      continue;
    }
    Writer w{out, f, field_count, points, s};
    bool measurable = false;
    for_each_run(*f.geometry, [&](const Run& run, bool closed) {
      if (w.over || control::is_cancelled()) return;
      build_segments(run, closed, segs, &counters);
      if (segs.empty()) return;
      measurable = true;
      place_points(segs, closed, s, w);
    });
    over = w.over;
    if (!measurable) ++counters.unmeasurable;
  }
  if (control::is_cancelled()) return std::unexpected(control::cancelled_error());
  control::finish_progress();
  if (over)
    return std::unexpected(fmt::format(
        "{}: made more than the {} points it counted, so stopped rather than leave some out (please report this)",
        kLabel, points));
  auto& rows = out.features_mut();
  if (rows.capacity() - rows.size() > rows.size() / 16) rows.shrink_to_fit();

  ToolResult result;
  result.output.kind = ToolResultOutput::Kind::Layer;
  result.messages.push_back(fmt::format("{}: {} points", kLabel, out.size()));
  auto note = [&](uint64_t n, const char* text) {
    if (n) result.messages.push_back(fmt::format(fmt::runtime(text), kLabel, n));
  };
  note(counters.missing, "{}: {} vertex(es) with a coordinate missing or infinite passed over");
  note(counters.past_pole, "{}: {} vertex(es) with a latitude past a pole found (latitudes limited to the poles when measuring segments)");
  note(counters.no_geometry, "{}: {} feature(s) without geometry skipped");
  note(counters.points, "{}: {} point feature(s) skipped; only lines and polygon rings produce points");
  note(counters.unmeasurable, "{}: {} line or polygon feature(s) without measurable segments skipped");
  result.output.dataset = std::move(out);
  return result;
}

}  // namespace tolvane::analysis::gp_tools
