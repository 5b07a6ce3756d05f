// layer.addSample: the built-in world layers, checked against ogrinfo's
// reading of the same GeoJSON files.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>

#include <nlohmann/json.hpp>

#include "engine/session.hpp"
#include "engine/worldview.hpp"

namespace {

using namespace tolvane::engine;
using nlohmann::json;
using tolvane::data::Value;

std::string shell(const std::string& cmd) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
  if (!p) return out;
  std::array<char, 4096> buf;
  while (size_t n = fread(buf.data(), 1, buf.size(), p.get())) out.append(buf.data(), n);
  return out;
}

const tolvane::map::Layer& top(const Session& s) { return s.active_map().layers[0]; }

size_t field(const tolvane::map::Layer& layer, const std::string& name) {
  for (size_t i = 0; i < layer.dataset.fields.size(); ++i)
    if (layer.dataset.fields[i].name == name) return i;
  ADD_FAILURE() << "no field " << name;
  return 0;
}

const tolvane::data::Feature* named(const tolvane::map::Layer& layer, const std::string& name) {
  size_t at = field(layer, "name");
  for (const auto& f : layer.dataset.features())
    if (f.attrs[at] == Value(name)) return &f;
  return nullptr;
}

std::string text(const tolvane::map::Layer& layer, const tolvane::data::Feature& f, const std::string& name) {
  const auto& v = f.attrs[field(layer, name)].v;
  return std::holds_alternative<std::string>(v) ? std::get<std::string>(v) : std::string("(not text)");
}

TEST(AddSample, CountriesByWorldview) {
  const auto before = worldview::get();
  Session s(Project::create("Untitled"));
  worldview::set(worldview::Worldview::Default);
  auto r = s.run("layer.addSample", {{"name", "countries"}});
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE((*r)["layer"].is_number());
  const auto& layer = top(s);
  EXPECT_EQ(layer.name, "Countries");
  EXPECT_EQ(layer.dataset.size(), 177u);
  std::vector<std::string> fields;
  for (const auto& f : layer.dataset.fields) fields.push_back(f.name);
  std::sort(fields.begin(), fields.end());
  EXPECT_EQ(fields, (std::vector<std::string>{"continent", "economy", "gdp_md", "income_grp", "iso_a3", "name",
                                              "pop_est", "region_un", "subregion"}));
  // South Africa keeps Lesotho as a hole; Taiwan is its own feature here.
  const auto* za = named(layer, "South Africa");
  ASSERT_TRUE(za);
  const auto& rings = std::holds_alternative<tolvane::data::MultiPolygon>(*za->geometry)
                          ? std::get<tolvane::data::MultiPolygon>(*za->geometry).polygons[0]
                          : tolvane::data::Polygon{};
  EXPECT_EQ(rings.size(), 2u);
  EXPECT_TRUE(named(layer, "Taiwan"));

  if (std::system("command -v ogrinfo >/dev/null 2>&1") == 0) {
    std::string info = shell("ogrinfo -q -ro " TOLVANE_FIXTURES
                             "/../../data/sample/countries.geojson -where \"name='Norway'\" countries");
    const auto* no = named(layer, "Norway");
    ASSERT_TRUE(no);
    auto has = [&](const std::string& s) { return info.find(s) != std::string::npos; };
    EXPECT_TRUE(has("iso_a3 (String) = " + text(layer, *no, "iso_a3"))) << info;
    EXPECT_TRUE(has("subregion (String) = " + text(layer, *no, "subregion"))) << info;
    EXPECT_TRUE(has("income_grp (String) = " + text(layer, *no, "income_grp"))) << info;
  }

  worldview::set(worldview::Worldview::China);
  auto china = s.run("layer.addSample", {{"name", "COUNTRIES"}});
  worldview::set(before);
  ASSERT_TRUE(china) << china.error();
  EXPECT_EQ(top(s).name, "Countries (2)");
  EXPECT_EQ(top(s).dataset.size(), 173u);
  EXPECT_FALSE(named(top(s), "Taiwan"));
  EXPECT_TRUE(named(top(s), "China"));
}

TEST(AddSample, CitiesAndRefusals) {
  Session s(Project::create("Untitled"));
  for (const char* n : {"Cities", "CITIES"}) ASSERT_TRUE(s.run("layer.addSample", {{"name", n}}));
  ASSERT_EQ(s.active_map().layers.size(), 2u);
  EXPECT_EQ(top(s).name, "Cities (2)");
  EXPECT_EQ(top(s).dataset.size(), 243u);
  const auto* osaka = named(top(s), "Ōsaka");
  ASSERT_TRUE(osaka);
  EXPECT_EQ(text(top(s), *osaka, "adm0name"), "Japan");
  auto p = std::get<tolvane::data::Point>(*osaka->geometry);
  EXPECT_NEAR(p.x, 135.5, 0.2);
  EXPECT_NEAR(p.y, 34.7, 0.2);

  const std::pair<json, std::string> bad[] = {
      {{{"name", " cities"}}, "no sample ' cities'"},
      {{{"name", 3}}, "name is required"},
      {json::object(), "name is required"},
      {{{"name", "Rivers"}}, "the rivers sample isn't part of this build"},
  };
  for (const auto& [params, message] : bad) {
    auto r = s.run("layer.addSample", params);
    ASSERT_FALSE(r) << message;
    EXPECT_EQ(r.error(), message);
  }
  EXPECT_EQ(s.active_map().layers.size(), 2u);
}

}  // namespace
