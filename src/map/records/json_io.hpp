// The reading and writing machinery of the project file's records. Writing is
// compact JSON straight into a text: members in the order the caller writes
// them, floats in their shortest exact form at their own width (plain notation
// in a middle range, else "1e+16"), non-finite numbers as null. Reading walks
// the text once with the program's JSON scanner; a record is an object (keys in
// any order, unknown keys skipped, a key of the record given twice refused) or
// an array of its values in declaration order. Errors carry the place in the
// text: "missing field `name` at line 1 column 80".
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "data/json/cursor.hpp"

namespace tolvane::map::records {

// ---- writing ----

void format_f64(double x, std::string& out);
void format_f32(float x, std::string& out);
void write_text(std::string_view s, std::string& out);
// A free JSON value: objects in their own order (sorted for plain json), whole
// numbers as integers, other numbers by the 64-bit float rule.
void write_json(const nlohmann::json& j, std::string& out);
void write_json(const nlohmann::ordered_json& j, std::string& out);
// A JSON text kept as read, with the white space between tokens taken out.
void write_minified(std::string_view raw, std::string& out);

// The indented form of a compact text this writer made: two spaces a level,
// one member or element a line, ": " after keys, empty lists and objects kept
// as [] and {}. Used for the files that hold one record.
std::string indented(std::string_view compact);

// An object being written: `key` puts the separator and the key.
class Obj {
 public:
  explicit Obj(std::string& out) : out_(out) { out_ += '{'; }
  std::string& key(std::string_view k) {
    if (!first_) out_ += ',';
    first_ = false;
    write_text(k, out_);
    out_ += ':';
    return out_;
  }
  void text(std::string_view k, std::string_view v) { write_text(v, key(k)); }
  void opt_text(std::string_view k, const std::optional<std::string>& v);
  void f64(std::string_view k, double v) { format_f64(v, key(k)); }
  void opt_f64(std::string_view k, const std::optional<double>& v);
  void f32(std::string_view k, float v) { format_f32(v, key(k)); }
  void u64(std::string_view k, uint64_t v) { key(k) += std::to_string(v); }
  void i64(std::string_view k, int64_t v) { key(k) += std::to_string(v); }
  void boolean(std::string_view k, bool v) { key(k) += v ? "true" : "false"; }
  void null(std::string_view k) { key(k) += "null"; }
  void end() { out_ += '}'; }

 private:
  std::string& out_;
  bool first_ = true;
};

// ---- reading ----

struct ReadError {
  std::string message;
  size_t offset = 0;  // where the reader stood
};

enum class FieldKind : uint8_t { Required, Optional, Defaulted };
struct FieldSpec {
  std::string_view key;
  FieldKind kind = FieldKind::Defaulted;
};

// Every reading function throws ReadError; `read_document` turns it into the
// one-line error text. Nothing of this escapes the records library.
class Reader {
 public:
  // Nesting counted by records, lists and maps: 127 levels are read.
  static constexpr size_t kMaxDepth = 127;
  // Elements of all lists together: beyond this the text is refused.
  static constexpr uint64_t kMaxElements = 64ull * 1024 * 1024;

  explicit Reader(std::string_view text) : c_(text, 2000) {}

  [[noreturn]] void fail(std::string message) const { fail_at(c_.pos(), std::move(message)); }
  [[noreturn]] void fail_at(size_t at, std::string message) const;
  [[noreturn]] void invalid_type(std::string_view expected);

  char peek() { return c_.peek_ws(); }
  size_t pos() const { return c_.pos(); }
  // Back to an earlier place, for the records whose tag may stand anywhere.
  void rewind(size_t at) { c_.set_pos(at); }
  bool take_null();  // true (and consumed) when the next value is null

  double f64();
  float f32();
  uint64_t unsigned_int(uint64_t max, std::string_view what);
  int64_t signed_int(int64_t min, int64_t max, std::string_view what);
  uint8_t u8() { return static_cast<uint8_t>(unsigned_int(255, "u8")); }
  uint32_t u32() { return static_cast<uint32_t>(unsigned_int(UINT32_MAX, "u32")); }
  uint64_t u64() { return unsigned_int(UINT64_MAX, "u64"); }
  int32_t i32() { return static_cast<int32_t>(signed_int(INT32_MIN, INT32_MAX, "i32")); }
  bool boolean();
  std::string text();
  std::optional<std::string> opt_text();
  std::optional<double> opt_f64();
  std::optional<float> opt_f32();

  // A record in object or array form; `each(i)` reads field i's value.
  void record(std::string_view name, std::span<const FieldSpec> fields,
              const std::function<void(size_t)>& each);
  // An array; `each()` reads one element.
  void list(const std::function<void()>& each, std::string_view expected = "a sequence");
  // An object as a map; `each(key)` reads the value.
  void map(const std::function<void(std::string)>& each);
  // A variant without content: its name, or {"Name": null}.
  size_t unit_enum(std::span<const std::string_view> names);
  // An externally tagged variant: returns its index; `content(i)` reads the
  // value of a variant with content (has_content[i]) given as a one-key object.
  // A variant with content given by its name alone is refused as a struct
  // variant where is_struct[i], else as a newtype variant.
  size_t tagged_enum(std::span<const std::string_view> names, std::span<const bool> has_content,
                     const std::function<void(size_t)>& content, std::span<const bool> is_struct = {});

  // The variant of an internally tagged record (object or array) named by
  // its `key` member wherever it stands, or by the array's first value; the
  // reader is left where it was, before the record.
  size_t internal_tag(std::string_view key, std::span<const std::string_view> names, std::string_view expected);

  // The value's text as it stands (syntax checked).
  std::string_view raw();
  // The value built as a JSON tree (for the readers that take one).
  nlohmann::json value();
  // After the document: only white space.
  void finish();

  static std::string expected_names(std::span<const std::string_view> names);
  std::string describe_here();

 private:
  void enter();
  void leave() { --depth_; }
  // The next member name of an object (and past its comma), none at `}`.
  std::optional<std::string> next_key(bool& first);
  data::json::Cursor c_;
  size_t depth_ = 0;
  uint64_t elements_ = 0;
};

// Runs `read` over the whole text and gives the error text with its line and
// column ("{message} at line {l} column {c}") on failure.
std::optional<std::string> read_document(std::string_view text, const std::function<void(Reader&)>& read);

}  // namespace tolvane::map::records
