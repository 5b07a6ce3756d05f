#include "data/formats/cityjson/records.hpp"

#include <functional>

#include <fmt/format.h>

namespace tolvane::data::cityjson {
namespace {

using json::Cursor;
using json::JsonError;
using Result = std::expected<void, JsonError>;

// What the value at the cursor is, in the words of the type errors.
std::string found_here(Cursor& c) {
  char ch = c.peek_ws();
  switch (ch) {
    case '{':
      return "map";
    case '[':
      return "sequence";
    case '"': {
      size_t at = c.pos();
      std::string scratch;
      auto s = c.string(scratch);
      c.set_pos(at);
      return s ? fmt::format("string \"{}\"", *s) : std::string("string");
    }
    case 't':
      return "boolean `true`";
    case 'f':
      return "boolean `false`";
    case 'n':
      return "null";
    default: {
      size_t at = c.pos();
      auto n = c.number_token();
      c.set_pos(at);
      if (!n) return "value";
      if (n->integer) return fmt::format("integer `{}`", n->text);
      return fmt::format("floating point `{}`", n->text);
    }
  }
}

JsonError invalid_type(Cursor& c, std::string_view expected) {
  size_t at = c.pos();
  if (c.at_end()) return c.error(JsonError::Kind::Eof, "EOF while parsing a value");
  std::string what = found_here(c);
  return c.error_at(at, JsonError::Kind::InvalidType, fmt::format("invalid type: {}, expected {}", what, expected));
}

bool at_null(Cursor& c) {
  if (c.peek_ws() != 'n') return false;
  auto v = c.skip_value();
  return v.has_value();
}

std::expected<double, JsonError> number(Cursor& c) {
  char ch = c.peek_ws();
  if (ch != '-' && (ch < '0' || ch > '9')) {
    if (c.at_end()) return std::unexpected(c.error(JsonError::Kind::Eof, "EOF while parsing a value"));
    if (ch == '{' || ch == '[' || ch == '"' || ch == 't' || ch == 'f' || ch == 'n') {
      // Syntax errors take precedence over the type error.
      size_t at = c.pos();
      if (auto v = c.skip_value(); !v) return std::unexpected(v.error());
      c.set_pos(at);
      return std::unexpected(invalid_type(c, "f64"));
    }
  }
  auto n = c.number_token();
  if (!n) return std::unexpected(n.error());
  return json::number_value(n->text);
}

std::expected<std::string, JsonError> text(Cursor& c) {
  if (c.peek_ws() != '"') {
    size_t at = c.pos();
    if (auto v = c.skip_value(); !v) return std::unexpected(v.error());
    c.set_pos(at);
    return std::unexpected(invalid_type(c, "a string"));
  }
  std::string scratch;
  auto s = c.string(scratch);
  if (!s) return std::unexpected(s.error());
  return std::string(*s);
}

// A JSON array, each element read by `element`.
Result sequence(Cursor& c, size_t depth, const std::function<Result(Cursor&, size_t)>& element) {
  if (c.peek_ws() != '[') {
    size_t at = c.pos();
    if (auto v = c.skip_value(depth); !v) return std::unexpected(v.error());
    c.set_pos(at);
    return std::unexpected(invalid_type(c, "a sequence"));
  }
  if (depth + 1 > c.max_depth()) return std::unexpected(c.depth_error());
  c.set_pos(c.pos() + 1);
  if (c.peek_ws() == ']') {
    c.set_pos(c.pos() + 1);
    return {};
  }
  for (;;) {
    if (auto r = element(c, depth + 1); !r) return r;
    char n = c.peek_ws();
    if (n == ',') {
      c.set_pos(c.pos() + 1);
      continue;
    }
    if (n == ']') {
      c.set_pos(c.pos() + 1);
      return {};
    }
    return std::unexpected(c.unexpected_here("',' or ']'"));
  }
}

std::expected<Triple, JsonError> triple(Cursor& c, size_t depth) {
  if (c.peek_ws() != '[') {
    size_t at = c.pos();
    if (auto v = c.skip_value(depth); !v) return std::unexpected(v.error());
    c.set_pos(at);
    return std::unexpected(invalid_type(c, "an array of length 3"));
  }
  if (depth + 1 > c.max_depth()) return std::unexpected(c.depth_error());
  c.set_pos(c.pos() + 1);
  Triple t{};
  size_t n = 0;
  for (;;) {
    if (c.peek_ws() == ']') {
      if (n < 3)
        return std::unexpected(
            c.error(JsonError::Kind::InvalidType, fmt::format("invalid length {}, expected an array of length 3", n)));
      c.set_pos(c.pos() + 1);
      return t;
    }
    if (n == 3) return std::unexpected(c.error(JsonError::Kind::Trailing, "trailing characters"));
    if (n > 0) {
      if (auto r = c.expect(',', "',' or ']'"); !r) return std::unexpected(r.error());
    }
    auto v = number(c);
    if (!v) return std::unexpected(v.error());
    t[n++] = *v;
    char nx = c.peek_ws();
    if (nx != ',' && nx != ']') return std::unexpected(c.unexpected_here("',' or ']'"));
  }
}

// One field of a record: how it is read, and what it takes when absent.
struct FieldSpec {
  std::string_view name;
  std::function<Result(Cursor&, size_t)> read;
  bool required = false;
  bool has_default = false;  // takes a default when a short array form ends before it
};

// Reads one record in object form (members matched by name) or array form
// (values in field order).
Result record(Cursor& c, size_t depth, std::string_view elements,
              std::vector<FieldSpec>& fields) {
  char ch = c.peek_ws();
  if (depth + 1 > c.max_depth() && (ch == '{' || ch == '[')) return std::unexpected(c.depth_error());
  if (ch == '{') {
    std::vector<bool> seen(fields.size(), false);
    auto walked = c.each_member([&](std::string_view key) -> Result {
      size_t i = 0;
      while (i < fields.size() && fields[i].name != key) ++i;
      if (i == fields.size()) {
        if (auto v = c.skip_value(depth + 1); !v) return std::unexpected(v.error());
        return {};
      }
      if (seen[i]) return std::unexpected(c.error(JsonError::Kind::Syntax, fmt::format("duplicate field `{}`", key)));
      seen[i] = true;
      return fields[i].read(c, depth + 1);
    });
    if (!walked) return walked;
    for (size_t i = 0; i < fields.size(); ++i)
      if (!seen[i] && fields[i].required)
        return std::unexpected(
            c.error(JsonError::Kind::Syntax, fmt::format("missing field `{}`", fields[i].name)));
    return {};
  }
  if (ch == '[') {
    c.set_pos(c.pos() + 1);
    size_t read = 0;
    bool ended = c.peek_ws() == ']';
    for (auto& f : fields) {
      if (!ended && read > 0) {
        char n = c.peek_ws();
        if (n == ']') ended = true;
        else if (auto r = c.expect(',', "',' or ']'"); !r) return r;
      }
      if (ended) {
        if (f.has_default) continue;
        return std::unexpected(c.error(JsonError::Kind::InvalidType,
                                       fmt::format("invalid length {}, expected {}", read, elements)));
      }
      if (auto r = f.read(c, depth + 1); !r) return r;
      ++read;
      if (c.peek_ws() == ']') ended = true;
    }
    if (c.peek_ws() != ']') return std::unexpected(c.error(JsonError::Kind::Trailing, "trailing characters"));
    c.set_pos(c.pos() + 1);
    return {};
  }
  if (auto v = c.skip_value(depth); !v) return std::unexpected(v.error());
  return std::unexpected(JsonError{});  // replaced by the caller's type error
}

template <typename T>
std::expected<T, JsonError> whole(std::string_view text, std::string_view struct_name,
                                  const std::function<std::expected<T, JsonError>(Cursor&)>& read) {
  Cursor c(text);
  c.skip_ws();
  if (c.at_end()) return std::unexpected(c.error(JsonError::Kind::Eof, "EOF while parsing a value"));
  auto r = read(c);
  if (!r) return r;
  c.skip_ws();
  if (!c.at_end()) return std::unexpected(c.error(JsonError::Kind::Trailing, "trailing characters"));
  (void)struct_name;
  return r;
}

// Runs `record`, turning a value of the wrong kind into the type error.
Result record_or_type(Cursor& c, size_t depth, std::string_view struct_name, std::string_view elements,
                      std::vector<FieldSpec>& fields) {
  char ch = c.peek_ws();
  if (ch != '{' && ch != '[') {
    size_t at = c.pos();
    if (auto v = c.skip_value(depth); !v) return std::unexpected(v.error());
    c.set_pos(at);
    return std::unexpected(invalid_type(c, fmt::format("struct {}", struct_name)));
  }
  return record(c, depth, elements, fields);
}

std::function<Result(Cursor&, size_t)> json_value(std::optional<nlohmann::json>& out) {
  return [&out](Cursor& c, size_t depth) -> Result {
    auto v = c.value(depth);
    if (!v) return std::unexpected(v.error());
    if (v->is_null()) out.reset();
    else out = std::move(*v);
    return {};
  };
}

std::function<Result(Cursor&, size_t)> optional_text(std::optional<std::string>& out) {
  return [&out](Cursor& c, size_t) -> Result {
    if (at_null(c)) return {};
    auto t = text(c);
    if (!t) return std::unexpected(t.error());
    out = std::move(*t);
    return {};
  };
}

std::expected<Transform, JsonError> read_transform(Cursor& c, size_t depth) {
  Transform t;
  std::vector<FieldSpec> f{
      {"scale", [&](Cursor& c2, size_t d) -> Result {
         auto v = triple(c2, d);
         if (!v) return std::unexpected(v.error());
         t.scale = *v;
         return {};
       }, true, false},
      {"translate", [&](Cursor& c2, size_t d) -> Result {
         auto v = triple(c2, d);
         if (!v) return std::unexpected(v.error());
         t.translate = *v;
         return {};
       }, true, false},
  };
  if (auto r = record_or_type(c, depth, "Transform", "struct Transform with 2 elements", f); !r)
    return std::unexpected(r.error());
  return t;
}

std::expected<RawGeometry, JsonError> read_geometry(Cursor& c, size_t depth) {
  RawGeometry g;
  g.boundaries = nullptr;
  std::vector<FieldSpec> f{
      {"type", [&](Cursor& c2, size_t) -> Result {
         auto t = text(c2);
         if (!t) return std::unexpected(t.error());
         g.type = std::move(*t);
         return {};
       }, true, false},
      {"lod", json_value(g.lod), false, false},
      {"boundaries", [&](Cursor& c2, size_t d) -> Result {
         auto v = c2.value(d);
         if (!v) return std::unexpected(v.error());
         g.boundaries = std::move(*v);
         return {};
       }, false, true},
      {"semantics", json_value(g.semantics), false, false},
  };
  if (auto r = record_or_type(c, depth, "RawGeometry", "struct RawGeometry with 4 elements", f); !r)
    return std::unexpected(r.error());
  return g;
}

}  // namespace

std::expected<Doc, JsonError> read_doc(std::string_view text_in) {
  return whole<Doc>(text_in, "Doc", [](Cursor& c) -> std::expected<Doc, JsonError> {
    Doc d;
    std::vector<FieldSpec> f{
        {"type", optional_text(d.type), false, false},
        {"version", json_value(d.version), false, false},
        {"transform", [&](Cursor& c2, size_t depth) -> Result {
           if (at_null(c2)) return {};
           auto t = read_transform(c2, depth);
           if (!t) return std::unexpected(t.error());
           d.transform = *t;
           return {};
         }, false, false},
        {"vertices", [&](Cursor& c2, size_t depth) -> Result {
           return sequence(c2, depth, [&](Cursor& c3, size_t d3) -> Result {
             auto t = triple(c3, d3);
             if (!t) return std::unexpected(t.error());
             d.vertices.push_back(*t);
             return {};
           });
         }, false, true},
        {"CityObjects", [&](Cursor& c2, size_t depth) -> Result {
           if (at_null(c2)) return {};
           if (c2.peek_ws() != '{') {
             size_t at = c2.pos();
             if (auto v = c2.skip_value(depth); !v) return std::unexpected(v.error());
             c2.set_pos(at);
             return std::unexpected(invalid_type(c2, "a map"));
           }
           if (depth + 1 > c2.max_depth()) return std::unexpected(c2.depth_error());
           std::map<std::string, std::string_view> objects;
           auto walked = c2.each_member([&](std::string_view key) -> Result {
             c2.skip_ws();
             auto raw = c2.skip_value(depth + 1);
             if (!raw) return std::unexpected(raw.error());
             objects[std::string(key)] = *raw;
             return {};
           });
           if (!walked) return walked;
           d.city_objects = std::move(objects);
           return {};
         }, false, false},
        {"metadata", json_value(d.metadata), false, false},
        {"appearance", [&](Cursor& c2, size_t depth) -> Result {
           if (at_null(c2)) return {};
           c2.skip_ws();
           auto raw = c2.skip_value(depth);
           if (!raw) return std::unexpected(raw.error());
           d.appearance = *raw;
           return {};
         }, false, false},
    };
    if (auto r = record_or_type(c, 0, "Doc", "struct Doc with 7 elements", f); !r) return std::unexpected(r.error());
    return d;
  });
}

std::expected<RawObject, JsonError> read_object(std::string_view raw) {
  return whole<RawObject>(raw, "RawObject", [](Cursor& c) -> std::expected<RawObject, JsonError> {
    RawObject o;
    std::vector<FieldSpec> f{
        {"type", [&](Cursor& c2, size_t) -> Result {
           auto t = text(c2);
           if (!t) return std::unexpected(t.error());
           o.type = std::move(*t);
           return {};
         }, true, false},
        {"attributes", json_value(o.attributes), false, false},
        {"geometry", [&](Cursor& c2, size_t depth) -> Result {
           return sequence(c2, depth, [&](Cursor& c3, size_t d3) -> Result {
             auto g = read_geometry(c3, d3);
             if (!g) return std::unexpected(g.error());
             o.geometry.push_back(std::move(*g));
             return {};
           });
         }, false, true},
        {"parents", [&](Cursor& c2, size_t depth) -> Result {
           return sequence(c2, depth, [&](Cursor& c3, size_t) -> Result {
             auto t = text(c3);
             if (!t) return std::unexpected(t.error());
             o.parents.push_back(std::move(*t));
             return {};
           });
         }, false, true},
        {"address", [&](Cursor& c2, size_t depth) -> Result {
           bool null = c2.peek_ws() == 'n';
           auto v = c2.skip_value(depth);
           if (!v) return std::unexpected(v.error());
           o.address = !null;
           return {};
         }, false, false},
    };
    if (auto r = record_or_type(c, 0, "RawObject", "struct RawObject with 5 elements", f); !r)
      return std::unexpected(r.error());
    return o;
  });
}

std::expected<Appearance, JsonError> read_appearance(std::string_view raw) {
  return whole<Appearance>(raw, "Appearance", [](Cursor& c) -> std::expected<Appearance, JsonError> {
    Appearance a;
    auto counted = [](uint64_t& n) {
      return [&n](Cursor& c2, size_t depth) -> Result {
        return sequence(c2, depth, [&n](Cursor& c3, size_t d3) -> Result {
          if (auto v = c3.skip_value(d3); !v) return std::unexpected(v.error());
          ++n;
          return {};
        });
      };
    };
    std::vector<FieldSpec> f{{"materials", counted(a.materials), false, true},
                             {"textures", counted(a.textures), false, true}};
    if (auto r = record_or_type(c, 0, "Appearance", "struct Appearance with 2 elements", f); !r)
      return std::unexpected(r.error());
    return a;
  });
}

std::expected<std::optional<std::string>, JsonError> read_head(std::string_view text_in) {
  using Out = std::optional<std::string>;
  return whole<Out>(text_in, "Head", [](Cursor& c) -> std::expected<Out, JsonError> {
    Out type;
    std::vector<FieldSpec> f{{"type", optional_text(type), false, false}};
    if (auto r = record_or_type(c, 0, "Head", "struct Head with 1 element", f); !r) return std::unexpected(r.error());
    return type;
  });
}

std::expected<ServiceId, JsonError> read_service_id(std::string_view text_in) {
  return whole<ServiceId>(text_in, "Id", [](Cursor& c) -> std::expected<ServiceId, JsonError> {
    ServiceId out;
    std::vector<FieldSpec> f{{"id", [&](Cursor& c2, size_t depth) -> Result {
                                if (at_null(c2)) return {};
                                c2.skip_ws();
                                auto raw = c2.skip_value(depth);
                                if (!raw) return std::unexpected(raw.error());
                                out.id = *raw;
                                return {};
                              }, false, false}};
    if (auto r = record_or_type(c, 0, "Id", "struct Id with 1 element", f); !r) return std::unexpected(r.error());
    return out;
  });
}

std::expected<ServiceError, JsonError> read_service_error(std::string_view text_in) {
  return whole<ServiceError>(text_in, "ServiceError", [](Cursor& c) -> std::expected<ServiceError, JsonError> {
    ServiceError out;
    std::vector<FieldSpec> f{
        {"message", optional_text(out.message), false, false},
        {"code", [&](Cursor& c2, size_t) -> Result {
           if (at_null(c2)) return {};
           char ch = c2.peek_ws();
           size_t at = c2.pos();
           if (ch != '-' && (ch < '0' || ch > '9')) {
             if (auto v = c2.skip_value(); !v) return std::unexpected(v.error());
             c2.set_pos(at);
             return std::unexpected(invalid_type(c2, "i64"));
           }
           auto n = c2.number_token();
           if (!n) return std::unexpected(n.error());
           int64_t v = 0;
           if (!n->integer) {
             c2.set_pos(at);
             auto e = invalid_type(c2, "i64");
             c2.set_pos(at + n->text.size());
             return std::unexpected(e);
           }
           if (!json::integer_value(n->text, v))
             return std::unexpected(c2.error_at(at, JsonError::Kind::InvalidType,
                                                fmt::format("invalid value: integer `{}`, expected i64", n->text)));
           out.code = v;
           return {};
         }, false, false},
    };
    if (auto r = record_or_type(c, 0, "ServiceError", "struct ServiceError with 2 elements", f); !r)
      return std::unexpected(r.error());
    return out;
  });
}

}  // namespace tolvane::data::cityjson
