#include "tiles/pmtiles/writer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <string_view>

namespace tolvane::tiles::pmtiles {

std::expected<std::vector<uint8_t>, std::string> write_archive(std::vector<TileInput> tiles, const WriterOptions& o) {
  for (const auto& t : tiles)
    if (t.z > 30 || t.x >= (uint64_t(1) << t.z) || t.y >= (uint64_t(1) << t.z))
      return std::unexpected(fmt::format("{}/{}/{} isn't a tile (zoom 0–30, x and y below 2^zoom)", t.z, t.x, t.y));
  struct Item {
    uint64_t id;
    size_t index;
  };
  std::vector<Item> items;
  items.reserve(tiles.size());
  for (size_t i = 0; i < tiles.size(); ++i) items.push_back({tile_id(tiles[i].z, tiles[i].x, tiles[i].y), i});
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.id < b.id; });
  // Of tiles with the same id, the last given wins.
  std::vector<Item> kept;
  for (const Item& it : items) {
    if (!kept.empty() && kept.back().id == it.id) kept.back() = it;
    else kept.push_back(it);
  }
  if (kept.empty()) return std::unexpected(std::string("an archive needs at least one tile"));
  uint8_t min_zoom = tiles[kept.front().index].z;
  uint8_t max_zoom = tiles[kept.back().index].z;

  std::vector<uint8_t> data;
  std::map<std::string_view, std::pair<uint64_t, uint64_t>> seen;
  Directory entries;
  uint64_t addressed = 0;
  for (const Item& it : kept) {
    const auto& bytes = tiles[it.index].bytes;
    std::string_view key(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    auto [pos, fresh] = seen.try_emplace(key, data.size(), bytes.size());
    if (fresh) data.insert(data.end(), bytes.begin(), bytes.end());
    auto [offset, length] = pos->second;
    ++addressed;
    if (!entries.empty()) {
      DirectoryEntry& last = entries.back();
      if (last.offset == offset && last.length == length && last.tile_id + last.run_length == it.id) {
        ++last.run_length;
        continue;
      }
    }
    entries.push_back({it.id, offset, length, 1});
  }

  constexpr size_t kRootRoom = 16'384 - kHeaderSize;
  std::vector<uint8_t> root = write_directory(entries);
  std::vector<uint8_t> leaves;
  if (root.size() > kRootRoom) {
    for (size_t leaf_size = 4096;; leaf_size *= 2) {
      leaves.clear();
      Directory pointers;
      for (size_t start = 0; start < entries.size(); start += leaf_size) {
        size_t end = std::min(entries.size(), start + leaf_size);
        Directory leaf(entries.begin() + ptrdiff_t(start), entries.begin() + ptrdiff_t(end));
        std::vector<uint8_t> bytes = write_directory(leaf);
        pointers.push_back({leaf.front().tile_id, leaves.size(), bytes.size(), 0});
        leaves.insert(leaves.end(), bytes.begin(), bytes.end());
      }
      root = write_directory(pointers);
      if (root.size() <= kRootRoom) break;
    }
  }
  std::string meta;
  try {
    meta = o.metadata.dump();
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }

  PmtilesHeader h;
  h.root_offset = kHeaderSize;
  h.root_length = root.size();
  h.metadata_offset = h.root_offset + h.root_length;
  h.metadata_length = meta.size();
  h.leaf_offset = h.metadata_offset + h.metadata_length;
  h.leaf_length = leaves.size();
  h.data_offset = h.leaf_offset + h.leaf_length;
  h.data_length = data.size();
  h.addressed_tiles = addressed;
  h.tile_entries = entries.size();
  h.tile_contents = seen.size();
  h.clustered = true;
  h.internal_compression = Compression::None;
  h.tile_compression = o.tile_compression;
  h.tile_type = o.tile_type;
  h.min_zoom = min_zoom;
  h.max_zoom = max_zoom;
  h.bounds = {o.min_lon, o.min_lat, o.max_lon, o.max_lat};
  h.center_zoom = min_zoom;
  h.center_lon = std::clamp((std::clamp(o.min_lon, -180.0, 180.0) + std::clamp(o.max_lon, -180.0, 180.0)) / 2, -180.0, 180.0);
  h.center_lat = std::clamp((std::clamp(o.min_lat, -90.0, 90.0) + std::clamp(o.max_lat, -90.0, 90.0)) / 2, -90.0, 90.0);
  auto header = encode_header(h);

  std::vector<uint8_t> out;
  out.reserve(h.data_offset + data.size());
  out.insert(out.end(), header.begin(), header.end());
  out.insert(out.end(), root.begin(), root.end());
  out.insert(out.end(), meta.begin(), meta.end());
  out.insert(out.end(), leaves.begin(), leaves.end());
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

}  // namespace tolvane::tiles::pmtiles
