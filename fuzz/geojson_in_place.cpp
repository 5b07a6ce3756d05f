// GeoJSON read in place: the in-memory scan and the streamed scan must agree
// on every input (but for where entries start), and the layer opened from a
// file must read its features back from their offsets.
#include <cstdio>
#include <cstdlib>
#include <limits>

#include <nlohmann/json.hpp>

#include "data/formats/geojson/in_place.hpp"
#include "fuzz_support.hpp"

namespace gj = tolvane::data::geojson;

namespace {

void check_same(const gj::CollectionScan& a, const gj::CollectionScan& b) {
  bool same = a.entries.size() == b.entries.size() && a.boxes.size() == b.boxes.size() &&
              a.fields == b.fields && a.zm == b.zm && a.points == b.points && a.lines == b.lines &&
              a.polygons == b.polygons && a.unreadable == b.unreadable && a.collection == b.collection &&
              a.crs.has_value() == b.crs.has_value();
  // The in-memory scan keeps the member's text as written, the streamed scan
  // a compact copy: the same value either way.
  // A member this reader can't take as a value (a number past the double
  // range) is unusable from either scan.
  if (same && a.crs) {
    auto ja = nlohmann::json::parse(*a.crs, nullptr, false), jb = nlohmann::json::parse(*b.crs, nullptr, false);
    same = (ja.is_discarded() && jb.is_discarded()) || ja == jb;
  }
  if (!same) {
    std::fprintf(stderr,
                 "the scans disagree: entries %zu/%zu, fields %zu/%zu, zm %zu/%zu, points %llu/%llu, lines "
                 "%llu/%llu, polygons %llu/%llu, unreadable %llu/%llu, collection %d/%d, crs %d/%d\n",
                 a.entries.size(), b.entries.size(), a.fields.size(), b.fields.size(), a.zm.size(), b.zm.size(),
                 (unsigned long long)a.points, (unsigned long long)b.points, (unsigned long long)a.lines,
                 (unsigned long long)b.lines, (unsigned long long)a.polygons, (unsigned long long)b.polygons,
                 (unsigned long long)a.unreadable, (unsigned long long)b.unreadable, a.collection, b.collection,
                 a.crs.has_value(), b.crs.has_value());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes = fuzz::text(data, size);
  auto whole = gj::scan_collection_text(bytes);
  auto streamed = gj::scan_collection_stream(bytes);
  if (whole.has_value() != streamed.has_value()) {
    std::fprintf(stderr, "the scans disagree: %s / %s\n", whole ? "read" : whole.error().fmt().c_str(),
                 streamed ? "read" : streamed.error().fmt().c_str());
    std::abort();
  }
  if (whole) check_same(*whole, *streamed);

  fuzz::ScratchFile file(bytes, ".geojson");
  auto source = gj::read_in_place(file.path(), "fuzz");
  if (source) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    (void)source->read_view(tolvane::geom::Extent{-inf, -inf, inf, inf}, 1000);
  }
  return 0;
}
