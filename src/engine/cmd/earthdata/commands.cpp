#include "engine/cmd/earthdata/commands.hpp"

#include <array>
#include <chrono>
#include <cmath>

#include <nlohmann/json.hpp>

#include "data/formats/geojson/read.hpp"
#include "data/text.hpp"
#include "engine/cmd/layer/specs.hpp"
#include "engine/cmd/params.hpp"
#include "engine/cmd/shared.hpp"
#include "engine/session.hpp"
#include "map/map_view_bounds.hpp"
#include "tiles/earthdata/cmr.hpp"
#include "tiles/earthdata/token.hpp"
#include "tiles/remote/downloads.hpp"

namespace tolvane::engine::cmd::earthdata {
namespace token = tiles::earthdata;
namespace {

constexpr std::string_view kLocation = "Home › Add › Web Data › NASA Earthaccess";

constexpr std::array kSpecs = {
    CommandSpec{"earthdata.collections", "Search NASA Earthdata Collections", kLocation, "",
                R"~({"keyword"?: text (free text: "sea surface temperature"), "shortName"?: "a collection's short name (HLSL30, ATL08, GEDI02_A…)", "cloudHosted"?: bool (only collections in NASA's cloud), "limit"?: 1–100 (20), "page"?: number (1), "answer"?: "CMR's JSON answer, when already fetched (the app's background request)"} — keyword or shortName is needed; searching needs no Earthdata Login)~",
                nullptr, &collections, false},
    CommandSpec{"earthdata.granules", "Search NASA Earthdata Granules", kLocation, "",
                R"~({"collection"?: "a collection's concept id (C…-PROVIDER, as earthdata.collections lists it)", "shortName"?: "or a short name: its cloud-hosted, newest version", "bbox"?: [west, south, east, north] | "view" (the map's extent, the default), "view"?: bool (false: everywhere), "start"?: "YYYY-MM-DD", "end"?: "YYYY-MM-DD", "limit"?: 1–100 (25), "page"?: number (1), "footprints"?: bool (adds the granules' footprints as a layer, default true), "name"?: text (the footprints layer's), "answer"?: "CMR's JSON answer, when already fetched"} — each granule lists its data files; add a GeoTIFF with layer.addUrl (files need an Earthdata Login token: earthdata.login))~",
                nullptr, &granules, true},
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

constexpr uint64_t kAnswerLimit = 536'870'912;
constexpr auto kAnswerTime = std::chrono::seconds(60);

// A trimmed text parameter; blank or of another kind counts as absent.
std::optional<std::string> text_param(const nlohmann::json& params, std::string_view key) {
  if (!params.is_object()) return std::nullopt;
  auto it = params.find(key);
  if (it == params.end() || !it->is_string()) return std::nullopt;
  std::string_view t = data::text::trim(it->get_ref<const std::string&>());
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// A count held to its range, its fraction dropped.
uint64_t count_param(const nlohmann::json& params, std::string_view key, uint64_t fallback, uint64_t most) {
  auto v = params::get_f64(params, key);
  if (!v) return fallback;
  return uint64_t(std::trunc(std::clamp(*v, 1.0, double(most))));
}

// CMR's answer: the one given, or the one fetched.
std::expected<std::string, std::string> cmr_answer(const nlohmann::json& params, const std::string& address) {
  if (params.is_object())
    if (auto a = params.find("answer"); a != params.end() && a->is_string()) return a->get<std::string>();
  auto got = tiles::remote::download_limited(address, kAnswerLimit, kAnswerTime);
  if (!got) return std::unexpected(tiles::remote::explain_timeout(got.error()));
  return std::string(got->begin(), got->end());
}

std::expected<std::optional<tiles::earthdata::Area>, std::string> search_area(const Session& s,
                                                                              const nlohmann::json& params) {
  const std::string bad = "bbox is [west, south, east, north] in degrees, or \"view\"";
  auto it = params.is_object() ? params.find("bbox") : params.end();
  bool has_bbox = params.is_object() && it != params.end();
  if (!has_bbox) {
    if (auto view = params.is_object() ? params.find("view") : params.end();
        params.is_object() && view != params.end() && view->is_boolean() && !view->get<bool>())
      return std::optional<tiles::earthdata::Area>();
  }
  if (has_bbox && it->is_array()) {
    if (it->size() != 4) return std::unexpected(bad);
    tiles::earthdata::Area a{};
    for (size_t i = 0; i < 4; ++i) {
      if (!(*it)[i].is_number()) return std::unexpected(bad);
      a[i] = (*it)[i].get<double>();
      if (!std::isfinite(a[i])) return std::unexpected(bad);
    }
    return std::optional(a);
  }
  if (has_bbox && !(it->is_string() && data::text::ascii_lower(data::text::trim(it->get_ref<const std::string&>())) == "view"))
    return std::unexpected(bad);
  const geom::Extent v = map::visible_lon_lat_bounds(s.active_map(), s.viewport_width, s.viewport_height);
  if (!(v.min_x <= v.max_x && v.min_y <= v.max_y))
    return std::unexpected(std::string("the map's extent isn't known; give bbox"));
  return std::optional(tiles::earthdata::Area{std::max(v.min_x, -180.0), std::max(v.min_y, -90.0),
                                              std::min(v.max_x, 180.0), std::min(v.max_y, 90.0)});
}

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

CommandResult collections(Session&, const nlohmann::json& params) {
  auto keyword = text_param(params, "keyword");
  auto short_name = text_param(params, "shortName");
  if (!keyword && !short_name) return std::unexpected("give keyword (free text) or shortName (such as HLSL30)");
  bool cloud = params::get_bool(params, "cloudHosted").value_or(false);
  std::string address = tiles::earthdata::collection_query(
      keyword.value_or(""), short_name ? std::optional<std::string_view>(*short_name) : std::nullopt, cloud,
      count_param(params, "limit", 20, 100), count_param(params, "page", 1, 1000));
  auto answer = cmr_answer(params, address);
  if (!answer) return std::unexpected(answer.error());
  auto found = tiles::earthdata::parse_collections(*answer);
  if (!found) return std::unexpected(found.error());
  nlohmann::json list = nlohmann::json::array();
  for (const auto& c : *found) list.push_back(tiles::earthdata::collection_json(c));
  return nlohmann::json{{"count", found->size()}, {"collections", std::move(list)}};
}

CommandResult granules(Session& s, const nlohmann::json& params) {
  namespace ed = tiles::earthdata;
  std::string concept_id;
  if (auto c = text_param(params, "collection")) {
    concept_id = *c;
  } else if (auto sn = text_param(params, "shortName")) {
    auto got = tiles::remote::download_limited(ed::collection_query("", std::string_view(*sn), false, 50, 1),
                                               kAnswerLimit, kAnswerTime);
    if (!got) return std::unexpected(tiles::remote::explain_timeout(got.error()));
    auto found = ed::parse_collections(std::string_view(reinterpret_cast<const char*>(got->data()), got->size()));
    if (!found) return std::unexpected(found.error());
    auto picked = ed::pick_collection(*found, *sn);
    if (!picked) return std::unexpected("NASA's CMR has no collection named " + *sn);
    concept_id = picked->id;
  } else {
    return std::unexpected("give collection (a concept id earthdata.collections lists) or shortName");
  }
  auto area = search_area(s, params);
  if (!area) return std::unexpected(area.error());
  auto raw_text = [&](std::string_view key) -> std::optional<std::string_view> {
    if (!params.is_object()) return std::nullopt;
    auto it = params.find(key);
    if (it == params.end() || !it->is_string()) return std::nullopt;
    return std::string_view(it->get_ref<const std::string&>());
  };
  auto address = ed::granule_query(concept_id, *area, raw_text("start"), raw_text("end"),
                                   count_param(params, "limit", 25, 100), count_param(params, "page", 1, 1000));
  if (!address) return std::unexpected(address.error());
  auto answer = cmr_answer(params, *address);
  if (!answer) return std::unexpected(answer.error());
  auto found = ed::parse_granules(*answer);
  if (!found) return std::unexpected(found.error());
  nlohmann::json list = nlohmann::json::array();
  for (const auto& g : *found) list.push_back(ed::granule_json(g));
  nlohmann::json out{{"count", found->size()}, {"granules", std::move(list)}};
  if (params::get_bool(params, "footprints").value_or(true)) {
    nlohmann::json collection = ed::granule_footprints(*found);
    if (!collection["features"].empty()) {
      std::string name = text_param(params, "name").value_or("Earthdata footprints");
      auto layer = data::geojson::read_value(collection, name);
      if (!layer) return std::unexpected(layer.error().fmt());
      layer->dataset.name = name;
      out["layer"] = layer::add_layer(s, std::move(layer->dataset));
    }
  }
  if (!token::has_token()) {
    bool needs = false;
    for (const auto& g : *found)
      for (const auto& d : g.data) needs = needs || token::is_earthdata_address(d);
    if (needs) out["note"] = "reading these files needs an Earthdata Login token: earthdata.login";
  }
  return out;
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
