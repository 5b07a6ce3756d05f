// layer.addSample: a world sample layer whose GeoJSON is compiled into the
// program, so there is always data to try things on.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "data/formats/geojson/read.hpp"
#include "engine/cmd/layer/specs.hpp"
#include "engine/worldview.hpp"

namespace tolvane::engine {
namespace detail {
extern const std::uint8_t kSampleCountries[];
extern const std::size_t kSampleCountriesSize;
extern const std::uint8_t kSampleCountriesChina[];
extern const std::size_t kSampleCountriesChinaSize;
extern const std::uint8_t kSampleWorldCities[];
extern const std::size_t kSampleWorldCitiesSize;
}  // namespace detail

namespace cmd::layer {

using nlohmann::json;

namespace {
std::string_view text_of(const std::uint8_t* bytes, std::size_t size) {
  return {reinterpret_cast<const char*>(bytes), size};
}
}  // namespace

CommandResult add_sample(Session& s, const json& params) {
  auto it = params.is_object() ? params.find("name") : params.end();
  if (it == params.end() || !it->is_string()) return std::unexpected(std::string("name is required"));
  std::string name = it->get<std::string>();
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  std::string_view text;
  std::string_view layer;
  if (name == "countries") {
    layer = "Countries";
    text = worldview::get() == worldview::Worldview::China
               ? text_of(detail::kSampleCountriesChina, detail::kSampleCountriesChinaSize)
               : text_of(detail::kSampleCountries, detail::kSampleCountriesSize);
  } else if (name == "cities") {
    layer = "Cities";
    text = text_of(detail::kSampleWorldCities, detail::kSampleWorldCitiesSize);
  } else if (name == "rivers" || name == "lakes") {
    // No public rivers or lakes data was at hand to build these from.
    return std::unexpected(fmt::format("the {} sample isn't part of this build", name));
  } else {
    return std::unexpected(fmt::format("no sample '{}'", name));
  }
  auto read = data::geojson::read_text(text, layer);
  if (!read) return std::unexpected(read.error().fmt());
  uint32_t id = add_layer(s, std::move(read->dataset));
  return json{{"layer", id}};
}

}  // namespace cmd::layer
}  // namespace tolvane::engine
