#include "data/formats/parquet/thrift.hpp"

#include <cstring>

#include <fmt/format.h>

namespace tolvane::data::parquet::thrift {

void Reader::fail(std::string why) {
  if (error_.empty()) error_ = std::move(why);
  pos_ = b_.size();
}

uint8_t Reader::byte() {
  if (pos_ >= b_.size()) {
    fail("the metadata ends early");
    return 0;
  }
  return b_[pos_++];
}

uint64_t Reader::read_varint() {
  uint64_t v = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    uint8_t c = byte();
    if (!ok()) return 0;
    v |= uint64_t(c & 0x7f) << shift;
    if (!(c & 0x80)) return v;
  }
  fail("a number in the metadata is too long");
  return 0;
}

int64_t Reader::read_varint_signed() {
  uint64_t u = read_varint();
  return int64_t(u >> 1) ^ -int64_t(u & 1);
}

int32_t Reader::read_i32() {
  int64_t v = read_varint_signed();
  if (v < INT32_MIN || v > INT32_MAX) {
    fail("a 32-bit number in the metadata is out of range");
    return 0;
  }
  return int32_t(v);
}

double Reader::read_double() {
  if (b_.size() - pos_ < 8) {
    fail("the metadata ends early");
    return 0;
  }
  uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | b_[pos_ + size_t(i)];
  pos_ += 8;
  double d;
  std::memcpy(&d, &bits, 8);
  return d;
}

std::string Reader::read_binary() {
  uint64_t n = read_varint();
  if (!ok()) return {};
  if (n > b_.size() - pos_) {
    fail(fmt::format("a text of {} bytes runs past the metadata", n));
    return {};
  }
  std::string s(reinterpret_cast<const char*>(b_.data() + pos_), size_t(n));
  pos_ += size_t(n);
  return s;
}

uint32_t Reader::read_list(Type& elem) {
  uint8_t h = byte();
  elem = Type(h & 0x0f);
  uint64_t n = h >> 4;
  if (n == 15) n = read_varint();
  if (!ok()) return 0;
  // Every element takes at least one byte, so a count past the bytes left is a lie.
  if (n > b_.size() - pos_) {
    fail(fmt::format("a list of {} entries runs past the metadata", n));
    return 0;
  }
  return uint32_t(n);
}

void Reader::begin_struct() {
  if (++depth_ > kMaxDepth) fail("the metadata is nested too deeply");
  last_.push_back(0);
}

void Reader::end_struct() {
  if (!last_.empty()) last_.pop_back();
  --depth_;
}

Type Reader::next_field(int16_t& id) {
  uint8_t h = byte();
  if (!ok() || h == 0) return kStop;
  Type t = Type(h & 0x0f);
  uint8_t delta = h >> 4;
  int16_t& last = last_.empty() ? id : last_.back();
  if (delta != 0) {
    id = int16_t(last + delta);
  } else {
    int64_t v = read_varint_signed();
    if (v < INT16_MIN || v > INT16_MAX) {
      fail("a field number in the metadata is out of range");
      return kStop;
    }
    id = int16_t(v);
  }
  if (!last_.empty()) last_.back() = id;
  if (t > kStruct) {
    fail(fmt::format("the metadata holds an unknown value type {}", int(t)));
    return kStop;
  }
  return t;
}

void Reader::skip(Type t) {
  if (!ok()) return;
  switch (t) {
    case kTrue:
    case kFalse:
      return;  // the value sits in the field header
    case kByte:
      byte();
      return;
    case kI16:
    case kI32:
    case kI64:
      read_varint();
      return;
    case kDouble:
      read_double();
      return;
    case kBinary: {
      uint64_t n = read_varint();
      if (n > b_.size() - pos_) fail("a text runs past the metadata");
      else pos_ += size_t(n);
      return;
    }
    case kList:
    case kSet: {
      Type e;
      uint32_t n = read_list(e);
      if (++depth_ > kMaxDepth) fail("the metadata is nested too deeply");
      for (uint32_t i = 0; i < n && ok(); ++i) {
        if (e == kTrue || e == kFalse) byte();  // list booleans take a byte each
        else skip(e);
      }
      --depth_;
      return;
    }
    case kMap: {
      uint64_t n = read_varint();
      if (!ok() || n == 0) return;
      if (n > b_.size() - pos_) {
        fail("a map runs past the metadata");
        return;
      }
      uint8_t kv = byte();
      Type k = Type(kv >> 4), v = Type(kv & 0x0f);
      if (++depth_ > kMaxDepth) fail("the metadata is nested too deeply");
      for (uint64_t i = 0; i < n && ok(); ++i) {
        for (Type x : {k, v}) {
          if (x == kTrue || x == kFalse) byte();
          else skip(x);
        }
      }
      --depth_;
      return;
    }
    case kStruct: {
      begin_struct();
      int16_t id = 0;
      for (Type f; ok() && (f = next_field(id)) != kStop;) skip(f);
      end_struct();
      return;
    }
    default:
      fail(fmt::format("the metadata holds an unknown value type {}", int(t)));
  }
}

void Writer::end_struct() {
  out.push_back(0);
  if (!last_.empty()) last_.pop_back();
}

void Writer::field(int16_t id, Type t) {
  int16_t& last = last_.back();
  int delta = id - last;
  if (delta > 0 && delta <= 15) {
    out.push_back(uint8_t(delta << 4 | t));
  } else {
    out.push_back(uint8_t(t));
    zigzag(id);
  }
  last = id;
}

void Writer::field_i32(int16_t id, int32_t v) {
  field(id, kI32);
  zigzag(v);
}

void Writer::field_i64(int16_t id, int64_t v) {
  field(id, kI64);
  zigzag(v);
}

void Writer::field_binary(int16_t id, std::string_view v) {
  field(id, kBinary);
  binary(v);
}

void Writer::list_header(Type elem, uint32_t count) {
  if (count < 15) {
    out.push_back(uint8_t(count << 4 | elem));
  } else {
    out.push_back(uint8_t(0xf0 | elem));
    varint(count);
  }
}

void Writer::varint(uint64_t v) {
  while (v >= 0x80) {
    out.push_back(uint8_t(v | 0x80));
    v >>= 7;
  }
  out.push_back(uint8_t(v));
}

void Writer::binary(std::string_view v) {
  varint(v.size());
  out.insert(out.end(), v.begin(), v.end());
}

}  // namespace tolvane::data::parquet::thrift
