#include "map/report.hpp"

#include <algorithm>
#include <cmath>

namespace tolvane::map {
namespace {

// The first n Unicode scalar values of s (never cuts inside a character).
void cut(std::string& s, size_t n) {
  size_t count = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    if (count == n) {
      s.resize(i);
      return;
    }
    ++count;
  }
}

void cut(std::optional<std::string>& s, size_t n) {
  if (s) cut(*s, n);
}

double page_side(double v, double fallback) { return std::isfinite(v) ? std::clamp(v, 100.0, 2000.0) : fallback; }

}  // namespace

void Report::normalize() {
  width = page_side(width, 215.9);
  height = page_side(height, 279.4);
  cut(name, 200);
  cut(layer, 200);
  cut(title, 500);
  cut(where, 2000);
  if (fields.size() > 64) fields.resize(64);
  if (stats.size() > 64) stats.resize(64);
  if (sections.size() > 64) sections.resize(64);
  if (groups.size() > 4) groups.resize(4);
  for (auto& f : fields) cut(f, 200);
  for (auto& g : groups) cut(g, 200);
  for (auto& s : stats) cut(s.field, 200);
  cut(sort, 200);
  cut(picture_field, 200);
  cut(attachments_field, 200);
  if (chart) {
    cut(chart->category, 200);
    cut(chart->value, 200);
  }
  for (auto& s : sections) {
    if (auto* p = std::get_if<SectionPage>(&s)) {
      cut(p->title, 500);
      cut(p->text, 20000);
    } else if (auto* l = std::get_if<SectionLayout>(&s)) {
      cut(l->layout, 200);
    } else if (auto* r = std::get_if<SectionRelated>(&s)) {
      cut(r->report, 200);
    } else if (auto* sub = std::get_if<SectionSubreport>(&s)) {
      cut(sub->relationship, 200);
      if (sub->fields.size() > 64) sub->fields.resize(64);
      for (auto& f : sub->fields) cut(f, 200);
    }
  }
}

Report Report::as_template() const {
  Report t = *this;
  t.layer.clear();
  t.where.clear();
  t.selected_only = false;
  std::erase_if(t.sections, [](const ReportSection& s) { return !std::holds_alternative<SectionPage>(s); });
  return t;
}

}  // namespace tolvane::map
