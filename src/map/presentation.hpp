// A presentation: a named slide show of pages that each show a map view, a
// text on a coloured background, a picture or a video.
// Presentation::normalize brings one read from a file within its limits.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "map/symbology/rgba.hpp"

namespace tolvane::map {

struct MapPage {
  std::string map;
  std::array<double, 2> center{0, 0};  // longitude, latitude
  double width_m = 0;                  // ground width across the page, metres
  friend bool operator==(const MapPage&, const MapPage&) = default;
};
struct BlankPage {
  std::string text;
  Rgba background{0, 0, 0, 255};
  friend bool operator==(const BlankPage&, const BlankPage&) = default;
};
struct ImagePage {
  std::string image;  // PNG or JPEG bytes in base64
  std::string caption;
  friend bool operator==(const ImagePage&, const ImagePage&) = default;
};
struct VideoPage {
  std::string source;                 // a file path or a web address
  std::optional<std::string> poster;  // PNG or JPEG bytes in base64
  std::string caption;
  friend bool operator==(const VideoPage&, const VideoPage&) = default;
};
using PageKind = std::variant<MapPage, BlankPage, ImagePage, VideoPage>;

struct Page {
  std::string title;
  PageKind kind;
  std::string notes;
  double seconds = 5;
  friend bool operator==(const Page&, const Page&) = default;
};

struct Presentation {
  std::string name = "Presentation";
  double width = 254, height = 142.875;  // a 16:9 slide, millimetres
  std::vector<Page> pages;

  void normalize();
  friend bool operator==(const Presentation&, const Presentation&) = default;
};

}  // namespace tolvane::map
