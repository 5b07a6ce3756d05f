#include "analysis/network/route.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <queue>
#include <unordered_map>

#include <fmt/format.h>

#include "data/text.hpp"
#include "geom/distance_text.hpp"
#include "geom/geodesic.hpp"

namespace tolvane::analysis::network {
namespace {

constexpr size_t kMaxSegments = 10'000'000;
constexpr size_t kMaxNodes = 5'000'000;
constexpr double kRad = M_PI / 180;

struct HalfEdge {
  size_t to;
  double cost, length;
  size_t feature;
};

struct Segment {
  size_t from, to;
  double factor;
  size_t feature;
};

struct KeyHash {
  size_t operator()(const std::pair<int64_t, int64_t>& k) const {
    return std::hash<int64_t>()(k.first) * 1000003u ^ std::hash<int64_t>()(k.second);
  }
};

struct Network {
  std::vector<std::pair<double, double>> nodes;
  std::vector<std::vector<HalfEdge>> edges;
  std::vector<Segment> segments;
  std::unordered_map<std::pair<int64_t, int64_t>, size_t, KeyHash> keys;

  size_t add_node(std::pair<double, double> p) {
    nodes.push_back(p);
    edges.emplace_back();
    return nodes.size() - 1;
  }
  size_t node_for(double x, double y) {
    const std::pair<int64_t, int64_t> key{int64_t(std::round(x * 1e7)), int64_t(std::round(y * 1e7))};
    auto [it, fresh] = keys.try_emplace(key, nodes.size());
    if (fresh) add_node({x, y});
    return it->second;
  }
  void join(size_t a, size_t b, double factor, double length, size_t feature) {
    edges[a].push_back({b, factor * length, length, feature});
    edges[b].push_back({a, factor * length, length, feature});
  }
};

bool bad_point(double x, double y) { return !std::isfinite(x) || !std::isfinite(y) || std::fabs(y) > 90; }

double distance(std::pair<double, double> a, std::pair<double, double> b) {
  return geom::geodesic_distance(a.first, std::clamp(a.second, -90.0, 90.0), b.first, std::clamp(b.second, -90.0, 90.0));
}

// The cost factor of a feature; none leaves the feature out of the network.
std::optional<double> factor_of(const data::Feature& f, std::optional<size_t> field) {
  if (!field || *field >= f.attrs.size() || f.attrs[*field].is_null()) return 1.0;
  const data::Value& v = f.attrs[*field];
  double x = 1;
  if (auto i = v.as_int()) {
    x = double(*i);
  } else if (auto d = v.as_float()) {
    x = std::isfinite(*d) ? *d : 1;
  } else if (auto t = v.as_text()) {
    auto n = data::text::parse_number(data::text::trim(*t));
    x = n && std::isfinite(*n) ? *n : 1;
  } else if (auto b = v.as_bool()) {
    x = *b ? 1 : 0;
  }
  if (x > 0 && std::isfinite(x)) return x;
  return std::nullopt;
}

struct Snap {
  size_t node, segment;
};

std::expected<Snap, std::string> snap_to_network(Network& net, std::pair<double, double> p, double snap) {
  const auto [px, py] = p;
  const double k = std::max(std::cos(py * kRad), 0.01);
  std::optional<size_t> best;
  double best_t = 0, best_d = 0;
  std::pair<double, double> best_c;
  for (size_t i = 0; i < net.segments.size(); ++i) {
    const auto [ax, ay] = net.nodes[net.segments[i].from];
    const auto [bx, by] = net.nodes[net.segments[i].to];
    const double dx = bx - ax, dy = by - ay;
    const double v = dy * dy + (k * dx) * (k * dx);
    const double t = v > 0 ? std::clamp(((py - ay) * dy + (px - ax) * k * k * dx) / v, 0.0, 1.0) : 0.0;
    const std::pair<double, double> c{ax + t * dx, ay + t * dy};
    if (best) {
      double lb = 0;
      if (std::fabs(c.second) <= 90) {
        const double dphi = (c.second - py) * kRad, dlam = (c.first - px) * kRad;
        const double h = std::sin(dphi / 2) * std::sin(dphi / 2) +
                         std::cos(c.second * kRad) * std::cos(py * kRad) * std::sin(dlam / 2) * std::sin(dlam / 2);
        lb = std::asin(std::min(1.0, std::sqrt(h))) * 12'742'017.6 * 6'335'439.327293 / 6'371'008.8;
      }
      if (lb > best_d) continue;
    }
    const double d = std::isfinite(c.first) && std::isfinite(c.second) ? distance(p, c) : std::nan("");
    if (!std::isfinite(d)) continue;
    if (!best || d < best_d) best = i, best_t = t, best_c = c, best_d = d;
  }
  if (!best) return std::unexpected(std::string("the layer has no lines"));
  if (best_d > snap)
    return std::unexpected(fmt::format("a route end is more than {} from the network", geom::format_distance(snap)));
  const Segment seg = net.segments[*best];
  if (best_t <= 0) return Snap{seg.from, *best};
  if (best_t >= 1) return Snap{seg.to, *best};
  const size_t c = net.add_node(best_c);
  const double la = distance(best_c, net.nodes[seg.from]), lb = distance(best_c, net.nodes[seg.to]);
  net.edges[c].push_back({seg.from, seg.factor * la, la, seg.feature});
  net.edges[seg.from].push_back({c, seg.factor * la, la, seg.feature});
  net.edges[c].push_back({seg.to, seg.factor * lb, lb, seg.feature});
  net.edges[seg.to].push_back({c, seg.factor * lb, lb, seg.feature});
  return Snap{c, *best};
}

}  // namespace

std::expected<Route, std::string> route_on_network(const data::Dataset& ds, const std::vector<size_t>& rows,
                                                   std::pair<double, double> start, std::pair<double, double> end,
                                                   std::optional<size_t> cost_field, double snap_distance) {
  if (!std::isfinite(snap_distance)) return std::unexpected(std::string("the snap distance must be finite"));
  if (bad_point(start.first, start.second) || bad_point(end.first, end.second))
    return std::unexpected(std::string("a route end has invalid coordinates"));
  Network net;
  uint64_t omitted = 0;
  auto noted = [&](std::string text) -> std::unexpected<std::string> {
    if (omitted > 0)
      text += fmt::format("; {} segments with invalid coordinates were omitted from '{}'", omitted, ds.name);
    return std::unexpected(std::move(text));
  };
  const auto& features = ds.features();
  for (size_t row : rows) {
    if (row >= features.size()) continue;
    const auto& f = features[row];
    const auto* ml = f.geometry ? std::get_if<data::MultiLineString>(&*f.geometry) : nullptr;
    if (!ml) continue;
    auto factor = factor_of(f, cost_field);
    if (!factor) continue;
    for (const auto& line : ml->lines)
      for (size_t i = 0; i + 1 < line.size(); ++i) {
        const auto& a = line[i];
        const auto& b = line[i + 1];
        if (bad_point(a.x, a.y) || bad_point(b.x, b.y)) {
          ++omitted;
          continue;
        }
        const size_t from = net.node_for(a.x, a.y);
        const size_t to = net.node_for(b.x, b.y);
        const double length = geom::geodesic_distance(a.x, a.y, b.x, b.y);
        net.edges[from].push_back({to, *factor * length, length, row});
        net.edges[to].push_back({from, *factor * length, length, row});
        net.segments.push_back({from, to, *factor, row});
        if (net.segments.size() > kMaxSegments || net.nodes.size() > kMaxNodes)
          return noted("the network is too large");
      }
  }
  if (net.segments.empty() && omitted > 0) return noted("no usable network remains");

  auto s = snap_to_network(net, start, snap_distance);
  if (!s) return noted(s.error());
  auto e = snap_to_network(net, end, snap_distance);
  if (!e) return noted(e.error());
  if (s->segment == e->segment && s->node != e->node) {
    const Segment& seg = net.segments[s->segment];
    net.join(s->node, e->node, seg.factor, distance(net.nodes[s->node], net.nodes[e->node]), seg.feature);
  }

  Route route;
  route.omitted = omitted;
  if (s->node == e->node) {
    route.points.push_back(net.nodes[s->node]);
    return route;
  }
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct Pred {
    size_t node;
    double length;
    size_t feature;
  };
  std::vector<double> cost(net.nodes.size(), inf);
  std::vector<std::optional<Pred>> pred(net.nodes.size());
  using Entry = std::pair<double, size_t>;
  // Keyed on the cost alone, as a plain binary heap.
  auto later = [](const Entry& a, const Entry& b) { return a.first > b.first; };
  std::priority_queue<Entry, std::vector<Entry>, decltype(later)> heap(later);
  cost[s->node] = 0;
  heap.push({0, s->node});
  while (!heap.empty()) {
    const auto [c, n] = heap.top();
    heap.pop();
    if (n == e->node) break;
    if (c > cost[n]) continue;
    for (const auto& h : net.edges[n]) {
      const double next = c + h.cost;
      if (next < cost[h.to]) {
        cost[h.to] = next;
        pred[h.to] = Pred{n, h.length, h.feature};
        heap.push({next, h.to});
      }
    }
  }
  if (cost[e->node] == inf) return noted("the two points aren't connected by the network");
  size_t at = e->node;
  route.points.push_back(net.nodes[at]);
  while (pred[at]) {
    const Pred p = *pred[at];
    at = p.node;
    route.points.push_back(net.nodes[at]);
    route.length += p.length;
    if (route.features.empty() || route.features.back() != p.feature) route.features.push_back(p.feature);
  }
  std::reverse(route.points.begin(), route.points.end());
  std::reverse(route.features.begin(), route.features.end());
  route.features.erase(std::unique(route.features.begin(), route.features.end()), route.features.end());
  route.cost = cost[e->node];
  return route;
}

}  // namespace tolvane::analysis::network
