// MBTiles held in memory, read with the program's own SQLite file reader:
// the plain layout (a tiles table) and the deduplicated one (a map table
// pointing into an images table), every tile loaded into a store within the
// limits of 4,000,000 tiles, 16 MiB a tile and 1000 metadata pairs.
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "data/formats/mbtiles/mbtiles.hpp"
#include "data/formats/sqlite/records.hpp"
#include "data/text.hpp"

namespace tolvane::data::mbtiles {
namespace {

using sqlite::SqlValue;

const SqlValue* at(std::span<const SqlValue> row, std::optional<size_t> pos) {
  if (!pos || *pos >= row.size()) return nullptr;
  return &row[*pos];
}

std::optional<int64_t> number(const SqlValue* v) {
  if (!v) return std::nullopt;
  if (auto* i = std::get_if<int64_t>(v)) return *i;
  if (auto* d = std::get_if<double>(v)) {
    if (!std::isfinite(*d) || std::trunc(*d) != *d) return std::nullopt;
    if (*d >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
    if (*d <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(*d);
  }
  return std::nullopt;
}

const sqlite::TableInfo* table_named(const std::vector<sqlite::TableInfo>& tables, std::string_view name) {
  for (const auto& t : tables)
    if (text::iequals_ascii(t.name, name)) return &t;
  return nullptr;
}

std::optional<size_t> column(const sqlite::TableInfo& t, std::string_view name) {
  for (size_t i = 0; i < t.columns.size(); ++i)
    if (text::iequals_ascii(t.columns[i].name, name)) return i;
  return std::nullopt;
}

}  // namespace

std::optional<ImageKey> tile_key(const SqlValue* v) {
  if (!v) return std::nullopt;
  if (auto* i = std::get_if<int64_t>(v)) return ImageKey(*i);
  if (auto* t = std::get_if<std::string>(v)) return ImageKey(*t);
  if (auto* b = std::get_if<sqlite::Blob>(v)) return ImageKey(b->bytes);
  return std::nullopt;
}

bool metadata_row(std::span<const SqlValue> row, std::optional<size_t> name, std::optional<size_t> value, Pairs& pairs) {
  const SqlValue* n = at(row, name);
  const SqlValue* v = at(row, value);
  if (n && v && std::holds_alternative<std::string>(*n) && std::holds_alternative<std::string>(*v))
    pairs.emplace_back(std::get<std::string>(*n), std::get<std::string>(*v));
  return pairs.size() < 1000;
}

bool insert_tile(std::optional<int64_t> zoom, std::optional<int64_t> column, std::optional<int64_t> row,
                 TileBytes bytes, TileStore& store, std::string& error) {
  if (!zoom || !column || !row || *zoom < 0 || *zoom > 24) return true;
  const int64_t span = int64_t{1} << *zoom;
  if (*column < 0 || *row < 0 || *column >= span || *row >= span) return true;
  if (!bytes || bytes->size() > static_cast<size_t>(kMaxTileBytes)) return true;
  if (store.size() >= kMaxTiles) {
    error = fmt::format("more than {} tiles", kMaxTiles);
    return false;
  }
  store[TileKey{static_cast<uint8_t>(*zoom), static_cast<uint32_t>(*column), static_cast<uint32_t>(span - 1 - *row)}] =
      std::move(bytes);
  return true;
}

bool tile_row(std::span<const SqlValue> row, std::array<std::optional<size_t>, 4> pos, TileStore& store,
              std::string& error) {
  const SqlValue* data = at(row, pos[3]);
  if (!data || !std::holds_alternative<sqlite::Blob>(*data)) return true;
  auto bytes = std::make_shared<const std::vector<uint8_t>>(std::get<sqlite::Blob>(*data).bytes);
  return insert_tile(number(at(row, pos[0])), number(at(row, pos[1])), number(at(row, pos[2])), std::move(bytes), store,
                     error);
}

bool image_row(std::span<const SqlValue> row, std::optional<size_t> id, std::optional<size_t> data, ImageStore& images,
               bool& over_limit) {
  auto key = tile_key(at(row, id));
  if (key) {
    const SqlValue* d = at(row, data);
    if (d && std::holds_alternative<sqlite::Blob>(*d) &&
        std::get<sqlite::Blob>(*d).bytes.size() <= static_cast<size_t>(kMaxTileBytes))
      images[*key] = std::make_shared<const std::vector<uint8_t>>(std::get<sqlite::Blob>(*d).bytes);
  }
  over_limit = images.size() > kMaxTiles;
  return !over_limit;
}

bool map_row(std::span<const SqlValue> row, std::array<std::optional<size_t>, 4> pos, const ImageStore& images,
             TileStore& store, std::string& error) {
  auto key = tile_key(at(row, pos[3]));
  if (!key) return true;
  auto it = images.find(*key);
  if (it == images.end()) return true;
  return insert_tile(number(at(row, pos[0])), number(at(row, pos[1])), number(at(row, pos[2])), it->second, store,
                     error);
}

std::expected<OpenedBytes, std::string> open_bytes(std::span<const uint8_t> bytes) {
  auto f = sqlite::DbFile::open(bytes);
  if (!f) return std::unexpected(f.error());
  auto tables = sqlite::read_schema(*f);
  if (!tables) return std::unexpected(tables.error());
  auto flow = [](bool go) { return go ? sqlite::Flow::Continue : sqlite::Flow::Stop; };

  Pairs pairs;
  if (const auto* meta = table_named(*tables, "metadata")) {
    auto n = column(*meta, "name"), v = column(*meta, "value");
    if (n && v) {
      auto r = sqlite::walk_table(*f, *meta, [&](std::span<const SqlValue> row) { return flow(metadata_row(row, n, v, pairs)); });
      if (!r) return std::unexpected(r.error());
    }
  }
  OpenedBytes out;
  std::string error;
  const auto* tiles = table_named(*tables, "tiles");
  if (tiles && column(*tiles, "tile_data")) {
    std::array<std::optional<size_t>, 4> pos = {column(*tiles, "zoom_level"), column(*tiles, "tile_column"),
                                                column(*tiles, "tile_row"), column(*tiles, "tile_data")};
    auto r = sqlite::walk_table(*f, *tiles,
                                [&](std::span<const SqlValue> row) { return flow(tile_row(row, pos, out.tiles, error)); });
    if (!r) return std::unexpected(r.error());
    if (!error.empty()) return std::unexpected(error);
  } else {
    const sqlite::TableInfo* map = nullptr;
    std::string id_name;
    for (const auto& t : *tables) {
      auto id = column(t, "tile_id");
      if (!id) id = column(t, "tile_data_id");
      if (id && column(t, "zoom_level") && column(t, "tile_column") && column(t, "tile_row") && !column(t, "tile_data")) {
        map = &t;
        id_name = t.columns[*id].name;
        break;
      }
    }
    if (!map) return std::unexpected(std::string("no tiles table: not an MBTiles file"));
    const sqlite::TableInfo* images_table = nullptr;
    for (const auto& t : *tables)
      if (&t != map && column(t, "tile_data")) {
        images_table = &t;
        break;
      }
    if (!images_table) return std::unexpected(std::string("no table of tile data: not an MBTiles file"));
    ImageStore images;
    bool over = false;
    auto image_id = column(*images_table, id_name), image_data = column(*images_table, "tile_data");
    auto r = sqlite::walk_table(*f, *images_table, [&](std::span<const SqlValue> row) {
      return flow(image_row(row, image_id, image_data, images, over));
    });
    if (!r) return std::unexpected(r.error());
    if (over) return std::unexpected(fmt::format("more than {} tiles", kMaxTiles));
    std::array<std::optional<size_t>, 4> pos = {column(*map, "zoom_level"), column(*map, "tile_column"),
                                                column(*map, "tile_row"), column(*map, id_name)};
    auto m = sqlite::walk_table(*f, *map, [&](std::span<const SqlValue> row) {
      return flow(map_row(row, pos, images, out.tiles, error));
    });
    if (!m) return std::unexpected(m.error());
    if (!error.empty()) return std::unexpected(error);
  }
  std::optional<std::pair<uint8_t, uint8_t>> zooms;
  std::optional<std::span<const uint8_t>> probe;
  for (const auto& [key, data] : out.tiles) {
    const uint8_t z = std::get<0>(key);
    zooms = zooms ? std::pair{std::min(zooms->first, z), std::max(zooms->second, z)} : std::pair{z, z};
    if (!probe && !data->empty()) probe = std::span<const uint8_t>(*data);
  }
  out.info = read_metadata(pairs, zooms, probe);
  return out;
}

}  // namespace tolvane::data::mbtiles
