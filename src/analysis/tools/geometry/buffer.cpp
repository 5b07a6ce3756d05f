#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "analysis/buffer/buffer_geometry.hpp"
#include "analysis/buffer/memory_budget.hpp"
#include "analysis/control.hpp"
#include "analysis/params.hpp"
#include "analysis/planar/geos.hpp"
#include "analysis/tools/geometry/geometry_tools.hpp"
#include "analysis/tools/geometry/number_param.hpp"

namespace tolvane::analysis::gp_tools {

namespace {

constexpr uint64_t kVertexBudget = 2'000'000;
constexpr size_t kRun = 256;
constexpr double kMaxDistance = 5'000'000;

// What one buffered feature holds on the heap, roughly, saturating.
uint64_t feature_bytes(const data::Feature& f) {
  uint64_t n = sizeof(data::Feature) + f.attrs.capacity() * sizeof(data::Value);
  for (const auto& v : f.attrs)
    if (auto* t = v.as_text()) n += t->capacity();
  if (f.geometry)
    if (auto* mp = std::get_if<data::MultiPolygon>(&*f.geometry))
      for (const auto& poly : mp->polygons) {
        n += sizeof(data::Polygon) + poly.capacity() * sizeof(data::Ring);
        for (const auto& r : poly) n += r.capacity() * sizeof(data::Point);
      }
  return n;
}

struct Outcome {
  std::optional<data::Feature> feature;
  std::optional<std::string> error;
};

// One feature's buffer with its values, charged to the shared budget.
Outcome buffer_feature(const data::Feature& f, double metres, size_t fields, std::atomic<uint64_t>& memory,
                       const std::shared_ptr<Control>& ctl) {
  if (ctl && ctl->cancel.load()) return {std::nullopt, control::cancelled_error()};
  Outcome out;
  auto b = buffer::buffer_geometry(*f.geometry, metres, kVertexBudget);
  if (!b) {
    out.error = b.error();
  } else if (b->geometry) {
    data::Feature made{f.id, std::move(b->geometry), {}};
    made.attrs.reserve(fields);
    for (size_t i = 0; i < fields; ++i) made.attrs.push_back(i < f.attrs.size() ? f.attrs[i] : data::Value{});
    if (buffer::charge(memory, feature_bytes(made))) out.feature = std::move(made);
    else out.error = buffer::kMemoryBudgetError;
  }
  if (ctl) ctl->done.fetch_add(1);
  return out;
}

}  // namespace

ToolOutcome buffer(const InputProvider& provider, const nlohmann::json& params) {
  const uint64_t budget = buffer::memory_budget();
  auto fail = [&](std::string e) -> ToolOutcome {
    return std::unexpected(buffer::describe_memory_error(std::move(e), budget));
  };
  auto input = layer_param(provider, params, "input");
  if (!input) return fail(input.error());
  const data::Dataset& ds = **input;
  auto distance = finite_number(params, "distance");
  if (!distance) return fail("Distance must be a number");
  std::string unit = get_text(params, "units");
  auto metres = distance_in_metres(*distance, unit);
  if (!metres) return fail(metres.error());
  if (std::fabs(*metres) > kMaxDistance) return fail("Distance is too large (limit 5000 km)");

  data::Dataset out = output_like(ds, output_name(params, ds.name + "_Buffer"), data::GeometryKind::Polygon);
  auto positions = selected_records(provider, params, "input", ds);
  std::vector<const data::Feature*> work;
  for (uint64_t pos : positions)
    if (ds.features()[pos].geometry) work.push_back(&ds.features()[pos]);
  uint64_t no_buffer = 0;
  auto dissolve = params.find("dissolve");
  bool all = dissolve != params.end() && dissolve->is_string() && dissolve->get_ref<const std::string&>() == "All";
  auto ctl = control::current();
  std::atomic<uint64_t> memory{budget};

  if (!all) {
    control::start_progress(work.size());
    std::vector<data::Feature> rows;
    for (size_t start = 0; start < work.size(); start += kRun) {
      size_t n = std::min(kRun, work.size() - start);
      std::vector<Outcome> results(n);
      auto body = [&](size_t i) { results[i] = buffer_feature(*work[start + i], *metres, ds.fields.size(), memory, ctl); };
      if (n < kRun) {
        for (size_t i = 0; i < n; ++i) {
          body(i);
          if (results[i].error) break;
        }
      } else {
        tbb::parallel_for(size_t(0), n, body);
      }
      for (auto& r : results) {
        if (r.error) return fail(*r.error);
        if (!r.feature) continue;
        if (rows.size() == rows.capacity()) {
          uint64_t want = std::max<uint64_t>(rows.capacity() * 2, rows.size() + 1);
          uint64_t affordable = memory.load() / sizeof(data::Feature);
          want = std::min(want, rows.capacity() + affordable);
          if (want <= rows.size() || !buffer::charge(memory, (want - rows.capacity()) * sizeof(data::Feature)))
            return fail(buffer::kMemoryBudgetError);
          rows.reserve(want);
        }
        rows.push_back(std::move(*r.feature));
      }
    }
    no_buffer = work.size() - rows.size();
    out.set_features(std::move(rows));
  } else {
    control::start_progress(work.size());
    std::atomic<uint64_t> vertices{kVertexBudget};
    std::vector<std::expected<buffer::Buffered, std::string>> results(work.size());
    auto body = [&](size_t i) {
      if (ctl && ctl->cancel.load()) {
        results[i] = std::unexpected(control::cancelled_error());
        return;
      }
      auto b = buffer::buffer_geometry(*work[i]->geometry, *metres, vertices.load());
      if (b && !buffer::charge(vertices, b->vertices)) b = std::unexpected(std::string(buffer::kVertexBudgetError));
      results[i] = std::move(b);
      if (ctl) ctl->done.fetch_add(1);
    };
    if (work.size() < kRun) {
      for (size_t i = 0; i < work.size(); ++i) body(i);
    } else {
      tbb::parallel_for(size_t(0), work.size(), body);
    }
    std::vector<planar::GeomPtr> owned;
    std::vector<const GEOSGeometry*> parts;
    for (auto& r : results) {
      if (!r) return fail(r.error());
      auto* mp = r->geometry ? std::get_if<data::MultiPolygon>(&*r->geometry) : nullptr;
      if (!mp) {
        ++no_buffer;
        continue;
      }
      owned.push_back(planar::polygons_to_mercator(mp->polygons, true));
      parts.push_back(owned.back().get());
    }
    if (!parts.empty()) {
      if (control::is_cancelled()) return fail(control::cancelled_error());
      control::start_progress(0);
      auto merged = planar::unite(parts);
      owned.clear();
      auto back = merged ? planar::from_mercator_multipolygon(merged.get()) : std::nullopt;
      if (back) {
        uint64_t n = buffer::vertex_count(std::get<data::MultiPolygon>(*back).polygons);
        if (n > kVertexBudget) return fail(buffer::kVertexBudgetError);
        out.add_feature(std::move(back), {});
      }
    }
  }

  std::string distance_text = data::shortest_positional(*distance == 0 ? 0.0 : *distance);
  std::string unit_text = unit.empty() ? std::string("Kilometers") : unit;
  ToolResult r;
  r.messages.push_back(fmt::format("Buffer: {} features at {} {}", out.size(), distance_text, unit_text));
  if (work.size() < positions.size())
    r.messages.push_back(fmt::format("{} of {} features lack geometry, so they have no buffer",
                                     positions.size() - work.size(), positions.size()));
  if (no_buffer != 0)
    r.messages.push_back(fmt::format(
        "{} of {} features made no buffer at {} {} (nothing left, or no finite coordinates)", no_buffer,
        positions.size(), distance_text, unit_text));
  r.output.kind = ToolResultOutput::Kind::Layer;
  r.output.dataset = std::move(out);
  return r;
}

}  // namespace tolvane::analysis::gp_tools
