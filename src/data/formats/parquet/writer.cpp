#include "data/formats/parquet/writer.hpp"

#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "data/formats/parquet/codec.hpp"
#include "data/formats/parquet/encoding.hpp"

namespace tolvane::data::parquet {
namespace {

constexpr size_t kPageBytes = 1 << 20;

void put_le(std::vector<uint8_t>& out, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

void put_plain(std::vector<uint8_t>& out, Physical t, const ColumnBatch& b, size_t i) {
  switch (t) {
    case Physical::Int32:
      put_le(out, uint32_t(int32_t(b.ints[i])), 4);
      break;
    case Physical::Int64:
      put_le(out, uint64_t(b.ints[i]), 8);
      break;
    case Physical::Float: {
      float f = float(b.reals[i]);
      uint32_t bits;
      std::memcpy(&bits, &f, 4);
      put_le(out, bits, 4);
      break;
    }
    case Physical::Double: {
      uint64_t bits;
      std::memcpy(&bits, &b.reals[i], 8);
      put_le(out, bits, 8);
      break;
    }
    case Physical::ByteArray:
      put_le(out, b.bytes[i].size(), 4);
      out.insert(out.end(), b.bytes[i].begin(), b.bytes[i].end());
      break;
    default:
      break;
  }
}

std::string double_bytes(double d) {
  std::string s(8, '\0');
  std::memcpy(s.data(), &d, 8);
  return s;
}
std::string int64_bytes(int64_t v) {
  std::string s(8, '\0');
  for (int i = 0; i < 8; ++i) s[size_t(i)] = char(uint64_t(v) >> (8 * i));
  return s;
}

}  // namespace

std::expected<FileWriter, std::string> FileWriter::create(std::vector<SchemaElement> schema, ByteSink sink,
                                                           std::string created_by) {
  auto flat = flatten_schema(schema);
  if (!flat) return std::unexpected(flat.error());
  for (const auto& l : flat->leaves) {
    if (l.max_rep > 0) return std::unexpected(fmt::format("column '{}' is repeated, which isn't written", l.dotted()));
    if (l.type == Physical::Int96 || l.type == Physical::FixedLenByteArray)
      return std::unexpected(fmt::format("column '{}' has a type that isn't written", l.dotted()));
    if (l.max_def > 1) return std::unexpected(fmt::format("column '{}' is nested too deeply to write", l.dotted()));
  }
  FileWriter w;
  w.schema_ = std::move(*flat);
  w.meta_.schema = std::move(schema);
  w.meta_.created_by = std::move(created_by);
  w.meta_.type_defined_order = true;
  w.sink_ = std::move(sink);
  static const uint8_t magic[4] = {'P', 'A', 'R', '1'};
  if (auto r = w.emit(magic); !r) return std::unexpected(r.error());
  return w;
}

std::expected<void, std::string> FileWriter::emit(std::span<const uint8_t> bytes) {
  if (auto r = sink_(bytes); !r) return r;
  offset_ += bytes.size();
  return {};
}

std::expected<void, std::string> FileWriter::begin_row_group() {
  if (in_group_) return std::unexpected(std::string("a row group is already open"));
  in_group_ = true;
  next_leaf_ = 0;
  group_rows_ = -1;
  meta_.row_groups.emplace_back();
  return {};
}

std::expected<void, std::string> FileWriter::write_column(const ColumnBatch& b) {
  if (!in_group_) return std::unexpected(std::string("no row group is open"));
  if (next_leaf_ >= schema_.leaves.size()) return std::unexpected(std::string("the schema ended early"));
  const Leaf& leaf = schema_.leaves[next_leaf_];
  const bool optional = leaf.max_def > 0;
  // Rows and present values of this column.
  size_t present = 0;
  switch (slot_of(leaf.type)) {
    case Slot::Int:
      present = b.ints.size();
      break;
    case Slot::Real:
      present = b.reals.size();
      break;
    case Slot::Bytes:
      present = b.bytes.size();
      break;
  }
  size_t rows = optional ? b.defs.size() : present;
  if (optional) {
    size_t ones = 0;
    for (uint8_t d : b.defs) ones += d != 0;
    if (ones != present) return std::unexpected(fmt::format("column '{}' has {} values for {} present rows", leaf.dotted(), present, ones));
  }
  if (group_rows_ >= 0 && size_t(group_rows_) != rows)
    return std::unexpected(fmt::format("column '{}' has {} rows where the row group has {}", leaf.dotted(), rows, group_rows_));
  group_rows_ = int64_t(rows);

  ColumnMeta cm;
  cm.type = leaf.type;
  cm.encodings = {kPlain, kRle};
  cm.path = leaf.path;
  cm.codec = Codec::Snappy;
  cm.num_values = int64_t(rows);
  cm.data_page_offset = int64_t(offset_);
  const uint64_t chunk_start = offset_;

  // Statistics of numbers (NaN left out), for readers that skip by them.
  Statistics st;
  st.null_count = int64_t(rows - present);
  if (leaf.type == Physical::Double || leaf.type == Physical::Float) {
    double lo = INFINITY, hi = -INFINITY;
    for (double v : b.reals)
      if (!std::isnan(v)) {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
    if (lo <= hi) {
      if (leaf.type == Physical::Double) {
        st.min_value = double_bytes(lo);
        st.max_value = double_bytes(hi);
      }
    }
  } else if (leaf.type == Physical::Int64 && present > 0) {
    int64_t lo = INT64_MAX, hi = INT64_MIN;
    for (int64_t v : b.ints) {
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
    st.min_value = int64_bytes(lo);
    st.max_value = int64_bytes(hi);
  }

  uint64_t uncompressed_total = 0;
  size_t row = 0, value = 0;
  do {
    // One page: rows until about kPageBytes of values.
    std::vector<uint8_t> vals;
    std::vector<uint32_t> levels;
    size_t first = row;
    std::vector<uint8_t> bits;  // booleans
    size_t bool_count = 0;
    while (row < rows && vals.size() + bits.size() < kPageBytes) {
      bool has = !optional || b.defs[row] != 0;
      if (optional) levels.push_back(has ? 1 : 0);
      if (has) {
        if (leaf.type == Physical::Boolean) {
          if (bool_count % 8 == 0) bits.push_back(0);
          if (b.ints[value]) bits.back() |= uint8_t(1u << (bool_count % 8));
          ++bool_count;
        } else {
          put_plain(vals, leaf.type, b, value);
        }
        ++value;
      }
      ++row;
    }
    if (leaf.type == Physical::Boolean) vals = std::move(bits);
    std::vector<uint8_t> page;
    if (optional) {
      std::vector<uint8_t> enc;
      encode_hybrid(levels, 1, enc);
      put_le(page, enc.size(), 4);
      page.insert(page.end(), enc.begin(), enc.end());
    }
    page.insert(page.end(), vals.begin(), vals.end());
    auto packed = snappy_compress(page);
    if (page.size() > size_t(INT32_MAX) || packed.size() > size_t(INT32_MAX))
      return std::unexpected(std::string("a page is too large to write"));
    PageHeader h;
    h.type = PageType::Data;
    h.uncompressed_size = int32_t(page.size());
    h.compressed_size = int32_t(packed.size());
    h.num_values = int32_t(row - first);
    h.encoding = kPlain;
    h.def_encoding = kRle;
    h.rep_encoding = kRle;
    auto head = encode_page_header(h, std::nullopt);
    uncompressed_total += head.size() + page.size();
    if (auto r = emit(head); !r) return r;
    if (auto r = emit(packed); !r) return r;
  } while (row < rows);

  cm.total_uncompressed_size = int64_t(uncompressed_total);
  cm.total_compressed_size = int64_t(offset_ - chunk_start);
  cm.statistics = std::move(st);
  ColumnChunk cc;
  cc.file_offset = int64_t(chunk_start);
  cc.meta = std::move(cm);
  auto& g = meta_.row_groups.back();
  g.total_byte_size += cc.meta->total_uncompressed_size;
  g.columns.push_back(std::move(cc));
  ++next_leaf_;
  return {};
}

std::expected<void, std::string> FileWriter::end_row_group() {
  if (!in_group_) return std::unexpected(std::string("no row group is open"));
  if (next_leaf_ != schema_.leaves.size())
    return std::unexpected(fmt::format("a row group was closed after {} of its {} columns", next_leaf_, schema_.leaves.size()));
  auto& g = meta_.row_groups.back();
  g.num_rows = std::max<int64_t>(0, group_rows_);
  meta_.num_rows += g.num_rows;
  in_group_ = false;
  return {};
}

void FileWriter::add_key_value(std::string key, std::string value) {
  meta_.key_value.push_back(KeyValue{std::move(key), std::move(value)});
}

std::expected<void, std::string> FileWriter::close() {
  if (in_group_) return std::unexpected(std::string("a row group is still open"));
  auto footer = encode_file_metadata(meta_);
  if (footer.size() > UINT32_MAX) return std::unexpected(std::string("the footer is too large"));
  put_le(footer, footer.size(), 4);
  footer.insert(footer.end(), {'P', 'A', 'R', '1'});
  return emit(footer);
}

}  // namespace tolvane::data::parquet
