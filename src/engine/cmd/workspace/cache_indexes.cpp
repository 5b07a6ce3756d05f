#include <array>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "data/diagnostics/sanitize.hpp"
#include "engine/cmd/workspace/specs.hpp"
#include "engine/session.hpp"
#include "map/source/shp_cache.hpp"

namespace tolvane::engine::cmd::workspace {
namespace {

using nlohmann::json;

constexpr std::array kSpecs = {
    CommandSpec{"cache.emptyIndexes", "Empty Index Cache", "Data › Shapefile Index Cache", "", "{}", nullptr,
                &empty_indexes, false},
};

}  // namespace

std::span<const CommandSpec> specs() { return kSpecs; }

std::string size_text(uint64_t bytes) {
  if (bytes > 1'048'575) return fmt::format("{:.1f} MB", static_cast<double>(bytes) / 1'048'576.0);
  return fmt::format("{:.1f} KB", static_cast<double>(bytes) / 1024.0);
}

CommandResult empty_indexes(Session& s, const json&) {
  map::disk_cache::EmptySummary sum = map::disk_cache::empty_cache();
  if (sum.roots_swept == 0 && !sum.messages.empty()) {
    std::string joined;
    for (size_t i = 0; i < sum.messages.size(); ++i) joined += (i ? "; " : "") + sum.messages[i];
    return std::unexpected(fmt::format("couldn't empty the Shapefile index cache: {}", joined));
  }
  if (sum.in_use)
    s.notify(data::diagnostics::sanitize(fmt::format(
                 "Shapefile index cache: {} in use by open layers or another Tarnwick window kept ({})",
                 sum.in_use == 1 ? std::string("1 index") : fmt::format("{} indexes", sum.in_use),
                 size_text(sum.in_use_bytes))),
             2);
  if (sum.other_retained)
    s.notify(data::diagnostics::sanitize(fmt::format(
                 "Shapefile index cache: {} of files not removed (no readable lease, or refused by the system)",
                 size_text(sum.other_retained))),
             2);
  return json{{"failed", sum.messages},        {"freedBytes", sum.freed},     {"inUse", sum.in_use},
              {"inUseBytes", sum.in_use_bytes}, {"keptBytes", sum.other_retained}, {"removed", sum.removed}};
}

}  // namespace tolvane::engine::cmd::workspace
