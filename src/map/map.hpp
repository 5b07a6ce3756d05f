// The in-memory document of one map: layers in drawing order (index 0 on top),
// layer groups nested at most 8 deep, web tile layers placed between layers,
// the view, the time slider and the id counter. Ids of layers, groups and
// service groups come from one counter and never collide; a group's layers
// stand as one block of the list; tile anchors are normalised after every
// structural change. Used by the engine's thread only, without a lock.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "map/editing.hpp"
#include "map/layer.hpp"
#include "map/tile_layer.hpp"
#include "map/time_slider.hpp"
#include "map/view_names.hpp"
#include "map/view_records.hpp"

namespace tolvane::map {

enum class Basemap : uint8_t { Paper = 0, Midnight, Ocean, Atlas, Blank };
std::optional<Basemap> parse_basemap(std::string_view s);

enum class PopupMode : uint8_t { Topmost = 0, Visible, Selectable, SelectedInContents, None };
std::optional<PopupMode> parse_popup_mode(std::string_view s);

inline constexpr size_t kMaxGroupDepth = 8;

struct LayerGroup {
  uint32_t id = 0;
  std::string name;
  bool visible = true;
  bool expanded = true;
  float transparency = 0;
  std::optional<double> min_scale;
  std::optional<double> max_scale;
  std::vector<uint32_t> children;
  std::optional<uint32_t> parent;
  friend bool operator==(const LayerGroup&, const LayerGroup&) = default;
};

struct ServiceChild {
  uint32_t layer = 0;
  std::string collection;
  std::string address;  // where the layer's data comes from
};
struct ServiceGroup {
  uint32_t id = 0;
  std::string name;
  std::string address;  // the service
  std::string kind;
  bool expanded = true;
  std::vector<ServiceChild> children;
};

// Records other subsystems own; the map only carries them.
struct GraticuleSettings {
  std::string settings;
};
struct LabelDisplay {
  bool locked = false;
  bool paused = false;
  bool show_unplaced = false;
};
struct SwipeSettings {
  std::optional<uint32_t> layer;
  double position = 0.5;  // the divider across the view, 0..1
};
enum class Weather : uint8_t { None = 0, Haze, Fog, Rain, Snow };
// The effects drawn over a finished frame; stars only show around the globe.
struct ViewEffects {
  bool stars = true;
  std::optional<double> sun_time;  // seconds since 1970 UTC: day and night shading
  Weather weather = Weather::None;
  bool vignette = false;
  bool edges = false;
  bool tilt_shift = false;
  bool grain = false;
  double brightness = 0, contrast = 0, saturation = 0, sepia = 0;
  friend bool operator==(const ViewEffects&, const ViewEffects&) = default;
};
struct ViewSettings {
  std::optional<std::string> address;  // the one address text the view holds
  ViewEffects effects;
  bool wireframe = false;                // polygons drawn as outlines
  std::optional<double> clip_distance;  // metres from the view centre; none: no clipping
  std::optional<std::string> terrain;   // the terrain record as stored; none: a flat map
  // Display options that live only while the map is open (never saved).
  bool display_speed = false;  // display type: false quality, true speed
  bool navigator = false;      // the navigator is shown
  bool first_person = false;   // navigation mode: false planar, true first-person
  view::ColorVisionMode color_vision = view::ColorVisionMode::Normal;
};
struct Keyframe {
  std::array<double, 2> center{0, 0};
  double scale = 0;
  double seconds = 0;
  friend bool operator==(const Keyframe&, const Keyframe&) = default;
};
struct AnimationSettings {
  std::vector<Keyframe> keyframes;
};

// One entry of the combined drawing order, top first.
struct DrawEntry {
  enum Kind : uint8_t { LayerEntry = 0, TileEntry = 1 };
  Kind kind;
  size_t index;
  friend bool operator==(const DrawEntry&, const DrawEntry&) = default;
};

struct TreeItem {
  bool is_group;
  uint32_t id;
  friend bool operator==(const TreeItem&, const TreeItem&) = default;
};

struct LocalArchiveRef {
  std::string* text;
  uint8_t tag;  // 0 a tile archive; else the layer's (1 source, 2 dataset source)
};

struct FeatureHits {
  uint32_t layer_id;
  std::vector<size_t> features;
};

// A feature under a point: its layer and its index in the layer's table.
struct PointHit {
  uint32_t layer_id = 0;
  size_t feature = 0;
  friend bool operator==(const PointHit&, const PointHit&) = default;
};

struct Map {
  std::string name;
  std::vector<Layer> layers;
  std::vector<ServiceGroup> service_groups;
  std::vector<LayerGroup> groups;
  Basemap basemap = Basemap::Paper;
  std::vector<TileLayer> tiles;
  Camera camera;
  std::vector<Bookmark> bookmarks;
  GraticuleSettings graticule;
  ProjectionSetting projection;
  PopupMode popup_mode = PopupMode::Topmost;
  LabelDisplay label_display;
  MapEditing editing;
  SwipeSettings swipe;
  ViewSettings view;
  std::optional<std::vector<uint8_t>> thumbnail;
  AnimationSettings animation;
  std::optional<TimeSlider> time;
  std::string body = "earth";
  uint32_t next_layer_id = 1;

  static Map create(std::string name);

  // --- record, ids, layer list ---
  uint32_t allocate_id();
  Layer* find_layer_by_name(std::string_view name);
  Layer* layer_by_id(uint32_t id);
  const Layer* layer_by_id(uint32_t id) const;
  std::optional<size_t> layer_index(uint32_t id) const;
  uint32_t add_graphics_layer(std::string name);
  void zoom_to_lon_lat_box(const geom::Extent& box, double width, double height);
  // Removes the layer for good (tile anchors move to the layer below).
  bool release_layer(uint32_t id);

  // --- groups ---
  const LayerGroup* group_by_id(uint32_t id) const;
  LayerGroup* group_by_id(uint32_t id);
  std::optional<uint32_t> group_of_layer(uint32_t layer_id) const;
  std::vector<uint32_t> group_chain(std::optional<uint32_t> group) const;
  std::vector<uint32_t> enclosing_groups(uint32_t layer_id) const;
  size_t group_depth(uint32_t group) const;
  std::unordered_map<uint32_t, std::vector<uint32_t>> layer_group_index() const;
  std::vector<uint32_t> layers_in_group(uint32_t group) const;
  std::vector<uint32_t> nested_group_ids(uint32_t group) const;
  std::vector<TreeItem> tree_children(std::optional<uint32_t> group) const;
  std::unordered_set<uint32_t> layers_hidden_by_groups(double scale) const;
  // Each group's chain: itself, its parent, ... (at most 8, stopping at a
  // missing parent or a repeat).
  static std::unordered_map<uint32_t, std::vector<uint32_t>> group_chains(const std::vector<LayerGroup>& groups);
  // The member layers of every group at or below a hidden one.
  static std::unordered_set<uint32_t> members_of_hidden_groups(
      const std::vector<LayerGroup>& groups, const std::unordered_map<uint32_t, std::vector<uint32_t>>& chains,
      const std::unordered_set<uint32_t>& hidden);
  // Per tile layer, the list position of the layer it is drawn over, if that layer is there.
  static std::vector<std::optional<size_t>> tile_anchor_positions(const std::vector<TileLayer>& tiles,
                                                                  const std::unordered_map<uint32_t, size_t>& positions);
  struct BookmarkGround {
    std::pair<double, double> lon_lat;  // 0, 0 when the centre has none
    double ground_res = 0;              // metres on the ground per pixel
  };
  // Bookmark centres and ground resolutions, for keeping them through a projection switch.
  static std::vector<BookmarkGround> bookmarks_to_lon_lat(const std::vector<Bookmark>& bookmarks,
                                                          const MapProjection* projection);
  bool layer_drawn_at_scale(const Layer& layer, double scale) const;
  std::unordered_map<uint32_t, float> layers_in_transparent_groups() const;
  std::optional<std::string> ungroup(uint32_t group);
  void dissolve_groups();
  void repair_groups();
  void gather_group(uint32_t group);
  uint32_t add_group(LayerGroup group);
  // The place between two neighbours splits a group that encloses both and is
  // not on `chain`; a place at either end of the list never does.
  bool shares_enclosing_group(std::optional<uint32_t> upper, std::optional<uint32_t> lower,
                              const std::vector<uint32_t>& chain) const;
  // Moves the layer at `from` to `to` (past the end: the bottom), staying
  // inside its group's block and passing foreign groups as a whole.
  std::expected<void, std::string> move_layer_to(size_t from, size_t to);
  // The first and last list positions of the group's layers at any depth.
  std::optional<std::pair<size_t, size_t>> group_block(uint32_t group) const;

  // --- tile layers among the layers ---
  std::vector<std::vector<uint32_t>> top_level_units() const;
  std::vector<std::optional<uint32_t>> tile_layer_anchors() const;
  void normalize_tile_anchors();
  std::optional<uint32_t> tile_anchor_top(const TileLayer& t) const;
  std::vector<DrawEntry> draw_order() const;
  size_t sort_tile_layers(size_t index);
  void reanchor_tile_layers(const std::unordered_set<uint32_t>& moving);
  std::optional<std::vector<TileLayer>> snapshot_tile_layers();
  void restore_tile_layers(bool restore, std::optional<std::vector<TileLayer>> snapshot);
  std::expected<size_t, std::string> move_tile_layer_to(size_t index, size_t position);
  std::expected<size_t, std::string> move_tile_layer(size_t index, std::string_view word);
  std::vector<std::string*> address_texts();
  std::vector<LocalArchiveRef> local_archive_addresses();

  // --- extents and box queries ---
  geom::Extent visible_layers_extent() const;
  geom::Extent visible_query_extent() const;
  geom::Extent selection_extent() const;
  std::vector<FeatureHits> selectable_features_in_box(const geom::Extent& box, double scale);
  // Hits within `tolerance` of a point in the view's projected coordinates, in
  // search order (priority, then top first; within a layer the last feature
  // first), at most `limit`; only one layer's with `topmost_only`.
  std::vector<PointHit> features_at_point(double x, double y, double tolerance, double scale, PopupMode mode,
                                          std::optional<uint32_t> only_layer, bool topmost_only, size_t limit);
  // The first hit among selectable layers.
  std::optional<PointHit> feature_at_point(double x, double y, double tolerance, double scale);

  // --- layers added on top (new ids) ---
  // A raster layer: not selectable, labels off.
  uint32_t add_raster_layer(const std::string& name, RasterLayer raster);
  uint32_t add_source_layer(const std::string& name, SourceLayer source);

  // --- view ---
  std::pair<double, double> center_lon_lat() const;
  std::optional<std::pair<double, double>> map_to_lon_lat(double x, double y) const;
  std::optional<std::pair<double, double>> lon_lat_to_map(double lon, double lat) const;
  double ground_scale_at(double x, double y) const;
  void set_scale(double scale);
  // Brings a camera of this map back into range; on the globe the resolution
  // limits hold in the globe's ground units (`Camera::normalize_on_globe`).
  void normalize_camera(Camera& c) const;
  void normalize_camera() { normalize_camera(camera); }
  void set_projection(ProjectionSetting setting);

  // --- time ---
  void apply_time_window();

  // --- view budget ---
  bool prepare_layers_for_view(const geom::Extent& view_box, double scale, bool read_view_only);
  void adopt_view_caches(const Map& previous);
};

// Brings a layer read in place up to date for a view: opens its source when
// needed, collects a finished read, starts the next. True while a read or an
// open is pending.
bool refresh_view_features(Layer& layer, const geom::Extent& view_box, bool wait);

// The union rule of every map and layer extent: an invalid running box takes
// the next box, a valid one grows only by valid boxes (NaN never wins).
void union_box(geom::Extent& running, const geom::Extent& next);

}  // namespace tolvane::map
