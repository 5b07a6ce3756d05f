// layer.addEncodedPolyline: one line per encoded polyline text (the form in
// which routing services return their routes).
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "data/formats/polyline/polyline.hpp"
#include "data/text.hpp"
#include "data/value.hpp"
#include "engine/cmd/layer/specs.hpp"
#include "engine/cmd/params.hpp"

namespace tolvane::engine::cmd::layer {

using nlohmann::json;

CommandResult add_encoded_polyline(Session& s, const json& params) {
  constexpr size_t kMaxPolylines = 10'000;
  std::vector<std::string> texts;
  auto it = params.is_object() ? params.find("polyline") : params.end();
  if (it != params.end() && it->is_string()) {
    texts.push_back(it->get<std::string>());
  } else if (it != params.end() && it->is_array()) {
    for (const auto& e : *it) {
      if (!e.is_string()) continue;
      if (texts.size() == kMaxPolylines) return std::unexpected(std::string("at most 10000 polylines at once"));
      texts.push_back(e.get<std::string>());
    }
  } else {
    return std::unexpected(std::string("polyline is required (text, or a list of texts)"));
  }
  uint32_t precision = 5;
  if (auto p = params::get_f64(params, "precision")) {
    if (std::trunc(*p) != *p || *p < 1 || *p > 10)
      return std::unexpected(fmt::format(
          "precision {}: give a whole number from 1 to 10 (5 for Google and OSRM, 6 for Valhalla)",
          data::shortest_positional(*p)));
    precision = static_cast<uint32_t>(*p);
  }
  std::string name = "Polyline";
  if (auto n = params.find("name"); n != params.end() && n->is_string()) {
    std::string t(data::text::trim(n->get_ref<const std::string&>()));
    if (!t.empty()) name = std::move(t);
  }
  data::Dataset ds(name, data::GeometryKind::Polyline,
                   {data::Field{"index", data::FieldType::Integer, std::nullopt},
                    data::Field{"points", data::FieldType::Integer, std::nullopt}});
  for (size_t i = 0; i < texts.size(); ++i) {
    auto points = data::polyline::decode(texts[i], precision);
    if (!points) return std::unexpected(fmt::format("polyline {}: {}", i + 1, points.error()));
    if (points->size() < 2) return std::unexpected(fmt::format("polyline {}: a line needs at least two points", i + 1));
    auto count = static_cast<int64_t>(points->size());
    ds.push_feature(data::MultiLineString{{std::move(*points)}},
                    {data::Value(static_cast<int64_t>(i + 1)), data::Value(count)});
  }
  return add_dataset(s, params, std::move(ds), {});
}

}  // namespace tolvane::engine::cmd::layer
