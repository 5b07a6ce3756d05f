#include "engine/cmd/workflows/raster_result.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "data/formats/tiff/write.hpp"
#include "data/raster/resample.hpp"
#include "data/text.hpp"
#include "engine/cmd/raster/add.hpp"
#include "engine/session.hpp"
#include "map/layer.hpp"
#include "map/map.hpp"

namespace tolvane::engine::cmd::workflows {

using nlohmann::json;
namespace dr = data::raster;

std::expected<std::pair<double, double>, std::string> lon_lat_param(const json& params, std::string_view key) {
  auto error = [&] { return std::unexpected(fmt::format("{} is [lon, lat]", key)); };
  if (!params.is_object()) return error();
  auto it = params.find(key);
  if (it == params.end() || !it->is_array()) return error();
  auto number = [&](size_t i) {
    if (i >= it->size() || !(*it)[i].is_number()) return std::nan("");
    return (*it)[i].get<double>();
  };
  const double lon = number(0), lat = number(1);
  if (!std::isfinite(lon) || !std::isfinite(lat) || std::fabs(lat) > 90) return error();
  return std::pair{lon, lat};
}

std::optional<uint64_t> whole_number(const json& v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer() && v.get<int64_t>() >= 0) return uint64_t(v.get<int64_t>());
  return std::nullopt;
}

uint64_t band_param(const json& params, std::string_view key) {
  if (!params.is_object()) return 1;
  auto it = params.find(key);
  if (it == params.end()) return 1;
  return whole_number(*it).value_or(1);
}

std::optional<std::string> check_band(const dr::RasterData& r, uint64_t band) {
  if (band == 0 || band > r.bands.size()) return fmt::format("{} has bands 1 to {}", r.name, r.bands.size());
  return std::nullopt;
}

std::expected<std::shared_ptr<const dr::RasterData>, std::string> raster_layer_by_name(const Session& s,
                                                                                        std::string_view name) {
  for (const auto& l : s.active_map().layers) {
    if (!data::text::iequals_ascii(l.name, name)) continue;
    if (l.raster && l.raster->data) return l.raster->data;
    break;
  }
  return std::unexpected(fmt::format("no raster layer '{}'", name));
}

std::expected<RasterResult, std::string> raster_with_geotiff(dr::RasterData raster, std::optional<json> extra) {
  // A result on the grid of a south-up source is kept north-up, as its GeoTIFF is written.
  if (raster.georeferenced) dr::make_north_up(raster);
  auto bytes = data::tiff::write_geotiff(raster, 0);
  if (!bytes) return std::unexpected(bytes.error().fmt());
  return RasterResult{std::move(raster), std::move(*bytes), std::move(extra)};
}

CommandResult add_raster_result(Session& s, RasterResult result) {
  const std::string name = result.raster.name;
  auto bytes = std::make_shared<const std::vector<uint8_t>>(std::move(result.geotiff));
  auto added = raster::add_raster_layer(
      s, name, map::RasterLayer::from_raster(std::move(result.raster), name + ".tif", std::move(bytes)));
  if (!added) return added;
  if (!result.extra || !result.extra->is_object()) return added;
  json out = std::move(*result.extra);
  out["layer"] = added->is_object() && added->contains("layer") ? (*added)["layer"] : json(nullptr);
  return out;
}

CommandResult add_raster_output(Session& s, dr::RasterData raster) {
  auto r = raster_with_geotiff(std::move(raster));
  if (!r) return std::unexpected(r.error());
  return add_raster_result(s, std::move(*r));
}

CommandResult run_deferred(Session& s, const json& params, std::string_view label, const JobBuilder& builder) {
  if (params.is_object())
    if (auto it = params.find("ran"); it != params.end() && !it->is_null()) {
      auto number = whole_number(*it);
      if (!number) return std::unexpected(std::string("ran is the number of a run the app worked out"));
      const uint64_t n = *number;
      if (!s.kept_runs) s.kept_runs = std::make_shared<KeptRuns>();
      auto& runs = s.kept_runs->runs;
      auto found = std::find_if(runs.begin(), runs.end(), [&](const KeptRun& k) { return k.number == n; });
      if (found == runs.end()) return std::unexpected(std::string("that run is no longer kept: run it again"));
      if (found->label && !found->label->empty() && *found->label != label)
        return std::unexpected(fmt::format("that run made another command's raster, not {}'s", label));
      // A kept run serves once; it leaves the list only when its layer was added.
      auto added = add_raster_result(s, found->result);
      if (added) runs.erase(found);
      return added;
    }
  auto job = builder(s, params);
  if (!job) return std::unexpected(job.error());
  auto result = (*job)();
  if (!result) return std::unexpected(result.error());
  return add_raster_result(s, std::move(*result));
}

}  // namespace tolvane::engine::cmd::workflows
