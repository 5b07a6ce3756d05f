#include "data/formats/gpx/read.hpp"

#include <limits>

#include <fmt/format.h>

#include "data/formats/csv/records.hpp"
#include "data/formats/gpx/point.hpp"
#include "data/formats/xml/document.hpp"
#include "data/io/numeric_fields.hpp"

namespace tolvane::data::gpx {
namespace {

std::string base_name(std::string_view name) {
  size_t cut = name.find_last_of("/\\");
  std::string_view last = cut == std::string_view::npos ? name : name.substr(cut + 1);
  std::string_view stem = last;
  if (last != "..") {
    size_t dot = last.rfind('.');
    if (dot != std::string_view::npos && dot != 0) stem = last.substr(0, dot);
  }
  if (stem.empty() || !csv::is_valid_utf8(stem)) return "gpx";
  return std::string(stem);
}

std::vector<Field> text_fields(std::initializer_list<const char*> names) {
  std::vector<Field> out;
  for (const char* n : names) out.push_back(Field{n, FieldType::Text, std::nullopt});
  return out;
}

Value text_value(const pugi::xml_node& e, std::string_view name) {
  auto t = child_text(e, name);
  return t ? Value(std::move(*t)) : Value();
}

std::vector<Value> values_of(const pugi::xml_node& e, std::initializer_list<const char*> names) {
  std::vector<Value> out;
  for (const char* n : names) out.push_back(text_value(e, n));
  return out;
}

bool is(const pugi::xml_node& n, std::string_view local) {
  return n.type() == pugi::node_element && xml::local_name(n) == local;
}

}  // namespace

std::optional<std::string> child_text(const pugi::xml_node& element, std::string_view name) {
  pugi::xml_node c = xml::child(element, name);
  if (!c) return std::nullopt;
  std::string t = xml::text_of(c);
  if (t.empty()) return std::nullopt;
  return t;
}

std::expected<std::vector<io::ImportedLayer>, DataError> read_gpx(std::string_view name, std::string_view bytes) {
  const std::string base = base_name(name);
  if (!csv::is_valid_utf8(bytes)) return std::unexpected(DataError::message(fmt::format("{} is not UTF-8 text", name)));
  while (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  auto doc = xml::parse_document(bytes);
  if (!doc) return std::unexpected(DataError::message(fmt::format("{}: {}", name, doc.error())));
  pugi::xml_node root = doc->root();
  if (!root || xml::local_name(root) != "gpx")
    return std::unexpected(DataError::message(fmt::format("{}: not a GPX file", name)));

  uint64_t skipped = 0;
  auto point_fields = {"name", "ele", "time", "desc", "cmt", "sym", "type"};
  auto line_fields = {"name", "desc", "cmt", "type", "number"};
  std::vector<Field> lf = text_fields(line_fields);
  lf.push_back(Field{"points", FieldType::Integer, std::nullopt});
  Dataset wpts(base + " waypoints", GeometryKind::Point, text_fields(point_fields));
  Dataset rtes(base + " routes", GeometryKind::Polyline, lf);
  Dataset trks(base + " tracks", GeometryKind::Polyline, lf);
  std::vector<Field> tpf = {Field{"track", FieldType::Integer, std::nullopt},
                            Field{"segment", FieldType::Integer, std::nullopt}};
  for (auto& f : text_fields(point_fields)) tpf.push_back(std::move(f));
  Dataset tpts(base + " track points", GeometryKind::Point, tpf);

  for (pugi::xml_node w : root.children()) {
    if (!is(w, "wpt")) continue;
    auto p = point_lon_lat(w);
    if (!p) {
      ++skipped;
      continue;
    }
    wpts.push_feature(Point{p->first, p->second}, values_of(w, point_fields));
  }
  for (pugi::xml_node r : root.children()) {
    if (!is(r, "rte")) continue;
    Line line;
    for (pugi::xml_node q : r.children()) {
      if (!is(q, "rtept")) continue;
      if (auto p = point_lon_lat(q)) line.push_back(Point{p->first, p->second});
      else ++skipped;
    }
    if (line.size() < 2) {
      ++skipped;
      continue;
    }
    auto v = values_of(r, line_fields);
    v.emplace_back(static_cast<int64_t>(line.size()));
    rtes.push_feature(MultiLineString{{std::move(line)}}, std::move(v));
  }
  int64_t track_no = 0;
  for (pugi::xml_node t : root.children()) {
    if (!is(t, "trk")) continue;
    ++track_no;
    int64_t seg_no = 0;
    uint64_t total = 0;
    MultiLineString parts;
    for (pugi::xml_node s : t.children()) {
      if (!is(s, "trkseg")) continue;
      ++seg_no;
      Line seg;
      for (pugi::xml_node q : s.children()) {
        if (!is(q, "trkpt")) continue;
        auto p = point_lon_lat(q);
        if (!p) {
          ++skipped;
          continue;
        }
        seg.push_back(Point{p->first, p->second});
        std::vector<Value> v = {Value(track_no), Value(seg_no)};
        for (auto& x : values_of(q, point_fields)) v.push_back(std::move(x));
        tpts.push_feature(Point{p->first, p->second}, std::move(v));
      }
      total += seg.size();
      if (seg.size() >= 2) parts.lines.push_back(std::move(seg));
    }
    if (parts.lines.empty()) {
      ++skipped;
      continue;
    }
    auto v = values_of(t, line_fields);
    v.emplace_back(static_cast<int64_t>(std::min<uint64_t>(total, std::numeric_limits<int64_t>::max())));
    trks.push_feature(std::move(parts), std::move(v));
  }

  std::vector<io::ImportedLayer> out;
  for (Dataset* ds : {&wpts, &rtes, &trks, &tpts}) {
    if (ds->size() == 0) continue;
    io::infer_numeric_fields(*ds, io::kGpxTextFields);
    out.push_back(io::ImportedLayer{std::move(*ds), {}, 0});
  }
  if (out.empty()) return std::unexpected(DataError::message(fmt::format("{}: no waypoints, routes or tracks", name)));
  out.front().skipped = skipped;
  if (skipped)
    out.front().notes.push_back(
        fmt::format("{}: {} points, routes or tracks without usable coordinates were skipped", base, skipped));
  return out;
}

}  // namespace tolvane::data::gpx
