#include "analysis/tools/runners.hpp"

namespace tolvane::analysis {

ToolRun builtin_runner(std::string_view) { return {}; }

}  // namespace tolvane::analysis
