// The Thrift compact protocol, as Parquet stores its file metadata and page
// headers. The reader checks every length and count against the bytes left,
// limits nesting, and skips fields it does not know; the writer emits the
// same form.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tolvane::data::parquet::thrift {

enum Type : uint8_t {
  kStop = 0,
  kTrue = 1,
  kFalse = 2,
  kByte = 3,
  kI16 = 4,
  kI32 = 5,
  kI64 = 6,
  kDouble = 7,
  kBinary = 8,
  kList = 9,
  kSet = 10,
  kMap = 11,
  kStruct = 12,
};

inline constexpr int kMaxDepth = 32;

// A cursor over compact-protocol bytes. After the first fault `ok()` turns
// false, every read gives zeros, and `error()` says what went wrong.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> bytes) : b_(bytes) {}

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  size_t pos() const { return pos_; }
  void fail(std::string why);

  // Struct framing: begin resets the field-id base; next_field gives the
  // next field's type (kStop at the end) and id.
  void begin_struct();
  void end_struct();
  Type next_field(int16_t& id);

  bool read_bool(Type field_type) const { return field_type == kTrue; }
  int64_t read_varint_signed();  // zigzag
  uint64_t read_varint();
  int32_t read_i32();
  int64_t read_i64() { return read_varint_signed(); }
  double read_double();
  std::string read_binary();
  // List or set header: the element type and count (checked against the bytes left).
  uint32_t read_list(Type& elem);
  void skip(Type t);

 private:
  std::span<const uint8_t> b_;
  size_t pos_ = 0;
  std::string error_;
  std::vector<int16_t> last_;
  int depth_ = 0;
  uint8_t byte();
};

class Writer {
 public:
  std::vector<uint8_t> out;

  void begin_struct() { last_.push_back(0); }
  void end_struct();  // writes the stop byte
  void field(int16_t id, Type t);
  void field_bool(int16_t id, bool v) { field(id, v ? kTrue : kFalse); }
  void field_i32(int16_t id, int32_t v);
  void field_i64(int16_t id, int64_t v);
  void field_binary(int16_t id, std::string_view v);
  void list_header(Type elem, uint32_t count);
  void varint(uint64_t v);
  void zigzag(int64_t v) { varint((uint64_t(v) << 1) ^ uint64_t(v >> 63)); }
  void binary(std::string_view v);

 private:
  std::vector<int16_t> last_;
};

}  // namespace tolvane::data::parquet::thrift
