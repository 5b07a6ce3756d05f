// The DXF reader's model: group records and items from the text, entity
// geometry in drawing coordinates, and the drawing (layers, blocks,
// entities) that block insertion turns into features.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace tolvane::data::dxf {

struct GroupRecord {
  int32_t code = 0;
  std::string_view value;  // a view into the decoded text
};

struct DxfItem {
  std::string_view name;
  std::vector<GroupRecord> records;
};

struct Tokens {
  std::vector<DxfItem> items;
  std::optional<std::string> note;
};

using P3 = std::array<double, 3>;
using Matrix = std::array<std::array<double, 4>, 3>;  // rows x, y, z; fourth column the translation

struct GeomPoint {
  P3 p;
};
struct GeomLine {
  std::vector<P3> points;
};
struct GeomPolygon {
  std::vector<P3> ring;
};
struct GeomRings {
  std::vector<std::vector<P3>> rings;
  bool polyface = false;
};
struct InsertRecord;
struct EntityGeometry;

struct InsertRecord {
  std::string block;
  std::vector<EntityGeometry> parts;  // a linear dimension's lines and text point
  std::optional<std::string> text;
  P3 at{0, 0, 0};
  P3 scale{1, 1, 1};
  double rotation = 0;
  P3 extrusion{0, 0, 1};
  uint64_t columns = 1, rows = 1;
  double column_spacing = 0, row_spacing = 0;
};

struct EntityGeometry {
  std::variant<GeomPoint, GeomLine, GeomPolygon, GeomRings, InsertRecord> g;
};

struct DxfEntity {
  std::string entity;
  std::string layer;
  std::string layer_key;
  int64_t color = 256;
  std::optional<std::string> linetype;
  std::optional<std::string> text;
  std::optional<double> height;
  std::optional<double> rotation;
  bool paperspace = false;
  EntityGeometry geometry;
};

struct DrawingLayer {
  std::string name;
  int64_t color = 7;
  std::string linetype;
};

struct DrawingBlock {
  std::string name;
  P3 base{0, 0, 0};
  std::vector<DxfEntity> entities;
};

struct Drawing {
  std::vector<DxfEntity> entities;
  std::unordered_map<std::string, DrawingLayer> layers;
  std::unordered_map<std::string, DrawingBlock> blocks;
  std::map<std::string, uint64_t> unsupported;
  uint64_t unreadable = 0;
};

// Group records and items; a line that is no group code ends the reading with a note.
Tokens tokenize(std::string_view text);
std::optional<int64_t> group_int(const std::vector<GroupRecord>& records, int32_t code);
std::optional<double> group_float(const std::vector<GroupRecord>& records, int32_t code);
std::optional<P3> point_from_groups(const std::vector<GroupRecord>& records, int32_t code);
std::optional<double> parse_float(std::string_view text);
std::string trim(std::string_view s);
std::string lower_ascii(std::string_view s);

// Texts with %% codes and MTEXT formatting reduced to plain text.
std::string decode_text(std::string_view text);

// Curves as points.
std::vector<P3> arc_points(double cx, double cy, double r, double start, double sweep, double z);
struct BulgeVertex {
  double x = 0, y = 0, z = 0, bulge = 0;
};
std::vector<P3> bulge_points(const std::vector<BulgeVertex>& vertices, bool closed);
std::optional<std::vector<P3>> nurbs_points(int64_t degree, const std::vector<double>& knots,
                                            const std::vector<P3>& control, const std::vector<double>& weights,
                                            size_t segments);
Matrix ocs_matrix(P3 n);
P3 transform_point(const Matrix& m, const P3& p);
Matrix multiply(const Matrix& a, const Matrix& b);
std::string measure_text(double value);

// A HATCH's boundary paths as rings in its object coordinates; nothing when any path can't be read.
std::optional<std::vector<std::vector<P3>>> hatch_rings(const std::vector<GroupRecord>& records);

std::optional<EntityGeometry> entity_geometry(std::string_view name, const std::vector<GroupRecord>& records,
                                              const std::vector<std::vector<GroupRecord>>& vertices);
Drawing parse_drawing(const std::vector<DxfItem>& items);

}  // namespace tolvane::data::dxf
