#include "analysis/tools/runners.hpp"

#include "analysis/tools/statistics/summary_statistics.hpp"

namespace tolvane::analysis {

ToolRun builtin_runner(std::string_view id) {
  if (id == "summaryStatistics") return gp_tools::summary_statistics;
  return {};
}

}  // namespace tolvane::analysis
