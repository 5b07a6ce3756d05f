// A test-only LAZ compressor for point formats 0 to 3 (with extra bytes):
// the encoder side of the reader's models, used to make .laz files that an
// independent decoder then checks. Not for production: it keeps the whole
// output in memory and does no checking of its input.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "data/formats/las/laz_coder.hpp"
#include "data/formats/las/laz_items.hpp"

namespace laztest {

namespace las = tolvane::data::las;

class ArithEncoder {
 public:
  std::vector<uint8_t> out;

  void bit(las::BitModel& m, uint32_t sym) {
    uint32_t x = m.bit_0_prob * (length_ >> 13);
    if (sym == 0) {
      length_ = x;
      ++m.bit_0_count;
    } else {
      uint32_t init = base_;
      base_ += x;
      length_ -= x;
      if (init > base_) carry();
    }
    if (length_ < las::kAcMinLength) renorm();
    if (--m.bits_until_update == 0) m.update();
  }
  void symbol(las::SymbolModel& m, uint32_t sym) {
    uint32_t x, init = base_;
    if (sym == m.last_symbol) {
      x = m.distribution[sym] * (length_ >> 15);
      base_ += x;
      length_ -= x;
    } else {
      x = m.distribution[sym] * (length_ >>= 15);
      base_ += x;
      length_ = m.distribution[sym + 1] * length_ - x;
    }
    if (init > base_) carry();
    if (length_ < las::kAcMinLength) renorm();
    ++m.symbol_count[sym];
    if (--m.symbols_until_update == 0) m.update();
  }
  void bits(uint32_t n, uint32_t sym) {
    if (n > 19) {
      raw(16, sym & 0xFFFF);
      sym >>= 16;
      n -= 16;
    }
    raw(n, sym);
  }
  void write_int(uint32_t v) {
    raw(16, v & 0xFFFF);
    raw(16, v >> 16);
  }
  void done() {
    uint32_t init = base_;
    bool another = true;
    if (length_ > 2 * las::kAcMinLength) {
      base_ += las::kAcMinLength;
      length_ = las::kAcMinLength >> 1;
    } else {
      base_ += las::kAcMinLength >> 1;
      length_ = las::kAcMinLength >> 9;
      another = false;
    }
    if (init > base_) carry();
    renorm();
    out.push_back(0);
    out.push_back(0);
    if (another) out.push_back(0);
  }

 private:
  void raw(uint32_t n, uint32_t sym) {
    uint32_t init = base_;
    base_ += sym * (length_ >>= n);
    if (init > base_) carry();
    if (length_ < las::kAcMinLength) renorm();
  }
  void carry() {
    for (size_t i = out.size(); i-- > 0;) {
      if (out[i] == 0xFF) {
        out[i] = 0;
      } else {
        ++out[i];
        return;
      }
    }
  }
  void renorm() {
    do {
      out.push_back(static_cast<uint8_t>(base_ >> 24));
      base_ <<= 8;
    } while ((length_ <<= 8) < las::kAcMinLength);
  }
  uint32_t base_ = 0, length_ = las::kAcMaxLength;
};

inline void compress(ArithEncoder& e, las::IntegerCoder& ic, int32_t pred, int32_t real, uint32_t ctx) {
  int32_t c = ic.correction(pred, real);
  uint32_t c1 = c <= 0 ? 0u - static_cast<uint32_t>(c) : static_cast<uint32_t>(c) - 1;
  uint32_t k = 0;
  while (c1) {
    c1 >>= 1;
    ++k;
  }
  ic.set_k(k);
  e.symbol(ic.bits_model(ctx), k);
  if (k == 0) {
    e.bit(ic.corrector0(), static_cast<uint32_t>(c));
    return;
  }
  if (k >= 32) return;
  int64_t v = c < 0 ? int64_t{c} + ((int64_t{1} << k) - 1) : int64_t{c} - 1;
  if (k <= ic.bits_high()) {
    e.symbol(ic.corrector(k), static_cast<uint32_t>(v));
  } else {
    uint32_t k1 = k - ic.bits_high();
    uint32_t low = static_cast<uint32_t>(v) & ((1u << k1) - 1);
    e.symbol(ic.corrector(k), static_cast<uint32_t>(v >> k1));
    e.bits(k1, low);
  }
}

template <class T>
T get(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}
inline uint32_t fold(int32_t n) { return static_cast<uint32_t>(n < 0 ? n + 256 : (n > 255 ? n - 256 : n)); }
inline int32_t clamp8(int32_t n) { return n < 0 ? 0 : (n > 255 ? 255 : n); }
inline int32_t mul(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(int64_t{a} * b)); }

struct ItemEncoder {
  virtual ~ItemEncoder() = default;
  virtual void init(const uint8_t* item) = 0;
  virtual void write(ArithEncoder& e, const uint8_t* item) = 0;
};

struct Lazy {
  std::unique_ptr<las::SymbolModel> m[256];
  las::SymbolModel& at(uint8_t i) {
    if (!m[i]) m[i] = std::make_unique<las::SymbolModel>(256);
    return *m[i];
  }
};

struct Point10Encoder : ItemEncoder {
  uint8_t last[20] = {};
  uint16_t last_intensity[16] = {};
  las::Median5 mx[16], my[16];
  int32_t last_height[8] = {};
  las::SymbolModel changed{64};
  las::IntegerCoder ic_intensity{16, 4}, ic_source{16, 1}, ic_dx{32, 2}, ic_dy{32, 22}, ic_z{32, 20};
  las::SymbolModel scan[2] = {las::SymbolModel(256), las::SymbolModel(256)};
  Lazy bit_byte, cls, user;

  void init(const uint8_t* item) override { std::memcpy(last, item, 20); }
  void write(ArithEncoder& e, const uint8_t* item) override {
    uint32_t r = item[14] & 7, n = (item[14] >> 3) & 7;
    uint32_t m = las::kReturnMap[n][r], l = las::kReturnLevel[n][r];
    uint16_t intensity = get<uint16_t>(item + 12);
    uint32_t ch = (uint32_t{last[14] != item[14]} << 5) | (uint32_t{last_intensity[m] != intensity} << 4) |
                  (uint32_t{last[15] != item[15]} << 3) | (uint32_t{last[16] != item[16]} << 2) |
                  (uint32_t{last[17] != item[17]} << 1) |
                  uint32_t{get<uint16_t>(last + 18) != get<uint16_t>(item + 18)};
    e.symbol(changed, ch);
    if (ch & 32) e.symbol(bit_byte.at(last[14]), item[14]);
    if (ch & 16) {
      compress(e, ic_intensity, last_intensity[m], intensity, m < 3 ? m : 3);
      last_intensity[m] = intensity;
    }
    if (ch & 8) e.symbol(cls.at(last[15]), item[15]);
    if (ch & 4) e.symbol(scan[(item[14] >> 6) & 1], fold(int32_t{item[16]} - int32_t{last[16]}));
    if (ch & 2) e.symbol(user.at(last[17]), item[17]);
    if (ch & 1) compress(e, ic_source, get<uint16_t>(last + 18), get<uint16_t>(item + 18), 0);
    int32_t dx = static_cast<int32_t>(get<uint32_t>(item) - get<uint32_t>(last));
    compress(e, ic_dx, mx[m].get(), dx, n == 1);
    mx[m].add(dx);
    uint32_t k = ic_dx.k();
    int32_t dy = static_cast<int32_t>(get<uint32_t>(item + 4) - get<uint32_t>(last + 4));
    compress(e, ic_dy, my[m].get(), dy, (n == 1) + (k < 20 ? (k & ~1u) : 20));
    my[m].add(dy);
    k = (ic_dx.k() + ic_dy.k()) / 2;
    int32_t z = get<int32_t>(item + 8);
    compress(e, ic_z, last_height[l], z, (n == 1) + (k < 18 ? (k & ~1u) : 18));
    last_height[l] = z;
    std::memcpy(last, item, 20);
  }
};

struct GpsEncoder : ItemEncoder {
  uint32_t last = 0, next = 0;
  int64_t t[4] = {};
  int32_t last_diff[4] = {}, extreme[4] = {};
  las::SymbolModel multi{516}, zero{6};
  las::IntegerCoder ic{32, 9};

  void init(const uint8_t* item) override { t[0] = get<int64_t>(item); }
  static bool fits(int64_t d) { return d == static_cast<int32_t>(d); }
  void bump(int32_t d) {
    if (++extreme[last] > 3) last_diff[last] = d, extreme[last] = 0;
  }
  void write(ArithEncoder& e, const uint8_t* item) override {
    int64_t now = get<int64_t>(item);
    if (last_diff[last] == 0) {
      if (now == t[last]) {
        e.symbol(zero, 0);
        return;
      }
      int64_t d = now - t[last];
      if (fits(d)) {
        e.symbol(zero, 1);
        compress(e, ic, 0, static_cast<int32_t>(d), 0);
        last_diff[last] = static_cast<int32_t>(d);
        extreme[last] = 0;
      } else {
        for (uint32_t i = 1; i < 4; ++i)
          if (fits(now - t[(last + i) & 3])) {
            e.symbol(zero, i + 2);
            last = (last + i) & 3;
            return write(e, item);
          }
        e.symbol(zero, 2);
        full(e, now);
      }
      t[last] = now;
      return;
    }
    if (now == t[last]) {
      e.symbol(multi, 511);
      return;
    }
    int64_t d64 = now - t[last];
    if (fits(d64)) {
      int32_t d = static_cast<int32_t>(d64);
      float f = static_cast<float>(d) / static_cast<float>(last_diff[last]);
      int32_t mu = f >= 0 ? static_cast<int32_t>(f + 0.5f) : static_cast<int32_t>(f - 0.5f);
      if (mu == 1) {
        e.symbol(multi, 1);
        compress(e, ic, last_diff[last], d, 1);
        extreme[last] = 0;
      } else if (mu > 0) {
        if (mu < 500) {
          e.symbol(multi, static_cast<uint32_t>(mu));
          compress(e, ic, mul(mu, last_diff[last]), d, mu < 10 ? 2 : 3);
        } else {
          e.symbol(multi, 500);
          compress(e, ic, mul(500, last_diff[last]), d, 4);
          bump(d);
        }
      } else if (mu < 0) {
        if (mu > -10) {
          e.symbol(multi, static_cast<uint32_t>(500 - mu));
          compress(e, ic, mul(mu, last_diff[last]), d, 5);
        } else {
          e.symbol(multi, 510);
          compress(e, ic, mul(-10, last_diff[last]), d, 6);
          bump(d);
        }
      } else {
        e.symbol(multi, 0);
        compress(e, ic, 0, d, 7);
        bump(d);
      }
    } else {
      for (uint32_t i = 1; i < 4; ++i)
        if (fits(now - t[(last + i) & 3])) {
          e.symbol(multi, 512 + i);
          last = (last + i) & 3;
          return write(e, item);
        }
      e.symbol(multi, 512);
      full(e, now);
    }
    t[last] = now;
  }
  void full(ArithEncoder& e, int64_t now) {
    compress(e, ic, static_cast<int32_t>(static_cast<uint64_t>(t[last]) >> 32),
             static_cast<int32_t>(static_cast<uint64_t>(now) >> 32), 8);
    e.write_int(static_cast<uint32_t>(static_cast<uint64_t>(now)));
    next = (next + 1) & 3;
    last = next;
    last_diff[last] = 0;
    extreme[last] = 0;
  }
};

// The colour's change from the last one, as the reader's decode_rgb reads it.
inline void encode_rgb(ArithEncoder& e, las::RgbModels& m, const uint16_t last[3], const uint16_t c[3]) {
  uint32_t sym = uint32_t{(last[0] & 0xFF) != (c[0] & 0xFF)} | (uint32_t{(last[0] & 0xFF00) != (c[0] & 0xFF00)} << 1) |
                 (uint32_t{(last[1] & 0xFF) != (c[1] & 0xFF)} << 2) |
                 (uint32_t{(last[1] & 0xFF00) != (c[1] & 0xFF00)} << 3) |
                 (uint32_t{(last[2] & 0xFF) != (c[2] & 0xFF)} << 4) |
                 (uint32_t{(last[2] & 0xFF00) != (c[2] & 0xFF00)} << 5) |
                 (uint32_t{c[0] != c[1] || c[0] != c[2]} << 6);
  e.symbol(m.used, sym);
  int32_t dl = 0, dh = 0;
  if (sym & 1) {
    dl = (c[0] & 0xFF) - (last[0] & 0xFF);
    e.symbol(m.diff[0], fold(dl));
  }
  if (sym & 2) {
    dh = (c[0] >> 8) - (last[0] >> 8);
    e.symbol(m.diff[1], fold(dh));
  }
  if (sym & 64) {
    if (sym & 4) e.symbol(m.diff[2], fold((c[1] & 0xFF) - clamp8(dl + (last[1] & 255))));
    if (sym & 16) {
      dl = (dl + (c[1] & 0xFF) - (last[1] & 0xFF)) / 2;
      e.symbol(m.diff[4], fold((c[2] & 0xFF) - clamp8(dl + (last[2] & 255))));
    }
    if (sym & 8) e.symbol(m.diff[3], fold((c[1] >> 8) - clamp8(dh + (last[1] >> 8))));
    if (sym & 32) {
      dh = (dh + (c[1] >> 8) - (last[1] >> 8)) / 2;
      e.symbol(m.diff[5], fold((c[2] >> 8) - clamp8(dh + (last[2] >> 8))));
    }
  }
}

struct RgbEncoder : ItemEncoder {
  uint16_t last[3] = {};
  las::RgbModels m;
  void init(const uint8_t* item) override {
    for (int i = 0; i < 3; ++i) last[i] = get<uint16_t>(item + 2 * i);
  }
  void write(ArithEncoder& e, const uint8_t* item) override {
    uint16_t c[3];
    for (int i = 0; i < 3; ++i) c[i] = get<uint16_t>(item + 2 * i);
    encode_rgb(e, m, last, c);
    for (int i = 0; i < 3; ++i) last[i] = c[i];
  }
};

struct ByteEncoder : ItemEncoder {
  std::vector<uint8_t> last;
  std::vector<las::SymbolModel> m;
  explicit ByteEncoder(size_t n) : last(n) {
    for (size_t i = 0; i < n; ++i) m.emplace_back(256);
  }
  void init(const uint8_t* item) override { std::memcpy(last.data(), item, last.size()); }
  void write(ArithEncoder& e, const uint8_t* item) override {
    for (size_t i = 0; i < last.size(); ++i) {
      e.symbol(m[i], fold(int32_t{item[i]} - int32_t{last[i]}));
      last[i] = item[i];
    }
  }
};

struct Item {
  uint16_t type, size;
};

// The items of a point format 0 to 3 record of record_length bytes.
inline std::vector<Item> items_for(uint8_t format, uint16_t record_length) {
  std::vector<Item> v = {{6, 20}};
  uint16_t used = 20;
  if (format == 1 || format == 3) v.push_back({7, 8}), used += 8;
  if (format == 2 || format == 3) v.push_back({8, 6}), used += 6;
  if (record_length > used) v.push_back({0, static_cast<uint16_t>(record_length - used)});
  return v;
}

// compressor 2: chunks point by point (item version 2); 3: chunks in layers
// (item version 3).
inline std::string laszip_record(const std::vector<Item>& items, uint32_t chunk_size, uint16_t compressor = 2) {
  std::string d(34, '\0');
  auto put16 = [&](size_t at, uint16_t v) { std::memcpy(d.data() + at, &v, 2); };
  put16(0, compressor);
  put16(2, 0);  // arithmetic coder
  d[4] = compressor == 3 ? 3 : 2, d[5] = compressor == 3 ? 4 : 2;
  if (compressor == 3) put16(6, 3);
  std::memcpy(d.data() + 12, &chunk_size, 4);
  int64_t none = -1;
  std::memcpy(d.data() + 16, &none, 8);
  std::memcpy(d.data() + 24, &none, 8);
  put16(32, static_cast<uint16_t>(items.size()));
  for (const auto& it : items) {
    std::string e(6, '\0');
    std::memcpy(e.data(), &it.type, 2);
    std::memcpy(e.data() + 2, &it.size, 2);
    uint16_t version = compressor == 3 ? 3 : 2;
    std::memcpy(e.data() + 4, &version, 2);
    d += e;
  }
  return d;
}

// The chunk table at the end of the point data, and its place in the first 8
// bytes. Chunk point counts are only stored for chunks of varying size.
inline void append_chunk_table(std::string& out, uint64_t point_offset, const std::vector<uint32_t>& counts,
                               const std::vector<uint32_t>& bytes) {
  int64_t table_at = static_cast<int64_t>(point_offset + out.size());
  std::memcpy(out.data(), &table_at, 8);
  uint32_t head[2] = {0, static_cast<uint32_t>(bytes.size())};
  out.append(reinterpret_cast<const char*>(head), 8);
  ArithEncoder e;
  las::IntegerCoder ic(32, 2);
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (!counts.empty())
      compress(e, ic, i ? static_cast<int32_t>(counts[i - 1]) : 0, static_cast<int32_t>(counts[i]), 0);
    compress(e, ic, i ? static_cast<int32_t>(bytes[i - 1]) : 0, static_cast<int32_t>(bytes[i]), 1);
  }
  e.done();
  out.append(e.out.begin(), e.out.end());
}

// The compressed point data (chunk table offset, chunks, chunk table) for
// records that start at file offset point_offset.
inline std::string compress_points(const std::vector<Item>& items, const std::string& records, uint16_t record_length,
                                   uint32_t chunk_size, uint64_t point_offset) {
  std::string out(8, '\0');
  std::vector<uint32_t> chunk_bytes;
  size_t count = records.size() / record_length;
  for (size_t first = 0; first < count; first += chunk_size) {
    std::vector<std::unique_ptr<ItemEncoder>> enc;
    for (const auto& it : items) {
      if (it.type == 6) enc.push_back(std::make_unique<Point10Encoder>());
      if (it.type == 7) enc.push_back(std::make_unique<GpsEncoder>());
      if (it.type == 8) enc.push_back(std::make_unique<RgbEncoder>());
      if (it.type == 0) enc.push_back(std::make_unique<ByteEncoder>(it.size));
    }
    const auto* rec = reinterpret_cast<const uint8_t*>(records.data()) + first * record_length;
    std::string chunk(reinterpret_cast<const char*>(rec), record_length);
    size_t at = 0;
    for (size_t i = 0; i < items.size(); ++i) enc[i]->init(rec + at), at += items[i].size;
    ArithEncoder e;
    size_t end = std::min(count, first + chunk_size);
    for (size_t p = first + 1; p < end; ++p) {
      rec = reinterpret_cast<const uint8_t*>(records.data()) + p * record_length;
      at = 0;
      for (size_t i = 0; i < items.size(); ++i) enc[i]->write(e, rec + at), at += items[i].size;
    }
    e.done();
    chunk.append(e.out.begin(), e.out.end());
    chunk_bytes.push_back(static_cast<uint32_t>(chunk.size()));
    out += chunk;
  }
  append_chunk_table(out, point_offset, {}, chunk_bytes);
  return out;
}

}  // namespace laztest
