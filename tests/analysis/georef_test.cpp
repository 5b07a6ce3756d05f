// Georeferencing fits (checked against GDAL's gdaltransform where it is
// installed), their failures, residuals and the leave-one-out check.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include <fmt/format.h>

#include "analysis/control.hpp"
#include "analysis/georef/residuals.hpp"
#include "analysis/georef/transform.hpp"

namespace tolvane::analysis::georef {
namespace {

// A scanned 1:25,000 sheet: control points at grid crossings, map positions in
// UTM 32N metres with a few metres of digitising noise.
std::vector<ControlPoint> sheet(size_t n, double noise = 2.0) {
  std::vector<ControlPoint> pts;
  for (size_t i = 0; i < n; ++i) {
    const double col = 150.0 + double((i * 37) % 11) * 410.0 + double(i % 3) * 17.0;
    const double row = 120.0 + double((i * 53) % 13) * 355.0 + double(i * i % 7) * 11.0;
    // A slight rotation, different scales and a gentle bend, as paper stretches.
    const double x = 412'000.0 + 2.5 * col + 0.031 * row + 2.1e-6 * col * row + noise * std::sin(double(i) * 1.7);
    const double y = 5'322'000.0 - 2.49 * row + 0.027 * col + 1.3e-6 * col * col + noise * std::cos(double(i) * 2.3);
    pts.push_back({col, row, x, y, true});
  }
  return pts;
}

// gdaltransform's answers for image positions, or none when it is missing.
std::optional<std::vector<std::pair<double, double>>> gdal_forward(const std::vector<ControlPoint>& pts,
                                                                   const std::string& method,
                                                                   const std::vector<std::pair<double, double>>& at) {
  std::string in = "/tmp/tolvane_georef_" + std::to_string(getpid()) + ".txt";
  {
    std::ofstream f(in);
    f.precision(17);
    for (auto [c, r] : at) f << c << " " << r << "\n";
  }
  std::ostringstream cmd;
  cmd.precision(17);
  cmd << "gdaltransform -output_xy " << method;
  for (const auto& p : pts)
    if (p.on) cmd << " -gcp " << p.column << " " << p.row << " " << p.x << " " << p.y;
  cmd << " < " << in << " 2>/dev/null";
  std::vector<std::pair<double, double>> out;
  if (FILE* p = popen(cmd.str().c_str(), "r")) {
    double x = 0, y = 0;
    while (fscanf(p, "%lf %lf", &x, &y) == 2) out.emplace_back(x, y);
    pclose(p);
  }
  std::remove(in.c_str());
  if (out.size() != at.size()) return std::nullopt;
  return out;
}

TEST(GeorefFit, MatchesGdalTransform) {
  const std::vector<std::pair<double, double>> probes{{0, 0}, {2300.5, 1777.25}, {4700, 4500}, {999, 3210}};
  struct Case {
    TransformKind kind;
    size_t points;
    const char* gdal;
  };
  for (const auto& c : std::vector<Case>{{TransformKind::Affine, 9, "-order 1"},
                                         {TransformKind::Polynomial2, 12, "-order 2"},
                                         {TransformKind::Polynomial3, 16, "-order 3"},
                                         {TransformKind::Spline, 8, "-tps"}}) {
    auto pts = sheet(c.points);
    auto fit = fit_transform(c.kind, pts);
    ASSERT_TRUE(fit) << fit.error();
    auto ref = gdal_forward(pts, c.gdal, probes);
    if (!ref) GTEST_SKIP() << "gdaltransform is not installed";
    for (size_t i = 0; i < probes.size(); ++i) {
      auto got = apply_transform(fit->forward, probes[i].first, -probes[i].second);
      ASSERT_TRUE(got);
      EXPECT_NEAR(got->first, (*ref)[i].first, 1e-4) << kind_name(c.kind) << " probe " << i;
      EXPECT_NEAR(got->second, (*ref)[i].second, 1e-4) << kind_name(c.kind) << " probe " << i;
    }
  }
}

TEST(GeorefFit, ExactFitsAndTheirInverses) {
  for (auto kind : {TransformKind::Similarity, TransformKind::Affine, TransformKind::Projective,
                    TransformKind::Polynomial2, TransformKind::Polynomial3, TransformKind::Spline}) {
    // Just the points the kind needs; a similarity only fits exactly a similar pair.
    auto pts = sheet(points_needed(kind), kind == TransformKind::Similarity ? 0.0 : 2.0);
    auto report = leave_one_out(kind, pts, true);
    ASSERT_TRUE(report) << kind_name(kind) << ": " << report.error();
    for (const auto& r : report->residuals) {
      ASSERT_TRUE(r.ok);
      EXPECT_NEAR(r.x_error, 0, 1e-5) << kind_name(kind);
      EXPECT_NEAR(r.y_error, 0, 1e-5) << kind_name(kind);
      EXPECT_NEAR(r.column_error, 0, 1e-5) << kind_name(kind);
      EXPECT_NEAR(r.row_error, 0, 1e-5) << kind_name(kind);
    }
    EXPECT_EQ(report->error_pixels, 0.0);
    EXPECT_EQ(report->error_map, 0.0);
    EXPECT_EQ(report->loo_note, fmt::format("leaving a point out needs at least {} points switched on",
                                            points_needed(kind) + 1));
  }
  // A spline through three points that are not on a line is the affine map through them.
  auto three = sheet(3);
  auto spline = fit_transform(TransformKind::Spline, three);
  auto affine = fit_transform(TransformKind::Affine, three);
  ASSERT_TRUE(spline && affine);
  for (auto [c, r] : std::vector<std::pair<double, double>>{{0, 0}, {3000, 2000}, {-500, 9000}}) {
    auto a = apply_transform(affine->forward, c, -r), s = apply_transform(spline->forward, c, -r);
    EXPECT_NEAR(a->first, s->first, 1e-6);
    EXPECT_NEAR(a->second, s->second, 1e-6);
  }
  // Similarity and projective inverses are the matrix inverses: a round trip comes back.
  for (auto kind : {TransformKind::Similarity, TransformKind::Projective}) {
    auto fit = fit_transform(kind, sheet(7));
    ASSERT_TRUE(fit);
    auto there = apply_transform(fit->forward, 1234.5, -876.25);
    auto back = apply_transform(fit->inverse, there->first, there->second);
    EXPECT_NEAR(back->first, 1234.5, 1e-6);
    EXPECT_NEAR(back->second, -876.25, 1e-6);
  }
}

TEST(GeorefFit, RefusalsNameTheKind) {
  auto pts = sheet(5);
  pts[3].on = pts[4].on = false;
  pts[4].x = NAN;  // off points may hold anything
  EXPECT_TRUE(fit_transform(TransformKind::Affine, pts));
  pts[2].on = false;
  EXPECT_EQ(fit_transform(TransformKind::Affine, pts).error(), "a affine fit needs at least 3 points switched on, not 2");
  pts[2].on = pts[4].on = true;
  EXPECT_EQ(fit_transform(TransformKind::Affine, pts).error(), "control point coordinates must be finite numbers");

  std::vector<ControlPoint> big(1001, ControlPoint{0, 0, 0, 0, false});
  EXPECT_EQ(fit_transform(TransformKind::Similarity, big).error(), "a fit takes at most 1000 control points");

  std::vector<ControlPoint> line{{0, 0, 10, 10}, {100, 100, 20, 20}, {200, 200, 30, 31}};
  EXPECT_EQ(fit_transform(TransformKind::Affine, line).error(),
            "the points can't fix a affine fit: some sit on top of each other or too many fall on a line");
  std::vector<ControlPoint> stacked{{5, 5, 10, 10}, {5, 5, 20, 20}};
  EXPECT_EQ(fit_transform(TransformKind::Similarity, stacked).error(),
            "the points can't fix a similarity fit: some sit on top of each other or too many fall on a line");
  std::vector<ControlPoint> one_place{{0, 0, 10, 10}, {100, 50, 10, 10}, {30, 80, 10, 10}};
  EXPECT_FALSE(fit_transform(TransformKind::Similarity, one_place));
  auto twice = sheet(5);
  twice[4] = twice[1];
  EXPECT_EQ(fit_transform(TransformKind::Spline, twice).error(),
            "the points can't fix a spline fit: some sit on top of each other or too many fall on a line");

  // A projective transform has a horizon where it has no image.
  MatrixTransform m{{1, 0, 0, 0, 1, 0, 0.001, 0, 1}};
  EXPECT_FALSE(apply_transform(m, -1000, 5));
  EXPECT_FALSE(apply_transform(MatrixTransform{{1e300, 0, 0, 0, 1, 0, 0, 0, 1}}, 1e10, 0));  // overflows
  EXPECT_TRUE(apply_transform(m, 10, 5));

  for (auto [text, kind] : std::vector<std::pair<const char*, std::optional<TransformKind>>>{
           {"Helmert", TransformKind::Similarity}, {" polynomial1 ", TransformKind::Affine},
           {"TPS", TransformKind::Spline}, {"ThinPlateSpline", TransformKind::Spline},
           {"polynomial 2", std::nullopt}, {"", std::nullopt}})
    EXPECT_EQ(parse_transform_kind(text), kind) << text;
}

TEST(GeorefCheck, LeaveOneOutOnWorkersMatchesRefitsWithoutThePoint) {
  // 150 points: enough work for worker threads; point 7 is off.
  auto pts = sheet(150, 3.0);
  pts[7].on = false;
  auto report = leave_one_out(TransformKind::Affine, pts, true);
  ASSERT_TRUE(report) << report.error();
  ASSERT_TRUE(report->loo_entries);
  ASSERT_TRUE(report->loo_rmse);
  EXPECT_FALSE(report->loo_note);
  EXPECT_EQ(report->points_on, 149u);
  EXPECT_FALSE((*report->loo_entries)[7].ok);
  EXPECT_TRUE(report->residuals[7].ok);  // measured, though left out of the RMSE
  double sp = 0, sm = 0;
  for (size_t i = 0; i < pts.size(); ++i) {
    if (i == 7) continue;
    auto without = pts;
    without.erase(without.begin() + ptrdiff_t(i));
    auto fit = fit_transform(TransformKind::Affine, without);
    ASSERT_TRUE(fit);
    auto map = apply_transform(fit->forward, pts[i].column, -pts[i].row);
    auto img = apply_transform(fit->inverse, pts[i].x, pts[i].y);
    const double pe = std::hypot(img->first - pts[i].column, -img->second - pts[i].row);
    const double me = std::hypot(map->first - pts[i].x, map->second - pts[i].y);
    const auto& e = (*report->loo_entries)[i];
    ASSERT_TRUE(e.ok);
    EXPECT_EQ(e.index, i);
    EXPECT_NEAR(e.pixel_error, pe, 1e-9);
    EXPECT_NEAR(e.map_error, me, 1e-9);
    sp += pe * pe, sm += me * me;
  }
  EXPECT_NEAR(report->loo_rmse->first, std::sqrt(sp / 149), 1e-9);
  EXPECT_NEAR(report->loo_rmse->second, std::sqrt(sm / 149), 1e-9);
  // The noise is about 2 m per axis: the map RMSE of the fit says as much.
  EXPECT_GT(report->rmse_map, 1.0);
  EXPECT_LT(report->rmse_map, 20.0);
  EXPECT_GT(report->error_map, report->rmse_map);

  auto ctl = std::make_shared<Control>();
  ctl->cancel = true;
  auto previous = control::swap_current(ctl);
  auto cancelled = leave_one_out(TransformKind::Affine, pts, true);
  control::swap_current(previous);
  EXPECT_EQ(cancelled.error(), "cancelled");
}

TEST(GeorefCheck, PointsThatCannotBeLeftOutAndTheSplineLimit) {
  // Three points on a line and one off it: without the fourth the rest can't fix an affine.
  std::vector<ControlPoint> pts{{0, 0, 0, 0}, {100, 100, 250, -250}, {200, 200, 500, -500}, {0, 300, 5, -750}};
  auto report = leave_one_out(TransformKind::Affine, pts, true);
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->loo_note, "the fit can't be made without point 4, so it can't be checked against them");
  EXPECT_FALSE(report->loo_rmse);

  // held_out_residuals keeps the caller's list as it was.
  auto copy = pts;
  auto r = held_out_residuals(3, TransformKind::Affine, copy);
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  EXPECT_TRUE(copy[3].on);
  copy[1].on = false;
  EXPECT_FALSE(*held_out_residuals(1, TransformKind::Affine, copy));
  EXPECT_FALSE(copy[1].on);
  EXPECT_FALSE(*held_out_residuals(99, TransformKind::Affine, copy));

  auto many = sheet(251, 1.0);
  auto limit = leave_one_out(TransformKind::Spline, many, true);
  ASSERT_TRUE(limit) << limit.error();
  EXPECT_EQ(limit->loo_note, "the spline's leave-one-out error is worked out for up to 250 points switched on");
  many[250].on = false;
  auto ran = leave_one_out(TransformKind::Spline, many, true);
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_TRUE(ran->loo_rmse);
  EXPECT_FALSE(ran->loo_note);
}

}  // namespace
}  // namespace tolvane::analysis::georef
