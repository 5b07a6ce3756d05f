#include "render/marker_shape.hpp"

#include <gtest/gtest.h>

namespace tolvane::render {
namespace {

MarkerShape ok(std::string_view json) {
  auto r = read_marker_shape(json);
  EXPECT_TRUE(r) << json << ": " << (r ? "" : r.error());
  return r ? *r : MarkerShape{};
}

std::string fail(std::string_view json) {
  auto r = read_marker_shape(json);
  EXPECT_FALSE(r) << json;
  return r ? std::string() : r.error();
}

TEST(MarkerShapes, AcceptedForms) {
  EXPECT_EQ(ok("\"Square\"").kind, MarkerKind::Square);
  EXPECT_EQ(ok(" {\"Square\": null} ").kind, MarkerKind::Square);
  const MarkerShape a{MarkerKind::Char, {U'A', {}}};
  for (std::string_view json : {R"({"Char":{"ch":"A"}})", R"({"Char":["A"]})", R"({"Char":["A",null]})",
                                R"({"Char":{"ch":"A","font":12}})", R"({"Char":{"ch":"A","font":{"x":[1]}}})",
                                R"({"Char":{"other":[1,{"y":2}],"ch":"A"}})", R"({"Char":{"ch":"A","font":" \u0001 "}})"}) {
    EXPECT_EQ(ok(json), a) << json;
  }
  EXPECT_EQ(ok(R"({"Char":{"ch":"é"}})").glyph.ch, U'é');
  EXPECT_EQ(ok(R"({"Char":{"ch":"😀"}})").glyph.ch, U'😀');
  const auto named = ok(R"({"Char":{"font":"  Marker Font  ","ch":"x"}})");
  EXPECT_EQ(named.glyph.font, "Marker Font");
  EXPECT_EQ(ok(R"({"Char":{"ch":"y","font":"Marker Font"}})").glyph.font.data(), named.glyph.font.data());
  EXPECT_EQ(ok(R"({"Char":{"ch":"x","font":")" + std::string(200, 'f') + "\"}}").glyph.font.size(), 128u);
}

TEST(MarkerShapes, Failures) {
  EXPECT_EQ(fail("\"circle\""),
            "unknown variant `circle`, expected one of `Circle`, `Square`, `Triangle`, `Diamond`, `Star`, `Char` at "
            "line 1 column 8");
  EXPECT_EQ(fail("\"Char\""), "invalid type: unit variant, expected newtype variant at line 1 column 6");
  EXPECT_NE(fail(R"({"Square": 1})").find("invalid type: integer `1`, expected unit"), std::string::npos);
  EXPECT_NE(fail(R"({"Char":{"ch":"AB"}})").find("expected a character"), std::string::npos);
  EXPECT_NE(fail(R"({"Char":{"ch":""}})").find("expected a character"), std::string::npos);
  EXPECT_NE(fail(R"({"Char":{"font":null,"font":"x","ch":"A"}})").find("duplicate field `font`"), std::string::npos);
  EXPECT_NE(fail(R"({"Char":{"font":"x"}})").find("missing field `ch`"), std::string::npos);
  EXPECT_NE(fail(R"({"Char":[]})").find("invalid length 0, expected struct Glyph with 2 elements"), std::string::npos);
  EXPECT_NE(fail(R"({"Char":["A","f",3]})").find("trailing characters"), std::string::npos);
  EXPECT_NE(fail(R"({"Circle":null,"Star":null})").find("expected value"), std::string::npos);
  EXPECT_NE(fail(R"({"Char":{"ch":"A","font":nul})").find("expected ident"), std::string::npos);
  EXPECT_NE(fail("[1]").find("expected value"), std::string::npos);
  EXPECT_NE(fail("").find("EOF while parsing a value"), std::string::npos);
  EXPECT_NE(fail("{\"Circle\":null").find("EOF while parsing an object"), std::string::npos);
  EXPECT_NE(fail(R"({"Char":{"ch":"A","font":)" + std::string(200, '[') + std::string(200, ']') + "}}")
                .find("recursion limit exceeded"),
            std::string::npos);
  EXPECT_NE(fail("\"Star\"\n x").find("trailing characters at line 2"), std::string::npos);
}

TEST(MarkerShapes, RoundTrip) {
  for (const MarkerShape& s : {MarkerShape{MarkerKind::Diamond, {}}, MarkerShape{MarkerKind::Char, {U'"', {}}},
                               MarkerShape{MarkerKind::Char, {U'✚', ok(R"({"Char":{"ch":"x","font":"Sym"}})").glyph.font}}}) {
    EXPECT_EQ(ok(write_marker_shape(s)), s) << write_marker_shape(s);
  }
  EXPECT_EQ(write_marker_shape({MarkerKind::Char, {U'A', {}}}), R"({"Char":{"ch":"A"}})");
  EXPECT_EQ(write_marker_shape({MarkerKind::Star, {}}), "\"Star\"");
}

}  // namespace
}  // namespace tolvane::render
