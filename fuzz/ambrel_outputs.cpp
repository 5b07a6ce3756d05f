// What an Ambrel tool run leaves behind, read back: its standard output
// (messages and a last-line JSON result) and the files it wrote, as layers,
// tables and messages, converted back from a projected working system.
// Input: standard output, then up to five files separated by NUL bytes, named
// in turn out.geojson, counts.csv, result.json, report.html and notes.txt.
#include <cstdlib>
#include <string>
#include <vector>

#include "ambrel/run.hpp"
#include "ambrel/text.hpp"
#include "data/crs/epsg.hpp"
#include "data/crs/projection.hpp"
#include "fuzz_support.hpp"

namespace {

using namespace tolvane;

struct AmbrelFuzzJob {
  ambrel::AmbrelJob job;
  data::crs::Projection projection = data::crs::Projection::identity();
};

const AmbrelFuzzJob& fuzz_job() {
  static const AmbrelFuzzJob made = [] {
    AmbrelFuzzJob m;
    m.job.tool_id = "flow_accumulation";
    m.job.tool_label = "Flow accumulation";
    auto utm = data::crs::from_epsg_code(32632);
    if (!utm) std::abort();
    m.job.working_crs = *utm;
    auto projection = m.job.working_crs.projection();
    if (!projection) std::abort();
    m.projection = *projection;
    m.job.notes = {"roads: 1 features lie outside the working coordinate system"};
    m.job.outputs = {{"out.geojson", "Flow out"},     {"counts.csv", "Flow counts"}, {"result.json", "Flow result"},
                     {"report.html", "Flow report"}, {"notes.txt", "Flow notes"}};
    return m;
  }();
  return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static constexpr const char* kNames[] = {"out.geojson", "counts.csv", "result.json", "report.html", "notes.txt"};
  const AmbrelFuzzJob& m = fuzz_job();
  auto [out, rest] = fuzz::split_at_nul(fuzz::text(data, size));
  std::vector<ambrel::ProducedFile> files;
  for (const char* name : kNames) {
    if (!rest) break;
    auto [file, next] = fuzz::split_at_nul(*rest);
    files.emplace_back(name, std::vector<uint8_t>(file.begin(), file.end()));
    rest = next;
  }
  auto lines = ambrel::split_lines(ambrel::lossy_utf8(out));
  // The work folder is never read: none of the names is a Shapefile.
  auto result = ambrel::read_outputs(m.job, std::move(files), lines, "/nonexistent/tolvane-fuzz", m.projection);
  if (result.output.items.empty() && result.messages.empty()) __builtin_trap();
  (void)ambrel::text_message("Flow notes", out);
  return 0;
}
