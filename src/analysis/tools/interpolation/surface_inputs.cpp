#include "analysis/tools/interpolation/surface_inputs.hpp"

#include <algorithm>
#include <cmath>

#include "analysis/params.hpp"
#include "analysis/text.hpp"
#include "data/formats/tiff/write.hpp"
#include "data/raster/raster_data.hpp"

namespace tolvane::analysis {

namespace {

constexpr const char* kExtentForm = "the extent is xmin,ymin,xmax,ymax";

// Four finite numbers from "xmin,ymin,xmax,ymax"; none when the text holds anything else.
std::optional<std::vector<double>> four_numbers(std::string_view text) {
  std::vector<double> nums;
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    nlohmann::json piece = std::string(trim(text.substr(start, comma == std::string_view::npos ? comma : comma - start)));
    auto x = number_param(&piece);
    if (!x || !std::isfinite(*x)) return std::nullopt;
    nums.push_back(*x);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (nums.size() != 4) return std::nullopt;
  return nums;
}

geom::Extent box_of(const std::vector<double>& n) {
  return {std::min(n[0], n[2]), std::min(n[1], n[3]), std::max(n[0], n[2]), std::max(n[1], n[3])};
}

}  // namespace

bool is_given(const nlohmann::json& params, std::string_view key) {
  auto it = params.find(key);
  if (it == params.end() || it->is_null()) return false;
  return !(it->is_string() && trim(it->get_ref<const std::string&>()).empty());
}

std::optional<double> get_f64(const nlohmann::json& params, std::string_view key) {
  auto it = params.find(key);
  if (it == params.end()) return std::nullopt;
  auto x = number_param(&*it);
  return x && std::isfinite(*x) ? x : std::nullopt;
}

std::expected<std::optional<geom::Extent>, std::string> extent_param(const nlohmann::json& params) {
  auto it = params.find("extent");
  if (it == params.end() || it->is_null()) return std::nullopt;
  std::optional<std::vector<double>> nums;
  if (it->is_string()) {
    const auto& text = it->get_ref<const std::string&>();
    if (trim(text).empty()) return std::nullopt;
    nums = four_numbers(text);
  } else if (it->is_array() && it->size() == 4 &&
             std::all_of(it->begin(), it->end(), [](const nlohmann::json& v) { return v.is_number(); })) {
    nums = std::vector<double>{};
    for (const auto& v : *it) nums->push_back(v.get<double>());
  }
  if (!nums) return std::unexpected(std::string(kExtentForm));
  geom::Extent box = box_of(*nums);
  const double w = box.max_x - box.min_x, h = box.max_y - box.min_y;
  if (!(std::isfinite(w) && std::isfinite(h) && w > 0 && h > 0))
    return std::unexpected(std::string("the extent must have a positive width and height"));
  return box;
}

namespace surface {

std::optional<double> feature_value(const data::Feature& f, size_t field) {
  if (field >= f.attrs.size()) return std::nullopt;
  const auto& v = f.attrs[field];
  if (const auto* i = v.as_int()) return double(*i);
  if (const auto* d = v.as_float()) return std::isfinite(*d) ? std::optional(*d) : std::nullopt;
  if (const auto* b = v.as_bool()) return *b ? 1.0 : 0.0;
  if (const auto* t = v.as_text()) {
    nlohmann::json j = *t;
    auto x = number_param(&j);
    if (x && std::isfinite(*x)) return x;
  }
  return std::nullopt;
}

std::expected<geom::Extent, std::string> degree_box(const nlohmann::json& params, const geom::Extent& points_box) {
  if (auto ext = get_text(params, "extent"); !trim(ext).empty()) {
    auto nums = four_numbers(ext);
    if (!nums) return std::unexpected(std::string(kExtentForm));
    return box_of(*nums);
  }
  geom::Extent box = points_box;
  if (box.is_valid() && (box.max_x == box.min_x || box.max_y == box.min_y)) {
    double mx = std::max(0.05 * (box.max_x - box.min_x), 0.01), my = std::max(0.05 * (box.max_y - box.min_y), 0.01);
    box = {box.min_x - mx, box.min_y - my, box.max_x + mx, box.max_y + my};
  }
  return box;
}

std::expected<OutputItem, std::string> raster_item(const data::raster::RasterData& raster, size_t band,
                                                   const std::string& name) {
  auto bytes = data::tiff::write_geotiff(raster, band);
  if (!bytes) return std::unexpected(bytes.error().fmt());
  OutputItem item;
  item.kind = OutputItem::Kind::Raster;
  item.raster_name = name;
  item.raster_file = name + ".tif";
  item.geotiff = std::move(*bytes);
  return item;
}

}  // namespace surface
}  // namespace tolvane::analysis
