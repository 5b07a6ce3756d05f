#include "engine/sources/recent.hpp"

#include <nlohmann/json.hpp>

#include "data/text.hpp"

namespace tolvane::engine::sources {
namespace {

using nlohmann::json;

std::optional<std::string> text(const json& params, const char* key) {
  if (!params.is_object()) return std::nullopt;
  auto it = params.find(key);
  if (it == params.end() || !it->is_string()) return std::nullopt;
  std::string_view t = data::text::trim(it->get_ref<const std::string&>());
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// An object of the listed values that are given; present even when empty.
json object_of(const json& params, std::initializer_list<const char*> keys) {
  json out = json::object();
  for (const char* k : keys)
    if (auto v = text(params, k)) out[k] = *v;
  return out;
}

json one_of(const json& params, const char* key) {
  if (auto e = extra_with(params, key)) return *e;
  return nullptr;
}

// Element 84's public STAC API, the catalogue a data cube is built from when none is named.
constexpr const char* kEarthSearch = "https://earth-search.aws.element84.com/v1";

}  // namespace

std::optional<SourceEntry> recent_source_for(std::string_view id, const json& params) {
  auto entry = [&](const char* kind, std::optional<std::string> address, std::optional<std::string> name,
                   const json& extra) -> std::optional<SourceEntry> {
    if (!address) return std::nullopt;
    return SourceEntry::with_optional_name(kind, std::move(name), std::move(*address), extra);
  };
  if (id == "layer.addData") return entry("file", text(params, "path"), text(params, "name"), one_of(params, "layer"));
  if (id == "layer.addUrl" || id == "layer.addDownload")
    return entry("url", text(params, "url"), text(params, "name"), one_of(params, "layer"));
  if (id == "layer.addZarr") {
    auto address = text(params, "url");
    if (!address) address = text(params, "path");
    return entry("zarr", address, std::nullopt, one_of(params, "variable"));
  }
  if (id == "layer.addDatabase") return entry("database", text(params, "database"), std::nullopt, one_of(params, "layer"));
  if (id == "layer.addSample") return entry("sample", text(params, "name"), std::nullopt, nullptr);
  if (id == "map.addTiles") return entry("tiles", text(params, "url"), text(params, "name"), object_of(params, {"kind"}));
  if (id == "service.add" || id == "service.import")
    return entry("service", text(params, "url"), std::nullopt, object_of(params, {"layer", "type"}));
  if (id == "stac.addAsset") return entry("stac", text(params, "url"), std::nullopt, one_of(params, "asset"));
  if (id == "stac.addCube") {
    auto address = text(params, "url");
    if (!address) address = kEarthSearch;
    return entry("stac", address, std::nullopt, object_of(params, {"collection", "asset"}));
  }
  return std::nullopt;
}

}  // namespace tolvane::engine::sources
