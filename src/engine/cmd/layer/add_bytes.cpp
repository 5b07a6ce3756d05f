// Adding the layers of one file held in memory: the import's layers, the
// "layer" filter over them, and the merged result of adding them one by one.
#include <algorithm>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "data/crs/crs.hpp"
#include "data/diagnostics/sanitize.hpp"
#include "data/formats/cityjson/read.hpp"
#include "data/formats/kml/overlay.hpp"
#include "data/io/import.hpp"
#include "data/io/zip_layers.hpp"
#include "data/io/text_decoding.hpp"
#include "data/formats/landxml/read.hpp"
#include "data/raster/turned.hpp"
#include "data/text.hpp"
#include "engine/cmd/layer/specs.hpp"
#include "engine/cmd/params.hpp"
#include "engine/cmd/raster/add.hpp"
#include "engine/session.hpp"
#include "map/layer.hpp"
#include "map/map.hpp"

namespace tolvane::engine::cmd::layer {
namespace {

using nlohmann::json;

constexpr uint64_t kOverlayPictureLimit = 268'435'456;  // 256 MiB

// "roads" matches "Roads" and "city roads" (the part after the last space),
// not "roads2".
bool layer_matches(std::string_view name, std::string_view wanted) {
  if (data::text::iequals_ascii(name, wanted)) return true;
  size_t space = name.rfind(' ');
  return space != std::string_view::npos && data::text::iequals_ascii(name.substr(space + 1), wanted);
}

constexpr size_t kMaxKmlStyles = 64;

data::Rgba kml_colour(uint32_t abgr) {
  return {static_cast<uint8_t>(abgr & 0xFF), static_cast<uint8_t>((abgr >> 8) & 0xFF),
          static_cast<uint8_t>((abgr >> 16) & 0xFF), static_cast<uint8_t>(abgr >> 24)};
}

// The layer drawn as its KML styles describe: one Unique Values class per
// style on the "style" field, the layer's own symbol for everything else.
void style_kml_layer(Session& s, uint64_t id, const std::vector<data::io::KmlStyle>& styles) {
  map::Layer* layer = s.active_map_mut().layer_by_id(static_cast<uint32_t>(id));
  if (!layer) return;
  const data::GeometryKind kind = layer->dataset.geometry_type;
  map::Symbol base;
  if (const auto* single = std::get_if<map::SingleRenderer>(&layer->renderer.v)) {
    base = single->symbol;
  } else {
    data::Dataset shape(std::string(), kind, {});
    base = std::get<map::SingleRenderer>(map::Layer::new_for_table(static_cast<uint32_t>(id), shape).renderer.v).symbol;
  }
  map::UniqueRenderer unique;
  unique.field = "style";
  unique.other = base;
  for (const auto& st : styles) {
    map::Symbol sym = base;
    if (kind == data::GeometryKind::Point) {
      if (st.icon_color) sym.fill = kml_colour(*st.icon_color);
      if (st.icon_scale) sym.size = std::clamp(sym.size * *st.icon_scale, 2.0f, 40.0f);
    } else if (kind == data::GeometryKind::Polyline) {
      if (st.line_color) sym.fill = sym.stroke = kml_colour(*st.line_color);
      if (st.line_width) sym.stroke_width = std::clamp(*st.line_width, 0.3f, 20.0f);
    } else {
      if (st.poly_color) sym.fill = kml_colour(*st.poly_color);
      if (!st.fill) sym.fill = data::Rgba{0, 0, 0, 0};
      if (st.line_color) sym.stroke = kml_colour(*st.line_color);
      if (!st.outline) sym.stroke = data::Rgba{0, 0, 0, 0};
      if (st.line_width) sym.stroke_width = std::clamp(*st.line_width, 0.0f, 20.0f);
    }
    unique.classes.emplace_back(st.id, sym);
  }
  layer->renderer.v = std::move(unique);
}

}  // namespace

CommandResult add_import_results(Session& s, const json& params, std::string_view file_name,
                                 std::vector<data::io::ImportedLayer> layers,
                                 std::vector<OverlayRaster> overlays) {
  json p = params;
  std::vector<json> results;
  std::vector<std::string> errors;
  for (auto& l : layers) {
    results.push_back(add_dataset(s, p, std::move(l.dataset), l.notes));
    if (p.is_object()) p.erase("name");
    const json& added = results.back();
    if (!l.styles.empty() && l.styles.size() <= kMaxKmlStyles && added.contains("layer") &&
        added["layer"].is_number_unsigned() && added["layer"].get<uint64_t>() < (uint64_t{1} << 32))
      style_kml_layer(s, added["layer"].get<uint64_t>(), l.styles);
  }
  for (auto& o : overlays) {
    auto added = raster::add_computed_raster(s, o.name, std::move(o.raster));
    if (added) results.push_back(std::move(*added));
    else errors.push_back(fmt::format("{}: {}", o.name, added.error()));
  }

  if (results.empty()) {
    if (errors.empty()) return std::unexpected(fmt::format("{}: nothing to add", file_name));
    std::string joined;
    for (size_t i = 0; i < errors.size(); ++i) joined += (i ? "; " : "") + errors[i];
    return std::unexpected(joined);
  }
  for (const auto& e : errors) s.notify(data::diagnostics::sanitize(fmt::format("{}: {}", file_name, e)), 0);

  json ids = json::array(), tables = json::array();
  uint64_t features = 0;
  for (const auto& r : results) {
    if (r.contains("layer")) ids.push_back(r["layer"]);
    if (r.contains("table")) tables.push_back(r["table"]);
    if (r.contains("features") && r["features"].is_number_unsigned()) features += r["features"].get<uint64_t>();
  }
  json out = {{"layers", ids}, {"tables", tables}, {"features", features}};
  if (!ids.empty()) out["layer"] = ids.front();
  return out;
}

// A zip archive read with the coordinate system the user gave.
static std::expected<std::optional<std::vector<data::io::ImportedFileLayer>>, std::string> read_zip_with_crs(
    const json& params, const std::string& file_name, std::string_view bytes) {
  using Out = std::optional<std::vector<data::io::ImportedFileLayer>>;
  auto crs_text = params::get_str(params, "crs");
  if (!crs_text || data::text::trim(*crs_text).empty() || !data::text::ascii_lower(file_name).ends_with(".zip"))
    return Out{};
  auto crs = data::Crs::parse(data::text::trim(*crs_text));
  if (!crs) return std::unexpected(crs.error());
  auto layers = data::io::read_zip_layers(file_name, bytes, *crs);
  if (!layers) return std::unexpected(layers.error().fmt());
  std::vector<data::io::ImportedFileLayer> out;
  for (auto& l : *layers) out.push_back(data::io::ImportedFileLayer{std::move(l), {}});
  return Out{std::move(out)};
}

// LandXML named by its extension, or an .xml file whose first 4096 bytes
// hold "<LandXML", read with the coordinate system the user gave.
static std::expected<std::optional<std::vector<data::io::ImportedFileLayer>>, std::string> read_landxml_with_crs(
    const json& params, const std::string& file_name, std::string_view bytes) {
  using Out = std::optional<std::vector<data::io::ImportedFileLayer>>;
  auto crs_text = params::get_str(params, "crs");
  if (!crs_text || data::text::trim(*crs_text).empty()) return Out{};
  const std::string lower = data::text::ascii_lower(file_name);
  std::string head = data::io::utf8_lossy(bytes.substr(0, 4096));
  const bool landxml = lower.ends_with(".landxml") ||
                       (lower.ends_with(".xml") && head.find("<LandXML") != std::string::npos);
  if (!landxml) return Out{};
  auto crs = data::Crs::parse(data::text::trim(*crs_text));
  if (!crs) return std::unexpected(crs.error());
  auto layers = data::landxml::read_landxml(file_name, bytes, *crs);
  if (!layers) return std::unexpected(layers.error());
  std::vector<data::io::ImportedFileLayer> out;
  for (auto& l : *layers) out.push_back(data::io::ImportedFileLayer{std::move(l), {}});
  return Out{std::move(out)};
}

// The picture a plain KML names beside itself: a relative path of plain
// names (no root, no "..", no web address) in the document's own folder,
// under 256 MiB.
static std::optional<std::vector<uint8_t>> read_picture_beside(const std::string& file_name, std::string_view href) {
  namespace fs = std::filesystem;
  if (href.find("://") != std::string_view::npos) return std::nullopt;
  const fs::path rel{std::string(href)};
  if (rel.empty() || rel.has_root_name() || rel.has_root_directory()) return std::nullopt;
  for (const auto& part : rel) {
    if (part.empty() || part == "..") return std::nullopt;
  }
  const fs::path folder = fs::path(file_name).parent_path();
  if (folder.empty() || !folder.is_absolute()) return std::nullopt;
  const fs::path path = folder / rel;
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  const uint64_t size = fs::file_size(path, ec);
  if (ec || size >= kOverlayPictureLimit) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<uint8_t> out(size);
  if (size && !in.read(reinterpret_cast<char*>(out.data()), std::streamsize(size))) return std::nullopt;
  return out;
}

// The ground overlays of a KML or KMZ as placed rasters; every one that can't
// be placed, and the count the reader left out, go into one notice.
static std::vector<OverlayRaster> read_overlay_rasters(Session& s, const std::string& file_name,
                                                       std::string_view bytes) {
  std::vector<OverlayRaster> out;
  auto found = data::kml::read_ground_overlays(file_name, bytes);
  if (!found) return out;
  std::vector<std::string> notes;
  for (auto& o : found->overlays) {
    const std::string href(data::text::trim(o.href));
    std::optional<std::vector<uint8_t>> picture;
    if (o.picture) picture = std::vector<uint8_t>(o.picture->begin(), o.picture->end());
    else picture = read_picture_beside(file_name, href);
    if (!picture) {
      notes.push_back(fmt::format("{} (its picture {} isn't in the file or beside it)", o.name, href));
      continue;
    }
    auto raster = data::raster::open_image(*picture, o.name, o.west, o.south, o.east, o.north, o.rotation);
    if (!raster) {
      notes.push_back(fmt::format("{} ({})", o.name, raster.error().fmt()));
      continue;
    }
    out.push_back(OverlayRaster{o.name, std::move(*raster)});
  }
  if (found->left_out)
    notes.push_back(fmt::format("{} ground overlays without a picture or a box (LatLonBox)", found->left_out));
  if (!notes.empty()) {
    std::string joined;
    for (size_t i = 0; i < notes.size(); ++i) joined += (i ? "; " : "") + notes[i];
    s.notify(data::diagnostics::sanitize(fmt::format("{}: {}", file_name, joined)), 2);
  }
  return out;
}

CommandResult add_file_bytes(Session& s, const json& params, const std::string& file_name, std::string_view bytes) {
  std::expected<std::vector<data::io::ImportedFileLayer>, data::DataError> read;
  if (data::io::is_cityjson(file_name, bytes)) {
    // A city model takes the user's "crs" over the one it names.
    std::optional<data::Crs> crs;
    if (auto text = params::get_str(params, "crs"); text && !data::text::trim(*text).empty()) {
      auto parsed = data::Crs::parse(data::text::trim(*text));
      if (!parsed) return std::unexpected(parsed.error());
      crs = *parsed;
    }
    auto layers = data::cityjson::read_city_model(file_name, bytes, crs, false);
    if (!layers) return std::unexpected(layers.error().fmt());
    read.emplace();
    for (auto& l : *layers) {
      l.dataset.source = file_name;
      read->push_back(data::io::ImportedFileLayer{std::move(l), {}});
    }
  } else {
    auto zipped = read_zip_with_crs(params, file_name, bytes);
    if (!zipped) return std::unexpected(zipped.error());
    if (!*zipped) {
      zipped = read_landxml_with_crs(params, file_name, bytes);
      if (!zipped) return std::unexpected(zipped.error());
    }
    read = *zipped ? std::expected<std::vector<data::io::ImportedFileLayer>, data::DataError>(std::move(**zipped))
                   : data::io::read_vector_bytes(file_name, bytes);
  }
  // The pictures a KML document lays over the map are placed as rasters.
  // "layer" given as text asks for one vector layer, so no overlays then.
  std::vector<OverlayRaster> overlays;
  const std::string lower = data::text::ascii_lower(file_name);
  const bool layer_text = params.is_object() && params.contains("layer") && params["layer"].is_string();
  if ((lower.ends_with(".kml") || lower.ends_with(".kmz")) && !layer_text)
    overlays = read_overlay_rasters(s, file_name, bytes);
  if (!read && !overlays.empty()) return add_import_results(s, params, file_name, {}, std::move(overlays));
  if (!read) return std::unexpected(read.error().fmt());

  std::vector<data::io::ImportedLayer> layers;
  std::vector<std::string> names;
  auto wanted = params::get_str(params, "layer");
  std::string want = wanted ? std::string(data::text::trim(*wanted)) : std::string();
  // A reader puts the notes about a whole file (or archive member) on its
  // first layer; when "layer" leaves that layer out, its notes and tally go
  // to the first kept layer from the same source, so nothing said is lost.
  struct Carry {
    std::optional<std::string> member;
    std::vector<std::string> notes;
    uint64_t tally = 0;
  };
  std::vector<Carry> carries;
  std::vector<std::optional<std::string>> members;
  for (const auto& f : *read) members.push_back(f.layer.dataset.source);
  const bool model = data::io::is_cityjson(file_name, bytes);
  const bool zip = lower.ends_with(".zip");
  for (size_t i = 0; i < read->size(); ++i) {
    auto& l = (*read)[i].layer;
    names.push_back(l.dataset.name);
    if (want.empty() || layer_matches(l.dataset.name, want)) {
      layers.push_back(std::move(l));
      continue;
    }
    const bool first = std::find(members.begin(), members.begin() + static_cast<std::ptrdiff_t>(i), members[i]) ==
                       members.begin() + static_cast<std::ptrdiff_t>(i);
    const bool later = std::find(members.begin() + static_cast<std::ptrdiff_t>(i) + 1, members.end(), members[i]) !=
                       members.end();
    if (first && (model || (zip && later))) {
      size_t own = std::min<size_t>(l.own_notes, l.notes.size());
      carries.push_back(Carry{members[i], {l.notes.begin() + static_cast<std::ptrdiff_t>(own), l.notes.end()},
                              l.skipped});
    }
  }
  if (!want.empty() && layers.empty()) {
    std::string all;
    for (size_t i = 0; i < names.size(); ++i) all += (i ? ", " : "") + names[i];
    return std::unexpected(fmt::format("{}: no layer '{}' (layers: {})", file_name, want, all));
  }
  for (auto& c : carries) {
    auto to = std::find_if(layers.begin(), layers.end(),
                           [&](const data::io::ImportedLayer& l) { return l.dataset.source == c.member; });
    if (to == layers.end()) continue;
    for (auto& n : c.notes) to->notes.push_back(std::move(n));
    to->skipped += c.tally;
  }
  return add_import_results(s, params, file_name, std::move(layers), std::move(overlays));
}

}  // namespace tolvane::engine::cmd::layer
