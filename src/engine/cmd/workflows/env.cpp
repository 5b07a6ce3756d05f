// gp.env: sets or clears the project's geoprocessing extent and cell size and
// reports them with the analysis memory limits of this computer.
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "data/text.hpp"
#include "engine/cmd/gp/env.hpp"
#include "engine/cmd/gp/specs.hpp"
#include "engine/cmd/params.hpp"
#include "engine/cmd/workflows/specs.hpp"
#include "engine/session.hpp"

namespace tolvane::engine::cmd::workflows {

using nlohmann::json;

CommandResult gp_env(Session& s, const json& params) {
  gp::GpEnvironment env = gp::read_environment(s.project.gp_env);
  bool changed = false;
  if (params.is_object()) {
    changed = params.contains("extent") || params.contains("cellSize");
    if (auto it = params.find("extent"); it != params.end()) {
      const json& v = *it;
      std::optional<geom::Extent> box;
      if (v.is_null()) {
        env.extent.reset();
      } else if (v.is_string()) {
        const std::string& t = v.get_ref<const std::string&>();
        if (t == "view") {
          box = gp::view_lon_lat_box(s);
        } else if (t == "full") {
          box = s.active_map().visible_layers_extent();
        } else {
          const Layer* found = nullptr;
          for (const auto& l : s.active_map().layers)
            if (data::text::iequals_ascii(l.name, t)) {
              found = &l;
              break;
            }
          if (!found) return std::unexpected(fmt::format("no layer '{}'", t));
          box = found->extent();
        }
      } else if (v.is_array() && v.size() == 4) {
        for (const auto& e : v)
          if (!e.is_number()) return std::unexpected(std::string("extent is [minLon, minLat, maxLon, maxLat]"));
        double e0 = v[0].get<double>(), e1 = v[1].get<double>(), e2 = v[2].get<double>(), e3 = v[3].get<double>();
        if (!(e0 < e2) || !(e1 < e3)) return std::unexpected(std::string("extent is [minLon, minLat, maxLon, maxLat]"));
        box = geom::Extent{e0, e1, e2, e3};
      } else {
        return std::unexpected(std::string("extent is \"view\", \"full\", a layer name, four numbers or null"));
      }
      if (box) {
        if (!(box->max_x >= box->min_x) || !(box->max_y >= box->min_y))
          return std::unexpected(std::string("that extent is empty"));
        env.extent = std::array<double, 4>{box->min_x, box->min_y, box->max_x, box->max_y};
      }
    }
    if (auto it = params.find("cellSize"); it != params.end()) {
      if (it->is_null()) {
        env.cell_size.reset();
      } else {
        auto c = params::get_f64(params, "cellSize");
        if (!c || !(*c > 0) || !(*c < 10)) return std::unexpected(std::string("cellSize is degrees, above 0"));
        env.cell_size = *c;
      }
    }
  }
  if (changed) s.project.gp_env = gp::write_environment(env);

  const auto& lim = gp::memory_limits();
  json limits = {{"memory", lim.memory ? json(*lim.memory) : json(nullptr)},
                 {"rasterSamples", lim.raster_samples},
                 {"outputPixels", lim.output_pixels},
                 {"pagedFeatures", lim.paged_features},
                 {"densityCells", lim.density_cells},
                 {"bufferBytes", lim.buffer_bytes},
                 {"threadScratchBytes", lim.thread_scratch_bytes}};
  json extent = env.extent ? json(*env.extent) : json(nullptr);
  json cell = env.cell_size && std::isfinite(*env.cell_size) ? json(*env.cell_size) : json(nullptr);
  return json{{"extent", std::move(extent)}, {"cellSize", std::move(cell)}, {"limits", std::move(limits)}};
}

}  // namespace tolvane::engine::cmd::workflows
