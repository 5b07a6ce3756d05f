// The analysis workflows that end in a raster layer or a line layer:
// suitability, visibility, line of sight, interpolation and network routes.
// The namespace is not cmd::analysis, which would hide the analysis
// library's own name from every command module that includes this.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "engine/cmd/workflows/raster_result.hpp"

namespace tolvane::engine::cmd::analyses {

CommandResult suitability(Session& s, const nlohmann::json& params);
CommandResult viewshed(Session& s, const nlohmann::json& params);
CommandResult line_of_sight(Session& s, const nlohmann::json& params);
CommandResult interpolate(Session& s, const nlohmann::json& params);
CommandResult route(Session& s, const nlohmann::json& params);
CommandResult neighborhood(Session& s, const nlohmann::json& params);

// The viewshed's prepared run: everything it needs, nothing of the session.
std::expected<workflows::RasterJob, std::string> viewshed_job(Session& s, const nlohmann::json& params);

struct IdwJob {
  struct Point {
    double x = 0, y = 0, value = 0;
  };
  std::vector<Point> points;
  double min_x = 0, min_y = 0, max_x = 0, max_y = 0;
  double cell_size = 0;
  double power = 2;
  uint64_t neighbours = 12;
  std::string name;

  std::expected<workflows::RasterResult, std::string> run() const;
};

std::expected<IdwJob, std::string> interpolate_setup(Session& s, const nlohmann::json& params);

}  // namespace tolvane::engine::cmd::analyses
