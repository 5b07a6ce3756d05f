#include "data/formats/zarr/metadata.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>

#include "data/json/cursor.hpp"

namespace tolvane::data::zarr {
namespace {

using nlohmann::json;

constexpr size_t kMaxDocuments = 40'000;
constexpr size_t kMaxZmetadataEntries = 40'000;
constexpr size_t kMaxZarrJsonEntries = 10'000;
constexpr size_t kMaxArrays = 10'000;
constexpr size_t kMaxDims = 32;
constexpr size_t kMaxCodecs = 8;

bool is_unsigned(const json& v) {
  return v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() >= 0);
}

const json* member(const json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(std::string(key));
  return it == obj.end() ? nullptr : &*it;
}

// A pointer such as "/chunk_grid/configuration/chunk_shape".
const json* at_pointer(const json& obj, std::initializer_list<std::string_view> keys) {
  const json* cur = &obj;
  for (auto k : keys) {
    cur = member(*cur, k);
    if (!cur) return nullptr;
  }
  return cur;
}

const std::string* text_of(const json* v) { return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr; }

// A list of at most 32 unsigned integers.
std::optional<std::vector<uint64_t>> dims_list(const json* v) {
  if (!v || !v->is_array() || v->size() > kMaxDims) return std::nullopt;
  std::vector<uint64_t> out;
  for (const auto& e : *v) {
    if (!is_unsigned(e)) return std::nullopt;
    out.push_back(e.get<uint64_t>());
  }
  return out;
}

std::string compact(const json* v) {
  return v ? v->dump(-1, ' ', false, json::error_handler_t::replace) : std::string("null");
}

bool unsafe_folder(std::string_view name) {
  size_t slash = name.rfind('/');
  if (slash == std::string_view::npos) return false;
  std::string_view folder = name.substr(0, slash);
  if (folder.starts_with('/')) return true;
  for (char c : folder)
    if (c == '\0' || c == ':' || c == '\\') return true;
  size_t start = 0;
  while (true) {
    size_t end = folder.find('/', start);
    std::string_view seg = folder.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (seg.empty() || seg == "." || seg == "..") return true;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return false;
}

std::string strip_trailing_slashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// Unsigned decimal digits with one optional leading '+'.
std::optional<uint64_t> plain_unsigned(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    if (__builtin_mul_overflow(v, 10, &v) || __builtin_add_overflow(v, static_cast<uint64_t>(c - '0'), &v))
      return std::nullopt;
  }
  return v;
}

std::optional<ZarrDataType> v2_dtype(const json* v) {
  const std::string* t = text_of(v);
  if (!t || t->size() < 3) return std::nullopt;
  auto width = plain_unsigned(std::string_view(*t).substr(2));
  if (!width) return std::nullopt;
  ZarrDataType d;
  d.little_endian = (*t)[0] != '>';
  const uint64_t w = *width;
  switch ((*t)[1]) {
    case 'b':
      if (w != 1) return std::nullopt;
      d.kind = ZarrDataType::Kind::Boolean;
      break;
    case 'f':
      if (w != 2 && w != 4 && w != 8) return std::nullopt;
      d.kind = ZarrDataType::Kind::Float;
      break;
    case 'i':
    case 'u':
      if (w != 1 && w != 2 && w != 4 && w != 8) return std::nullopt;
      d.kind = (*t)[1] == 'i' ? ZarrDataType::Kind::Signed : ZarrDataType::Kind::Unsigned;
      break;
    default: return std::nullopt;
  }
  d.width = static_cast<uint8_t>(w);
  return d;
}

std::optional<ZarrDataType> v3_dtype(const json* v) {
  const std::string* t = text_of(v);
  if (!t) return std::nullopt;
  ZarrDataType d;
  if (*t == "bool") {
    d.kind = ZarrDataType::Kind::Boolean;
    d.width = 1;
    return d;
  }
  std::string_view s = *t, bits;
  if (s.starts_with("uint")) {
    d.kind = ZarrDataType::Kind::Unsigned;
    bits = s.substr(4);
  } else if (s.starts_with("int")) {
    d.kind = ZarrDataType::Kind::Signed;
    bits = s.substr(3);
  } else if (s.starts_with("float")) {
    d.kind = ZarrDataType::Kind::Float;
    bits = s.substr(5);
  } else {
    return std::nullopt;
  }
  auto n = plain_unsigned(bits);
  if (!n) return std::nullopt;
  const uint64_t w = *n / 8;
  if (d.kind == ZarrDataType::Kind::Float) {
    if (w != 2 && w != 4 && w != 8) return std::nullopt;
  } else if (*n < 8 || (w != 1 && w != 2 && w != 4 && w != 8)) {
    return std::nullopt;
  }
  d.width = static_cast<uint8_t>(w);
  return d;
}

void read_fill(const json* v, ZarrArray& a) {
  a.fill_number.reset();
  a.fill_value = {};
  if (!v) return;
  if (v->is_boolean()) {
    a.fill_number = v->get<bool>() ? 1.0 : 0.0;
  } else if (v->is_number()) {
    a.fill_number = v->get<double>();
  } else if (v->is_string()) {
    const auto& s = v->get_ref<const std::string&>();
    if (s == "NaN") a.fill_number = std::numeric_limits<double>::quiet_NaN();
    else if (s == "Infinity") a.fill_number = std::numeric_limits<double>::infinity();
    else if (s == "-Infinity") a.fill_number = -std::numeric_limits<double>::infinity();
  }
  if (v->is_number_unsigned()) {
    a.fill_value.kind = ZarrFillValue::Kind::Integer;
    a.fill_value.integer = static_cast<__int128>(v->get<uint64_t>());
  } else if (v->is_number_integer()) {
    a.fill_value.kind = ZarrFillValue::Kind::Integer;
    a.fill_value.integer = static_cast<__int128>(v->get<int64_t>());
  } else if (v->is_number_float()) {
    a.fill_value.kind = ZarrFillValue::Kind::Float;
    a.fill_value.number = v->get<double>();
  } else if (a.fill_number) {
    a.fill_value.kind = ZarrFillValue::Kind::Float;
    a.fill_value.number = *a.fill_number;
  }
}

std::vector<std::string> names_list(const json* v) {
  std::vector<std::string> out;
  if (!v || !v->is_array()) return out;
  for (const auto& e : *v) {
    if (out.size() >= kMaxDims) break;
    out.push_back(e.is_string() ? e.get<std::string>() : std::string());
  }
  return out;
}

ZarrCodec v2_codec(const json& e) {
  const std::string* id = text_of(member(e, "id"));
  if (!e.is_object() || !id) return ZarrCodec::unsupported("the  codec isn't read");
  using K = ZarrCodec::Kind;
  if (*id == "blosc") return ZarrCodec::of(K::Blosc);
  if (*id == "zlib") return ZarrCodec::of(K::Zlib);
  if (*id == "gzip") return ZarrCodec::of(K::Gzip);
  if (*id == "zstd") return ZarrCodec::of(K::Zstd);
  if (*id == "lz4") return ZarrCodec::of(K::Lz4);
  if (*id == "shuffle") {
    ZarrCodec c = ZarrCodec::of(K::Shuffle);
    const json* es = member(e, "elementsize");
    if (es && is_unsigned(*es)) {
      uint64_t n = es->get<uint64_t>();
      c.element_size = static_cast<uint8_t>(n == 0 ? 1 : std::min<uint64_t>(n, 16));
    } else {
      c.element_size = 4;
    }
    return c;
  }
  return ZarrCodec::unsupported(fmt::format("the {} codec isn't read", *id));
}

std::vector<ZarrCodec> v3_codecs(const json* list, const std::string& path, const std::vector<uint64_t>& chunk_shape,
                                 bool nested) {
  std::vector<ZarrCodec> out;
  if (!list || !list->is_array()) return out;
  using K = ZarrCodec::Kind;
  size_t seen = 0;
  for (const auto& e : *list) {
    if (seen++ >= kMaxCodecs) break;
    const std::string* name = text_of(member(e, "name"));
    if (!e.is_object() || !name) {
      out.push_back(ZarrCodec::unsupported(fmt::format("{}: the  codec isn't read", path)));
      continue;
    }
    if (*name == "gzip") out.push_back(ZarrCodec::of(K::Gzip));
    else if (*name == "zstd") out.push_back(ZarrCodec::of(K::Zstd));
    else if (*name == "blosc") out.push_back(ZarrCodec::of(K::Blosc));
    else if (*name == "crc32c") out.push_back(ZarrCodec::of(K::Crc32c));
    else if (*name == "bytes") {
      ZarrCodec c = ZarrCodec::of(K::Bytes);
      const std::string* endian = text_of(at_pointer(e, {"configuration", "endian"}));
      c.little_endian = !(endian && *endian == "big");
      out.push_back(std::move(c));
    } else if (*name == "transpose") {
      out.push_back(ZarrCodec::unsupported(fmt::format("{}: transposed chunks aren't read", path)));
    } else if (*name == "sharding_indexed") {
      if (nested) {
        out.push_back(ZarrCodec::unsupported(fmt::format("{}: shards inside shards aren't read", path)));
        continue;
      }
      const json* conf = member(e, "configuration");
      auto inner = dims_list(conf ? member(*conf, "chunk_shape") : nullptr);
      bool tiles = inner && inner->size() == chunk_shape.size();
      if (tiles)
        for (size_t i = 0; i < inner->size(); ++i)
          if ((*inner)[i] == 0 || chunk_shape[i] % (*inner)[i] != 0) tiles = false;
      if (!tiles) {
        out.push_back(ZarrCodec::unsupported(fmt::format("{}: its shards' chunks don't tile its shards", path)));
        continue;
      }
      ZarrCodec c = ZarrCodec::of(K::ShardingIndexed);
      c.inner_shape = *inner;
      c.inner = v3_codecs(member(*conf, "codecs"), path, *inner, true);
      c.index = v3_codecs(member(*conf, "index_codecs"), path, *inner, true);
      for (const auto& s : c.index)
        if (s.kind != K::Bytes && s.kind != K::Crc32c) {
          c = ZarrCodec::unsupported(fmt::format("{}: its shards' index is encoded in a way that isn't read", path));
          break;
        }
      if (c.kind == K::ShardingIndexed) {
        const std::string* loc = text_of(member(*conf, "index_location"));
        c.index_at_end = !(loc && *loc == "start");
      }
      out.push_back(std::move(c));
    } else {
      out.push_back(ZarrCodec::unsupported(fmt::format("{}: the {} codec isn't read", path, *name)));
    }
  }
  return out;
}

std::optional<ZarrArray> read_v2(const std::string& path, const json& meta,
                                 const std::unordered_map<std::string, json>& docs) {
  ZarrArray a;
  a.path = path;
  a.version = 2;
  auto attrs = docs.find(path.empty() ? std::string(".zattrs") : path + "/.zattrs");
  if (attrs != docs.end() && attrs->second.is_object()) a.attributes = attrs->second;
  auto shape = dims_list(member(meta, "shape"));
  if (!shape) return std::nullopt;
  auto chunks = dims_list(member(meta, "chunks"));
  if (!chunks || chunks->size() != shape->size() || std::ranges::count(*chunks, 0u) > 0) return std::nullopt;
  a.shape = std::move(*shape);
  a.chunks = std::move(*chunks);
  const json* dtype = member(meta, "dtype");
  auto type = v2_dtype(dtype);
  if (const json* filters = member(meta, "filters"); filters && filters->is_array()) {
    size_t n = 0;
    for (const auto& f : *filters) {
      if (n++ >= kMaxCodecs) break;
      a.codecs.push_back(v2_codec(f));
    }
  }
  if (const json* comp = member(meta, "compressor"); comp && !comp->is_null()) a.codecs.push_back(v2_codec(*comp));
  if (type) {
    a.data_type = *type;
  } else {
    a.codecs.push_back(ZarrCodec::unsupported(fmt::format("{}: its data type {} isn't read", path, compact(dtype))));
    a.data_type = {};
  }
  if (a.attributes) a.dimension_names = names_list(member(*a.attributes, "_ARRAY_DIMENSIONS"));
  read_fill(member(meta, "fill_value"), a);
  const std::string* order = text_of(member(meta, "order"));
  a.order_f = order && *order == "F";
  a.key_prefix.clear();
  const std::string* sep = text_of(member(meta, "dimension_separator"));
  a.separator = sep && *sep == "/" ? '/' : '.';
  return a;
}

std::optional<ZarrArray> read_v3(const std::string& path, const json& meta) {
  ZarrArray a;
  a.path = path;
  a.version = 3;
  auto shape = dims_list(member(meta, "shape"));
  if (!shape) return std::nullopt;
  auto chunks = dims_list(at_pointer(meta, {"chunk_grid", "configuration", "chunk_shape"}));
  if (!chunks || chunks->size() != shape->size() || std::ranges::count(*chunks, 0u) > 0) return std::nullopt;
  a.shape = std::move(*shape);
  a.chunks = std::move(*chunks);
  const json* dtype = member(meta, "data_type");
  if (auto t = v3_dtype(dtype)) {
    a.data_type = *t;
  } else {
    a.codecs.push_back(ZarrCodec::unsupported(fmt::format("{}: its data type {} isn't read", path, compact(dtype))));
    a.data_type = {};
  }
  const std::string* grid = text_of(at_pointer(meta, {"chunk_grid", "name"}));
  if (!grid || *grid != "regular")
    a.codecs.push_back(ZarrCodec::unsupported(fmt::format("{}: only regular chunk grids are read", path)));
  auto steps = v3_codecs(member(meta, "codecs"), path, a.chunks, false);
  const bool sharded = std::ranges::any_of(steps, [](const ZarrCodec& c) {
    return c.kind == ZarrCodec::Kind::ShardingIndexed;
  });
  const size_t listed = steps.size();
  for (auto& s : steps) a.codecs.push_back(std::move(s));
  if (listed >= 2 && sharded)
    a.codecs.push_back(
        ZarrCodec::unsupported(fmt::format("{}: only shards with nothing encoded after them are read", path)));
  const std::string* enc = text_of(at_pointer(meta, {"chunk_key_encoding", "name"}));
  const std::string* sep = text_of(at_pointer(meta, {"chunk_key_encoding", "configuration", "separator"}));
  char configured = sep && sep->size() == 1 ? (*sep)[0] : '\0';
  if (enc && *enc == "v2") {
    a.key_prefix.clear();
    a.separator = configured == '/' ? '/' : '.';
  } else {
    a.separator = configured == '.' ? '.' : '/';
    a.key_prefix = std::string("c") + a.separator;
  }
  a.dimension_names = names_list(member(meta, "dimension_names"));
  read_fill(member(meta, "fill_value"), a);
  if (const json* at = member(meta, "attributes"); at && at->is_object()) a.attributes = *at;
  a.order_f = false;
  return a;
}

}  // namespace

std::expected<Store, std::string> read_metadata(const std::vector<Document>& documents) {
  std::unordered_map<std::string, json> docs;
  size_t n = 0;
  for (const auto& d : documents) {
    if (n++ >= kMaxDocuments) break;
    if (d.bytes.size() > kMaxDocumentBytes) return std::unexpected(fmt::format("{} is too large", d.name));
    auto parsed = ::tolvane::data::json::parse(std::string_view(reinterpret_cast<const char*>(d.bytes.data()), d.bytes.size()));
    if (!parsed) continue;
    std::string name = d.name;
    size_t lead = name.find_first_not_of('/');
    name.erase(0, lead == std::string::npos ? name.size() : lead);
    docs[std::move(name)] = std::move(*parsed);
  }
  if (auto z = docs.find(".zmetadata"); z != docs.end()) {
    if (const json* meta = member(z->second, "metadata"); meta && meta->is_object()) {
      size_t k = 0;
      std::vector<std::pair<std::string, json>> add;
      for (auto it = meta->begin(); it != meta->end() && k < kMaxZmetadataEntries; ++it, ++k)
        if (!docs.contains(it.key())) add.emplace_back(it.key(), it.value());
      for (auto& [key, value] : add) docs.emplace(std::move(key), std::move(value));
    }
  }
  if (auto z = docs.find("zarr.json"); z != docs.end()) {
    if (const json* meta = at_pointer(z->second, {"consolidated_metadata", "metadata"}); meta && meta->is_object()) {
      size_t k = 0;
      std::vector<std::pair<std::string, json>> add;
      for (auto it = meta->begin(); it != meta->end() && k < kMaxZarrJsonEntries; ++it, ++k) {
        std::string key = it.key();
        size_t a = key.find_first_not_of('/');
        if (a == std::string::npos) key.clear();
        else key = key.substr(a, key.find_last_not_of('/') - a + 1);
        std::string name = key + "/zarr.json";
        if (!docs.contains(name)) add.emplace_back(std::move(name), it.value());
      }
      for (auto& [key, value] : add) docs.emplace(std::move(key), std::move(value));
    }
  }
  std::vector<const std::string*> names;
  names.reserve(docs.size());
  for (const auto& [k, v] : docs) names.push_back(&k);
  std::ranges::sort(names, [](const std::string* a, const std::string* b) { return *a < *b; });
  Store out;
  for (const std::string* name : names) {
    if (out.size() >= kMaxArrays) break;
    if (unsafe_folder(*name)) continue;
    const json& meta = docs.at(*name);
    if (name->ends_with(".zarray")) {
      std::string path = strip_trailing_slashes(name->substr(0, name->size() - 7));
      if (auto a = read_v2(path, meta, docs)) out.push_back(std::move(*a));
    } else if (name->ends_with("zarr.json")) {
      const std::string* type = text_of(member(meta, "node_type"));
      if (!type || *type != "array") continue;
      std::string path = strip_trailing_slashes(name->substr(0, name->size() - 9));
      if (auto a = read_v3(path, meta)) out.push_back(std::move(*a));
    }
  }
  if (out.empty()) return std::unexpected(std::string(kNoArrays));
  return out;
}

std::optional<std::string> codec_problem(const ZarrCodec& c) {
  if (c.kind == ZarrCodec::Kind::Unsupported) return c.message;
  if (c.kind == ZarrCodec::Kind::ShardingIndexed) {
    if (auto p = codecs_problem(c.inner)) return p;
    return codecs_problem(c.index);
  }
  return std::nullopt;
}

std::optional<std::string> codecs_problem(const std::vector<ZarrCodec>& codecs) {
  for (const auto& c : codecs)
    if (auto p = codec_problem(c)) return p;
  return std::nullopt;
}

double half_to_double(uint16_t h) {
  const int sign = (h >> 15) & 1;
  const int exp = (h >> 10) & 0x1f;
  const int frac = h & 0x3ff;
  double v;
  if (exp == 0) v = std::ldexp(static_cast<double>(frac), -24);
  else if (exp == 31) v = frac == 0 ? std::numeric_limits<double>::infinity() : std::numeric_limits<double>::quiet_NaN();
  else v = std::ldexp(1.0 + frac / 1024.0, exp - 15);
  return sign ? -v : v;
}

double item_to_number(const ZarrDataType& t, std::span<const uint8_t> bytes) {
  const size_t w = std::min<size_t>(t.width, 8);
  uint8_t b[8] = {};
  for (size_t i = 0; i < w && i < bytes.size(); ++i) b[i] = bytes[i];
  if (!t.little_endian) std::reverse(b, b + w);
  uint64_t raw = 0;
  for (size_t i = 0; i < w; ++i) raw |= uint64_t{b[i]} << (8 * i);
  switch (t.kind) {
    case ZarrDataType::Kind::Signed: {
      if (w == 0) return 0;
      if (w < 8) {
        const uint64_t sign = uint64_t{1} << (8 * w - 1);
        if (raw & sign) raw |= ~((sign << 1) - 1);
      }
      return static_cast<double>(static_cast<int64_t>(raw));
    }
    case ZarrDataType::Kind::Unsigned: return static_cast<double>(raw);
    case ZarrDataType::Kind::Boolean: return static_cast<double>(b[0]);
    case ZarrDataType::Kind::Float:
      if (w == 4) {
        float f;
        uint32_t r = static_cast<uint32_t>(raw);
        std::memcpy(&f, &r, 4);
        return f;
      }
      if (w == 2) return half_to_double(static_cast<uint16_t>(raw));
      {
        double d;
        std::memcpy(&d, &raw, 8);
        return d;
      }
  }
  return 0;
}

}  // namespace tolvane::data::zarr
