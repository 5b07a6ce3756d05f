#include "analysis/tools/runners.hpp"

#include "analysis/tools/export/pmtiles.hpp"
#include "analysis/tools/features/calculate_geometry.hpp"
#include "analysis/tools/features/features.hpp"
#include "analysis/tools/features/points_along_lines.hpp"
#include "analysis/tools/features/points_and_hulls.hpp"
#include "analysis/tools/features/xy_table_to_point.hpp"
#include "analysis/tools/geometry/geometry_tools.hpp"
#include "analysis/tools/overlay/overlay_tools.hpp"
#include "analysis/tools/interpolation/idw_interpolation.hpp"
#include "analysis/tools/interpolation/kernel_density.hpp"
#include "analysis/tools/interpolation/kriging.hpp"
#include "analysis/tools/joins/join_field.hpp"
#include "analysis/tools/overlay/spatial_join.hpp"
#include "analysis/tools/raster/zonal_stats.hpp"
#include "analysis/tools/selection/select_by_location.hpp"
#include "analysis/tools/statistics/pivot_table.hpp"
#include "analysis/tools/statistics/summarize_within.hpp"
#include "analysis/tools/statistics/tabulate_intersection.hpp"
#include "analysis/tools/statistics/summary_statistics.hpp"

namespace tolvane::analysis {

ToolRun builtin_runner(std::string_view id) {
  if (id == "summaryStatistics") return gp_tools::summary_statistics;
  if (id == "exportFeatures") return gp_tools::export_features;
  if (id == "selectByAttributes") return gp_tools::select_by_attributes;
  if (id == "polygonToLine") return gp_tools::polygon_to_line;
  if (id == "xyTableToPoint") return gp_tools::xy_table_to_point;
  if (id == "pointsAlongLines") return gp_tools::points_along_lines;
  if (id == "featureToPoint") return gp_tools::feature_to_point;
  if (id == "convexHull") return gp_tools::convex_hull;
  if (id == "rasterToPmtiles") return gp_tools::raster_to_pmtiles;
  if (id == "vectorToPmtiles") return gp_tools::vector_to_pmtiles;
  if (id == "clip") return gp_tools::clip;
  if (id == "erase") return gp_tools::erase;
  if (id == "intersect") return gp_tools::intersect;
  if (id == "identity") return gp_tools::identity;
  if (id == "union") return gp_tools::union_;
  if (id == "symmetricalDifference") return gp_tools::symmetrical_difference;
  if (id == "dissolve") return gp_tools::dissolve;
  if (id == "simplify") return gp_tools::simplify;
  if (id == "merge") return gp_tools::merge;
  if (id == "split") return gp_tools::split;
  if (id == "update") return gp_tools::update;
  if (id == "tissot") return gp_tools::tissot;
  if (id == "near") return gp_tools::near;
  if (id == "buffer") return gp_tools::buffer;
  if (id == "splitLineAtVertices") return gp_tools::split_line_at_vertices;
  if (id == "unsplitLine") return gp_tools::unsplit_line;
  if (id == "featureEnvelopeToPolygon") return gp_tools::feature_envelope_to_polygon;
  if (id == "featureVerticesToPoints") return gp_tools::feature_vertices_to_points;
  if (id == "spatialJoin") return gp_tools::spatial_join;
  if (id == "selectByLocation") return gp_tools::select_by_location;
  if (id == "countPoints") return gp_tools::count_points;
  if (id == "joinField") return gp_tools::join_field;
  if (id == "calculateGeometry") return gp_tools::calculate_geometry;
  if (id == "pivotTable") return gp_tools::pivot_table;
  if (id == "zonalStats") return gp_tools::zonal_stats;
  if (id == "tabulateIntersection") return gp_tools::tabulate_intersection;
  if (id == "idwInterpolation") return gp_tools::idw_interpolation;
  if (id == "kriging") return gp_tools::kriging;
  if (id == "kernelDensity") return gp_tools::kernel_density;
  return {};
}

}  // namespace tolvane::analysis
