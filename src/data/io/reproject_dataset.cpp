#include "data/io/reproject_dataset.hpp"

#include <cmath>

#include <fmt/format.h>

namespace tolvane::data::io {
namespace {

template <class F>
bool map_points(Geometry& g, F&& f) {
  bool ok = true;
  auto one = [&](Point& p) {
    auto xy = f(p.x, p.y);
    if (xy && std::isfinite(xy->first) && std::isfinite(xy->second)) {
      p = Point{xy->first, xy->second};
    } else {
      p = Point{NAN, NAN};
      ok = false;
    }
  };
  std::visit(
      [&](auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Point>) {
          one(v);
        } else if constexpr (std::is_same_v<T, MultiPoint>) {
          for (auto& p : v.points) one(p);
        } else if constexpr (std::is_same_v<T, MultiLineString>) {
          for (auto& l : v.lines)
            for (auto& p : l) one(p);
        } else {
          for (auto& poly : v.polygons)
            for (auto& r : poly)
              for (auto& p : r) one(p);
        }
      },
      g);
  return ok;
}

}  // namespace

std::expected<void, std::string> reproject_features(std::vector<Feature>& features, const crs::Projection& projection,
                                                    const Crs& target) {
  for (Feature& f : features) {
    if (!f.geometry) continue;
    if (!map_points(*f.geometry, [&](double x, double y) { return projection.forward(x, y); }))
      return std::unexpected(fmt::format("feature {} can't be placed in {}", f.id, target.code_text()));
  }
  return {};
}

std::expected<Dataset, std::string> project_dataset(const Dataset& dataset, const Crs& target) {
  if (target.kind == Crs::Kind::Wgs84) return dataset;
  auto projection = target.projection();
  if (!projection) return std::unexpected(projection.error());
  Dataset copy = dataset;
  if (auto r = reproject_features(copy.features_mut(), *projection, target); !r) return std::unexpected(r.error());
  return copy;
}

std::expected<Dataset, std::string> define_projection(const Dataset& dataset, const Crs& new_crs) {
  if (dataset.crs_incomplete)
    return std::unexpected(std::string("geometry was lost during import; import the original file again with a crs override"));
  Crs old = dataset.crs.value_or(Crs::wgs84());
  auto native = project_dataset(dataset, old);
  if (!native) return std::unexpected(native.error());
  auto projection = new_crs.projection();
  if (!projection) return std::unexpected(projection.error());
  for (Feature& f : native->features_mut()) {
    if (!f.geometry) continue;
    if (!map_points(*f.geometry, [&](double x, double y) { return projection->inverse(x, y); }))
      return std::unexpected(fmt::format(
          "feature {} can't be interpreted in {}; import the original file with a crs override", f.id,
          new_crs.code_text()));
  }
  native->crs = new_crs;
  return std::move(*native);
}

}  // namespace tolvane::data::io
