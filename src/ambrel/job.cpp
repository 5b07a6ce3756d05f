#include "ambrel/job.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>

#include <fmt/format.h>

#include "ambrel/text.hpp"
#include "data/crs/epsg.hpp"
#include "data/formats/csv/write.hpp"
#include "data/formats/geojson/objects.hpp"
#include "data/formats/tiff/write.hpp"
#include "data/geometry/each_point.hpp"
#include "data/raster/raster_data.hpp"
#include "data/utf8.hpp"

namespace tolvane::ambrel {
namespace {

using nlohmann::json;

const json* member(const json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

std::optional<std::string_view> output_extension(AmbrelDataKind kind) {
  switch (kind) {
    case AmbrelDataKind::Raster: return "tif";
    case AmbrelDataKind::Vector: return "geojson";
    case AmbrelDataKind::Table: return "csv";
    case AmbrelDataKind::Lidar: return "las";
    case AmbrelDataKind::Text: return "txt";
    case AmbrelDataKind::Json: return "json";
    default: return std::nullopt;
  }
}

std::string_view extension_for(const AmbrelParam& p, const AmbrelToolInfo& info, bool raster_input) {
  if (auto ext = output_extension(p.kind)) return *ext;
  if (p.name.find("html") != std::string::npos) return "html";
  if (p.name.find("csv") != std::string::npos) return "csv";
  if (p.name.find("json") != std::string::npos) return "json";
  if (info.category == "Hydrology" || info.category == "Terrain" || info.category == "Raster" || raster_input)
    return "tif";
  return "geojson";
}

// Equal as values and as number kinds: 5 and 5.0 differ.
bool same_value(const json& a, const json& b) {
  if (a.is_number() && b.is_number()) {
    if (a.is_number_float() != b.is_number_float()) return false;
    return a == b;
  }
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (!same_value(a[i], b[i])) return false;
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto other = b.find(it.key());
      if (other == b.end() || !same_value(*it, *other)) return false;
    }
    return true;
  }
  return a == b;
}

json number_value(double v) {
  if (std::floor(v) == v && std::abs(v) < 9e15) return json(static_cast<int64_t>(v));
  return json(v);
}

geom::Extent features_box(const data::Dataset& ds) {
  geom::Extent box;
  for (const auto& f : ds.features()) {
    if (!f.geometry) continue;
    auto b = data::geometry::bbox(*f.geometry);
    if (b.is_valid()) box.merge(b);
  }
  return box;
}

uint32_t crs_code(const data::Crs& crs) {
  if (crs.kind == data::Crs::Kind::WebMercator) return 3857;
  if (crs.kind == data::Crs::Kind::Epsg) return crs.code;
  return 0;
}

bool metadata_readable(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::string extension_of_file(std::string_view file) {
  size_t dot = file.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return "tif";
  std::string_view rest = file.substr(dot + 1);
  if (!data::utf8::is_valid(rest)) return "tif";
  return safe_name(rest);
}

std::expected<AmbrelFileRef, std::string> prepare_piece(const std::string& name, AmbrelDataKind kind,
                                                        const analysis::InputProvider& provider,
                                                        const data::Crs& crs,
                                                        const data::crs::Projection& projection, AmbrelJob& job) {
  if (auto raster = provider.raster_by_name(name); raster && raster->raster) {
    const auto& r = *raster->raster;
    if (!r.georeferenced)
      return std::unexpected(
          fmt::format("{}: {} has no coordinates: georeference it first (raster.georeference)", name, r.name));
    if (raster->path && metadata_readable(*raster->path)) return AmbrelFileRef{false, *raster->path};
    if (raster->bytes && raster->bytes->second) {
      const auto& bytes = *raster->bytes->second;
      std::string_view head(reinterpret_cast<const char*>(bytes.data()), std::min(bytes.size(), kPartsSignature.size()));
      if (head != kPartsSignature) return add_input_file(job, name, extension_of_file(raster->bytes->first), bytes);
    }
    auto tif = data::tiff::write_geotiff(r, 0);
    if (!tif) return std::unexpected(fmt::format("{}: {}", name, tif.error().fmt()));
    return add_input_file(job, name, "tif", std::move(*tif));
  }
  if (const data::Dataset* ds = provider.layer_by_name(name)) {
    bool geojson = kind == AmbrelDataKind::Vector;
    if (kind != AmbrelDataKind::Table && kind != AmbrelDataKind::Vector)
      for (const auto& f : ds->features())
        if (f.geometry) {
          geojson = true;
          break;
        }
    if (!geojson) {
      auto text = data::csv::write_dataset(*ds);
      if (!text) return std::unexpected(fmt::format("{}: {}", name, text.error()));
      return add_input_file(job, name, "csv", std::vector<uint8_t>(text->begin(), text->end()));
    }
    data::Dataset copy = *ds;
    auto selection = provider.selection(name);
    if (!selection.empty()) {
      std::vector<data::Feature> rows;
      rows.reserve(selection.size());
      for (uint64_t pos : selection)
        if (pos < ds->size()) rows.push_back(ds->features()[pos]);
      copy.set_features(std::move(rows));
    }
    uint64_t lost = 0;
    const bool projected = crs.kind != data::Crs::Kind::Wgs84;
    if (projected) {
      for (auto& f : copy.features_mut()) {
        if (!f.geometry) continue;
        if (!reproject_forward(*f.geometry, projection)) {
          f.geometry.reset();
          ++lost;
        }
      }
    }
    json collection = data::geojson::dataset_to_value(copy);
    if (projected)
      collection["crs"] = {{"type", "name"},
                           {"properties", {{"name", fmt::format("urn:ogc:def:crs:EPSG::{}", crs_code(crs))}}}};
    std::string text;
    try {
      text = collection.dump(-1, ' ', false, json::error_handler_t::replace);
    } catch (const std::exception& e) {
      return std::unexpected(std::string(e.what()));
    }
    if (lost > 0)
      job.notes.push_back(fmt::format(
          "{}: {} features lie outside the working coordinate system and were passed without geometry", name, lost));
    return add_input_file(job, name, "geojson", std::vector<uint8_t>(text.begin(), text.end()));
  }
  if (metadata_readable(name)) return AmbrelFileRef{false, name};
  return std::unexpected(fmt::format("there is no layer or file named '{}'", name));
}

template <class Op>
bool reproject_with(data::Geometry& g, const Op& op) {
  bool all = true;
  data::geometry::each_point(g, [&](data::Point& p) {
    auto xy = op(p.x, p.y);
    if (!xy || !std::isfinite(xy->first) || !std::isfinite(xy->second)) {
      all = false;
      return;
    }
    p.x = xy->first;
    p.y = xy->second;
  });
  return all;
}

}  // namespace

std::vector<std::string> split_names(std::string_view value) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= value.size()) {
    size_t end = value.find(';', start);
    if (end == std::string_view::npos) end = value.size();
    auto piece = trim_unicode(value.substr(start, end - start));
    if (!piece.empty()) out.emplace_back(piece);
    start = end + 1;
  }
  return out;
}

bool reproject_forward(data::Geometry& g, const data::crs::Projection& p) {
  return reproject_with(g, [&](double x, double y) { return p.forward(x, y); });
}

bool reproject_inverse(data::Geometry& g, const data::crs::Projection& p) {
  return reproject_with(g, [&](double x, double y) { return p.inverse(x, y); });
}

std::string safe_name(std::string_view text) {
  std::string out;
  size_t i = 0, chars = 0;
  while (i < text.size() && chars < 60) {
    auto d = data::utf8::decode(text, i);
    char32_t c = d.cp;
    bool keep = d.len == 1 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-');
    out += keep ? static_cast<char>(c) : '_';
    i += d.len;
    ++chars;
  }
  return out.empty() ? std::string("layer") : out;
}

AmbrelFileRef add_input_file(AmbrelJob& job, std::string_view name, std::string_view ext, std::vector<uint8_t> bytes) {
  std::string file = fmt::format("in{}-{}.{}", job.input_files.size(), safe_name(name), ext);
  job.input_files.emplace_back(file, std::move(bytes));
  return AmbrelFileRef{true, std::move(file)};
}

json normalize_value(const json& value, AmbrelDataKind kind) {
  if (kind == AmbrelDataKind::Number) {
    if (value.is_number()) {
      double v = value.get<double>();
      if (!std::isfinite(v)) return value;
      if (value.is_number_integer() && std::llabs(value.get<int64_t>()) < 9'000'000'000'000'000LL) return value;
      return number_value(v);
    }
    if (value.is_string()) {
      std::string_view t = trim_unicode(value.get_ref<const std::string&>());
      double v = 0;
      auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
      if (t.empty() || ec != std::errc() || end != t.data() + t.size() || !std::isfinite(v)) return value;
      return number_value(v);
    }
    return value;
  }
  if (kind == AmbrelDataKind::Bool && value.is_string()) {
    std::string_view t = trim_unicode(value.get_ref<const std::string&>());
    if (t == "true") return json(true);
    if (t == "false") return json(false);
  }
  return value;
}

data::Crs choose_working_crs(const std::vector<std::string>& input_values, const analysis::InputProvider& provider) {
  std::optional<data::Crs> raster_crs;
  geom::Extent box;
  for (const auto& value : input_values) {
    for (const auto& name : split_names(value)) {
      if (auto raster = provider.raster_by_name(name); raster && raster->raster) {
        if (!raster_crs) raster_crs = raster->raster->crs;
      } else if (const data::Dataset* ds = provider.layer_by_name(name)) {
        auto b = features_box(*ds);
        if (b.is_valid()) box.merge(b);
      }
    }
  }
  if (raster_crs) return *raster_crs;
  if (box.is_valid() && box.max_x - box.min_x <= 40) {
    double cx = (box.min_x + box.max_x) / 2, cy = (box.min_y + box.max_y) / 2;
    int zone = static_cast<int>(std::floor((cx + 180) / 6)) + 1;
    zone = std::clamp(zone, 1, 60);
    uint32_t code = static_cast<uint32_t>((cy >= 0 ? 32600 : 32700) + zone);
    if (auto crs = data::crs::from_epsg_code(code)) return *crs;
  }
  return data::Crs::wgs84();
}

std::expected<std::vector<AmbrelFileRef>, std::string> prepare_inputs(std::string_view value, AmbrelDataKind kind,
                                                                      const analysis::InputProvider& provider,
                                                                      const data::Crs& crs,
                                                                      const data::crs::Projection& projection,
                                                                      AmbrelJob& job) {
  std::vector<AmbrelFileRef> refs;
  for (const auto& name : split_names(value)) {
    auto ref = prepare_piece(name, kind, provider, crs, projection, job);
    if (!ref) return std::unexpected(std::move(ref.error()));
    refs.push_back(std::move(*ref));
  }
  return refs;
}

std::expected<PreparedJob, std::string> prepare_job(const analysis::ToolSpec& tool,
                                                    const analysis::InputProvider& provider, const json& params) {
  if (!tool.id.starts_with(kIdPrefix)) return std::unexpected(std::string("not a Ambrel tool"));
  std::string id = tool.id.substr(kIdPrefix.size());
  auto info = tool_info(id);
  if (!info) return std::unexpected(fmt::format("{}: unknown tool", tool.label));

  auto given_text = [&](const std::string& name) -> const std::string* {
    const json* v = member(params, name);
    if (!v || !v->is_string() || v->get_ref<const std::string&>().empty()) return nullptr;
    return &v->get_ref<const std::string&>();
  };
  std::vector<std::string> input_values;
  for (const auto& p : info->params)
    if (p.role == AmbrelRole::Input)
      if (const std::string* v = given_text(p.name)) input_values.push_back(*v);
  data::Crs crs = choose_working_crs(input_values, provider);
  auto projection = crs.projection();
  if (!projection) return std::unexpected(projection.error());

  PreparedJob prepared{AmbrelJob{}, *projection};
  AmbrelJob& job = prepared.job;
  job.tool_id = id;
  job.tool_label = tool.label;
  job.working_crs = crs;

  size_t output_count = 0;
  bool raster_input = false;
  for (const auto& p : info->params) {
    if (p.role == AmbrelRole::Output) ++output_count;
    if (p.role == AmbrelRole::Input && p.kind == AmbrelDataKind::Raster) raster_input = true;
  }

  for (const auto& p : info->params) {
    switch (p.role) {
      case AmbrelRole::Input: {
        const std::string* v = given_text(p.name);
        if (!v) break;
        auto refs = prepare_inputs(*v, p.kind, provider, crs, prepared.projection, job);
        if (!refs) return std::unexpected(std::move(refs.error()));
        if (!refs->empty()) job.args.push_back(AmbrelArg{p.name, std::move(*refs)});
        break;
      }
      case AmbrelRole::Output: {
        std::string file = fmt::format("{}.{}", safe_name(p.name), extension_for(p, *info, raster_input));
        std::string display = output_count < 2
                                  ? tool.label
                                  : fmt::format("{} {}", tool.label, data::utf8::to_lower(label_from_name(p.name)));
        job.args.push_back(AmbrelArg{p.name, std::vector<AmbrelFileRef>{AmbrelFileRef{true, file}}});
        job.outputs.push_back(AmbrelExpectedOutput{std::move(file), std::move(display)});
        break;
      }
      case AmbrelRole::Parameter: {
        const json* v = member(params, p.name);
        if (!v || v->is_null() || (v->is_string() && v->get_ref<const std::string&>().empty())) break;
        json value = normalize_value(*v, p.kind);
        if (p.default_value && same_value(value, normalize_value(*p.default_value, p.kind))) break;
        job.args.push_back(AmbrelArg{p.name, std::move(value)});
        break;
      }
    }
  }
  return prepared;
}

}  // namespace tolvane::ambrel
