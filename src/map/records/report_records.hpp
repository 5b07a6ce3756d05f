// Reports as the project file and report files store them.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "map/records/json_io.hpp"
#include "map/report.hpp"

namespace tolvane::map::records {

void write_report(const Report& r, std::string& out);
Report read_report(Reader& r);
void write_report_section(const ReportSection& s, std::string& out);
ReportSection read_report_section(Reader& r);

// One report as the whole text of a report or report template file.
std::string report_text(const Report& r);
std::expected<Report, std::string> report_from_text(std::string_view text);

}  // namespace tolvane::map::records
