#include "tiles/services/routines.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "data/text.hpp"
#include "data/utf8.hpp"

namespace tolvane::tiles {

namespace overpass {

std::vector<std::string_view> filter_pieces(std::string_view text, std::array<char32_t, 3> separators) {
  std::vector<std::string_view> out;
  auto emit = [&](size_t from, size_t to) {
    std::string_view piece = data::text::trim(text.substr(from, to - from));
    if (!piece.empty()) out.push_back(piece);
  };
  size_t start = 0;
  for (size_t i = 0; i < text.size();) {
    auto d = data::utf8::decode(text, i);
    if (std::find(separators.begin(), separators.end(), d.cp) != separators.end() && !(d.cp == 0xFFFD && d.len == 1)) {
      emit(start, i);
      start = i + d.len;
    }
    i += d.len;
  }
  emit(start, text.size());
  return out;
}

}  // namespace overpass

namespace embeddings {

double pixel_score(const Block& block, size_t pixel, const std::vector<double>& component) {
  size_t k = std::min({block.bands, block.means.size(), component.size()});
  double sum = 0;
  for (size_t b = 0; b < k; ++b) sum += (double(block.values[pixel * block.bands + b]) - block.means[b]) * component[b];
  return sum;
}

std::vector<std::vector<double>> component_scores(const std::vector<std::vector<double>>& components, const Block& block) {
  std::vector<std::vector<double>> out;
  for (const auto& c : components) {
    std::vector<double> scores(block.pixels());
    for (size_t i = 0; i < scores.size(); ++i) scores[i] = pixel_score(block, i, c);
    out.push_back(std::move(scores));
  }
  return out;
}

std::vector<std::vector<uint8_t>> stretch_to_bytes(const std::vector<std::vector<double>>& scores) {
  std::vector<std::vector<uint8_t>> out;
  for (const auto& list : scores) {
    std::vector<uint8_t> bytes(list.size(), 0);
    if (!list.empty()) {
      std::vector<double> sorted = list;
      // IEEE 754 total order: negative NaN first, positive NaN last.
      auto key = [](double v) {
        int64_t bits;
        std::memcpy(&bits, &v, 8);
        return bits < 0 ? ~bits ^ INT64_MIN : bits;
      };
      std::sort(sorted.begin(), sorted.end(), [&](double a, double b) { return key(a) < key(b); });
      double m = double(list.size() - 1);
      double low = sorted[size_t(m * 0.02)], high = sorted[size_t(m * 0.98)];
      double span = low < high ? high - low : 1;
      for (size_t i = 0; i < list.size(); ++i) {
        double t = std::clamp((list[i] - low) / span, 0.0, 1.0);
        bytes[i] = std::isnan(t) ? 0 : uint8_t(std::lround(t * 255));
      }
    }
    out.push_back(std::move(bytes));
  }
  return out;
}

std::optional<std::string> utm_zone_label(std::optional<std::string> label, std::string_view code) {
  if (label) return label;
  if (code.size() >= 3 && code.starts_with("326")) return std::string(code.substr(3)) + "N";
  return std::nullopt;
}

}  // namespace embeddings

namespace routing {

nlohmann::json location_objects(const std::vector<std::pair<double, double>>& points) {
  auto rounded = [](double c) -> nlohmann::json {
    double r = std::round(c * 1'000'000) / 1'000'000;
    if (!std::isfinite(r)) return nullptr;
    return r;
  };
  nlohmann::json out = nlohmann::json::array();
  for (const auto& [lon, lat] : points) out.push_back({{"lon", rounded(lon)}, {"lat", rounded(lat)}});
  return out;
}

}  // namespace routing

namespace overture {

std::expected<std::string, std::string> check_release(std::string_view candidate) {
  std::string_view t = data::text::trim(candidate);
  bool ok = !t.empty() && t.size() <= 32 && t.find("..") == std::string_view::npos &&
            std::all_of(t.begin(), t.end(), [](char c) {
              return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
            });
  if (!ok) return std::unexpected(fmt::format("'{}' isn't an Overture release (such as 2026-09-23.1)", t));
  return std::string(t);
}

std::optional<std::string> accept_release(std::string candidate) {
  auto r = check_release(candidate);
  if (!r) return std::nullopt;
  return std::move(*r);
}

}  // namespace overture

}  // namespace tolvane::tiles
