#include "data/formats/parquet/reader.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "data/formats/parquet/codec.hpp"

namespace tolvane::data::parquet {
namespace {

uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

std::expected<std::vector<uint8_t>, std::string> read_bytes(const ByteSource& src, uint64_t at, uint64_t n) {
  std::vector<uint8_t> out(n);
  if (auto r = src.read(at, out); !r) return std::unexpected(r.error());
  return out;
}

bool any_kept(std::span<const uint8_t> mask, uint64_t from, uint64_t n) {
  if (from >= mask.size()) return false;
  uint64_t end = std::min<uint64_t>(mask.size(), from + n);
  return std::any_of(mask.begin() + ptrdiff_t(from), mask.begin() + ptrdiff_t(end), [](uint8_t b) { return b != 0; });
}

void push_default(Values& v, Slot s) {
  switch (s) {
    case Slot::Int:
      v.ints.push_back(0);
      break;
    case Slot::Real:
      v.reals.push_back(0);
      break;
    case Slot::Bytes:
      v.bytes.emplace_back();
      break;
  }
}

void push_from(Values& v, Slot s, Values& from, size_t i) {
  switch (s) {
    case Slot::Int:
      v.ints.push_back(from.ints[i]);
      break;
    case Slot::Real:
      v.reals.push_back(from.reals[i]);
      break;
    case Slot::Bytes:
      v.bytes.push_back(std::move(from.bytes[i]));
      break;
  }
}

struct PageValues {
  std::vector<uint32_t> defs;  // empty: every entry present
  Values values;               // the present ones, in order
};

// Values of a data page once its levels are read: plain or through the dictionary.
std::expected<void, std::string> page_values(const Leaf& leaf, int32_t encoding, std::span<const uint8_t> in,
                                             size_t count, const std::optional<Values>& dict, Values& out) {
  if (encoding == kPlain) {
    size_t used = 0;
    return decode_plain(leaf.type, leaf.type_length, in, count, out, used);
  }
  if (encoding == kPlainDictionary || encoding == kRleDictionary) {
    if (!dict) return std::unexpected(std::string("a dictionary-encoded page comes without a dictionary"));
    if (count == 0) return {};
    if (in.empty()) return std::unexpected(std::string("a dictionary-encoded page is empty"));
    std::vector<uint32_t> idx;
    idx.reserve(count);
    if (auto r = decode_hybrid(in.subspan(1), in[0], count, idx); !r) return std::unexpected(r.error());
    const size_t n = dict->size();
    for (uint32_t i : idx)
      if (i >= n) return std::unexpected(fmt::format("a dictionary index {} is past the dictionary's {} entries", i, n));
    switch (slot_of(leaf.type)) {
      case Slot::Int:
        for (uint32_t i : idx) out.ints.push_back(dict->ints[i]);
        break;
      case Slot::Real:
        for (uint32_t i : idx) out.reals.push_back(dict->reals[i]);
        break;
      case Slot::Bytes:
        for (uint32_t i : idx) out.bytes.push_back(dict->bytes[i]);
        break;
    }
    return {};
  }
  return std::unexpected(fmt::format("value encoding {} isn't read", encoding));
}

std::optional<double> stat_value(const File& f, size_t g, size_t c, bool max) {
  if (g >= f.meta.row_groups.size() || c >= f.meta.row_groups[g].columns.size()) return std::nullopt;
  const auto& m = f.meta.row_groups[g].columns[c].meta;
  if (!m || !m->statistics) return std::nullopt;
  const auto& s = *m->statistics;
  const auto& v = max ? (s.max_value ? s.max_value : s.max) : (s.min_value ? s.min_value : s.min);
  if (!v) return std::nullopt;
  if (m->type == Physical::Double && v->size() == 8) {
    double d;
    std::memcpy(&d, v->data(), 8);
    return d;
  }
  if (m->type == Physical::Float && v->size() == 4) {
    float x;
    std::memcpy(&x, v->data(), 4);
    return double(x);
  }
  return std::nullopt;
}

}  // namespace

std::expected<File, std::string> parse_footer(std::span<const uint8_t> tail, uint64_t file_size) {
  const std::string not_parquet = "not a Parquet file";
  if (file_size < 12 || tail.size() < 8 || std::memcmp(tail.data() + tail.size() - 4, "PAR1", 4) != 0)
    return std::unexpected(not_parquet);
  uint64_t footer = le32(tail.data() + tail.size() - 8);
  if (footer + 8 > tail.size() || footer + 12 > file_size)
    return std::unexpected(fmt::format("a footer of {} bytes, longer than the file or too long to read", footer + 8));
  File f;
  f.size = file_size;
  auto meta = decode_file_metadata(tail.subspan(tail.size() - 8 - size_t(footer), size_t(footer)));
  if (!meta) return std::unexpected(meta.error());
  f.meta = std::move(*meta);
  auto schema = flatten_schema(f.meta.schema);
  if (!schema) return std::unexpected(schema.error());
  f.schema = std::move(*schema);
  for (size_t g = 0; g < f.meta.row_groups.size(); ++g) {
    const auto& rg = f.meta.row_groups[g];
    if (rg.columns.size() != f.schema.leaves.size())
      return std::unexpected(fmt::format("row group {} has {} columns where the schema has {}", g, rg.columns.size(),
                                         f.schema.leaves.size()));
    for (size_t c = 0; c < rg.columns.size(); ++c) {
      const auto& cc = rg.columns[c];
      if (!cc.meta) return std::unexpected(fmt::format("row group {}, column {} has no description", g, c));
      if (cc.file_path) return std::unexpected(fmt::format("row group {}, column {} lies in another file", g, c));
      if (cc.meta->type != f.schema.leaves[c].type)
        return std::unexpected(fmt::format("row group {}, column {} has another type than its schema", g, c));
      if (!chunk_range(cc)) return std::unexpected(fmt::format("row group {}, column {} has an invalid column chunk range", g, c));
    }
  }
  return f;
}

std::expected<File, std::string> read_footer(const ByteSource& src) {
  const uint64_t size = src.size();
  if (size < 12) return std::unexpected(std::string("not a Parquet file"));
  uint8_t head[4];
  if (auto r = src.read(0, head); !r) return std::unexpected(r.error());
  if (std::memcmp(head, "PAR1", 4) != 0) return std::unexpected(std::string("not a Parquet file"));
  uint8_t last[8];
  if (auto r = src.read(size - 8, last); !r) return std::unexpected(r.error());
  if (std::memcmp(last + 4, "PAR1", 4) != 0) return std::unexpected(std::string("not a Parquet file"));
  uint64_t footer = le32(last);
  if (footer + 12 > size || footer >= kMaxFooter - 7)
    return std::unexpected(fmt::format("a footer of {} bytes, longer than the file or too long to read", footer + 8));
  auto tail = read_bytes(src, size - footer - 8, footer + 8);
  if (!tail) return std::unexpected(tail.error());
  return parse_footer(*tail, size);
}

std::expected<ChunkRange, std::string> chunk_range(const ColumnChunk& c) {
  if (!c.meta) return std::unexpected(std::string("a column chunk has no description"));
  const ColumnMeta& m = *c.meta;
  int64_t start = m.data_page_offset;
  // Offset 0 holds the file's magic, never a page: some writers put 0 there
  // when a chunk has no dictionary.
  if (m.dictionary_page_offset && *m.dictionary_page_offset > 0) start = *m.dictionary_page_offset;
  if (m.data_page_offset < 0 || m.total_compressed_size < 0 || start < 0 || start > m.data_page_offset ||
      start > std::numeric_limits<int64_t>::max() - m.total_compressed_size)
    return std::unexpected(std::string("an invalid column chunk range"));
  return ChunkRange{uint64_t(start), uint64_t(m.total_compressed_size)};
}

std::optional<double> stat_min(const File& f, size_t g, size_t c) { return stat_value(f, g, c, false); }
std::optional<double> stat_max(const File& f, size_t g, size_t c) { return stat_value(f, g, c, true); }

std::expected<ColumnRows, std::string> read_column(const ByteSource& src, const File& f, size_t g, size_t c,
                                                   std::span<const uint8_t> mask) {
  ColumnRows out;
  if (g >= f.meta.row_groups.size() || c >= f.schema.leaves.size())
    return std::unexpected(fmt::format("row group {} has no column {}", g, c));
  if (mask.empty()) return out;
  const Leaf& leaf = f.schema.leaves[c];
  if (leaf.max_rep > 0) return std::unexpected(fmt::format("column '{}' is nested (repeated), which isn't read", leaf.dotted()));
  const ColumnMeta& m = *f.meta.row_groups[g].columns[c].meta;
  auto range = chunk_range(f.meta.row_groups[g].columns[c]);
  if (!range) return std::unexpected(range.error());
  if (range->start > f.size || range->length > f.size - range->start)
    return std::unexpected(fmt::format("row group {}, column {} runs past the end of the file", g, c));
  if (range->length > kMaxChunk)
    return std::unexpected(fmt::format("a column chunk of {} bytes is too large to read", range->length));
  auto chunk = read_bytes(src, range->start, range->length);
  if (!chunk) return std::unexpected(chunk.error());
  const Slot slot = slot_of(leaf.type);
  const int def_width = bit_width_of(uint32_t(leaf.max_def));
  const uint64_t total_values = m.num_values < 0 ? 0 : uint64_t(m.num_values);

  size_t kept = 0;
  for (uint8_t b : mask) kept += b != 0;
  out.present.reserve(std::min<size_t>(kept, kMaxPageValues));

  std::optional<Values> dict;
  uint64_t row = 0;  // rows passed so far
  size_t pos = 0;
  const std::span<const uint8_t> bytes(*chunk);
  while (pos < bytes.size() && row < mask.size() && row < total_values) {
    size_t used = 0;
    auto h = decode_page_header(bytes.subspan(pos), used);
    if (!h) return std::unexpected(h.error());
    pos += used;
    if (uint64_t(h->compressed_size) > bytes.size() - pos)
      return std::unexpected(std::string("a page runs past its column chunk"));
    if (uint64_t(h->uncompressed_size) > kMaxPageBytes)
      return std::unexpected(fmt::format("a page of {} bytes is too large to read", h->uncompressed_size));
    const std::span<const uint8_t> body = bytes.subspan(pos, size_t(h->compressed_size));
    pos += size_t(h->compressed_size);

    if (h->type == PageType::Dictionary) {
      if (dict) return std::unexpected(std::string("a column chunk has two dictionaries"));
      if (h->encoding != kPlain && h->encoding != kPlainDictionary)
        return std::unexpected(fmt::format("dictionary encoding {} isn't read", h->encoding));
      auto raw = decompress(m.codec, body, size_t(h->uncompressed_size));
      if (!raw) return std::unexpected(raw.error());
      Values d;
      size_t u = 0;
      if (auto r = decode_plain(leaf.type, leaf.type_length, *raw, size_t(h->num_values), d, u); !r)
        return std::unexpected(r.error());
      dict = std::move(d);
      continue;
    }
    if (h->type != PageType::Data && h->type != PageType::DataV2) continue;  // index pages
    if (!h->has_body) return std::unexpected(std::string("a data page has no data page header"));
    const uint64_t n = uint64_t(h->num_values);
    if (n > kMaxPageValues) return std::unexpected(fmt::format("a page of {} values is too large to read", n));
    if (n > total_values - row) return std::unexpected(std::string("a page holds more values than its column chunk"));
    // A page none of whose rows the mask keeps is passed over undecoded.
    if (!any_kept(mask, row, n)) {
      row += n;
      continue;
    }

    PageValues pv;
    std::span<const uint8_t> values_in;
    std::vector<uint8_t> raw;
    if (h->type == PageType::Data) {
      auto d = decompress(m.codec, body, size_t(h->uncompressed_size));
      if (!d) return std::unexpected(d.error());
      raw = std::move(*d);
      std::span<const uint8_t> p(raw);
      if (leaf.max_def > 0) {
        if (h->def_encoding != kRle) return std::unexpected(fmt::format("level encoding {} isn't read", h->def_encoding));
        if (p.size() < 4) return std::unexpected(std::string("a page's levels run past its end"));
        uint64_t len = le32(p.data());
        if (len > p.size() - 4) return std::unexpected(std::string("a page's levels run past its end"));
        pv.defs.reserve(size_t(n));
        if (auto r = decode_hybrid(p.subspan(4, size_t(len)), def_width, size_t(n), pv.defs); !r)
          return std::unexpected(r.error());
        p = p.subspan(4 + size_t(len));
      }
      values_in = p;
    } else {
      uint64_t levels = uint64_t(h->rep_length) + uint64_t(h->def_length);
      if (levels > body.size()) return std::unexpected(std::string("a page's levels run past its end"));
      if (h->rep_length != 0 && leaf.max_rep == 0) return std::unexpected(std::string("a flat column has repetition levels"));
      if (leaf.max_def > 0) {
        pv.defs.reserve(size_t(n));
        if (auto r = decode_hybrid(body.subspan(size_t(h->rep_length), size_t(h->def_length)), def_width, size_t(n),
                                   pv.defs);
            !r)
          return std::unexpected(r.error());
      }
      auto rest = body.subspan(size_t(levels));
      if (h->is_compressed && m.codec != Codec::Uncompressed) {
        if (uint64_t(h->uncompressed_size) < levels)
          return std::unexpected(std::string("a page's sizes disagree"));
        auto d = decompress(m.codec, rest, size_t(uint64_t(h->uncompressed_size) - levels));
        if (!d) return std::unexpected(d.error());
        raw = std::move(*d);
        values_in = raw;
      } else {
        values_in = rest;
      }
    }
    size_t present = n;
    if (!pv.defs.empty()) {
      present = 0;
      for (uint32_t d : pv.defs) {
        if (d > uint32_t(leaf.max_def)) return std::unexpected(std::string("a definition level is past the column's"));
        present += d == uint32_t(leaf.max_def);
      }
    }
    if (auto r = page_values(leaf, h->encoding, values_in, present, dict, pv.values); !r)
      return std::unexpected(r.error());
    size_t vi = 0;
    for (uint64_t i = 0; i < n; ++i, ++row) {
      bool has = pv.defs.empty() || pv.defs[size_t(i)] == uint32_t(leaf.max_def);
      if (row < mask.size() && mask[row]) {
        out.present.push_back(has);
        if (has) push_from(out.values, slot, pv.values, vi);
        else push_default(out.values, slot);
      }
      if (has) ++vi;
    }
  }
  return out;
}

}  // namespace tolvane::data::parquet
