#include "analysis/tools/export/pmtiles.hpp"

#include <cmath>

#include <fmt/format.h>

#include "analysis/params.hpp"
#include "analysis/text.hpp"

namespace tolvane::analysis::pmtiles {

std::expected<uint8_t, std::string> zoom_param(const nlohmann::json& params, const char* key) {
  if (!params.is_object() || !params.contains(key)) return std::unexpected(fmt::format("{} is required", key));
  const auto& v = params.at(key);
  auto bad = [&] { return std::unexpected(fmt::format("{} must be an integer from 0 to 16", key)); };
  if (v.is_number()) {
    double d = v.get<double>();
    if (std::isfinite(d) && d == std::floor(d) && d >= 0 && d <= 16) return uint8_t(d);
    return bad();
  }
  if (v.is_string()) {
    auto t = trim(v.get_ref<const std::string&>());
    if (!t.empty() && t[0] == '+') t.remove_prefix(1);
    if (t.empty() || t.size() > 8) return bad();
    unsigned n = 0;
    for (char c : t) {
      if (c < '0' || c > '9') return bad();
      n = n * 10 + unsigned(c - '0');
    }
    if (n <= 16) return uint8_t(n);
  }
  return bad();
}

std::string archive_name(const nlohmann::json& params, std::string_view name) {
  const std::string given = get_text(params, "output");
  auto out = trim(given);
  if (!out.empty()) return std::string(out);
  std::string_view stem;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    if (end > start) stem = name.substr(start, end - start);
    start = end + 1;
  }
  return fmt::format("{}.pmtiles", stem.empty() ? std::string_view("output") : stem);
}

namespace {
std::expected<std::pair<uint8_t, uint8_t>, std::string> zooms(const nlohmann::json& params) {
  auto lo = zoom_param(params, "minZoom");
  if (!lo) return std::unexpected(lo.error());
  auto hi = zoom_param(params, "maxZoom");
  if (!hi) return std::unexpected(hi.error());
  if (*hi < *lo) return std::unexpected(std::string("minZoom must not exceed maxZoom"));
  return std::pair{*lo, *hi};
}

ToolResult file_result(std::string name, std::vector<uint8_t> bytes, std::vector<std::string> messages) {
  ToolResult r;
  r.output.kind = ToolResultOutput::Kind::File;
  r.output.file_name = std::move(name);
  r.output.bytes = std::move(bytes);
  r.messages = std::move(messages);
  return r;
}
}  // namespace

}  // namespace tolvane::analysis::pmtiles

namespace tolvane::analysis::gp_tools {

ToolOutcome raster_to_pmtiles(const InputProvider& provider, const nlohmann::json& params) {
  std::string input = get_text(params, "input");
  auto z = pmtiles::zooms(params);
  if (!z) return std::unexpected(z.error());
  auto name = pmtiles::archive_name(params, input);
  auto bytes = provider.export_raster_pmtiles(input, z->first, z->second);
  if (!bytes) return std::unexpected(bytes.error());
  return pmtiles::file_result(std::move(name), std::move(*bytes), {});
}

ToolOutcome vector_to_pmtiles(const InputProvider& provider, const nlohmann::json& params) {
  auto input = layer_param(provider, params, "input");
  if (!input) return std::unexpected(input.error());
  const data::Dataset& ds = **input;
  auto z = pmtiles::zooms(params);
  if (!z) return std::unexpected(z.error());
  const std::string source_text = get_text(params, "sourceLayer");
  auto source = trim(source_text);
  std::string source_layer = source.empty() ? ds.name : std::string(source);
  auto name = pmtiles::archive_name(params, ds.name);
  auto selected = provider.selection(get_text(params, "input"));
  auto archive = provider.export_vector_pmtiles(ds, selected, z->first, z->second, source_layer);
  if (!archive) return std::unexpected(archive.error());
  return pmtiles::file_result(std::move(name), std::move(archive->bytes), std::move(archive->notes));
}

}  // namespace tolvane::analysis::gp_tools
