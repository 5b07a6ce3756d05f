// Names of layers and fields kept by legends, attribute rules and report
// subreports, pruned when the layers and fields they name change.
#include <gtest/gtest.h>

#include "engine/project.hpp"
#include "engine/project_pruning.hpp"
#include "map/reference_pruning.hpp"

namespace {

using namespace tolvane;
using data::Field;
using data::FieldType;

TEST(ReferencePruning, NamesKeepTheFirstIgnoringAsciiCase) {
  const std::pair<std::vector<std::string>, std::vector<std::string>> cases[] = {
      {{"Roads", "rivers", "ROADS", "Towns"}, {"Roads", "rivers", "Towns"}},
      // Renaming Rivers to Roads in a list holding both leaves one Roads.
      {{"Roads", "Roads"}, {"Roads"}},
      // Only ASCII letters fold: Ö and ö are two names.
      {{"Flöße", "FLÖSSE", "flöße", "FLÖßE"}, {"Flöße", "FLÖSSE", "FLÖßE"}},
      {{}, {}},
  };
  for (auto [in, out] : cases) {
    map::names::keep_first_ignoring_case(in);
    EXPECT_EQ(in, out);
  }
}

TEST(ReferencePruning, RulesGoWithTheirDeletedField) {
  using map::AttributeRule;
  using map::RuleKind;
  std::vector<AttributeRule> rules = {
      {"density", RuleKind::Calculation, "pop", "AREA * 2"},
      {"populated", RuleKind::Constraint, "", "POP > 0"},
      {"big", RuleKind::Constraint, "", "AREA > 100"},
      {"label", RuleKind::Calculation, "name_en", "name || ' (' || kreis || ')'"},
  };
  // POP deleted: the dataset keeps the rest.
  data::Dataset remaining("Gemeinden", data::GeometryKind::Polygon,
                          {Field{"AREA", FieldType::Double}, Field{"name", FieldType::Text},
                           Field{"name_en", FieldType::Text}, Field{"kreis", FieldType::Text}});
  EXPECT_EQ(map::prune_rules_for_field(rules, "POP", remaining), 2u);
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0].name, "big");
  EXPECT_EQ(rules[1].name, "label");
  EXPECT_EQ(map::prune_rules_for_field(rules, "nothing", remaining), 0u);
}

engine::Project project_with_relationships() {
  engine::Project p = engine::Project::create("Kataster");
  auto layer = [](uint32_t id, std::string name, std::vector<Field> fields) {
    map::Layer l;
    l.id = id;
    l.name = name;
    l.dataset = data::Dataset(std::move(name), data::GeometryKind::Polygon, std::move(fields));
    return l;
  };
  map::Map& first = p.maps[0];
  first.name = "Parcels";
  first.layers = {layer(1, "Parcels", {Field{"parcel_id", FieldType::Integer}, Field{"owner", FieldType::Text}}),
                  layer(2, "Buildings", {Field{"parcel_id", FieldType::Integer}, Field{"Storeys", FieldType::Integer},
                                         Field{"use", FieldType::Text}})};
  first.editing.relationships = {{"ParcelBuildings", "Parcels", "parcel_id", "Buildings", "parcel_id"}};
  map::Map second;
  second.name = "Owners";
  second.layers = {layer(1, "Owners", {Field{"owner", FieldType::Text}, Field{"address", FieldType::Text}})};
  second.editing.relationships = {{"OwnerParcels", "Owners", "owner", "Parcels", "owner"},
                                  {"GoneLink", "Parcels", "x", "Demolished", "x"}};
  p.maps.push_back(std::move(second));
  return p;
}

TEST(ReferencePruning, SubreportsFollowRelationshipsAndFields) {
  const engine::Project p = project_with_relationships();
  struct Case {
    std::string layer;
    map::SectionSubreport in;
    bool stays;
    std::vector<std::string> fields;
  };
  const std::vector<Case> cases = {
      // The report's layer is the origin: the destination's fields; letter case of names kept as given.
      {"Parcels", {"parcelbuildings", {"storeys", "USE", "colour"}}, true, {"storeys", "USE"}},
      // The report's layer is the destination: the origin's fields, found in another map.
      {"parcels", {"OwnerParcels", {"address", "owner", "phone"}}, true, {"address", "owner"}},
      // No map has the relationship, or not with this layer.
      {"Parcels", {"NoSuchLink", {"owner"}}, false, {}},
      {"Buildings", {"OwnerParcels", {"owner"}}, false, {}},
      // The related layer was deleted: the section stays, its fields go.
      {"Parcels", {"GoneLink", {"x"}}, true, {}},
  };
  for (const auto& c : cases) {
    map::ReportSection section = c.in;
    EXPECT_EQ(engine::keep_section_for_layer(p, c.layer, section), c.stays) << c.in.relationship;
    if (c.stays) {
      EXPECT_EQ(std::get<map::SectionSubreport>(section).fields, c.fields) << c.in.relationship;
    }
  }
  map::ReportSection page = map::SectionPage{"Title", "text", false};
  EXPECT_TRUE(engine::keep_section_for_layer(p, "Nowhere", page));
  EXPECT_EQ(std::get<map::SectionPage>(page).title, "Title");
}

TEST(ReferencePruning, LayerByNameLooksInTheActiveMapFirst) {
  engine::Project p = project_with_relationships();
  p.maps[1].layers[0].name = "Buildings";
  p.maps[1].layers[0].id = 7;
  EXPECT_EQ(engine::find_layer_by_name(p, "BUILDINGS")->id, 2u);
  p.active_map = 1;
  EXPECT_EQ(engine::find_layer_by_name(p, "buildings")->id, 7u);
  EXPECT_EQ(engine::find_layer_by_name(p, "parcels")->id, 1u);
  EXPECT_EQ(engine::find_layer_by_name(p, "Flurstücke"), nullptr);
}

}  // namespace
