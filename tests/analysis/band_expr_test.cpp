#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/raster/band_expr.hpp"

namespace tolvane::analysis::rasterops {
namespace {

double eval(const std::string& text, std::vector<double> values) {
  auto tree = parse_band_expression(text, values.size());
  EXPECT_TRUE(tree) << text << ": " << tree.error();
  return tree ? eval_expression(**tree, values) : NAN;
}

TEST(BandMath, NormalisedDifferenceTreeAndValues) {
  auto tree = parse_band_expression(" ( b1 - B2 ) / ( b1 + b2 ) ", 2);
  ASSERT_TRUE(tree) << tree.error();
  const BandExpr& root = **tree;
  ASSERT_EQ(root.kind, BandExpr::Kind::Infix);
  EXPECT_EQ(root.op, '/');
  EXPECT_EQ(root.left->op, '-');
  EXPECT_EQ(root.right->op, '+');
  EXPECT_EQ(root.left->left->band, 0u);
  EXPECT_EQ(root.left->right->band, 1u);
  // NDVI of a vegetated cell: NIR 0.45, red 0.08.
  EXPECT_DOUBLE_EQ(eval_expression(root, std::vector<double>{0.45, 0.08}), (0.45 - 0.08) / (0.45 + 0.08));
  EXPECT_TRUE(std::isnan(eval_expression(root, std::vector<double>{0.3, -0.3})));
  EXPECT_TRUE(std::isnan(eval_expression(root, std::vector<double>{0.3})));  // band 2 missing

  struct Case {
    const char* text;
    double value;
  } cases[] = {
      {"8/2/2", 2}, {"8-2-2", 4}, {"-b1*2", -6}, {"2*-b1", -6}, {"b1--b2", 7}, {".5+b2", 4.5},
      {"2+3*b1", 11}, {"(2+3)*b1", 15}, {"b1/-0", NAN},
  };
  for (const auto& c : cases) {
    double v = eval(c.text, {3, 4});
    if (std::isnan(c.value)) EXPECT_TRUE(std::isnan(v)) << c.text;
    else EXPECT_DOUBLE_EQ(v, c.value) << c.text;
  }
  // Blanks of every kind go, the no-break space included.
  EXPECT_DOUBLE_EQ(eval("b1\u00a0*\tb2\n", {3, 4}), 12);
}

TEST(BandMath, ErrorsInTheUsersWords) {
  struct Case {
    std::string text;
    const char* error;
  } cases[] = {
      {"b3", "the raster has no band 3"},
      {"b0", "the raster has no band 0"},
      {"b", "bands are written b1, b2…"},
      {"b99999999999999999999", "bands are written b1, b2…"},
      {"1.2.3", "'1.2.3' isn't a number"},
      {".", "'.' isn't a number"},
      {"(b1+b2", "a parenthesis isn't closed"},
      {"b1+", "unexpected ' ' in the expression"},
      {"+b1", "unexpected '+' in the expression"},
      {"1e5", "unexpected 'e' in the expression"},
      {"b1×b2", "unexpected '×' in the expression"},
      {"b1)", "unexpected ')' in the expression"},
      {std::string(2001, '1'), "the expression is too long"},
  };
  for (const auto& c : cases) {
    auto r = parse_band_expression(c.text, 2);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
  EXPECT_EQ(eval(std::string(2000, '1'), {}), INFINITY);
  EXPECT_EQ(eval("0." + std::string(1000, '0') + "1", {}), 0);
  // Fifty levels of nesting are read; the fifty-first is refused.
  auto nest = [](int k, const char* open, const char* close) {
    std::string s;
    for (int i = 0; i < k; ++i) s += open;
    s += "b1";
    for (int i = 0; i < k; ++i) s += close;
    return s;
  };
  EXPECT_TRUE(parse_band_expression(nest(50, "(", ")"), 1));
  EXPECT_EQ(parse_band_expression(nest(51, "(", ")"), 1).error(), "the expression nests too deeply");
  EXPECT_DOUBLE_EQ(eval(nest(50, "-", ""), {5}), 5);
  EXPECT_EQ(parse_band_expression(nest(51, "-", ""), 1).error(), "the expression nests too deeply");
}

}  // namespace
}  // namespace tolvane::analysis::rasterops
