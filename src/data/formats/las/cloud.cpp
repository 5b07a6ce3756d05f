#include "data/formats/las/cloud.hpp"

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>

#include <fmt/format.h>

#include "data/crs/projection.hpp"
#include "data/formats/las/laz.hpp"

namespace tolvane::data::las {
namespace {

struct Sample {
  bool has_colour = false;
  uint16_t r = 0, g = 0, b = 0;
  double x = 0, y = 0, z = 0;
  uint16_t intensity = 0;
  uint8_t classification = 0;
  uint8_t ret = 0;
};

template <class T>
T le(std::string_view s, size_t at) {
  T v;
  std::memcpy(&v, s.data() + at, sizeof(T));
  return v;
}

std::optional<size_t> colour_at(uint8_t format) {
  switch (format) {
    case 2: return 20;
    case 3: case 5: return 28;
    case 7: case 8: case 10: return 30;
    default: return std::nullopt;
  }
}

Sample decode(std::string_view rec, const LasHeader& h) {
  Sample s;
  s.x = le<int32_t>(rec, 0) * h.scale_x + h.offset_x;
  s.y = le<int32_t>(rec, 4) * h.scale_y + h.offset_y;
  s.z = le<int32_t>(rec, 8) * h.scale_z + h.offset_z;
  s.intensity = le<uint16_t>(rec, 12);
  if (h.point_format <= 5) {
    s.ret = static_cast<uint8_t>(rec[14]) & 7;
    s.classification = static_cast<uint8_t>(rec[15]) & 31;
  } else {
    s.ret = static_cast<uint8_t>(rec[14]) & 15;
    s.classification = static_cast<uint8_t>(rec[16]);
  }
  if (auto c = colour_at(h.point_format)) {
    s.has_colour = true;
    s.r = le<uint16_t>(rec, *c);
    s.g = le<uint16_t>(rec, *c + 2);
    s.b = le<uint16_t>(rec, *c + 4);
  }
  return s;
}

bool looks_geographic(const LasHeader& h) {
  return std::fabs(h.min_x) <= 180 && std::fabs(h.max_x) <= 180 && std::fabs(h.min_y) <= 90 && h.max_y >= -90 &&
         h.max_y <= 90;
}

}  // namespace

std::expected<CloudRead, DataError> read_cloud(const ReadAt& read, std::string_view name, std::optional<Crs> given,
                                               bool sampling) {
  auto first = read(0, 375);
  if (!first) return std::unexpected(first.error());
  auto header = read_header(*first);
  if (!header) return std::unexpected(header.error());
  const LasHeader& h = *header;
  if (!sampling && h.point_count > kSampleSize)
    return std::unexpected(DataError::message(
        fmt::format("{}: the file has {} points, more than the {} read at once", name, h.point_count, kSampleSize)));
  auto vlrs = read_vlrs(read, h.header_size, le<uint32_t>(*first, 100), false, true, h.point_offset);
  if (!vlrs) return std::unexpected(vlrs.error());
  if (h.version_minor >= 4 && first->size() >= 247) {
    uint64_t start = le<uint64_t>(*first, 235);
    uint32_t count = le<uint32_t>(*first, 243);
    if (start != 0 && count != 0)
      if (auto ext = read_vlrs(read, start, count, true, false, h.point_offset))
        for (auto& v : *ext) vlrs->push_back(std::move(v));
  }

  std::vector<std::string> notes;
  std::optional<Crs> system = given;
  bool crs_noted = false;
  if (!system) {
    auto c = read_crs(*vlrs);
    if (c) {
      system = *c;
    } else {
      notes.push_back(fmt::format("{}: {}; coordinates are kept as they are", name, c.error()));
      crs_noted = true;
    }
  }
  std::optional<crs::Projection> projection;
  if (system && *system != Crs::wgs84()) {
    auto p = system->projection();
    if (p)
      projection = *p;
    else
      notes.push_back(fmt::format("{}: the coordinate system: {}; coordinates are kept as they are", name, p.error()));
  }
  if (!system && !crs_noted && !looks_geographic(h))
    notes.push_back(fmt::format("{}: the file doesn't say its coordinate system; coordinates are kept as they are", name));

  std::vector<Field> fields = {Field{"z", FieldType::Double, std::nullopt},
                               Field{"intensity", FieldType::Integer, std::nullopt},
                               Field{"classification", FieldType::Integer, std::nullopt},
                               Field{"return", FieldType::Integer, std::nullopt}};
  const bool colour = colour_at(h.point_format).has_value();
  if (colour)
    for (const char* c : {"red", "green", "blue"}) fields.push_back(Field{c, FieldType::Integer, std::nullopt});
  CloudRead out;
  out.point_count = h.point_count;
  out.layer.dataset = Dataset(std::string(name), GeometryKind::Point, std::move(fields));
  if (h.point_count == 0) {
    out.layer.notes = std::move(notes);
    return out;
  }

  uint64_t n = h.compressed ? std::min(h.point_count, kLazCap) : h.point_count;
  uint64_t step = std::max<uint64_t>(1, (n + kSampleSize - 1) / kSampleSize);
  std::vector<Sample> samples;
  uint16_t colour_max = 0;
  if (h.compressed) {
    const Vlr* laszip = nullptr;
    for (const auto& v : *vlrs)
      if (v.user_id == "laszip encoded" && v.record_id == 22204) laszip = &v;
    if (!laszip) return std::unexpected(unreadable("a LAZ file without its laszip record"));
    if (h.point_count > kLazCap)
      notes.push_back(fmt::format("{}: only its first {} of {} points are read (use a smaller extract for the rest)",
                                  name, kLazCap, h.point_count));
    auto params = parse_laz_params(laszip->data);
    if (!params) return std::unexpected(DataError::message(fmt::format("LAZ: {}", params.error())));
    auto dec = LazDecompressor::start(*params, h.record_length, read, h.point_offset, h.point_count);
    if (!dec) return std::unexpected(DataError::message(fmt::format("LAZ: {}", dec.error())));
    std::string rec(h.record_length, '\0');
    uint64_t done = 0;
    bool complete = false;
    samples.reserve(std::min<uint64_t>(kSampleSize, (n + step - 1) / step));
    while (done < n) {
      if (!(*dec)->next(reinterpret_cast<uint8_t*>(rec.data()))) break;
      if (done % step == 0) samples.push_back(decode(rec, h));
      if (colour) {
        const Sample& s = done % step == 0 ? samples.back() : decode(rec, h);
        colour_max = std::max({colour_max, s.r, s.g, s.b});
      }
      ++done;
      if (samples.size() == kSampleSize) {
        complete = true;
        break;
      }
    }
    if (done == 0)
      return std::unexpected(unreadable(
          "its compressed points couldn't be read (a damaged file, or one written with a LAZ variant Tarnwick doesn't "
          "read)"));
    if (!complete && done < n)
      notes.push_back(
          fmt::format("{}: decompression stopped after {} of {} points (a damaged or cut-off file)", name, done, n));
  } else {
    samples.reserve(std::min<uint64_t>(kSampleSize, (h.point_count + step - 1) / step));
  }
  for (uint64_t i = 0; !h.compressed && i < h.point_count && samples.size() < kSampleSize; i += step) {
    uint64_t at = i > (std::numeric_limits<uint64_t>::max() - h.point_offset) / h.record_length
                      ? std::numeric_limits<uint64_t>::max()
                      : h.point_offset + i * h.record_length;
    auto rec = read(at, h.record_length);
    if (!rec) return std::unexpected(rec.error());
    if (rec->size() < h.record_length) {
      notes.push_back(fmt::format("{}: the file ends before its last points", name));
      break;
    }
    Sample s = decode(*rec, h);
    if (colour) colour_max = std::max({colour_max, s.r, s.g, s.b});
    samples.push_back(s);
  }
  if (step > 1)
    notes.push_back(fmt::format("{}: {} of its {} points are shown, evenly spread", name, samples.size(), h.point_count));

  std::vector<Feature> rows;
  rows.reserve(samples.size());
  uint64_t left_out = 0;
  for (uint64_t k = 0; k < samples.size(); ++k) {
    const Sample& s = samples[k];
    double x = s.x, y = s.y;
    bool ok = std::isfinite(x) && std::isfinite(y);
    if (ok && projection) {
      auto ll = projection->inverse(x, y);
      if (ll) x = ll->first, y = ll->second;
      else ok = false;
    }
    if (!ok) {
      ++left_out;
      continue;
    }
    std::vector<Value> v = {Value(s.z), Value(int64_t{s.intensity}), Value(int64_t{s.classification}),
                            Value(int64_t{s.ret})};
    if (colour) {
      int shift = colour_max < 256 ? 0 : 8;
      for (uint16_t c : {s.r, s.g, s.b}) v.emplace_back(int64_t{c >> shift});
    }
    rows.push_back(Feature{k, Point{x, y}, std::move(v)});
  }
  out.layer.dataset.set_features(std::move(rows));
  if (left_out) {
    out.layer.skipped = left_out;
    notes.push_back(fmt::format("{}: {} points couldn't be converted to longitude/latitude", name, left_out));
  }
  out.layer.notes = std::move(notes);
  return out;
}

std::expected<CloudRead, DataError> read_cloud_bytes(std::string_view bytes, std::string_view name,
                                                     std::optional<Crs> crs, bool sampling) {
  ReadAt read = [bytes](uint64_t at, size_t n) -> std::expected<std::string, DataError> {
    if (at >= bytes.size()) return std::string();
    return std::string(bytes.substr(at, n));
  };
  return read_cloud(read, name, crs, sampling);
}

std::expected<CloudRead, DataError> read_cloud_file(const std::filesystem::path& path, std::string_view name,
                                                    std::optional<Crs> crs, bool sampling) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(DataError::from_io(IoError::from_os(errno ? errno : ENOENT)));
  ReadAt read = [&in](uint64_t at, size_t n) -> std::expected<std::string, DataError> {
    in.clear();
    if (at > static_cast<uint64_t>(std::numeric_limits<std::streamoff>::max()) ||
        !in.seekg(static_cast<std::streamoff>(at)))
      return std::unexpected(DataError::from_io(IoError::from_kind(std::errc::invalid_seek)));
    std::string buf(n, '\0');
    in.read(buf.data(), static_cast<std::streamsize>(n));
    if (in.bad()) return std::unexpected(DataError::from_io(IoError::from_kind(std::errc::io_error)));
    buf.resize(static_cast<size_t>(in.gcount()));
    return buf;
  };
  return read_cloud(read, name, crs, sampling);
}

namespace {
std::expected<io::ImportedLayer, DataError> whole(std::expected<CloudRead, DataError> r, std::string_view name) {
  if (!r) return std::unexpected(r.error());
  uint64_t got = r->layer.dataset.size() + r->layer.skipped;
  if (got < r->point_count)
    return std::unexpected(DataError::message(fmt::format(
        "{}: could not read the whole cloud ({} of {} points; a damaged or cut-off file)", name, got, r->point_count)));
  return std::move(r->layer);
}
}  // namespace

std::expected<io::ImportedLayer, DataError> read_whole_bytes(std::string_view bytes, std::string_view name,
                                                             std::optional<Crs> crs) {
  return whole(read_cloud_bytes(bytes, name, crs, false), name);
}

std::expected<io::ImportedLayer, DataError> read_whole_file(const std::filesystem::path& path, std::string_view name,
                                                            std::optional<Crs> crs) {
  return whole(read_cloud_file(path, name, crs, false), name);
}

bool is_las_path(std::string_view name) {
  if (name.size() < 4) return false;
  std::string tail(name.substr(name.size() - 4));
  for (char& c : tail)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return tail == ".las" || tail == ".laz";
}

}  // namespace tolvane::data::las
