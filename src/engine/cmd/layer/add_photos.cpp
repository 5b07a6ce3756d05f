// layer.addPhotos: JPEG photos with GPS positions as points of a photo layer,
// joined to an existing photo layer of the same name (at most 2000 photos a
// layer); photos without a position are named in one notice.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "data/diagnostics/sanitize.hpp"
#include "data/formats/photo/batch.hpp"
#include "data/text.hpp"
#include "engine/cmd/layer/specs.hpp"
#include "engine/cmd/nav/specs.hpp"
#include "engine/session.hpp"

namespace tolvane::engine::cmd::layer {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr size_t kMaxFolderPhotos = 100'000;

std::optional<std::string> trimmed_text(const json& params, std::string_view key) {
  if (!params.is_object()) return std::nullopt;
  auto it = params.find(key);
  if (it == params.end() || !it->is_string()) return std::nullopt;
  std::string t(data::text::trim(it->get_ref<const std::string&>()));
  if (t.empty()) return std::nullopt;
  return t;
}

// The photo layer to join: the first of the active map with exactly this name.
const Layer* layer_to_join(const Session& s, std::string_view name) {
  if (s.project.maps.empty()) return nullptr;
  for (const auto& l : s.active_map().layers)
    if (l.name == name && !l.raster && data::photo::is_photo_layer(l.dataset)) return &l;
  return nullptr;
}

// Steps shared by the command and the one-photo add: the batch becomes a new
// layer or joins the existing one; the view goes to the added photos.
CommandResult place_batch(Session& s, data::photo::PhotoBatch& batch, std::optional<uint32_t> join) {
  data::photo::finish_batch(batch);
  for (const auto& note : batch.notes) s.notify(data::diagnostics::sanitize(note), 2);
  const auto& rows = batch.dataset.features();
  if (rows.empty())
    return std::unexpected(batch.notes.empty() ? std::string("no photo with a GPS position") : batch.notes.front());
  const size_t added = std::min<size_t>(batch.room, rows.size());
  geom::Extent box = geom::Extent::empty();
  for (size_t i = 0; i < added; ++i) {
    if (!rows[i].geometry) continue;
    const auto* p = std::get_if<data::Point>(&*rows[i].geometry);
    if (!p || !std::isfinite(p->x) || !std::isfinite(p->y)) continue;
    box.expand(p->x, p->y);
  }
  uint32_t id = 0;
  if (!join) {
    id = add_layer(s, std::move(batch.dataset));
  } else {
    Map& m = s.active_map_mut();
    Layer* target = nullptr;
    for (auto& l : m.layers)
      if (l.id == *join) target = &l;
    if (!target) return std::unexpected(std::string("no such layer"));
    for (size_t i = 0; i < added; ++i)
      target->dataset.add_feature(batch.dataset.features()[i].geometry, batch.dataset.features()[i].attrs);
    ++target->geometry_rev;
    target->clear_view_caches();
    s.active_layer = *join;
    id = *join;
  }
  if (box.is_valid()) nav::navigate_active_map(s, box);
  return json{{"layer", id}, {"photos", added}, {"skipped", batch.skipped}};
}

std::pair<std::optional<uint32_t>, uint64_t> join_and_room(const Session& s, std::string_view name) {
  const Layer* l = layer_to_join(s, name);
  if (!l) return {std::nullopt, data::photo::kMaxLayerPhotos};
  uint64_t held = l->dataset.size();
  return {l->id, held >= data::photo::kMaxLayerPhotos ? 0 : data::photo::kMaxLayerPhotos - held};
}

}  // namespace

bool is_jpeg_name(std::string_view name) {
  std::string lower = data::text::ascii_lower(name);
  return lower.ends_with(".jpg") || lower.ends_with(".jpeg");
}

CommandResult add_photo_bytes(Session& s, const std::string& layer_name, const std::string& file_name,
                              std::string_view bytes) {
  auto [join, room] = join_and_room(s, layer_name);
  auto batch = data::photo::new_batch(layer_name, room);
  data::photo::add_to_batch(batch, file_name, bytes);
  return place_batch(s, batch, join);
}

CommandResult add_photos(Session& s, const json& params) {
  const std::string name = trimmed_text(params, "name").value_or("Photos");
  std::vector<std::string> paths;
  if (params.is_object())
    if (auto it = params.find("paths"); it != params.end() && it->is_array())
      for (const auto& p : *it)
        if (p.is_string()) paths.push_back(p.get<std::string>());
  if (auto folder = trimmed_text(params, "folder")) {
    std::error_code ec;
    fs::directory_iterator it(*folder, ec);
    if (ec) return std::unexpected(fmt::format("{}: {}", *folder, ec.message()));
    std::vector<fs::path> found;
    for (; it != fs::directory_iterator() && found.size() < kMaxFolderPhotos; it.increment(ec)) {
      if (ec) return std::unexpected(fmt::format("{}: {}", *folder, ec.message()));
      const fs::path& p = it->path();
      std::error_code st;
      if (!is_jpeg_name(p.filename().string()) || !fs::is_regular_file(p, st)) continue;
      found.push_back(p);
    }
    if (ec) return std::unexpected(fmt::format("{}: {}", *folder, ec.message()));
    std::sort(found.begin(), found.end());
    for (const auto& p : found) paths.push_back(p.string());
  }
  if (paths.empty()) return std::unexpected(std::string("give \"paths\" (photo files) or a \"folder\" of photos"));

  auto [join, room] = join_and_room(s, name);
  auto batch = data::photo::new_batch(name, room);
  for (size_t i = 0; i < paths.size(); ++i) {
    const std::string& path = paths[i];
    if (batch.dataset.size() >= batch.room) {
      batch.skipped += paths.size() - i;
      batch.truncated = true;
      break;
    }
    auto leave_out = [&](const std::string& reason) {
      batch.left_out.push_back(fmt::format("{}: {}", path, reason));
      ++batch.skipped;
    };
    std::error_code ec;
    uint64_t size = fs::file_size(path, ec);
    if (ec) {
      leave_out(ec.message());
      continue;
    }
    if (size > data::photo::kMaxPhotoBytes) {
      leave_out("larger than 64 MB");
      continue;
    }
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in && !in.eof()) {
      leave_out("the file can't be read");
      continue;
    }
    data::photo::add_to_batch(batch, path, bytes);
  }
  return place_batch(s, batch, join);
}

}  // namespace tolvane::engine::cmd::layer
