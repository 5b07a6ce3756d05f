#include "map/source/shapefile_source.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>

#include <fmt/format.h>

#include "data/crs/reproject.hpp"
#include "data/crs/wkt/to_proj.hpp"
#include "data/formats/shapefile/dbf_layout.hpp"
#include "data/formats/shapefile/encoding.hpp"
#include "data/formats/shapefile/shp_record.hpp"
#include "data/io/import.hpp"
#include "map/source/shp_index.hpp"

namespace tolvane::map {

namespace fs = std::filesystem;
using data::DataError;

struct ShapefileState {
  SourceHeader header;
  shp_index::ShpIndex index;
  fs::path shp, dbf;
  data::shapefile::DbfLayout layout;
  data::crs::CrsTransform transform;
  data::shapefile::DbfEncoding encoding;
  int shp_fd = -1, dbf_fd = -1;
  ~ShapefileState() {
    if (shp_fd >= 0) ::close(shp_fd);
    if (dbf_fd >= 0) ::close(dbf_fd);
  }
};

namespace {

DataError fail(std::string_view text) { return DataError::message(fmt::format("Shapefile: {}", text)); }

bool read_at(int fd, std::string& buf, uint64_t offset, size_t n) {
  buf.resize(n);
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::pread(fd, buf.data() + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  buf.resize(got);
  return got == n;
}

data::GeometryKind kind_of_type(int32_t t) {
  switch (data::shapefile::shape_class(t)) {
    case data::shapefile::ShapeClass::Point: case data::shapefile::ShapeClass::MultiPoint: return data::GeometryKind::Point;
    case data::shapefile::ShapeClass::Polyline: return data::GeometryKind::Polyline;
    case data::shapefile::ShapeClass::Polygon: return data::GeometryKind::Polygon;
    default: return data::GeometryKind::Table;
  }
}

data::Crs crs_from_prj(const fs::path& shp, std::vector<std::string>& notes) {
  auto text = data::io::read_prj_sidecar(shp);
  if (!text) return data::Crs::wgs84();
  auto parsed = data::crs::wkt::to_proj(*text);
  if (!parsed) {
    notes.push_back(fmt::format("the .prj file: {}; coordinates are read as longitude/latitude", parsed.error()));
    return data::Crs::wgs84();
  }
  if (parsed->note) notes.push_back(fmt::format("the .prj file: {}", *parsed->note));
  return parsed->crs;
}

}  // namespace

SourceHeader ShapefileSource::header() const { return state_->header; }
bool ShapefileSource::indexed() const { return state_->index.indexed(); }

namespace {

// The view box in the Shapefile's own coordinates, rounded outward to the
// 32-bit floats the record boxes are kept in; none when it turns improper.
std::optional<shp_index::Filter> filter_for(const ShapefileState& s, const std::optional<geom::Extent>& lon_lat) {
  shp_index::Filter filter;
  if (!lon_lat) return filter;
  geom::Extent box = *lon_lat;
  if (s.transform.projection) box = data::crs::project_lon_lat_extent(s.transform, box);
  if (!box.is_valid()) return std::nullopt;
  auto down = [](double v) {
    float f = static_cast<float>(v);
    return static_cast<double>(f) > v ? std::nextafter(f, -INFINITY) : f;
  };
  auto up = [](double v) {
    float f = static_cast<float>(v);
    return static_cast<double>(f) < v ? std::nextafter(f, INFINITY) : f;
  };
  filter.box = std::array<float, 4>{down(box.min_x), down(box.min_y), up(box.max_x), up(box.max_y)};
  return filter;
}

constexpr uint32_t kLongestRecord = 268'435'456;

// Turns one record and its dBase row into a feature; a record that can't be
// read is counted and passed over, a deleted row is dropped.
// A file read a window at a time, for a walk that asks for its records in
// file order: one read per MiB instead of one per record. Without a window
// every range is read where it lies.
struct ShpWindowedFile {
  static constexpr size_t kWindow = 1 << 20;
  int fd = -1;
  bool ahead = false;
  std::string window;
  uint64_t start = 0;

  bool read(std::string& out, uint64_t offset, size_t n) {
    if (!ahead || n >= kWindow) return read_at(fd, out, offset, n);
    if (offset < start || offset + n > start + window.size()) {
      read_at(fd, window, offset, kWindow);  // short at the end of the file
      start = offset;
    }
    if (offset + n > start + window.size()) {
      out.assign(window, offset - start);
      return false;
    }
    out.assign(window, offset - start, n);
    return true;
  }
};

struct RecordReader {
  const ShapefileState& s;
  data::shapefile::TextDecoder decoder;
  std::string content, row;
  ShpWindowedFile shp, dbf;
  uint64_t left_out = 0;

  RecordReader(const ShapefileState& state, bool in_file_order)
      : s(state), decoder(state.encoding), shp{state.shp_fd, in_file_order}, dbf{state.dbf_fd, in_file_order} {}

  std::optional<data::Feature> read(uint32_t id, uint32_t offset, uint32_t length) {
    if (length > kLongestRecord || !shp.read(content, offset, length)) {
      ++left_out;
      return std::nullopt;
    }
    data::Feature f;
    f.id = uint64_t{id} + 1;
    auto decoded = data::shapefile::shp_record::geometry(content);
    if (decoded.status == data::shapefile::ShapeDecode::Status::Unreadable) {
      ++left_out;
      return std::nullopt;
    }
    if (decoded.status == data::shapefile::ShapeDecode::Status::Shape && decoded.geometry) {
      f.geometry = data::crs::transform_geometry(s.transform, std::move(*decoded.geometry));
      if (!f.geometry) {
        ++left_out;
        return std::nullopt;
      }
    }
    if (id < s.layout.row_count) {
      if (!dbf.read(row, s.layout.header_length + uint64_t{id} * s.layout.row_length, s.layout.row_length)) {
        ++left_out;
        return std::nullopt;
      }
      if (!row.empty() && row[0] == '*') return std::nullopt;
      f.attrs = data::shapefile::decode_dbf_row(s.layout, row, decoder);
    } else {
      f.attrs.assign(s.layout.fields.size(), data::Value());
    }
    return f;
  }
};

}  // namespace

SourceResult ShapefileSource::read_view(const ViewQuery& q) const {
  const ShapefileState& s = *state_;
  auto filter = filter_for(s, q.box);
  if (!filter) return ViewFeatures{{}, 0, 0, q.limit != 0};
  ViewFeatures out;
  RecordReader reader(s, false);
  const uint64_t limit = std::min<uint64_t>(q.limit, 2'000'000);
  auto result = shp_index::read_box_records(
      s.index, *filter, limit, [&](uint32_t id, uint32_t offset, uint32_t length) -> std::expected<void, DataError> {
        if (auto f = reader.read(id, offset, length)) out.features.push_back(std::move(*f));
        return {};
      });
  if (!result) return std::unexpected(result.error().fmt());
  out.total = result->total;
  out.second = reader.left_out;
  out.complete = result->complete;
  return out;
}

std::expected<ChunkRead, DataError> ShapefileSource::read_chunk(const std::optional<geom::Extent>& box, uint64_t budget,
                                                                const ChunkSink& sink) const {
  if (budget == 0) return std::unexpected(DataError::message(std::string(view_budget::kZeroChunkBudget)));
  const ShapefileState& s = *state_;
  auto filter = filter_for(s, box);
  if (!filter) return ChunkRead{0, 0, true};
  // The whole file comes in record order: read it ahead.
  RecordReader reader(s, !box);
  view_budget::FeatureBatcher batcher(budget, sink);
  auto walked = shp_index::read_chunk_records(
      s.index, *filter, [&](uint32_t id, uint32_t offset, uint32_t length) -> std::expected<void, DataError> {
        if (auto f = reader.read(id, offset, length)) return batcher.push(std::move(*f));
        return {};
      });
  if (!walked) return std::unexpected(walked.error());
  if (auto r = batcher.finish(); !r) return std::unexpected(r.error());
  return ChunkRead{walked->total, reader.left_out, walked->complete};
}

namespace shapefile {

std::expected<std::shared_ptr<const ShapefileSource>, DataError> open_source(const fs::path& shp,
                                                                             const std::string& layer,
                                                                             const std::optional<data::Crs>& crs) {
  auto state = std::make_shared<ShapefileState>();
  std::vector<std::string> notes;
  if (crs) {
    if (auto p = crs->projection(); !p) return std::unexpected(DataError::message(p.error()));
  }
  state->shp = shp;
  state->dbf = shp;
  state->dbf.replace_extension("dbf");
  std::error_code ec;
  if (!fs::is_regular_file(state->dbf, ec))
    return std::unexpected(fail(fmt::format("{} is missing", state->dbf.string())));
  auto layout = data::shapefile::read_dbf_layout(state->dbf);
  if (!layout) return std::unexpected(layout.error());
  state->layout = std::move(*layout);
  auto cpg = data::shapefile::read_cpg(shp, notes);
  state->encoding = data::shapefile::text_encoding(cpg, state->layout.ldid, notes);

  uint64_t size = fs::file_size(shp, ec);
  if (ec) return std::unexpected(DataError::from_io(data::IoError{ec, {}, false}));
  if (size >= 4'294'967'296ull) return std::unexpected(fail("the .shp is larger than the format's 4 GB"));
  state->shp_fd = ::open(shp.c_str(), O_RDONLY | O_CLOEXEC);
  if (state->shp_fd < 0) return std::unexpected(DataError::from_io(data::IoError::from_os(errno)));
  std::string head;
  if (!read_at(state->shp_fd, head, 0, 100)) return std::unexpected(fail("the .shp header is cut short"));
  if (data::shapefile::read_i32_be(head, 0) != 9994) return std::unexpected(fail("not a .shp file"));
  const int32_t type = data::shapefile::read_i32_le(head, 32);
  geom::Extent box{data::shapefile::read_f64_le(head, 36), data::shapefile::read_f64_le(head, 44),
                   data::shapefile::read_f64_le(head, 52), data::shapefile::read_f64_le(head, 60)};

  auto index = shp_index::build(shp, size, notes);
  if (!index) return std::unexpected(index.error());
  state->index = std::move(*index);
  const uint64_t count = state->index.count();
  if (count != state->layout.row_count)
    notes.push_back(fmt::format("the .shp holds {} shapes and the .dbf {} rows; rows are matched by position", count,
                                state->layout.row_count));

  data::Crs chosen = crs ? *crs : crs_from_prj(shp, notes);
  state->transform = data::crs::source_transform(chosen, notes);
  geom::Extent bounds = geom::Extent::empty();
  if (box.max_x >= box.min_x && std::isfinite(box.min_x) && box.min_y <= box.max_y)
    bounds = data::crs::transform_extent(state->transform, box);
  if (!state->transform.projection && bounds.is_valid() &&
      (bounds.min_x < -180.5 || bounds.max_x > 180.5 || bounds.min_y < -90.5 || bounds.max_y > 90.5))
    notes.push_back("coordinates are not longitude/latitude; Tarnwick reads them as WGS 84 and they may draw out of place");

  data::shapefile::TextDecoder decoder(state->encoding);
  data::shapefile::name_dbf_fields(state->layout, {}, decoder);
  state->dbf_fd = ::open(state->dbf.c_str(), O_RDONLY | O_CLOEXEC);
  if (state->dbf_fd < 0) return std::unexpected(DataError::from_io(data::IoError::from_os(errno)));

  SourceHeader& h = state->header;
  h.name = layer;
  for (const auto& f : state->layout.fields) h.fields.push_back(data::Field{f.name, f.kind});
  h.extent = bounds;
  h.crs_text = state->transform.crs.code_text();
  h.geometry_type = kind_of_type(type);
  h.total = count;
  h.format = "Shapefile";
  if (data::shapefile::shape_has_zm(type) && count > 0) {
    h.zm_dropped = true;
    data::Dataset scratch;
    scratch.note_zm_dropped(count, notes);
  }
  h.notes = std::move(notes);
  return std::make_shared<const ShapefileSource>(std::move(state));
}

}  // namespace shapefile
}  // namespace tolvane::map
