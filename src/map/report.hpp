// A report: the records of one layer printed page after page, with detail
// fields, groups, statistics, a chart and extra sections. Report::normalize
// brings a report read from a file within its limits; it never fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tolvane::map {

enum class StatKind : uint8_t { Count, Sum, Mean, Min, Max };

struct Stat {
  std::string field;
  StatKind kind = StatKind::Count;
  friend bool operator==(const Stat&, const Stat&) = default;
};

struct ReportChart {
  std::string category;
  std::optional<std::string> value;  // none counts the records of each category
  friend bool operator==(const ReportChart&, const ReportChart&) = default;
};

// A supplemental page before (or, with `end`, after) the records.
struct SectionPage {
  std::string title, text;
  bool end = false;
  friend bool operator==(const SectionPage&, const SectionPage&) = default;
};
// A page layout of the project drawn as a report page.
struct SectionLayout {
  std::string layout;
  bool end = false;
  friend bool operator==(const SectionLayout&, const SectionLayout&) = default;
};
// Another report of the project appended to this one.
struct SectionRelated {
  std::string report;
  friend bool operator==(const SectionRelated&, const SectionRelated&) = default;
};
// The records related to each record through a relationship.
struct SectionSubreport {
  std::string relationship;
  std::vector<std::string> fields;
  friend bool operator==(const SectionSubreport&, const SectionSubreport&) = default;
};
using ReportSection = std::variant<SectionPage, SectionLayout, SectionRelated, SectionSubreport>;

struct Report {
  std::string name = "Report";
  std::string title, layer, where;
  bool selected_only = false;
  double width = 215.9, height = 279.4;  // US Letter, millimetres
  std::vector<std::string> fields, groups;
  std::optional<std::string> sort;
  bool descending = false;
  std::vector<Stat> stats;
  std::optional<std::string> picture_field, attachments_field;
  std::optional<ReportChart> chart;
  std::vector<ReportSection> sections;

  void normalize();
  // The report without its data source: no layer, filter or selection, and
  // only its supplemental pages.
  Report as_template() const;
  friend bool operator==(const Report&, const Report&) = default;
};

}  // namespace tolvane::map
