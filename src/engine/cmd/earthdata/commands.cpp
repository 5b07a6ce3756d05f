#include "engine/cmd/earthdata/commands.hpp"

#include <array>

#include <nlohmann/json.hpp>

#include "data/text.hpp"
#include "engine/cmd/shared.hpp"
#include "tiles/earthdata/token.hpp"

namespace tolvane::engine::cmd::earthdata {
namespace token = tiles::earthdata;
namespace {

constexpr std::string_view kLocation = "Home › Add › Web Data › NASA Earthaccess";

// Searching the catalogue waits for the CMR readers; their rows keep their
// place and stay out of the registry until they have a run.
constexpr std::array kSpecs = {
    CommandSpec{"earthdata.collections", "Search NASA Earthdata Collections", kLocation, "",
                R"~({"keyword"?: text (free text: "sea surface temperature"), "shortName"?: "a collection's short name (HLSL30, ATL08, GEDI02_A…)", "cloudHosted"?: bool (only collections in NASA's cloud), "limit"?: 1–100 (20), "page"?: number (1), "answer"?: "CMR's JSON answer, when already fetched (the app's background request)"} — keyword or shortName is needed; searching needs no Earthdata Login)~",
                nullptr, nullptr, false},
    CommandSpec{"earthdata.granules", "Search NASA Earthdata Granules", kLocation, "",
                R"~({"collection"?: "a collection's concept id (C…-PROVIDER, as earthdata.collections lists it)", "shortName"?: "or a short name: its cloud-hosted, newest version", "bbox"?: [west, south, east, north] | "view" (the map's extent, the default), "view"?: bool (false: everywhere), "start"?: "YYYY-MM-DD", "end"?: "YYYY-MM-DD", "limit"?: 1–100 (25), "page"?: number (1), "footprints"?: bool (adds the granules' footprints as a layer, default true), "name"?: text (the footprints layer's), "answer"?: "CMR's JSON answer, when already fetched"} — each granule lists its data files; add a GeoTIFF with layer.addUrl (files need an Earthdata Login token: earthdata.login))~",
                nullptr, nullptr, true},
    CommandSpec{"earthdata.login", "Earthdata Login Token", kLocation, "",
                R"~({"token": "an Earthdata Login token (Earthdata Login › Generate Token)", "remember"?: bool (false: kept for the session only; true: also remembered on this computer, in the system's credential store, and read back when next needed; without it a token remembered before is deleted)} — never in the project; sent only to NASA's Earthdata data hosts (https://*.earthdatacloud.nasa.gov, *.earthdata.nasa.gov) when their files are read; an expired token is forgotten)~",
                nullptr, &login, false},
    CommandSpec{"earthdata.logout", "Forget Earthdata Login Token", kLocation, "",
                "{} — forgets the token for the session and deletes the one remembered on this computer", nullptr,
                &logout, false},
    CommandSpec{"earthdata.status", "Earthdata Login Status", kLocation, "",
                "{} — whether a token is kept, its expiry, whether it is remembered on this computer, and whether an "
                "expired one was forgotten (give a new one with earthdata.login)",
                nullptr, &status, false},
};

nlohmann::json with_warning(std::optional<std::string> warning) {
  nlohmann::json out = status_value();
  if (warning) out["warning"] = std::move(*warning);
  return out;
}

}  // namespace

std::span<const CommandSpec> specs() { return kSpecs; }

nlohmann::json status_value() {
  bool kept = token::has_token();
  auto expiry = token::token_expiry();
  return nlohmann::json{{"token", kept},
                        {"expires", expiry ? nlohmann::json(utc_date(*expiry)) : nlohmann::json(nullptr)},
                        {"remember", token::is_remembered()},
                        {"expired", token::expired_token_forgotten() && !token::has_token()}};
}

CommandResult login(Session&, const nlohmann::json& params) {
  bool remember = false;
  if (params.is_object() && params.contains("remember")) {
    const auto& r = params["remember"];
    if (!r.is_boolean()) return std::unexpected("remember is true or false");
    remember = r.get<bool>();
  }
  std::string_view text;
  if (params.is_object())
    if (auto t = params.find("token"); t != params.end() && t->is_string()) text = data::text::trim(t->get_ref<const std::string&>());
  if (text.empty()) return std::unexpected("token is required (Earthdata Login › Generate Token)");
  auto warning = token::set_token(text, remember);
  if (!warning) return std::unexpected(warning.error());
  return with_warning(std::move(*warning));
}

CommandResult logout(Session&, const nlohmann::json&) { return with_warning(token::forget_token()); }

CommandResult status(Session&, const nlohmann::json&) {
  (void)token::load_remembered_token();
  (void)token::forget_expired_token();
  return status_value();
}

}  // namespace tolvane::engine::cmd::earthdata
