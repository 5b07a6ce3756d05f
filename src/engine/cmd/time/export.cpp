// time.export: the active map rendered at each step of its time slider,
// written as an endlessly repeating GIF or a ZIP of PNG frames. The slider is
// moved through the steps and put back as it was, whatever happens.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "data/date.hpp"
#include "data/formats/zip/write.hpp"
#include "data/io/atomic_write.hpp"
#include "data/text.hpp"
#include "engine/cmd/time/window.hpp"
#include "engine/cmd/params.hpp"
#include "engine/cmd/share/specs.hpp"
#include "engine/cmd/time/specs.hpp"
#include "engine/session.hpp"
#include "render/gif_animation.hpp"
#include "render/render_view.hpp"

namespace tolvane::engine::cmd::time {

using nlohmann::json;

namespace {

constexpr size_t kMaxFrames = 2000;
constexpr double kMaxPixels = 300'000'000;

std::expected<std::optional<double>, std::string> date_bound(const json& params, const char* key) {
  if (!params.is_object()) return std::optional<double>{};
  auto it = params.find(key);
  if (it == params.end() || it->is_null()) return std::optional<double>{};
  auto ms = data::value::json_to_epoch_ms(*it);
  if (!ms) return std::unexpected(fmt::format("{} is not a date (2015-06-01, a year, or milliseconds since 1970)", key));
  return std::optional<double>{*ms};
}

}  // namespace

std::expected<std::vector<uint8_t>, std::string> encode_frames(Session& s, const std::vector<double>& instants,
                                                               double width, double height,
                                                               std::optional<uint32_t> frame_ms) {
  std::optional<render::gif::Animation> gif;
  std::vector<data::zip::Member> members;
  if (frame_ms) gif.emplace();
  for (size_t i = 0; i < instants.size(); ++i) {
    if (auto& slider = s.active_map_mut().time) slider->current = instants[i];
    s.active_map_mut().apply_time_window();
    apply_time_window(s);
    auto png = share::render_active_map(s, width, height, 96.0, render::PictureFormat::Png);
    if (!png) return std::unexpected(png.error());
    if (gif) {
      auto added = gif->add_png_frame(*png, static_cast<uint16_t>(std::min<uint32_t>(*frame_ms / 10, 65535)));
      if (!added) return std::unexpected(added.error());
    } else {
      members.push_back({fmt::format("frame_{:04}.png", i + 1), std::string(png->begin(), png->end())});
    }
  }
  if (gif) return gif->finish();
  auto archive = data::zip::write_archive(members);
  if (!archive) return std::unexpected(archive.error());
  return std::vector<uint8_t>(archive->begin(), archive->end());
}

CommandResult export_animation(Session& s, const json& params) {
  auto path = params::get_str(params, "path");
  if (!path) return std::unexpected(std::string("path is required (a .gif, or a .zip of PNG frames)"));
  const std::string lower = data::text::ascii_lower(*path);
  const bool as_gif = lower.size() >= 4 && lower.ends_with(".gif");
  if (!as_gif && !(lower.size() >= 4 && lower.ends_with(".zip")))
    return std::unexpected(std::string("path must end in .gif (an animation) or .zip (PNG frames)"));
  const double width = std::clamp(params::get_f64(params, "width").value_or(640.0), 64.0, 1920.0);
  const double height = std::clamp(params::get_f64(params, "height").value_or(400.0), 64.0, 1080.0);
  auto from = date_bound(params, "from");
  if (!from) return std::unexpected(from.error());
  auto to = date_bound(params, "to");
  if (!to) return std::unexpected(to.error());
  if (!s.active_map().time) return std::unexpected(std::string("the time slider is off"));
  const map::TimeSlider saved = *s.active_map().time;
  uint32_t frame_ms = saved.speed_ms;
  if (auto speed = params::get_f64(params, "speed"))
    frame_ms = static_cast<uint32_t>(std::clamp(*speed, 16.0, 60000.0));

  std::vector<double> instants;
  for (double t : saved.instants())
    if ((!*from || t >= **from) && (!*to || t <= **to)) instants.push_back(t);
  if (instants.empty()) return std::unexpected(std::string("no step falls between from and to"));
  if (instants.size() > kMaxFrames || static_cast<double>(instants.size()) * width * height > kMaxPixels)
    return std::unexpected(fmt::format("{} frames at {:.0f} × {:.0f} is too many; narrow from and to, or lower the size",
                                       instants.size(), width, height));

  std::expected<std::vector<uint8_t>, std::string> bytes;
  try {
    bytes = encode_frames(s, instants, width, height, as_gif ? std::optional<uint32_t>(frame_ms) : std::nullopt);
  } catch (...) {
    bytes = std::unexpected(std::string("exporting the time steps failed unexpectedly"));
  }
  Map& m = s.active_map_mut();
  m.time = saved;
  m.apply_time_window();
  apply_time_window(s);
  if (!bytes) return std::unexpected(bytes.error());

  std::string_view data(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (auto w = data::io::write_atomically(*path, data); !w) {
    const std::string& why = w.error().message.empty() ? w.error().code.message() : w.error().message;
    // The writer's text may already name the path; it is not repeated.
    if (why.starts_with(*path)) return std::unexpected(why);
    return std::unexpected(fmt::format("{}: {}", *path, why));
  }
  return json{{"path", *path}, {"frames", instants.size()}, {"bytes", bytes->size()}};
}

}  // namespace tolvane::engine::cmd::time
