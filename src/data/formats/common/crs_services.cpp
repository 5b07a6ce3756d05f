#include "data/formats/common/crs_services.hpp"

#include <cmath>
#include <mutex>
#include <vector>

#include <fmt/format.h>
#include <proj.h>

#include "data/text.hpp"

// Until the coordinate-system library offers these, they are built here on
// PROJ directly: one context per converter, released with it.
namespace tolvane::data::formats {
namespace {

struct Definition {
  std::string proj;
  std::string name;
};

std::mutex g_registry_mutex;
std::vector<Definition>& registry() {
  static std::vector<Definition> r;
  return r;
}
constexpr size_t kMaxDefinitions = 1024;

class ProjConverter final : public LonLatConverter {
 public:
  ProjConverter(PJ_CONTEXT* ctx, PJ* pj) : ctx_(ctx), pj_(pj) {}
  ~ProjConverter() override {
    proj_destroy(pj_);
    proj_context_destroy(ctx_);
  }
  std::optional<std::pair<double, double>> inverse(double x, double y) const override {
    if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
    std::lock_guard lock(mutex_);  // a PROJ object is not to be used by two threads at once
    PJ_COORD c = proj_coord(x, y, 0, 0);
    PJ_COORD out = proj_trans(pj_, PJ_FWD, c);
    double lon = out.xy.x, lat = out.xy.y;
    if (!std::isfinite(lon) || !std::isfinite(lat) || lon == HUGE_VAL) return std::nullopt;
    return std::pair{lon, lat};
  }

 private:
  PJ_CONTEXT* ctx_;
  PJ* pj_;
  mutable std::mutex mutex_;
};

std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return out;
}

std::optional<uint32_t> digits_value(std::string_view s) {
  if (s.empty() || s.size() > 9) return std::nullopt;
  uint32_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint32_t>(c - '0');
  }
  return v;
}

}  // namespace

std::optional<Crs> crs_from_epsg_code(uint32_t code) {
  if (code == 4326) return Crs::wgs84();
  if (code == 3857 || code == 900913) return Crs::web_mercator();
  if (code == 0 || code > 0xFFFF) return std::nullopt;
  PJ_CONTEXT* ctx = proj_context_create();
  PJ* pj = proj_create(ctx, fmt::format("EPSG:{}", code).c_str());
  bool ok = pj != nullptr;
  if (pj) proj_destroy(pj);
  proj_context_destroy(ctx);
  if (!ok) return std::nullopt;
  return Crs::epsg(static_cast<uint16_t>(code));
}

std::expected<Crs, std::string> parse_crs_name(std::string_view name) {
  std::string up = upper_ascii(text::trim(name));
  if (up.size() >= 5 && up.substr(up.size() - 5) == "CRS84") return Crs::wgs84();
  size_t cut = up.find_last_of(":/");
  if (cut != std::string::npos) {
    if (auto code = digits_value(std::string_view(up).substr(cut + 1))) {
      if (auto crs = crs_from_epsg_code(*code)) return *crs;
      return std::unexpected(fmt::format("unknown EPSG code {}", *code));
    }
  }
  return std::unexpected(fmt::format("unrecognised coordinate system '{}'", text::trim(name)));
}

std::string crs_code_text(const Crs& crs) {
  switch (crs.kind) {
    case Crs::Kind::Wgs84: return "EPSG:4326";
    case Crs::Kind::WebMercator: return "EPSG:3857";
    case Crs::Kind::Epsg: return fmt::format("EPSG:{}", crs.code);
    case Crs::Kind::Custom: {
      std::lock_guard lock(g_registry_mutex);
      if (crs.code < registry().size()) return registry()[crs.code].name;
      return fmt::format("custom:{}", crs.code);
    }
  }
  return "EPSG:4326";
}

std::expected<std::shared_ptr<const LonLatConverter>, std::string> lon_lat_converter(const Crs& crs) {
  std::string source;
  switch (crs.kind) {
    case Crs::Kind::Wgs84: source = "EPSG:4326"; break;
    case Crs::Kind::WebMercator: source = "EPSG:3857"; break;
    case Crs::Kind::Epsg: source = fmt::format("EPSG:{}", crs.code); break;
    case Crs::Kind::Custom: {
      std::lock_guard lock(g_registry_mutex);
      if (crs.code >= registry().size()) return std::unexpected(std::string("unknown coordinate system"));
      source = registry()[crs.code].proj;
      if (source.find("+type=crs") == std::string::npos) source += " +type=crs";
      break;
    }
  }
  PJ_CONTEXT* ctx = proj_context_create();
  PJ* raw = proj_create_crs_to_crs(ctx, source.c_str(), "EPSG:4326", nullptr);
  if (!raw) {
    std::string err = proj_context_errno_string(ctx, proj_context_errno(ctx));
    proj_context_destroy(ctx);
    return std::unexpected(fmt::format("no projection for {}: {}", crs_code_text(crs), err));
  }
  // Longitude first, whatever axis order the authority gives.
  PJ* norm = proj_normalize_for_visualization(ctx, raw);
  proj_destroy(raw);
  if (!norm) {
    proj_context_destroy(ctx);
    return std::unexpected(fmt::format("no projection for {}", crs_code_text(crs)));
  }
  return std::shared_ptr<const LonLatConverter>(std::make_shared<ProjConverter>(ctx, norm));
}

std::expected<Crs, std::string> register_definition(std::string_view proj_text, std::string_view display_name) {
  std::lock_guard lock(g_registry_mutex);
  auto& r = registry();
  for (size_t i = 0; i < r.size(); ++i)
    if (r[i].proj == proj_text) return Crs::custom(static_cast<uint32_t>(i));
  if (r.size() >= kMaxDefinitions) return std::unexpected(std::string("too many coordinate systems have been defined"));
  PJ_CONTEXT* ctx = proj_context_create();
  std::string def(proj_text);
  if (def.find("+type=crs") == std::string::npos) def += " +type=crs";
  PJ* pj = proj_create(ctx, def.c_str());
  bool ok = pj != nullptr;
  std::string err = ok ? "" : proj_context_errno_string(ctx, proj_context_errno(ctx));
  if (pj) proj_destroy(pj);
  proj_context_destroy(ctx);
  if (!ok) return std::unexpected(fmt::format("invalid PROJ definition: {}", err));
  r.push_back(Definition{std::string(proj_text), std::string(display_name)});
  return Crs::custom(static_cast<uint32_t>(r.size() - 1));
}

}  // namespace tolvane::data::formats
