#include "data/formats/photo/batch.hpp"

#include <cmath>

#include <fmt/format.h>

#include "data/formats/photo/exif.hpp"
#include "data/formats/photo/thumbnail.hpp"
#include "data/text.hpp"

namespace tolvane::data::photo {
namespace {

std::string photo_name(std::string_view path) {
  size_t slash = path.find_last_of("/\\");
  std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = file.rfind('.');
  return std::string(dot == std::string_view::npos ? file : file.substr(0, dot));
}

Value time_of(const ExifFacts& f) {
  if (f.taken) {
    std::string t = *f.taken;
    for (size_t i = 0; i < 10 && i < t.size(); ++i)
      if (t[i] == ':') t[i] = '-';
    return t;
  }
  if (f.gps_date && f.gps_hour && f.gps_minute && f.gps_second) {
    std::string d = *f.gps_date;
    for (char& c : d)
      if (c == ':') c = '-';
    auto part = [](double v) { return std::isfinite(v) && v >= 0 && v < 100 ? static_cast<int>(v) : 0; };
    return fmt::format("{} {:02}:{:02}:{:02} UTC", d, part(*f.gps_hour), part(*f.gps_minute), part(*f.gps_second));
  }
  return Null{};
}

Value camera_of(const ExifFacts& f) {
  if (f.make && f.model) {
    if (text::ascii_lower(*f.model).starts_with(text::ascii_lower(*f.make))) return *f.model;
    return *f.make + " " + *f.model;
  }
  if (f.model) return *f.model;
  if (f.make) return *f.make;
  return Null{};
}

Value number(const std::optional<double>& v) {
  if (!v || !std::isfinite(*v)) return Null{};
  return *v;
}

}  // namespace

std::vector<Field> photo_fields() {
  return {{"name", FieldType::Text, std::nullopt},     {"file", FieldType::Text, std::nullopt},
          {"time", FieldType::Text, std::nullopt},     {"altitude", FieldType::Double, std::nullopt},
          {"direction", FieldType::Double, std::nullopt}, {"camera", FieldType::Text, std::nullopt},
          {"thumbnail", FieldType::Text, std::nullopt}};
}

bool is_photo_layer(const Dataset& d) { return d.geometry_type == GeometryKind::Point && d.fields == photo_fields(); }

PhotoBatch new_batch(std::string_view layer_name, uint64_t room) {
  PhotoBatch b;
  b.dataset = Dataset(std::string(layer_name), GeometryKind::Point, photo_fields());
  b.room = room;
  return b;
}

void add_to_batch(PhotoBatch& b, std::string_view path, std::string_view bytes) {
  auto leave_out = [&](std::string_view reason) {
    b.left_out.push_back(fmt::format("{}: {}", path, reason));
    ++b.skipped;
  };
  if (b.dataset.size() >= b.room) {
    ++b.skipped;
    b.truncated = true;
    return;
  }
  if (bytes.size() > kMaxPhotoBytes) return leave_out("larger than 64 MB");
  auto facts = read_exif(bytes);
  if (!facts) return leave_out("no EXIF (not a camera's JPEG)");
  if (!facts->latitude || !facts->longitude) return leave_out("no GPS position");
  auto thumb = thumbnail(bytes, facts->orientation);
  if (!thumb) return leave_out(fmt::format("the photo: {}", thumb.error()));
  std::vector<Value> values = {photo_name(path), std::string(path), time_of(*facts), number(facts->altitude),
                               number(facts->direction), camera_of(*facts), std::move(*thumb)};
  const auto id = static_cast<uint64_t>(b.dataset.size());
  auto& rows = b.dataset.features_mut();
  rows.push_back(Feature{id, Geometry{Point{*facts->longitude, *facts->latitude}}, std::move(values)});
}

void finish_batch(PhotoBatch& b) {
  if (!b.left_out.empty()) {
    std::string list;
    for (size_t i = 0; i < b.left_out.size() && i < 10; ++i) list += (i ? "; " : "") + b.left_out[i];
    std::string count = b.left_out.size() == 1 ? "1 photo" : fmt::format("{} photos", b.left_out.size());
    std::string more = b.left_out.size() > 10 ? fmt::format(" (and {} more)", b.left_out.size() - 10) : "";
    b.notes.push_back(fmt::format("{} left out: {}{}", count, list, more));
  }
  if (b.truncated) b.notes.push_back("a photo layer holds up to 2000 photos; the rest were left out");
}

}  // namespace tolvane::data::photo
