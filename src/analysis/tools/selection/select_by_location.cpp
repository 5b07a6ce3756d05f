#include "analysis/tools/selection/select_by_location.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "analysis/budget.hpp"
#include "analysis/control.hpp"
#include "analysis/geo/buffer.hpp"
#include "analysis/geo/geos.hpp"
#include "analysis/grid_index.hpp"
#include "analysis/parallel.hpp"
#include "analysis/params.hpp"
#include "analysis/text.hpp"

namespace tolvane::analysis::gp_tools {

namespace {

constexpr double kDistanceLimit = 5'000'000;
constexpr uint64_t kVertexBudget = 2'000'000;
constexpr uint64_t kPairLimit = 50'000'000;
constexpr uint64_t kBatch = 256;

struct SelectorItem {
  geo::Shape prepared;
  geom::Extent box;
};

std::optional<std::string> prepare(const data::Geometry& g, double metres, budget::ByteBudget& bytes,
                                   SelectorItem& item) {
  if (control::is_cancelled()) return control::cancelled_error();
  geo::GeomPtr geo;
  if (metres > 0) {
    auto buffered = geo::buffer_mercator(g, metres, kVertexBudget);
    if (!buffered) return buffered.error();
    geo = std::move(*buffered);
  }
  if (!geo) geo = geo::to_mercator_geo(g);
  if (metres > 0 && !bytes.take(geo::geometry_bytes(geo.get()))) return std::string(budget::kBudgetError);
  item.box = geo::bounding_rect(geo.get());
  item.prepared.geom = std::move(geo);
  control::add_done(1);
  return std::nullopt;
}

std::expected<ToolResult, std::string> run(const InputProvider& provider, const nlohmann::json& params,
                                           budget::ByteBudget& bytes) {
  auto input_p = layer_param(provider, params, "input");
  if (!input_p) return std::unexpected(input_p.error());
  auto select_p = layer_param(provider, params, "select");
  if (!select_p) return std::unexpected(select_p.error());
  const data::Dataset& input = **input_p;
  const data::Dataset& select = **select_p;

  double distance = 0;
  if (params.is_object())
    if (auto it = params.find("distance"); it != params.end()) {
      if (it->is_number()) distance = it->get<double>();
      else if (it->is_string()) distance = number_param(&*it).value_or(0);
    }
  if (!std::isfinite(distance) || !(distance > 0)) distance = 0;
  auto metres = distance_units(distance, get_text(params, "units"));
  if (!metres) return std::unexpected(metres.error());
  if (*metres > kDistanceLimit) return std::unexpected(std::string("Distance is too large (limit 5000 km)"));
  const bool invert = get_text(params, "invert") == "Yes";
  const bool buffered = *metres > 0;

  // The selecting records with a geometry, in the selection's order.
  std::vector<const data::Geometry*> selecting;
  uint64_t select_total = 0, select_missing = 0;
  for (uint64_t p : selected_records(provider, params, "select", select)) {
    ++select_total;
    if (const auto& g = select.features()[p].geometry) selecting.push_back(&*g);
    else ++select_missing;
  }
  if (!buffered) bytes.left = UINT64_MAX;

  control::start_progress(selecting.size());
  std::vector<SelectorItem> items;
  for (uint64_t start = 0; start < selecting.size(); start += kBatch) {
    uint64_t count = std::min<uint64_t>(kBatch, selecting.size() - start);
    if (buffered && !bytes.take(count * sizeof(SelectorItem))) return std::unexpected(std::string(budget::kBudgetError));
    std::vector<SelectorItem> batch(count);
    unsigned threads = count < kBatch ? 1 : std::clamp(std::min(parallel::processors(), unsigned((count + 15) / 16)), 1u, 16u);
    auto error = parallel::for_each_index(count, threads, [&](uint64_t i) {
      return prepare(*selecting[start + i], *metres, bytes, batch[i]);
    });
    if (error) return std::unexpected(*error);
    std::move(batch.begin(), batch.end(), std::back_inserter(items));
  }

  std::vector<geom::Extent> boxes;
  boxes.reserve(items.size());
  for (const auto& item : items) boxes.push_back(item.box);
  if (buffered && !bytes.take(32 * uint64_t(items.size()))) return std::unexpected(std::string(budget::kBudgetError));
  auto grid = GridIndex::build(boxes);
  if (buffered && !bytes.take(grid.memory_bytes())) return std::unexpected(std::string(budget::kBudgetError));
  const bool pair_limit = buffered && items.size() > 16;
  uint64_t pairs_left = kPairLimit;

  const auto& rows = input.features();
  control::start_progress(rows.size());
  std::vector<uint64_t> selected;
  std::vector<uint64_t> seen(items.size(), UINT64_MAX);
  uint64_t missing = 0;
  for (uint64_t r = 0; r < rows.size(); ++r) {
    if (control::is_cancelled()) return std::unexpected(control::cancelled_error());
    control::set_done(r);
    if (!rows[r].geometry) {
      ++missing;
      continue;
    }
    auto geo = geo::to_mercator_geo(*rows[r].geometry);
    auto box = geo::bounding_rect(geo.get());
    bool qualifies = false;
    auto examine = [&](uint64_t i) -> std::optional<std::string> {
      if (pair_limit) {
        if (pairs_left == 0)
          return fmt::format(
              "Distance selection exceeds its limit of {} selector checks; select fewer features or selectors",
              kPairLimit);
        --pairs_left;
      }
      if (boxes_meet(items[i].box, box) && geo::meets(items[i].prepared, geo.get())) qualifies = true;
      return std::nullopt;
    };
    if (grid.cells) {
      if (auto range = grid.cell_range(box))
        for (int64_t c = range->col0; c <= range->col1 && !qualifies; ++c)
          for (int64_t row = range->row0; row <= range->row1 && !qualifies; ++row) {
            auto it = grid.cells->find(CellKey{c, row});
            if (it == grid.cells->end()) continue;
            for (uint64_t i : it->second) {
              if (seen[i] == r) continue;
              seen[i] = r;
              if (auto e = examine(i)) return std::unexpected(*e);
              if (qualifies) break;
            }
          }
    } else {
      for (uint64_t i = 0; i < items.size() && !qualifies; ++i)
        if (auto e = examine(i)) return std::unexpected(*e);
    }
    if (qualifies != invert) selected.push_back(r);
  }

  ToolResult result;
  result.output.kind = ToolResultOutput::Kind::Selection;
  result.output.layer = input.name;
  result.messages.push_back(fmt::format("Selected {} features in {}", selected.size(), input.name));
  if (missing)
    result.messages.push_back(
        fmt::format("{} of {} features lack geometry, so they are not selected", missing, rows.size()));
  if (select_missing)
    result.messages.push_back(fmt::format("{} of {} selecting features lack geometry, so they select nothing",
                                          select_missing, select_total));
  result.output.positions = std::move(selected);
  return result;
}

}  // namespace

ToolOutcome select_by_location(const InputProvider& provider, const nlohmann::json& params) {
  const uint64_t limit = budget::tool_memory_budget();
  budget::ByteBudget bytes(limit);
  auto result = run(provider, params, bytes);
  if (!result) return std::unexpected(budget::with_budget_note(result.error(), limit));
  return result;
}

}  // namespace tolvane::analysis::gp_tools
