#include "data/formats/parquet/metadata.hpp"

#include <fmt/format.h>

#include "data/formats/parquet/thrift.hpp"

namespace tolvane::data::parquet {
namespace {

using thrift::Reader;
using thrift::Type;

// Reads a struct's fields, handing each known one to f (which returns false
// to skip it).
template <class F>
void each_field(Reader& r, F&& f) {
  r.begin_struct();
  int16_t id = 0;
  for (Type t; r.ok() && (t = r.next_field(id)) != thrift::kStop;)
    if (!f(id, t)) r.skip(t);
  r.end_struct();
}

bool is_int(Type t) { return t == thrift::kI16 || t == thrift::kI32 || t == thrift::kI64 || t == thrift::kByte; }

// A field expected to be a 32-bit integer; another type is skipped.
bool take_i32(Reader& r, Type t, int32_t& out) {
  if (t != thrift::kI32 && t != thrift::kI16) return false;
  out = r.read_i32();
  return true;
}
bool take_i64(Reader& r, Type t, int64_t& out) {
  if (!is_int(t) || t == thrift::kByte) return false;
  out = r.read_i64();
  return true;
}
bool take_binary(Reader& r, Type t, std::string& out) {
  if (t != thrift::kBinary) return false;
  out = r.read_binary();
  return true;
}
template <class T, class F>
bool take_list(Reader& r, Type t, Type want, std::vector<T>& out, F&& one) {
  if (t != thrift::kList && t != thrift::kSet) return false;
  Type e;
  uint32_t n = r.read_list(e);
  if (!r.ok()) return true;
  if (e != want) {
    for (uint32_t i = 0; i < n && r.ok(); ++i) r.skip(e);
    return true;
  }
  out.reserve(n);
  for (uint32_t i = 0; i < n && r.ok(); ++i) out.push_back(one());
  return true;
}

int16_t union_member(Reader& r) {
  int16_t member = 0;
  each_field(r, [&](int16_t id, Type t) {
    if (t == thrift::kStruct && member == 0) {
      member = id;
      r.skip(t);
      return true;
    }
    return false;
  });
  return member;
}

LogicalType read_logical(Reader& r) {
  LogicalType lt;
  each_field(r, [&](int16_t id, Type t) {
    if (t != thrift::kStruct || lt.kind != LogicalType::None) return false;
    lt.kind = id;
    if (id == LogicalType::Decimal) {
      each_field(r, [&](int16_t f, Type ft) {
        if (f == 1) return take_i32(r, ft, lt.scale);
        if (f == 2) return take_i32(r, ft, lt.precision);
        return false;
      });
    } else if (id == LogicalType::Time || id == LogicalType::Timestamp) {
      each_field(r, [&](int16_t f, Type ft) {
        if (f == 2 && ft == thrift::kStruct) {
          lt.unit = union_member(r);
          return true;
        }
        return false;
      });
    } else {
      r.skip(t);
    }
    return true;
  });
  return lt;
}

SchemaElement read_schema_element(Reader& r) {
  SchemaElement e;
  each_field(r, [&](int16_t id, Type t) {
    int32_t v = 0;
    switch (id) {
      case 1:
        if (!take_i32(r, t, v)) return false;
        if (v < 0 || v > 7) r.fail(fmt::format("column type {} is unknown", v));
        e.type = Physical(v);
        return true;
      case 2:
        return take_i32(r, t, e.type_length);
      case 3:
        if (!take_i32(r, t, v)) return false;
        if (v < 0 || v > 2) r.fail(fmt::format("repetition {} is unknown", v));
        e.repetition = Repetition(v);
        return true;
      case 4:
        return take_binary(r, t, e.name);
      case 5:
        return take_i32(r, t, e.num_children);
      case 6:
        if (!take_i32(r, t, v)) return false;
        e.converted_type = v;
        return true;
      case 7:
        return take_i32(r, t, e.scale);
      case 8:
        return take_i32(r, t, e.precision);
      case 10:
        if (t != thrift::kStruct) return false;
        e.logical = read_logical(r);
        return true;
      default:
        return false;
    }
  });
  return e;
}

Statistics read_statistics(Reader& r) {
  Statistics s;
  each_field(r, [&](int16_t id, Type t) {
    std::string b;
    int64_t n = 0;
    switch (id) {
      case 1:
        if (!take_binary(r, t, b)) return false;
        s.max = std::move(b);
        return true;
      case 2:
        if (!take_binary(r, t, b)) return false;
        s.min = std::move(b);
        return true;
      case 3:
        if (!take_i64(r, t, n)) return false;
        s.null_count = n;
        return true;
      case 5:
        if (!take_binary(r, t, b)) return false;
        s.max_value = std::move(b);
        return true;
      case 6:
        if (!take_binary(r, t, b)) return false;
        s.min_value = std::move(b);
        return true;
      default:
        return false;
    }
  });
  return s;
}

ColumnMeta read_column_meta(Reader& r) {
  ColumnMeta m;
  each_field(r, [&](int16_t id, Type t) {
    int32_t v = 0;
    int64_t n = 0;
    switch (id) {
      case 1:
        if (!take_i32(r, t, v)) return false;
        if (v < 0 || v > 7) r.fail(fmt::format("column type {} is unknown", v));
        m.type = Physical(v);
        return true;
      case 2:
        return take_list(r, t, thrift::kI32, m.encodings, [&] { return r.read_i32(); });
      case 3:
        return take_list(r, t, thrift::kBinary, m.path, [&] { return r.read_binary(); });
      case 4:
        if (!take_i32(r, t, v)) return false;
        m.codec = Codec(v);
        return true;
      case 5:
        return take_i64(r, t, m.num_values);
      case 6:
        return take_i64(r, t, m.total_uncompressed_size);
      case 7:
        return take_i64(r, t, m.total_compressed_size);
      case 9:
        return take_i64(r, t, m.data_page_offset);
      case 11:
        if (!take_i64(r, t, n)) return false;
        m.dictionary_page_offset = n;
        return true;
      case 12:
        if (t != thrift::kStruct) return false;
        m.statistics = read_statistics(r);
        return true;
      default:
        return false;
    }
  });
  return m;
}

ColumnChunk read_column_chunk(Reader& r) {
  ColumnChunk c;
  each_field(r, [&](int16_t id, Type t) {
    std::string s;
    switch (id) {
      case 1:
        if (!take_binary(r, t, s)) return false;
        c.file_path = std::move(s);
        return true;
      case 2:
        return take_i64(r, t, c.file_offset);
      case 3:
        if (t != thrift::kStruct) return false;
        c.meta = read_column_meta(r);
        return true;
      default:
        return false;
    }
  });
  return c;
}

RowGroup read_row_group(Reader& r) {
  RowGroup g;
  each_field(r, [&](int16_t id, Type t) {
    switch (id) {
      case 1:
        return take_list(r, t, thrift::kStruct, g.columns, [&] { return read_column_chunk(r); });
      case 2:
        return take_i64(r, t, g.total_byte_size);
      case 3:
        return take_i64(r, t, g.num_rows);
      default:
        return false;
    }
  });
  return g;
}

KeyValue read_key_value(Reader& r) {
  KeyValue kv;
  each_field(r, [&](int16_t id, Type t) {
    if (id == 1) return take_binary(r, t, kv.key);
    if (id == 2) {
      std::string s;
      if (!take_binary(r, t, s)) return false;
      kv.value = std::move(s);
      return true;
    }
    return false;
  });
  return kv;
}

}  // namespace

std::expected<FileMetaData, std::string> decode_file_metadata(std::span<const uint8_t> bytes) {
  Reader r(bytes);
  FileMetaData m;
  bool has_schema = false;
  each_field(r, [&](int16_t id, Type t) {
    std::string s;
    std::vector<int> orders;
    switch (id) {
      case 1:
        return take_i32(r, t, m.version);
      case 2:
        has_schema = true;
        return take_list(r, t, thrift::kStruct, m.schema, [&] { return read_schema_element(r); });
      case 3:
        return take_i64(r, t, m.num_rows);
      case 4:
        return take_list(r, t, thrift::kStruct, m.row_groups, [&] { return read_row_group(r); });
      case 5:
        return take_list(r, t, thrift::kStruct, m.key_value, [&] { return read_key_value(r); });
      case 6:
        if (!take_binary(r, t, s)) return false;
        m.created_by = std::move(s);
        return true;
      case 7:
        if (!take_list(r, t, thrift::kStruct, orders, [&] { return int(union_member(r)); })) return false;
        m.type_defined_order = !orders.empty();
        for (int o : orders)
          if (o != 1) m.type_defined_order = false;
        return true;
      case 8:
        r.fail("the file is encrypted");
        return true;
      default:
        return false;
    }
  });
  if (!r.ok()) return std::unexpected(r.error());
  if (!has_schema || m.schema.empty()) return std::unexpected(std::string("the file metadata has no schema"));
  return m;
}

std::expected<PageHeader, std::string> decode_page_header(std::span<const uint8_t> bytes, size_t& used) {
  Reader r(bytes);
  PageHeader h;
  bool has_type = false;
  each_field(r, [&](int16_t id, Type t) {
    int32_t v = 0;
    switch (id) {
      case 1:
        if (!take_i32(r, t, v)) return false;
        h.type = PageType(v);
        has_type = true;
        return true;
      case 2:
        return take_i32(r, t, h.uncompressed_size);
      case 3:
        return take_i32(r, t, h.compressed_size);
      case 5:
      case 7:
        if (t != thrift::kStruct) return false;
        h.has_body = true;
        each_field(r, [&](int16_t f, Type ft) {
          if (f == 1) return take_i32(r, ft, h.num_values);
          if (f == 2) return take_i32(r, ft, h.encoding);
          if (id == 5 && f == 3) return take_i32(r, ft, h.def_encoding);
          if (id == 5 && f == 4) return take_i32(r, ft, h.rep_encoding);
          return false;
        });
        return true;
      case 8:
        if (t != thrift::kStruct) return false;
        h.has_body = true;
        each_field(r, [&](int16_t f, Type ft) {
          switch (f) {
            case 1:
              return take_i32(r, ft, h.num_values);
            case 2:
              return take_i32(r, ft, h.num_nulls);
            case 3:
              return take_i32(r, ft, h.num_rows);
            case 4:
              return take_i32(r, ft, h.encoding);
            case 5:
              return take_i32(r, ft, h.def_length);
            case 6:
              return take_i32(r, ft, h.rep_length);
            case 7:
              if (ft != thrift::kTrue && ft != thrift::kFalse) return false;
              h.is_compressed = ft == thrift::kTrue;
              return true;
            default:
              return false;
          }
        });
        return true;
      default:
        return false;
    }
  });
  if (!r.ok()) return std::unexpected(fmt::format("a page header can't be read: {}", r.error()));
  if (!has_type) return std::unexpected(std::string("a page header has no page type"));
  if (h.compressed_size < 0 || h.uncompressed_size < 0 || h.num_values < 0 || h.num_rows < 0 || h.def_length < 0 ||
      h.rep_length < 0 || h.num_nulls < 0)
    return std::unexpected(std::string("a page header holds a negative size"));
  used = r.pos();
  return h;
}

namespace {

void write_statistics(thrift::Writer& w, int16_t id, const Statistics& s) {
  w.field(id, thrift::kStruct);
  w.begin_struct();
  if (s.null_count) w.field_i64(3, *s.null_count);
  if (s.max_value) w.field_binary(5, *s.max_value);
  if (s.min_value) w.field_binary(6, *s.min_value);
  w.end_struct();
}

}  // namespace

std::vector<uint8_t> encode_file_metadata(const FileMetaData& m) {
  thrift::Writer w;
  w.begin_struct();
  w.field_i32(1, m.version);
  w.field(2, thrift::kList);
  w.list_header(thrift::kStruct, uint32_t(m.schema.size()));
  for (const auto& e : m.schema) {
    w.begin_struct();
    if (e.type) w.field_i32(1, int32_t(*e.type));
    if (e.type == Physical::FixedLenByteArray) w.field_i32(2, e.type_length);
    if (e.repetition) w.field_i32(3, int32_t(*e.repetition));
    w.field_binary(4, e.name);
    if (!e.type) w.field_i32(5, e.num_children);
    if (e.converted_type) w.field_i32(6, *e.converted_type);
    if (e.converted_type == converted::kDecimal) {
      w.field_i32(7, e.scale);
      w.field_i32(8, e.precision);
    }
    if (e.logical) {
      w.field(10, thrift::kStruct);
      w.begin_struct();
      w.field(e.logical->kind, thrift::kStruct);
      w.begin_struct();
      w.end_struct();
      w.end_struct();
    }
    w.end_struct();
  }
  w.field_i64(3, m.num_rows);
  w.field(4, thrift::kList);
  w.list_header(thrift::kStruct, uint32_t(m.row_groups.size()));
  for (const auto& g : m.row_groups) {
    w.begin_struct();
    w.field(1, thrift::kList);
    w.list_header(thrift::kStruct, uint32_t(g.columns.size()));
    for (const auto& c : g.columns) {
      w.begin_struct();
      w.field_i64(2, c.file_offset);
      if (c.meta) {
        const ColumnMeta& cm = *c.meta;
        w.field(3, thrift::kStruct);
        w.begin_struct();
        w.field_i32(1, int32_t(cm.type));
        w.field(2, thrift::kList);
        w.list_header(thrift::kI32, uint32_t(cm.encodings.size()));
        for (int32_t e : cm.encodings) w.zigzag(e);
        w.field(3, thrift::kList);
        w.list_header(thrift::kBinary, uint32_t(cm.path.size()));
        for (const auto& p : cm.path) w.binary(p);
        w.field_i32(4, int32_t(cm.codec));
        w.field_i64(5, cm.num_values);
        w.field_i64(6, cm.total_uncompressed_size);
        w.field_i64(7, cm.total_compressed_size);
        w.field_i64(9, cm.data_page_offset);
        if (cm.dictionary_page_offset) w.field_i64(11, *cm.dictionary_page_offset);
        if (cm.statistics) write_statistics(w, 12, *cm.statistics);
        w.end_struct();
      }
      w.end_struct();
    }
    w.field_i64(2, g.total_byte_size);
    w.field_i64(3, g.num_rows);
    w.end_struct();
  }
  if (!m.key_value.empty()) {
    w.field(5, thrift::kList);
    w.list_header(thrift::kStruct, uint32_t(m.key_value.size()));
    for (const auto& kv : m.key_value) {
      w.begin_struct();
      w.field_binary(1, kv.key);
      if (kv.value) w.field_binary(2, *kv.value);
      w.end_struct();
    }
  }
  if (m.created_by) w.field_binary(6, *m.created_by);
  if (m.type_defined_order) {
    // One TYPE_ORDER per leaf column.
    uint32_t leaves = 0;
    for (const auto& e : m.schema)
      if (e.type) ++leaves;
    w.field(7, thrift::kList);
    w.list_header(thrift::kStruct, leaves);
    for (uint32_t i = 0; i < leaves; ++i) {
      w.begin_struct();
      w.field(1, thrift::kStruct);
      w.begin_struct();
      w.end_struct();
      w.end_struct();
    }
  }
  w.end_struct();
  return std::move(w.out);
}

std::vector<uint8_t> encode_page_header(const PageHeader& h, const std::optional<Statistics>& stats) {
  thrift::Writer w;
  w.begin_struct();
  w.field_i32(1, int32_t(h.type));
  w.field_i32(2, h.uncompressed_size);
  w.field_i32(3, h.compressed_size);
  if (h.type == PageType::Data) {
    w.field(5, thrift::kStruct);
    w.begin_struct();
    w.field_i32(1, h.num_values);
    w.field_i32(2, h.encoding);
    w.field_i32(3, h.def_encoding);
    w.field_i32(4, h.rep_encoding);
    if (stats) write_statistics(w, 5, *stats);
    w.end_struct();
  } else if (h.type == PageType::Dictionary) {
    w.field(7, thrift::kStruct);
    w.begin_struct();
    w.field_i32(1, h.num_values);
    w.field_i32(2, h.encoding);
    w.end_struct();
  }
  w.end_struct();
  return std::move(w.out);
}

}  // namespace tolvane::data::parquet
