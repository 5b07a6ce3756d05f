#include "data/crs/epsg.hpp"

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <mutex>

#include "data/crs/proj_adapter.hpp"

namespace tolvane::data::crs {
namespace {

constexpr EpsgRow kExtraRows[] = {
#include "data/crs/extra_epsg_table.inc"
};

static_assert(std::is_sorted(std::begin(kExtraRows), std::end(kExtraRows),
                             [](const EpsgRow& a, const EpsgRow& b) { return a.code < b.code; }));

std::optional<std::string_view> extra_text(uint16_t code) {
  auto it = std::lower_bound(std::begin(kExtraRows), std::end(kExtraRows), code,
                             [](const EpsgRow& r, uint16_t c) { return r.code < c; });
  if (it == std::end(kExtraRows) || it->code != code) return std::nullopt;
  return it->proj;
}

bool is_aeqd(std::string_view text) { return text.find("+proj=aeqd") != std::string_view::npos; }

// Steps 1 and 2 of the lookup, without the azimuthal-equidistant rule.
std::optional<std::string_view> raw_text(uint16_t code) {
  if (auto t = general_epsg_text(code)) return t;
  return extra_text(code);
}

}  // namespace

std::span<const EpsgRow> extra_epsg_table() { return kExtraRows; }

std::optional<std::string_view> general_epsg_text(uint16_t code) {
  // The program's own rows stand for codes it carries, whatever PROJ knows.
  if (code < 2000 || code > 32766 || extra_text(code)) return std::nullopt;
  return proj::database_definition("EPSG", code);
}

std::optional<std::string_view> proj_text_for_epsg(uint16_t code) {
  auto t = raw_text(code);
  if (t && is_aeqd(*t) && !azimuthal_equidistant_supported()) return std::nullopt;
  return t;
}

std::optional<std::string_view> proj_text_for_esri(uint32_t code) {
  return proj::database_definition("ESRI", code);
}

std::optional<Crs> from_epsg_code(uint32_t code) {
  switch (code) {
    case 3785:
    case 3857:
    case 102100:
    case 102113:
    case 900913:
      return Crs::web_mercator();
    case 4326:
      return Crs::wgs84();
    default:
      break;
  }
  if (code > 65535) return std::nullopt;
  if (!proj_text_for_epsg(static_cast<uint16_t>(code))) return std::nullopt;
  return Crs::epsg(static_cast<uint16_t>(code));
}

bool azimuthal_equidistant_supported() {
  static const bool supported =
      proj::inspect("+proj=aeqd +lat_0=0 +lon_0=0 +datum=WGS84 +units=m +no_defs").has_value();
  return supported;
}

std::string unsupported_epsg_message(uint32_t code) {
  if (code <= 65535) {
    auto t = raw_text(static_cast<uint16_t>(code));
    if (t && is_aeqd(*t) && !azimuthal_equidistant_supported()) {
      return fmt::format(
          "the coordinate system EPSG:{} (azimuthal equidistant) can't be used in the web app: open the file in "
          "the desktop app",
          code);
    }
  }
  return fmt::format("the coordinate system EPSG:{} isn't supported", code);
}

}  // namespace tolvane::data::crs
