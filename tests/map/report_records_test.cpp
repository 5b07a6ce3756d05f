#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "map/records/report_records.hpp"

namespace rec = tolvane::map::records;
using namespace tolvane::map;

TEST(ReportRecords, EveryKindRoundTripsToTheSameBytes) {
  Report r;
  r.name = "Parcelles — été";
  r.title = "Résumé";
  r.layer = "Parcels";
  r.where = "area > 1000";
  r.selected_only = true;
  r.width = 297;
  r.height = 210;
  r.fields = {"id", "owner", "area"};
  r.groups = {"zone"};
  r.sort = "area";
  r.descending = true;
  for (uint8_t k = 0; k < 5; ++k) r.stats.push_back({"area", static_cast<StatKind>(k)});
  r.picture_field = "photo";
  r.attachments_field = "docs";
  r.chart = ReportChart{"zone", "area"};
  r.sections = {SectionPage{"Intro", "Ligne 1\nLigne 2", false}, SectionPage{"Fin", "", true},
                SectionLayout{"A4 paysage", true}, SectionRelated{"Owners"}, SectionSubreport{"parcel_owner", {"name", "share"}},
                SectionSubreport{"empty", {}}};
  const std::string first = rec::report_text(r);
  auto back = rec::report_from_text(first);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, r);
  EXPECT_EQ(rec::report_text(*back), first);
  for (const char* kind : {"\"count\"", "\"sum\"", "\"mean\"", "\"min\"", "\"max\"", "\"kind\":\"page\"",
                           "\"kind\":\"layout\"", "\"kind\":\"related\"", "\"kind\":\"subreport\""})
    EXPECT_NE(first.find(kind), std::string::npos) << kind;
}

TEST(ReportRecords, DefaultsAndOtherForms) {
  EXPECT_EQ(rec::report_text(Report{}),
            R"({"name":"Report","title":"","layer":"","where":"","selectedOnly":false,"width":215.9,"height":279.4,)"
            R"("fields":[],"groups":[],"sort":null,"descending":false,"stats":[],"pictureField":null,)"
            R"("attachmentsField":null,"chart":null,"sections":[]})");
  for (const char* text : {"{}", "[]", R"({"selected_only":true,"picture_field":"p","sort":null})"}) {
    auto r = rec::report_from_text(text);
    ASSERT_TRUE(r) << text << r.error();
    EXPECT_EQ(*r, Report{}) << text;
  }
  auto r = rec::report_from_text(R"(["Parcels", "Summary"])");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->name, "Parcels");
  EXPECT_EQ(r->title, "Summary");
  r = rec::report_from_text(R"({"stats":[{"field":"Area","kind":"mean"},["Area",{"max":null}]],
      "chart":{"category":"Zone"},
      "sections":[{"title":"T","text":"x","kind":"page"},{"kind":"subreport","relationship":"r"},["layout","A4"]]})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->stats, (std::vector<Stat>{{"Area", StatKind::Mean}, {"Area", StatKind::Max}}));
  EXPECT_EQ(r->chart, (ReportChart{"Zone", std::nullopt}));
  EXPECT_EQ(r->sections, (std::vector<ReportSection>{SectionPage{"T", "x", false}, SectionSubreport{"r", {}},
                                                     SectionLayout{"A4", false}}));
}

TEST(ReportRecords, ReadErrors) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {R"({"name":"A","name":"B"})", "duplicate field `name` at line 1 column 19"},
      {R"({"stats":[{"field":"Area","kind":"average"}]})",
       "unknown variant `average`, expected one of `count`, `sum`, `mean`, `min`, `max` at line 1 column 34"},
      {R"({"stats":[{"field":"Area","kind":"Sum"}]})",
       "unknown variant `Sum`, expected one of `count`, `sum`, `mean`, `min`, `max` at line 1 column 34"},
      {R"({"stats":[{"kind":"sum"}]})", "missing field `field` at line 1 column 24"},
      {R"({"chart":{"value":"Area"}})", "missing field `category` at line 1 column 25"},
      {R"({"chart":[]})", "invalid length 0, expected struct ReportChart with 2 elements at line 1 column 11"},
      {R"({"fields":null})", "invalid type: null, expected a sequence at line 1 column 11"},
      {R"({"width":"wide"})", "invalid type: string \"wide\", expected f64 at line 1 column 10"},
      {R"({"sections":[{"kind":"page","title":"T"}]})", "missing field `text` at line 1 column 40"},
      {R"({"sections":[{"kind":"page","kind":"page"}]})", "duplicate field `kind` at line 1 column 36"},
      {R"({"sections":[{"kind":"Page"}]})",
       "unknown variant `Page`, expected one of `page`, `layout`, `related`, `subreport` at line 1 column 22"},
      {R"({"sections":[{"title":"T"}]})", "missing field `kind` at line 1 column 27"},
      {R"({"sections":["page"]})", "invalid type: string \"page\", expected internally tagged enum Section at line 1 column 14"},
      {"{} {}", "trailing characters at line 1 column 4"},
      {"5", "invalid type: integer `5`, expected struct Report at line 1 column 1"},
  };
  for (const auto& c : cases) {
    auto r = rec::report_from_text(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

TEST(ReportRecords, NormalizeAndTemplate) {
  Report r;
  r.width = 5000;
  r.height = 50;
  r.groups = {"a", "b", "c", "d", "e"};
  r.name.assign(250, 'e');
  r.name.append("é");
  r.sort = std::string(300, 's');
  r.normalize();
  EXPECT_EQ(r.width, 2000);
  EXPECT_EQ(r.height, 100);
  EXPECT_EQ(r.groups.size(), 4u);
  EXPECT_EQ(r.name.size(), 200u);
  EXPECT_EQ(r.sort->size(), 200u);
  r.width = std::nan("");
  r.normalize();
  EXPECT_EQ(r.width, 215.9);

  Report full;
  full.layer = "Parcels";
  full.where = "a = 1";
  full.selected_only = true;
  full.sections = {SectionLayout{"A4"}, SectionPage{"One", "1"}, SectionRelated{"x"}, SectionSubreport{"r"},
                   SectionPage{"Two", "2", true}};
  Report t = full.as_template();
  EXPECT_TRUE(t.layer.empty() && t.where.empty() && !t.selected_only);
  EXPECT_EQ(t.sections, (std::vector<ReportSection>{SectionPage{"One", "1"}, SectionPage{"Two", "2", true}}));
}
