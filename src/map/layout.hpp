// A print layout: a page in millimetres and the elements placed on it, drawn
// in list order. Layout::normalize keeps every record within its limits
// (page 20-5000 mm, at most 500 elements with unique ids 1-1,000,000, texts
// and lists cut, frame links that name no map frame cleared); it never fails.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "map/symbology/rgba.hpp"

namespace tolvane::map {

// The frame edges that carry grid labels: the bottom and the left unless set.
struct GridEdges {
  bool top = false, bottom = true, left = true, right = false;
  friend bool operator==(const GridEdges&, const GridEdges&) = default;
};

enum class GridKind : uint8_t { Graticule, Measured };  // degrees, or a projected system's units

struct Grid {
  double step = 0;
  double tick_length = 2;
  double width = 0.6;
  GridKind kind = GridKind::Graticule;
  Rgba color{0, 0, 0, 255};
  bool labels = true;
  uint8_t style = 0;   // Lines, Ticks, LinesAndTicks
  uint8_t format = 0;  // Decimal, Dms
  bool hemisphere = true;
  GridEdges edges;
  uint8_t label_orientation = 0;  // Horizontal, Vertical
  std::optional<std::string> crs;
  bool short_labels = false;
  friend bool operator==(const Grid&, const Grid&) = default;
};

struct FrameShape {
  enum class Kind : uint8_t { Rectangle, Circle, Ellipse, Polygon };
  Kind kind = Kind::Rectangle;
  std::vector<std::array<double, 2>> points;  // fractions of the frame's box, Polygon only
  // The ring in the unit square, not closed.
  std::vector<std::array<double, 2>> outline() const;
  friend bool operator==(const FrameShape&, const FrameShape&) = default;
};

struct MapFrame {
  std::string map;
  std::array<double, 2> center{0, 0};
  double scale = 50000000;
  FrameShape shape;
  std::optional<Grid> grid;
  std::optional<uint32_t> extent_of;
  Rgba extent_color{208, 28, 28, 255};
  double extent_width = 2;
  double bearing = 0;
  double pitch = 0;
};
struct NorthArrow {
  uint32_t frame = 0;
  uint8_t style = 0;  // Classic, Compass, Triangle, Star
  Rgba fill{34, 34, 34, 255}, outline{34, 34, 34, 255};
};
struct ScaleBar {
  uint32_t frame = 0;
  uint8_t style = 0;  // Alternating, Stepped, Line
  uint8_t units = 0;  // Auto, Kilometers, Meters, Miles, Feet
  uint64_t divisions = 4;
};
struct Legend {
  uint32_t frame = 0;
  std::string title;
  bool all_classes = false;
  bool hide_other = false;
  std::vector<std::string> exclude;
};
struct Colorbar {
  uint32_t frame = 0;
  std::optional<std::string> layer;
  std::string title;
  uint8_t orientation = 0;  // Horizontal, Vertical
  uint64_t ticks = 5;
  uint8_t tick_side = 0;  // End, Start
  bool reverse = false;
};
struct TextElement {
  std::string text;
  double size = 12;
  Rgba color{0, 0, 0, 255};
  bool bold = false, italic = false;
  uint8_t align = 0;  // Left, Center, Right
  double letter_spacing = 0;
  uint8_t font = 0;  // Sans, Serif
  std::optional<std::string> font_name;
};
struct Picture {
  std::string image;
};
struct TableElement {
  uint32_t frame = 0;
  std::string layer;
  uint64_t rows = 12;
};
struct Chart {
  uint32_t frame = 0;
  std::string layer, field;
  std::optional<std::string> label;
};
struct Rectangle {
  Rgba fill{0, 0, 0, 0}, outline{0, 0, 0, 255};
  double width = 1;
  double radius = 0;
};
struct Ellipse {
  Rgba fill{0, 0, 0, 0}, outline{0, 0, 0, 255};
  double width = 1;
};
struct LineElement {
  Rgba color{0, 0, 0, 255};
  double width = 1;
  uint8_t dir = 0;   // Horizontal, Vertical, Falling, Rising
  uint8_t head = 0;  // None, End, Start, Both
};

using ElementKind = std::variant<MapFrame, NorthArrow, ScaleBar, Legend, Colorbar, TextElement, Picture,
                                 TableElement, Chart, Rectangle, Ellipse, LineElement>;

struct Element {
  uint32_t id = 0;
  std::string name;
  double x = 0, y = 0, w = 20, h = 20;
  bool visible = true;
  bool locked = false;
  ElementKind kind;
  // The map frame a frame-bound element belongs to; none for the other kinds.
  std::optional<uint32_t> frame() const;
};

struct MapSeries {
  uint32_t frame = 0;
  std::string layer;
  std::string name_field;
  double margin = 0.1;
  uint64_t page = 0;
};

struct Guides {
  std::vector<double> x, y;
};

enum class ElementOrder : uint8_t { Front = 0, Forward = 1, Backward = 2, Back = 3 };

struct Layout {
  std::string name;
  double width = 210, height = 297;
  std::vector<Element> elements;
  std::optional<MapSeries> series;
  Guides guides;
  bool decimal_comma = false;
  uint32_t next_id = 1;

  void normalize();
  // Appends a visible, unlocked element with the next free id (never below
  // next_id) and its size held to 0.05..5000 mm; returns the id.
  uint32_t add_element(std::string name, double x, double y, double w, double h, ElementKind kind);
  bool remove_element(uint32_t id);
  std::optional<size_t> move_element(uint32_t id, ElementOrder order);
  const Element* first_locked_dependent(uint32_t id) const;
  static void drop_element_and_dependents(std::vector<Element>& elements, uint32_t id);
};

}  // namespace tolvane::map
