#include "tiles/source/raster_source.hpp"

#include <algorithm>

#include "tiles/cog/header.hpp"
#include "tiles/mbtiles/source.hpp"
#include "tiles/pmtiles/reader.hpp"

namespace tolvane::tiles::tile_source {
namespace {

using State = OpenedPictures::State;

OpenedPictures failed(std::string message) {
  OpenedPictures o;
  o.state = State::Failed;
  o.error = std::move(message);
  return o;
}

OpenedPictures ready(const TileSourceSpec& spec, std::string templ, uint8_t min_zoom, uint8_t max_zoom,
                     std::string attribution) {
  OpenedPictures o;
  o.state = State::Ready;
  o.info.kind = draw::SourceKind::Raster;
  o.info.templates = {std::move(templ)};
  o.info.min_zoom = min_zoom;
  o.info.max_zoom = std::max(min_zoom, max_zoom);
  o.info.tile_size = spec.tile_size;
  o.info.options.tile_size = spec.tile_size;
  o.attribution = attribution_text(attribution);
  return o;
}

// PMTiles tile types 2, 3, 4 and 5 are PNG, JPEG, WebP and AVIF pictures.
bool picture_type(uint8_t t) { return t >= 2 && t <= 5; }

}  // namespace

OpenedPictures open_picture_source(const TileSourceSpec& spec) {
  switch (spec.kind) {
    case TileSourceKind::Vector:
    case TileSourceKind::Style: {
      OpenedPictures o;
      o.state = State::Vector;
      return o;
    }
    case TileSourceKind::Raster: {
      if (auto ok = check_url(spec); !ok) return failed(ok.error());
      OpenedPictures o = ready(spec, spec.url, spec.min_zoom, spec.max_zoom, spec.attribution);
      o.info.options.tms = spec.tms;
      o.info.options.subdomains = spec.subdomains;
      return o;
    }
    case TileSourceKind::Cog: {
      if (auto ok = check_url(spec); !ok) return failed(ok.error());
      // Its tiles are cut from the header's pyramid: until the header is
      // read the layer is loading, and a header that can't be read (a server
      // that ignores byte ranges, or none at all) is the layer's error.
      auto header = cog::cached_header(spec.url);
      if (!header) {
        OpenedPictures o;
        o.state = State::Loading;
        return o;
      }
      if (!*header) return failed(header->error());
      return ready(spec, "cog:{z}/{x}/{y}@" + spec.url, spec.min_zoom, spec.max_zoom, spec.attribution);
    }
    case TileSourceKind::Pmtiles: {
      if (auto ok = check_url(spec); !ok) return failed(ok.error());
      auto a = pmtiles::archive_if_ready(spec.url);
      if (!a) {
        OpenedPictures o;
        o.state = State::Loading;
        return o;
      }
      if (!*a) return failed(a->error());
      const pmtiles::PmtilesArchive& ar = ***a;
      if (ar.tile_type == 1) {
        OpenedPictures o;
        o.state = State::Vector;
        return o;
      }
      if (!picture_type(ar.tile_type)) return failed(spec.url + ": the archive's tiles are of an unknown type");
      std::string attribution = spec.attribution;
      if (attribution.empty() && ar.metadata_json.is_object()) {
        auto it = ar.metadata_json.find("attribution");
        if (it != ar.metadata_json.end() && it->is_string()) attribution = it->get<std::string>();
      }
      return ready(spec, "pmtiles:{z}/{x}/{y}@" + spec.url, ar.min_zoom, ar.max_zoom, attribution);
    }
    case TileSourceKind::Mbtiles: {
      auto info = mbtiles::open_source(spec.url);
      if (!info) return failed(info.error());
      const auto& in = **info;
      if (in.format == data::mbtiles::TileFormat::Vector) {
        OpenedPictures o;
        o.state = State::Vector;
        return o;
      }
      return ready(spec, "mbtiles:{z}/{x}/{y}@" + spec.url, in.min_zoom, in.max_zoom,
                   spec.attribution.empty() ? in.attribution : spec.attribution);
    }
  }
  return failed("unknown tile source");
}

}  // namespace tolvane::tiles::tile_source
