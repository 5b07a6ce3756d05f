#include "data/formats/kml/overlay.hpp"

#include <algorithm>
#include <cmath>
#include <tuple>

#include <fmt/format.h>

#include "data/formats/csv/records.hpp"
#include "data/formats/xml/document.hpp"
#include "data/formats/zip/read.hpp"
#include "data/text.hpp"

namespace tolvane::data::kml {
namespace {

using xml::child;
using xml::local_name;
using xml::text_of;

bool ieq(std::string_view a, std::string_view b) { return text::iequals_ascii(a, b); }

bool is_archive(std::string_view name, std::string_view bytes) {
  size_t cut = name.find_last_of("/\\");
  std::string_view last = cut == std::string_view::npos ? name : name.substr(cut + 1);
  size_t dot = last.rfind('.');
  if (dot != std::string_view::npos && dot != 0 && ieq(last.substr(dot + 1), "kmz")) return true;
  return bytes.size() > 3 && zip::has_zip_signature(bytes);
}

// The first element of that local name below `n`, in document order.
pugi::xml_node first_below(const pugi::xml_node& n, std::string_view local) {
  return n.find_node([&](const pugi::xml_node& d) { return d.type() == pugi::node_element && local_name(d) == local; });
}

std::optional<double> number_child(const pugi::xml_node& box, std::string_view local) {
  pugi::xml_node c = child(box, local);
  if (!c) return std::nullopt;
  std::string t = text_of(c);
  if (t.empty()) return std::nullopt;
  auto v = text::parse_number(t);
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return v;
}

}  // namespace

std::expected<GroundOverlays, std::string> read_ground_overlays(std::string_view name, std::string_view input) {
  std::vector<zip::Member> members;
  std::string base;
  std::string document;
  std::string_view bytes = input;
  if (is_archive(name, input)) {
    auto all = zip::read_members(input, [](std::string_view) { return true; }, zip::kKmlBudget);
    if (!all) return std::unexpected(fmt::format("{}: {}", name, all.error()));
    members = std::move(*all);
    const zip::Member* chosen = nullptr;
    auto key = [](const zip::Member& m) {
      return std::tuple(ieq(m.name, "doc.kml") ? 0 : 1, std::count(m.name.begin(), m.name.end(), '/'),
                        std::string_view(m.name));
    };
    for (const auto& m : members) {
      if (!(m.name.size() >= 4 && ieq(std::string_view(m.name).substr(m.name.size() - 4), ".kml"))) continue;
      if (!chosen || key(m) < key(*chosen)) chosen = &m;
    }
    if (!chosen) return std::unexpected(fmt::format("{}: no .kml document in the archive", name));
    size_t slash = chosen->name.rfind('/');
    if (slash != std::string::npos) base = chosen->name.substr(0, slash) + "/";
    document = chosen->bytes;
    bytes = document;
  }
  if (!csv::is_valid_utf8(bytes)) return std::unexpected(fmt::format("{} is not UTF-8 text", name));
  auto doc = xml::parse_document(bytes, {.allow_doctype = false, .node_limit = xml::kReaderNodeLimit});
  if (!doc) return std::unexpected(fmt::format("{}: {}", name, doc.error()));

  std::vector<pugi::xml_node> found;
  uint64_t total = 0;
  for (pugi::xml_node n = doc->tree->first_child(); n;) {
    if (n.type() == pugi::node_element && local_name(n) == "GroundOverlay") {
      ++total;
      if (found.size() < kMaxGroundOverlays) found.push_back(n);
    }
    // Document order without recursion.
    if (n.first_child()) {
      n = n.first_child();
    } else {
      while (n && !n.next_sibling()) n = n.parent();
      if (n) n = n.next_sibling();
    }
  }
  GroundOverlays out;
  out.left_out = total > kMaxGroundOverlays ? total - kMaxGroundOverlays : 0;
  for (const auto& o : found) {
    std::string href;
    if (pugi::xml_node icon = first_below(o, "Icon"))
      if (pugi::xml_node h = child(icon, "href")) href = text_of(h);
    std::optional<double> north, south, east, west;
    double rotation = 0;
    if (pugi::xml_node box = first_below(o, "LatLonBox")) {
      north = number_child(box, "north");
      if (north) south = number_child(box, "south");
      if (south) east = number_child(box, "east");
      if (east) west = number_child(box, "west");
      rotation = number_child(box, "rotation").value_or(0.0);
    }
    if (href.empty() || !west || std::fabs(*west) > 180 || std::fabs(*south) > 90 || std::fabs(*east) > 180 ||
        std::fabs(*north) > 90 || !(*west < *east) || !(*south < *north)) {
      ++out.left_out;
      continue;
    }
    GroundOverlay g;
    g.href = href;
    g.west = *west;
    g.south = *south;
    g.east = *east;
    g.north = *north;
    g.rotation = rotation;
    if (!members.empty()) {
      std::string_view stripped = href;
      while (stripped.starts_with("./")) stripped.remove_prefix(2);
      std::string path = base + std::string(stripped);
      for (const auto& m : members)
        if (ieq(m.name, path) || ieq(m.name, stripped)) {
          g.picture = m.bytes;
          break;
        }
    }
    pugi::xml_node nm = child(o, "name");
    g.name = nm ? text_of(nm) : std::string();
    if (g.name.empty()) g.name = "Ground overlay";
    out.overlays.push_back(std::move(g));
  }
  return out;
}

}  // namespace tolvane::data::kml
