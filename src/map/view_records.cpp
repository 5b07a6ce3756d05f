#include "map/view_records.hpp"

namespace tolvane::map {

std::string projection_id(const ProjectionSetting& p) {
  switch (p.kind) {
    case ProjectionSetting::Kind::WebMercator: return "mercator";
    case ProjectionSetting::Kind::Globe: return "globe";
    case ProjectionSetting::Kind::Custom: return p.text;
  }
  return "mercator";
}

std::string projection_display_name(const ProjectionSetting& p) {
  switch (p.kind) {
    case ProjectionSetting::Kind::WebMercator: return "Web Mercator";
    case ProjectionSetting::Kind::Globe: return "Globe";
    case ProjectionSetting::Kind::Custom: return p.text;
  }
  return "Web Mercator";
}

}  // namespace tolvane::map
