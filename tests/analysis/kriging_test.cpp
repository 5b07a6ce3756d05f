#include <array>
#include <cmath>
#include <fstream>

#include <gtest/gtest.h>

#include "analysis/geo_fixtures.hpp"
#include "analysis/raster/kriging.hpp"
#include "analysis/registry.hpp"
#include "analysis/test_provider.hpp"

namespace tolvane::analysis {
namespace kriging_test {

using data::FieldType;
using data::Value;

struct Site {
  double x, y, v;
};

// Groundwater levels at wells in Swiss longitude/latitude.
data::Dataset wells(const std::vector<Site>& sites) {
  data::Dataset ds("Pegel", data::GeometryKind::Point, {{"stand", FieldType::Double, std::nullopt}});
  for (const auto& s : sites) ds.push_feature(data::Point{s.x, s.y}, {s.v});
  return ds;
}

struct Gamma {
  std::string model;
  double nugget, sill, range;
  double operator()(double h) const {
    if (h == 0) return 0;
    double c = sill - nugget, q = h / range;
    if (model == "Exponential") return nugget + c * (1 - std::exp(-3 * q));
    if (model == "Gaussian") return nugget + c * (1 - std::exp(-3 * q * q));
    return q >= 1 ? sill : nugget + c * (1.5 * q - 0.5 * q * q * q);
  }
};

// Distance in degrees with longitude shortened by the cosine of the latitude
// of the cell's row.
double dist(double lat_row, double x1, double y1, double x2, double y2) {
  return std::hypot((x1 - x2) * std::cos(lat_row * M_PI / 180), y1 - y2);
}

double det(std::vector<std::vector<double>> m) {
  if (m.size() == 1) return m[0][0];
  double d = 0;
  for (size_t c = 0; c < m.size(); ++c) {
    std::vector<std::vector<double>> minor;
    for (size_t r = 1; r < m.size(); ++r) {
      std::vector<double> row;
      for (size_t k = 0; k < m.size(); ++k)
        if (k != c) row.push_back(m[r][k]);
      minor.push_back(row);
    }
    d += (c % 2 ? -1 : 1) * m[0][c] * det(minor);
  }
  return d;
}

struct Surface {
  std::string prediction, variance;
};

Surface write(const testing::Scratch& s, const ToolResult& r) {
  Surface out;
  for (int i = 0; i < 2; ++i) {
    const auto& item = r.output.items.at(size_t(i));
    auto path = s.path(item.raster_file);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(item.geotiff.data()), std::streamsize(item.geotiff.size()));
    (i ? out.variance : out.prediction) = path;
  }
  return out;
}

double value_at(const std::string& path, int col, int row) {
  return std::stod(testing::shell("gdallocationinfo -valonly " + path + " " + std::to_string(col) + " " +
                                  std::to_string(row)));
}

TEST(OrdinaryKriging, TwoWellsMatchTheClosedForm) {
  testing::TestProvider p;
  const Site a{8.0, 47.0, 10}, b{8.3, 47.1, 16};
  p.layers["Pegel"] = wells({a, b});
  const std::string extent = "8.0,47.0,8.25,47.25";
  // With two points the system gives λa = (1 + (γb − γa) / γab) / 2 and μ = γa − λb γab.
  struct Case {
    Gamma gamma;
    nlohmann::json params;
  } cases[] = {
      {{"Exponential", 0.5, 4, 0.5}, {{"model", "Exponential"}, {"nugget", 0.5}, {"sill", 4}, {"range", "0.5"}}},
      {{"Gaussian", 0, 2, 0.3}, {{"model", "Gaussian"}, {"sill", 2}, {"range", 0.3}}},
      // Defaults: the sample variance of 10 and 16 (18) and a third of the box diagonal.
      {{"Spherical", 0, 18, std::hypot(0.25, 0.25) / 3}, nlohmann::json::object()},
  };
  if (!testing::have_program("gdallocationinfo")) GTEST_SKIP() << "GDAL tools not installed";
  testing::Scratch scratch;
  for (const auto& c : cases) {
    nlohmann::json params = {{"input", "Pegel"}, {"field", "stand"}, {"extent", extent}, {"pixelSize", 0.125}};
    for (const auto& [k, v] : c.params.items()) params[k] = v;
    auto r = run("kriging", p, params);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->output.items.size(), 2u);
    EXPECT_EQ(r->output.items[0].raster_name, "Pegel_stand_kriging");
    EXPECT_EQ(r->output.items[1].raster_name, "Pegel_stand_kriging_variance");
    EXPECT_EQ(r->output.items[1].raster_file, "Pegel_stand_kriging_variance.tif");
    EXPECT_EQ(r->messages[0], "Ordinary Kriging (" + c.gamma.model + "): 2 × 2 cells from 2 points");
    auto s = write(scratch, *r);
    for (auto [col, row] : {std::pair{0, 0}, {1, 1}, {1, 0}}) {
      const double x = 8.0 + (col + 0.5) * 0.125, y = 47.25 - (row + 0.5) * 0.125;
      const double ga = c.gamma(dist(y, a.x, a.y, x, y)), gb = c.gamma(dist(y, b.x, b.y, x, y));
      const double gab = c.gamma(dist(y, a.x, a.y, b.x, b.y));
      const double la = (1 + (gb - ga) / gab) / 2, lb = 1 - la, mu = ga - lb * gab;
      EXPECT_NEAR(value_at(s.prediction, col, row), la * a.v + lb * b.v, 1e-4) << c.gamma.model;
      EXPECT_NEAR(value_at(s.variance, col, row), la * ga + lb * gb + mu, 1e-4) << c.gamma.model;
    }
  }
}

TEST(OrdinaryKriging, NearestNeighboursByCramersRule) {
  testing::TestProvider p;
  // The fourth well is far away: with three neighbours it takes no part.
  const std::array<Site, 4> s{{{8.0, 47.0, 10}, {8.3, 47.1, 16}, {8.1, 47.3, 12}, {9.5, 48.5, 40}}};
  p.layers["Pegel"] = wells({s.begin(), s.end()});
  auto r = run("kriging", p,
               {{"input", "Pegel"}, {"field", "stand"}, {"extent", "8.0,47.0,8.25,47.25"}, {"pixelSize", 0.125},
                {"neighbours", 3}, {"sill", 9}, {"range", 1}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->messages[0], "Ordinary Kriging (Spherical): 2 × 2 cells from 4 points");
  if (!testing::have_program("gdallocationinfo")) GTEST_SKIP() << "GDAL tools not installed";
  testing::Scratch scratch;
  auto out = write(scratch, *r);
  const Gamma g{"Spherical", 0, 9, 1};
  const double x = 8.1875, y = 47.0625;  // cell (1, 1)
  std::vector<std::vector<double>> m(4, std::vector<double>(4, 1.0));
  std::vector<double> rhs(4, 1.0);
  m[3][3] = 0;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) m[i][j] = g(dist(y, s[i].x, s[i].y, s[j].x, s[j].y));
    rhs[i] = g(dist(y, s[i].x, s[i].y, x, y));
  }
  const double d = det(m);
  std::array<double, 4> w{};
  for (int k = 0; k < 4; ++k) {
    auto mk = m;
    for (int i = 0; i < 4; ++i) mk[i][k] = rhs[i];
    w[k] = det(mk) / d;
  }
  EXPECT_NEAR(w[0] + w[1] + w[2], 1.0, 1e-12);
  EXPECT_NEAR(value_at(out.prediction, 1, 1), w[0] * 10 + w[1] * 16 + w[2] * 12, 1e-4);
  EXPECT_NEAR(value_at(out.variance, 1, 1), w[0] * rhs[0] + w[1] * rhs[1] + w[2] * rhs[2] + w[3], 1e-4);

  // A well on a cell centre gives its own value there and no variance; three
  // wells within 1e-9° are one, holding their mean.
  p.layers["Pegel"] = wells({{8.0 + 5e-10, 47.0, 2}, {8.0, 47.0, 1}, {8.0, 47.0 + 5e-10, 3}, {8.3, 47.1, 16}});
  r = run("kriging", p, {{"input", "Pegel"}, {"field", "stand"}, {"extent", "7.9375,46.9375,8.1875,47.0625"}, {"pixelSize", 0.125}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->messages[0], "Ordinary Kriging (Spherical): 2 × 1 cells from 2 points");
  out = write(scratch, *r);
  EXPECT_NEAR(value_at(out.prediction, 0, 0), 2.0, 1e-6);
  EXPECT_EQ(value_at(out.variance, 0, 0), 0.0);
}

TEST(OrdinaryKriging, Errors) {
  testing::TestProvider p;
  p.layers["Pegel"] = wells({{8.0, 47.0, 10}, {8.3, 47.1, 16}});
  p.layers["Eins"] = wells({{8.0, 47.0, 1}, {8.0, 47.0, 2}, {8.0, 47.0, 3}});
  p.layers["Eins"].name = "Eins";
  struct Case {
    nlohmann::json extra;
    const char* error;
  } cases[] = {
      {{{"input", "Eins"}}, "kriging needs at least two points with values"},
      {{{"neighbours", 1.5}}, "neighbours must be at least 2"},
      {{{"neighbours", "viele"}}, "neighbours must be a number"},
      {{{"nugget", -1}}, "nugget must be a non-negative number"},
      {{{"nugget", "klein"}}, "nugget must be a number"},
      {{{"sill", 0}}, "sill must be a positive number"},
      {{{"range", -0.5}}, "range must be a positive number"},
      {{{"range", "weit"}}, "range must be a number"},
      {{{"extent", "8,47,8.2"}}, "the extent is xmin,ymin,xmax,ymax"},
      {{{"pixelSize", 0}}, "the pixel size must be more than zero"},
      {{{"pixelSize", 1e-7}}, "cells is too many, more than this computer's "},
  };
  for (const auto& c : cases) {
    nlohmann::json params = {{"input", "Pegel"}, {"field", "stand"}};
    for (const auto& [k, v] : c.extra.items()) params[k] = v;
    auto e = run("kriging", p, params);
    ASSERT_FALSE(e) << c.error;
    EXPECT_NE(e.error().find(c.error), std::string::npos) << e.error();
  }
  EXPECT_EQ(kriging::parse_model(" gaussian "), kriging::Model::Gaussian);
  EXPECT_EQ(kriging::parse_model(""), std::nullopt);
  // Neighbours 2.9 uses 2; an extent given as a list is not read (the points' box is used).
  auto r = run("kriging", p, {{"input", "Pegel"}, {"field", "stand"}, {"neighbours", 2.9}, {"extent", {0, 0, 1, 1}}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->messages[0], "Ordinary Kriging (Spherical): 250 × 84 cells from 2 points");
}

}  // namespace kriging_test
}  // namespace tolvane::analysis
