#include "data/formats/flatgeobuf/reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>

#include <fmt/format.h>

#include "data/formats/flatgeobuf/flatgeobuf_generated.h"
#include "data/utf8.hpp"

namespace tolvane::data::fgb {
namespace {

namespace fb = schema;

class SpanSource final : public ByteSource {
 public:
  explicit SpanSource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  uint64_t size() const override { return bytes_.size(); }
  std::expected<void, std::string> read(uint64_t offset, std::span<uint8_t> out) const override {
    if (offset > bytes_.size() || out.size() > bytes_.size() - offset)
      return std::unexpected(std::string("the file ends early"));
    if (!out.empty()) std::memcpy(out.data(), bytes_.data() + offset, out.size());
    return {};
  }

 private:
  std::span<const uint8_t> bytes_;
};

class SharedBytesSource final : public ByteSource {
 public:
  explicit SharedBytesSource(std::shared_ptr<const std::vector<uint8_t>> b) : bytes_(std::move(b)), span_(*bytes_) {}
  uint64_t size() const override { return span_.size(); }
  std::expected<void, std::string> read(uint64_t offset, std::span<uint8_t> out) const override {
    return span_.read(offset, out);
  }

 private:
  std::shared_ptr<const std::vector<uint8_t>> bytes_;
  SpanSource span_;
};

// Positioned reads, so one open file may serve reads from several threads.
class FileSource final : public ByteSource {
 public:
  FileSource(int fd, uint64_t size) : fd_(fd), size_(size) {}
  ~FileSource() override { ::close(fd_); }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  uint64_t size() const override { return size_; }
  std::expected<void, std::string> read(uint64_t offset, std::span<uint8_t> out) const override {
    if (offset > size_ || out.size() > size_ - offset) return std::unexpected(std::string("the file ends early"));
    size_t done = 0;
    while (done < out.size()) {
      ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(std::string(std::strerror(errno)));
      if (n == 0) return std::unexpected(std::string("the file ends early"));
      done += static_cast<size_t>(n);
    }
    return {};
  }

 private:
  int fd_;
  uint64_t size_;
};

uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t le64(const uint8_t* p) { return uint64_t(le32(p)) | uint64_t(le32(p + 4)) << 32; }
double led(const uint8_t* p) {
  uint64_t u = le64(p);
  double d;
  std::memcpy(&d, &u, 8);
  return d;
}
// The verifier checks a vector's length field but not that its doubles are
// 8-byte aligned, which a hostile file need not keep: read them bytewise.
double f64_at(const flatbuffers::Vector<double>* v, size_t i) { return led(v->Data() + 8 * i); }

flatbuffers::Verifier::Options verifier_options() {
  flatbuffers::Verifier::Options o;
  o.max_depth = 64;
  o.max_tables = 1000000;
  o.check_alignment = true;
  return o;
}

std::string text_of(const flatbuffers::String* s) { return s ? std::string(s->c_str(), s->size()) : std::string(); }

// Invalid UTF-8 becomes U+FFFD, so text values are always valid.
std::string clean_text(const uint8_t* p, size_t n) {
  std::string_view raw(reinterpret_cast<const char*>(p), n);
  std::string out;
  out.reserve(n);
  for (size_t i = 0; i < raw.size();) {
    auto d = utf8::decode(raw, i);
    if (d.cp == U'\uFFFD' && d.len == 1)
      utf8::append(out, d.cp);
    else
      out.append(raw.substr(i, d.len));
    i += d.len;
  }
  return out;
}

struct Cursor {
  const uint8_t* p;
  size_t n;
  size_t pos = 0;
  bool take(size_t k, const uint8_t*& out) {
    if (k > n - pos) return false;
    out = p + pos;
    pos += k;
    return true;
  }
};

std::expected<Value, std::string> read_value(Cursor& c, uint8_t type) {
  const uint8_t* q = nullptr;
  auto need = [&](size_t k) { return c.take(k, q); };
  const std::string short_value = "a property value runs past the feature's end";
  switch (type) {
    case fb::ColumnType_Byte:
      if (!need(1)) break;
      return Value(int64_t(int8_t(q[0])));
    case fb::ColumnType_UByte:
      if (!need(1)) break;
      return Value(int64_t(q[0]));
    case fb::ColumnType_Bool:
      if (!need(1)) break;
      return Value(q[0] != 0);
    case fb::ColumnType_Short:
      if (!need(2)) break;
      return Value(int64_t(int16_t(uint16_t(q[0] | q[1] << 8))));
    case fb::ColumnType_UShort:
      if (!need(2)) break;
      return Value(int64_t(uint16_t(q[0] | q[1] << 8)));
    case fb::ColumnType_Int:
      if (!need(4)) break;
      return Value(int64_t(int32_t(le32(q))));
    case fb::ColumnType_UInt:
      if (!need(4)) break;
      return Value(int64_t(le32(q)));
    case fb::ColumnType_Long:
      if (!need(8)) break;
      return Value(int64_t(le64(q)));
    case fb::ColumnType_ULong: {
      if (!need(8)) break;
      uint64_t u = le64(q);
      // Past the signed range the value keeps its size as a float.
      if (u > uint64_t(INT64_MAX)) return Value(double(u));
      return Value(int64_t(u));
    }
    case fb::ColumnType_Float: {
      if (!need(4)) break;
      uint32_t u = le32(q);
      float f;
      std::memcpy(&f, &u, 4);
      return Value(double(f));
    }
    case fb::ColumnType_Double:
      if (!need(8)) break;
      return Value(led(q));
    default: {
      if (!need(4)) break;
      uint32_t len = le32(q);
      if (!need(len)) break;
      if (type == fb::ColumnType_Binary) return Value();
      return Value(clean_text(q, len));
    }
  }
  return std::unexpected(short_value);
}

std::optional<std::vector<Point>> points_of(const flatbuffers::Vector<double>* xy, size_t from, size_t to) {
  std::vector<Point> out;
  out.reserve(to - from);
  for (size_t i = from; i < to; ++i) out.push_back(Point{f64_at(xy, 2 * i), f64_at(xy, 2 * i + 1)});
  return out;
}

// The rings or lines of one part, split at its ends.
std::optional<std::vector<std::vector<Point>>> split(const fb::Geometry& g) {
  const auto* xy = g.xy();
  size_t n = xy ? xy->size() / 2 : 0;
  if (xy && xy->size() % 2) return std::nullopt;
  std::vector<std::vector<Point>> out;
  const auto* ends = g.ends();
  if (!ends || ends->size() == 0) {
    if (n) out.push_back(*points_of(xy, 0, n));
    return out;
  }
  size_t start = 0;
  for (uint32_t e : *ends) {
    if (e < start || e > n) return std::nullopt;
    out.push_back(*points_of(xy, start, e));
    start = e;
  }
  return out;
}

std::optional<Geometry> to_geometry(const fb::Geometry& g, uint8_t type, int depth) {
  const auto* xy = g.xy();
  size_t n = xy ? xy->size() / 2 : 0;
  switch (type) {
    case fb::GeometryType_Point:
      if (n != 1 || xy->size() != 2) return std::nullopt;
      return Geometry(Point{f64_at(xy, 0), f64_at(xy, 1)});
    case fb::GeometryType_MultiPoint: {
      if (xy && xy->size() % 2) return std::nullopt;
      MultiPoint mp;
      if (n) mp.points = *points_of(xy, 0, n);
      if (mp.points.empty()) return std::nullopt;
      return Geometry(std::move(mp));
    }
    case fb::GeometryType_LineString:
    case fb::GeometryType_MultiLineString: {
      auto lines = split(g);
      if (!lines || lines->empty()) return std::nullopt;
      if (type == fb::GeometryType_LineString && lines->size() != 1) return std::nullopt;
      return Geometry(MultiLineString{std::move(*lines)});
    }
    case fb::GeometryType_Polygon: {
      auto rings = split(g);
      if (!rings || rings->empty()) return std::nullopt;
      return Geometry(MultiPolygon{{std::move(*rings)}});
    }
    case fb::GeometryType_MultiPolygon: {
      if (depth > 0 || !g.parts()) return std::nullopt;
      MultiPolygon mp;
      for (const auto* part : *g.parts()) {
        if (!part) return std::nullopt;
        auto rings = split(*part);
        if (!rings) return std::nullopt;
        if (!rings->empty()) mp.polygons.push_back(std::move(*rings));
      }
      if (mp.polygons.empty()) return std::nullopt;
      return Geometry(std::move(mp));
    }
    default:
      return std::nullopt;
  }
}

}  // namespace

std::unique_ptr<ByteSource> bytes_source(std::shared_ptr<const std::vector<uint8_t>> bytes) {
  return std::make_unique<SharedBytesSource>(std::move(bytes));
}

std::unique_ptr<ByteSource> span_source(std::span<const uint8_t> bytes) { return std::make_unique<SpanSource>(bytes); }

std::expected<std::unique_ptr<ByteSource>, std::string> file_source(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(fmt::format("{}: {}", path, std::strerror(errno)));
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return std::unexpected(fmt::format("{}: {}", path, std::strerror(e)));
  }
  return std::make_unique<FileSource>(fd, static_cast<uint64_t>(st.st_size));
}

std::expected<std::vector<std::pair<uint64_t, uint64_t>>, std::string> index_levels(uint64_t items,
                                                                                   uint16_t node_size) {
  const std::string impossible = "an impossible spatial index size";
  if (node_size < 2 || items == 0 || items > (uint64_t(1) << 40)) return std::unexpected(impossible);
  std::vector<uint64_t> counts{items};
  uint64_t n = items, total = items;
  do {
    n = (n + node_size - 1) / node_size;
    total += n;
    counts.push_back(n);
  } while (n != 1);
  if (total > UINT64_MAX / kNodeSize) return std::unexpected(impossible);
  std::vector<std::pair<uint64_t, uint64_t>> levels;
  uint64_t end = total;
  for (uint64_t c : counts) {
    levels.emplace_back(end - c, end);
    end -= c;
  }
  return levels;
}

std::expected<Header, std::string> read_header(const ByteSource& src) {
  uint8_t start[12];
  if (src.size() < 12 || !src.read(0, start)) return std::unexpected(std::string("Missing magic bytes. Is this an fgb file?"));
  if (std::memcmp(start, "fgb", 3) != 0 || start[3] > 3 || std::memcmp(start + 4, "fgb", 3) != 0)
    return std::unexpected(std::string("Missing magic bytes. Is this an fgb file?"));
  uint32_t size = le32(start + 8);
  if (size < 8 || size > kMaxHeaderSize) return std::unexpected(fmt::format("Illegal header size: {}", size));
  if (uint64_t(size) > src.size() - 12)
    return std::unexpected(fmt::format("the header's {} bytes run past the end of the file", size));
  std::vector<uint8_t> buf(size_t(size) + 4);
  std::memcpy(buf.data(), start + 8, 4);
  if (auto r = src.read(12, std::span<uint8_t>(buf).subspan(4)); !r) return std::unexpected(r.error());
  flatbuffers::Verifier v(buf.data(), buf.size(), verifier_options());
  if (!v.VerifySizePrefixedBuffer<fb::Header>(nullptr)) return std::unexpected(std::string("the header is corrupt"));
  const auto* hb = flatbuffers::GetSizePrefixedRoot<fb::Header>(buf.data());

  Header h;
  h.name = text_of(hb->name());
  if (hb->envelope())
    for (size_t i = 0; i < hb->envelope()->size(); ++i) h.envelope.push_back(f64_at(hb->envelope(), i));
  h.geometry_type = hb->geometry_type();
  h.has_z = hb->has_z();
  h.has_m = hb->has_m();
  if (hb->columns())
    for (const auto* c : *hb->columns()) h.columns.push_back(Column{text_of(c->name()), c->type()});
  h.features_count = hb->features_count();
  h.index_node_size = hb->index_node_size();
  if (const auto* crs = hb->crs()) {
    h.has_crs = true;
    if (crs->org()) h.crs_org = text_of(crs->org());
    h.crs_code = crs->code();
    if (crs->wkt()) h.crs_wkt = text_of(crs->wkt());
  }
  h.index_start = 12 + uint64_t(size);
  if (h.index_node_size != 0 && h.features_count != 0) {
    auto levels = index_levels(h.features_count, h.index_node_size);
    if (!levels) return std::unexpected(levels.error());
    h.index_size = levels->front().second * kNodeSize;
  }
  if (h.index_size > src.size() - h.index_start)
    return std::unexpected(std::string("the spatial index runs past the end of the file"));
  h.features_start = h.index_start + h.index_size;
  return h;
}

std::expected<std::vector<Hit>, std::string> search_index(const ByteSource& src, const Header& h,
                                                          const geom::Extent& box) {
  auto levels = index_levels(h.features_count, h.index_node_size);
  if (!levels) return std::unexpected(levels.error());
  const uint64_t ns = h.index_node_size;
  const uint64_t leaf_start = levels->front().first;
  const uint64_t feature_bytes = src.size() - h.features_start;
  std::vector<Hit> hits;
  std::deque<std::pair<uint64_t, size_t>> queue{{0, levels->size() - 1}};
  std::vector<uint8_t> run;
  while (!queue.empty()) {
    auto [first, level] = queue.front();
    queue.pop_front();
    const auto [lo, hi] = (*levels)[level];
    if (first < lo || first >= hi) return std::unexpected(std::string("an index node points outside its level"));
    uint64_t end = std::min(first + ns, hi);
    run.resize((end - first) * kNodeSize);
    if (auto r = src.read(h.index_start + first * kNodeSize, run); !r) return std::unexpected(r.error());
    for (uint64_t pos = first; pos < end; ++pos) {
      const uint8_t* n = run.data() + (pos - first) * kNodeSize;
      double minx = led(n), miny = led(n + 8), maxx = led(n + 16), maxy = led(n + 24);
      if (maxx < box.min_x || maxy < box.min_y || minx > box.max_x || miny > box.max_y) continue;
      uint64_t off = le64(n + 32);
      if (level == 0) {
        if (off >= feature_bytes) return std::unexpected(std::string("an index entry points past the end of the file"));
        hits.push_back(Hit{pos - leaf_start, off});
      } else {
        queue.emplace_back(off, level - 1);
      }
    }
  }
  std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.index < b.index; });
  return hits;
}

std::expected<RawFeature, std::string> read_feature_at(const ByteSource& src, const Header& h, uint64_t offset) {
  uint64_t total = src.size();
  if (h.features_start > total || offset > total - h.features_start || total - h.features_start - offset < 4)
    return std::unexpected(std::string("a feature's size prefix lies past the end of the file"));
  uint64_t at = h.features_start + offset;
  uint8_t pre[4];
  if (auto r = src.read(at, pre); !r) return std::unexpected(r.error());
  uint32_t size = le32(pre);
  if (uint64_t(size) > total - at - 4)
    return std::unexpected(fmt::format("a feature's size ({} bytes) runs past the end of the file", size));
  RawFeature f;
  f.offset = offset;
  f.bytes.resize(size_t(size) + 4);
  if (auto r = src.read(at, f.bytes); !r) return std::unexpected(r.error());
  return f;
}

std::expected<Decoded, std::string> decode_feature(std::span<const uint8_t> bytes, const Header& h,
                                                   const std::vector<int>& column_map, size_t field_count) {
  flatbuffers::Verifier v(bytes.data(), bytes.size(), verifier_options());
  if (!v.VerifyBuffer<fb::Feature>(nullptr)) return std::unexpected(std::string("a feature is corrupt"));
  const auto* f = flatbuffers::GetRoot<fb::Feature>(bytes.data());
  Decoded out;
  out.values.resize(field_count);
  if (const auto* g = f->geometry()) {
    uint8_t type = g->type() != fb::GeometryType_Unknown ? uint8_t(g->type()) : h.geometry_type;
    out.geometry = to_geometry(*g, type, 0);
    out.geometry_failed = !out.geometry;
  }
  if (const auto* props = f->properties()) {
    Cursor c{props->data(), props->size()};
    while (c.pos < c.n) {
      const uint8_t* q = nullptr;
      if (!c.take(2, q)) return std::unexpected(std::string("a property value runs past the feature's end"));
      uint16_t col = uint16_t(q[0] | q[1] << 8);
      if (col >= h.columns.size()) return std::unexpected(fmt::format("a property names column {}, which the header doesn't have", col));
      auto val = read_value(c, h.columns[col].type);
      if (!val) return std::unexpected(val.error());
      int slot = col < column_map.size() ? column_map[col] : -1;
      if (slot >= 0 && size_t(slot) < field_count) out.values[size_t(slot)] = std::move(*val);
    }
  }
  return out;
}

std::optional<FieldType> field_type_of(uint8_t t) {
  switch (t) {
    case fb::ColumnType_Byte: case fb::ColumnType_UByte: case fb::ColumnType_Short: case fb::ColumnType_UShort:
    case fb::ColumnType_Int: case fb::ColumnType_UInt: case fb::ColumnType_Long: case fb::ColumnType_ULong:
      return FieldType::Integer;
    case fb::ColumnType_Bool:
      return FieldType::Boolean;
    case fb::ColumnType_Float: case fb::ColumnType_Double:
      return FieldType::Double;
    case fb::ColumnType_Binary:
      return std::nullopt;
    default:
      return FieldType::Text;
  }
}

std::string_view column_type_name(uint8_t t) {
  return t <= fb::ColumnType_MAX ? std::string_view(fb::EnumNameColumnType(fb::ColumnType(t))) : "unknown";
}

GeometryKind kind_of(uint8_t t) {
  switch (t) {
    case fb::GeometryType_Point: case fb::GeometryType_MultiPoint: return GeometryKind::Point;
    case fb::GeometryType_LineString: case fb::GeometryType_MultiLineString: return GeometryKind::Polyline;
    case fb::GeometryType_Polygon: case fb::GeometryType_MultiPolygon: return GeometryKind::Polygon;
    default: return GeometryKind::Table;
  }
}

}  // namespace tolvane::data::fgb
