#include "data/formats/parquet/encoding.hpp"

#include <cstring>

#include <fmt/format.h>

namespace tolvane::data::parquet {
namespace {

uint64_t le(const uint8_t* p, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

Slot slot_of(Physical t) {
  switch (t) {
    case Physical::Boolean:
    case Physical::Int32:
    case Physical::Int64:
      return Slot::Int;
    case Physical::Float:
    case Physical::Double:
      return Slot::Real;
    default:
      return Slot::Bytes;
  }
}

int bit_width_of(uint32_t v) {
  int w = 0;
  while (v) {
    ++w;
    v >>= 1;
  }
  return w;
}

std::expected<void, std::string> decode_plain(Physical t, int32_t type_length, std::span<const uint8_t> in,
                                              size_t count, Values& out, size_t& used) {
  const std::string short_page = "a page holds fewer values than its header says";
  size_t pos = 0;
  auto fixed = [&](size_t width) -> bool {
    if (count > (in.size() - pos) / width) return false;
    return true;
  };
  switch (t) {
    case Physical::Boolean: {
      if (count > in.size() * 8) return std::unexpected(short_page);
      out.ints.reserve(out.ints.size() + count);
      for (size_t i = 0; i < count; ++i) out.ints.push_back((in[i / 8] >> (i % 8)) & 1);
      pos = (count + 7) / 8;
      break;
    }
    case Physical::Int32:
      if (!fixed(4)) return std::unexpected(short_page);
      out.ints.reserve(out.ints.size() + count);
      for (size_t i = 0; i < count; ++i, pos += 4) out.ints.push_back(int64_t(int32_t(uint32_t(le(&in[pos], 4)))));
      break;
    case Physical::Int64:
      if (!fixed(8)) return std::unexpected(short_page);
      out.ints.reserve(out.ints.size() + count);
      for (size_t i = 0; i < count; ++i, pos += 8) out.ints.push_back(int64_t(le(&in[pos], 8)));
      break;
    case Physical::Float:
      if (!fixed(4)) return std::unexpected(short_page);
      out.reals.reserve(out.reals.size() + count);
      for (size_t i = 0; i < count; ++i, pos += 4) {
        uint32_t bits = uint32_t(le(&in[pos], 4));
        float f;
        std::memcpy(&f, &bits, 4);
        out.reals.push_back(f);
      }
      break;
    case Physical::Double:
      if (!fixed(8)) return std::unexpected(short_page);
      out.reals.reserve(out.reals.size() + count);
      for (size_t i = 0; i < count; ++i, pos += 8) {
        uint64_t bits = le(&in[pos], 8);
        double d;
        std::memcpy(&d, &bits, 8);
        out.reals.push_back(d);
      }
      break;
    case Physical::ByteArray:
      if (!fixed(4)) return std::unexpected(short_page);
      out.bytes.reserve(out.bytes.size() + count);
      for (size_t i = 0; i < count; ++i) {
        if (in.size() - pos < 4) return std::unexpected(short_page);
        uint64_t n = le(&in[pos], 4);
        pos += 4;
        if (n > in.size() - pos) return std::unexpected(std::string("a value runs past its page"));
        out.bytes.emplace_back(reinterpret_cast<const char*>(&in[pos]), size_t(n));
        pos += size_t(n);
      }
      break;
    case Physical::FixedLenByteArray:
    case Physical::Int96: {
      size_t w = t == Physical::Int96 ? 12 : size_t(type_length);
      if (w == 0 || !fixed(w)) return std::unexpected(short_page);
      out.bytes.reserve(out.bytes.size() + count);
      for (size_t i = 0; i < count; ++i, pos += w) out.bytes.emplace_back(reinterpret_cast<const char*>(&in[pos]), w);
      break;
    }
  }
  used = pos;
  return {};
}

std::expected<void, std::string> decode_hybrid(std::span<const uint8_t> in, int bit_width, size_t count,
                                               std::vector<uint32_t>& out) {
  if (bit_width < 0 || bit_width > 32) return std::unexpected(fmt::format("a bit width of {} is impossible", bit_width));
  const size_t target = out.size() + count;
  size_t pos = 0;
  const size_t value_bytes = size_t(bit_width + 7) / 8;
  while (out.size() < target) {
    // Run header: a varint.
    uint64_t h = 0;
    int shift = 0;
    for (;;) {
      if (pos >= in.size()) return std::unexpected(std::string("levels or indexes run past their page"));
      uint8_t c = in[pos++];
      h |= uint64_t(c & 0x7f) << shift;
      if (!(c & 0x80)) break;
      shift += 7;
      if (shift > 63) return std::unexpected(std::string("a run header is too long"));
    }
    const size_t want = target - out.size();
    if (h & 1) {
      // Bit-packed groups of 8 values, least significant bit first.
      uint64_t groups = h >> 1;
      if (groups > (in.size() - pos) / std::max<size_t>(1, size_t(bit_width)) + 1 && bit_width > 0)
        return std::unexpected(std::string("a bit-packed run passes its page"));
      uint64_t values = groups * 8;
      uint64_t bytes = groups * uint64_t(bit_width);
      if (bytes > in.size() - pos) return std::unexpected(std::string("a bit-packed run passes its page"));
      size_t take = size_t(std::min<uint64_t>(values, want));
      const uint8_t* p = in.data() + pos;
      for (size_t i = 0; i < take; ++i) {
        uint64_t bit = uint64_t(i) * uint64_t(bit_width);
        uint64_t v = 0;
        for (int b = 0; b < bit_width; ++b) {
          uint64_t at = bit + uint64_t(b);
          v |= uint64_t((p[at / 8] >> (at % 8)) & 1) << b;
        }
        out.push_back(uint32_t(v));
      }
      pos += size_t(bytes);
    } else {
      uint64_t n = h >> 1;
      if (in.size() - pos < value_bytes) return std::unexpected(std::string("a run passes its page"));
      uint32_t v = uint32_t(le(&in[pos], int(value_bytes)));
      pos += value_bytes;
      if (n == 0) continue;
      out.insert(out.end(), size_t(std::min<uint64_t>(n, want)), v);
    }
  }
  return {};
}

void encode_hybrid(std::span<const uint32_t> values, int bit_width, std::vector<uint8_t>& out) {
  const size_t value_bytes = size_t(bit_width + 7) / 8;
  auto varint = [&](uint64_t v) {
    while (v >= 0x80) {
      out.push_back(uint8_t(v | 0x80));
      v >>= 7;
    }
    out.push_back(uint8_t(v));
  };
  size_t i = 0;
  while (i < values.size()) {
    size_t j = i + 1;
    while (j < values.size() && values[j] == values[i]) ++j;
    varint(uint64_t(j - i) << 1);
    for (size_t b = 0; b < value_bytes; ++b) out.push_back(uint8_t(values[i] >> (8 * b)));
    i = j;
  }
}

}  // namespace tolvane::data::parquet
