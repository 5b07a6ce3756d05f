#include "data/formats/gpx/write.hpp"

#include <fmt/format.h>

#include "data/formats/xml/escape.hpp"
#include "data/value.hpp"

namespace tolvane::data::gpx {
namespace {

std::string lat_lon(Point p) {
  return fmt::format("lat=\"{}\" lon=\"{}\"", shortest_positional(p.y), shortest_positional(p.x));
}

void segment(std::string& out, const std::vector<Point>& pts) {
  out += "<trkseg>";
  for (auto p : pts) out += fmt::format("<trkpt {}/>", lat_lon(p));
  out += "</trkseg>";
}

}  // namespace

std::string feature_name(const Feature& f, std::optional<size_t> name_field) {
  if (!name_field) return std::to_string(f.id);
  if (*name_field < f.attrs.size()) return f.attrs[*name_field].fmt();
  return Value().fmt();
}

std::string write_gpx(const Dataset& ds, std::optional<size_t> name_field) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gpx version=\"1.1\" creator=\"Tarnwick\" "
      "xmlns=\"http://www.topografix.com/GPX/1/1\">\n";
  std::string tracks;
  for (const auto& f : ds.features()) {
    if (!f.geometry) continue;
    std::string name = xml::escape_text(feature_name(f, name_field));
    if (auto* p = std::get_if<Point>(&*f.geometry)) {
      out += fmt::format("<wpt {}><name>{}</name></wpt>\n", lat_lon(*p), name);
    } else if (auto* mp = std::get_if<MultiPoint>(&*f.geometry)) {
      for (auto q : mp->points) out += fmt::format("<wpt {}><name>{}</name></wpt>\n", lat_lon(q), name);
    } else if (auto* ml = std::get_if<MultiLineString>(&*f.geometry)) {
      tracks += "<trk><name>" + name + "</name>";
      for (const auto& l : ml->lines) segment(tracks, l);
      tracks += "</trk>\n";
    } else if (auto* pg = std::get_if<MultiPolygon>(&*f.geometry)) {
      tracks += "<trk><name>" + name + "</name>";
      for (const auto& poly : pg->polygons)
        if (!poly.empty()) segment(tracks, poly.front());
      tracks += "</trk>\n";
    }
  }
  return out + tracks + "</gpx>\n";
}

}  // namespace tolvane::data::gpx
