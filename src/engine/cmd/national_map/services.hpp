// The National Map's services: a fixed table of the USGS and partner ArcGIS
// services the program offers for the United States, with the tile address
// each one is drawn through. Listing them needs no network.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "engine/command_spec.hpp"

namespace tolvane::engine::cmd::national_map {

enum class ServiceKind : uint8_t { Cached, Dynamic, Image };

struct Service {
  ServiceKind kind;
  std::string_view rendering_rule;  // empty: none
  std::string_view id, category, title, host, path, attribution;
  uint8_t max_zoom;
};

std::span<const Service> services_table();
std::span<const std::string_view> categories();

std::string service_url(const Service& s);
// The address with the placeholders the tile layer fills when it fetches.
std::string tile_template(const Service& s);
nlohmann::json service_json(const Service& s);

std::span<const CommandSpec> specs();
CommandResult services(Session& s, const nlohmann::json& params);

}  // namespace tolvane::engine::cmd::national_map
