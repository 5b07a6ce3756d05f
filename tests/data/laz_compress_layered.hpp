// The test-only LAZ compressor for LAS 1.4 points (formats 6 to 8, with extra
// bytes) compressed in layers: each field group its own arithmetic-coded
// layer, models kept per scanner channel, a layer left out of a chunk when
// its values never change there. Written from the format's description, so
// an independent decoder (laz-perf) can tell whether its context handling is
// right; the reader's decoder is then checked against the same files.
#pragma once

#include <array>

#include "data/formats/las/laz_layered.hpp"
#include "data/laz_compress.hpp"

namespace laztest {

struct LayeredEncoder {
  virtual ~LayeredEncoder() = default;
  virtual void init(const uint8_t* item, uint32_t& context) = 0;
  virtual void write(const uint8_t* item, uint32_t& context) = 0;
  // The chunk's layers, each ended; an empty one is left out.
  virtual std::vector<std::vector<uint8_t>> layers() = 0;
};

inline std::unique_ptr<las::SymbolModel>& made(std::unique_ptr<las::SymbolModel>& m, uint32_t n) {
  if (!m) m = std::make_unique<las::SymbolModel>(n);
  return m;
}

struct Point14Encoder : LayeredEncoder {
  enum { XY, Z, CLASS, FLAGS, INTENSITY, ANGLE, USER, SOURCE, TIME, LAYERS };
  struct Models {
    std::vector<las::SymbolModel> changed = std::vector<las::SymbolModel>(8, las::SymbolModel(128));
    las::SymbolModel channel{3};
    std::unique_ptr<las::SymbolModel> returns_n[16], returns_r[16];
    las::SymbolModel same_time{13};
    las::IntegerCoder dx{32, 2}, dy{32, 22}, z{32, 20};
    std::unique_ptr<las::SymbolModel> cls[64], flags[64], user[64];
    las::IntegerCoder intensity{16, 4}, angle{16, 2}, source{16, 1};
    las::SymbolModel multi{las::kGps14Total}, zero{5};
    las::IntegerCoder time{32, 9};
  };
  struct Ctx {
    bool used = false;
    uint8_t last[30] = {};
    bool time_changed = false;
    uint16_t last_intensity[8] = {};
    las::Median5 mx[12], my[12];
    int32_t last_z[8] = {};
    uint32_t seq = 0, next = 0;
    int64_t t[4] = {};
    int32_t diff[4] = {}, extreme[4] = {};
    std::unique_ptr<Models> m;
  };
  std::array<ArithEncoder, LAYERS> enc;
  std::array<bool, LAYERS> changed{};
  std::array<Ctx, 4> ctx;
  uint32_t cur = 0;

  static uint32_t flags_of(uint8_t b) { return ((b >> 2) & 0x30u) | (b & 0x0Fu); }

  void open(uint32_t c, const uint8_t* item) {
    Ctx& x = ctx[c];
    x.m = std::make_unique<Models>();
    for (int i = 0; i < 12; ++i) x.mx[i] = las::Median5{}, x.my[i] = las::Median5{};
    for (auto& z : x.last_z) z = get<int32_t>(item + 8);
    for (auto& v : x.last_intensity) v = get<uint16_t>(item + 12);
    x.seq = x.next = 0;
    for (int i = 0; i < 4; ++i) x.t[i] = 0, x.diff[i] = 0, x.extreme[i] = 0;
    x.t[0] = get<int64_t>(item + 22);
    std::memcpy(x.last, item, 30);
    x.time_changed = false;
    x.used = true;
  }

  void init(const uint8_t* item, uint32_t& context) override {
    cur = (item[15] >> 4) & 3u;
    context = cur;
    open(cur, item);
  }

  void write(const uint8_t* item, uint32_t& context) override {
    Ctx* c = &ctx[cur];
    uint8_t* last = c->last;
    uint32_t lr = last[14] & 15u, ln = last[14] >> 4;
    uint32_t lpr = (lr == 1 ? 1u : 0u) + (lr >= ln ? 2u : 0u) + (c->time_changed ? 4u : 0u);
    uint32_t channel = (item[15] >> 4) & 3u;
    if (channel != cur && ctx[channel].used) last = ctx[channel].last;
    const bool source_change = get<uint16_t>(item + 20) != get<uint16_t>(last + 20);
    const bool time_change = get<uint64_t>(item + 22) != get<uint64_t>(last + 22);
    const bool angle_change = get<int16_t>(item + 18) != get<int16_t>(last + 18);
    uint32_t last_n = last[14] >> 4, last_r = last[14] & 15u;
    uint32_t n = item[14] >> 4, r = item[14] & 15u;
    uint32_t ch = (uint32_t{channel != cur} << 6) | (uint32_t{source_change} << 5) | (uint32_t{time_change} << 4) |
                  (uint32_t{angle_change} << 3) | (uint32_t{n != last_n} << 2);
    if (r != last_r) ch |= r == (last_r + 1) % 16 ? 1u : r == (last_r + 15) % 16 ? 2u : 3u;
    enc[XY].symbol(c->m->changed[lpr], ch);
    if (ch & 64) {
      int32_t d = static_cast<int32_t>(channel) - static_cast<int32_t>(cur);
      enc[XY].symbol(c->m->channel, static_cast<uint32_t>(d > 0 ? d - 1 : d + 3));
      if (!ctx[channel].used) {
        open(channel, c->last);
        last = ctx[channel].last;
      }
      cur = channel;
      c = &ctx[cur];
      // Only a switch hands the channel on; other points leave the other
      // items the 0 each point starts with.
      context = cur;
    }
    Models& m = *c->m;
    if (ch & 4) enc[XY].symbol(*made(m.returns_n[last_n], 16), n);
    if ((ch & 3) == 3) {
      if (time_change) {
        enc[XY].symbol(*made(m.returns_r[last_r], 16), r);
      } else {
        // Within one pulse: a jump of 2 to 14 returns, as a symbol.
        enc[XY].symbol(m.same_time, (r + 16 - last_r) % 16 - 2);
      }
    }
    uint32_t map = las::kReturnMap6[n][r], level = las::kReturnLevel8[n][r];
    uint32_t cpr = (r == 1 ? 2u : 0u) + (r >= n ? 1u : 0u);
    uint32_t at = (map << 1) | (time_change ? 1u : 0u);
    int32_t dx = static_cast<int32_t>(get<uint32_t>(item) - get<uint32_t>(last));
    compress(enc[XY], m.dx, c->mx[at].get(), dx, n == 1);
    c->mx[at].add(dx);
    uint32_t k = m.dx.k();
    int32_t dy = static_cast<int32_t>(get<uint32_t>(item + 4) - get<uint32_t>(last + 4));
    compress(enc[XY], m.dy, c->my[at].get(), dy, (n == 1) + (k < 20 ? (k & ~1u) : 20));
    c->my[at].add(dy);

    k = (m.dx.k() + m.dy.k()) / 2;
    int32_t z = get<int32_t>(item + 8);
    compress(enc[Z], m.z, c->last_z[level], z, (n == 1) + (k < 18 ? (k & ~1u) : 18));
    c->last_z[level] = z;
    changed[Z] = true;

    changed[CLASS] = changed[CLASS] || item[16] != last[16];
    enc[CLASS].symbol(*made(m.cls[((last[16] & 0x1Fu) << 1) + (cpr == 3 ? 1u : 0u)], 256), item[16]);

    changed[FLAGS] = changed[FLAGS] || flags_of(item[15]) != flags_of(last[15]);
    enc[FLAGS].symbol(*made(m.flags[flags_of(last[15])], 64), flags_of(item[15]));

    uint16_t intensity = get<uint16_t>(item + 12);
    changed[INTENSITY] = changed[INTENSITY] || intensity != get<uint16_t>(last + 12);
    uint32_t i = (cpr << 1) | (time_change ? 1u : 0u);
    compress(enc[INTENSITY], m.intensity, c->last_intensity[i], intensity, cpr);
    c->last_intensity[i] = intensity;

    if (angle_change) {
      changed[ANGLE] = true;
      compress(enc[ANGLE], m.angle, get<int16_t>(last + 18), get<int16_t>(item + 18), time_change ? 1 : 0);
    }

    changed[USER] = changed[USER] || item[17] != last[17];
    enc[USER].symbol(*made(m.user[last[17] / 4], 256), item[17]);

    if (source_change) {
      changed[SOURCE] = true;
      compress(enc[SOURCE], m.source, get<uint16_t>(last + 20), get<uint16_t>(item + 20), 0);
    }
    if (time_change) {
      changed[TIME] = true;
      write_time(*c, get<int64_t>(item + 22));
    }
    std::memcpy(last, item, 30);
    c->time_changed = time_change;
  }

  static bool fits(int64_t d) { return d == static_cast<int32_t>(d); }
  void bump(Ctx& c, int32_t d) {
    if (++c.extreme[c.seq] > 3) c.diff[c.seq] = d, c.extreme[c.seq] = 0;
  }
  void full(Ctx& c, int64_t now) {
    compress(enc[TIME], c.m->time, static_cast<int32_t>(static_cast<uint64_t>(c.t[c.seq]) >> 32),
             static_cast<int32_t>(static_cast<uint64_t>(now) >> 32), 8);
    enc[TIME].write_int(static_cast<uint32_t>(static_cast<uint64_t>(now)));
    c.next = (c.next + 1) & 3;
    c.seq = c.next;
    c.diff[c.seq] = 0;
    c.extreme[c.seq] = 0;
  }
  void write_time(Ctx& c, int64_t now) {
    Models& m = *c.m;
    ArithEncoder& e = enc[TIME];
    if (c.diff[c.seq] == 0) {
      int64_t d = now - c.t[c.seq];
      if (fits(d)) {
        e.symbol(m.zero, 0);
        compress(e, m.time, 0, static_cast<int32_t>(d), 0);
        c.diff[c.seq] = static_cast<int32_t>(d);
        c.extreme[c.seq] = 0;
      } else {
        for (uint32_t i = 1; i < 4; ++i)
          if (fits(now - c.t[(c.seq + i) & 3])) {
            e.symbol(m.zero, i + 1);
            c.seq = (c.seq + i) & 3;
            return write_time(c, now);
          }
        e.symbol(m.zero, 1);
        full(c, now);
      }
      c.t[c.seq] = now;
      return;
    }
    int64_t d64 = now - c.t[c.seq];
    if (fits(d64)) {
      int32_t d = static_cast<int32_t>(d64);
      float f = static_cast<float>(d) / static_cast<float>(c.diff[c.seq]);
      int32_t mu = f >= 0 ? static_cast<int32_t>(f + 0.5f) : static_cast<int32_t>(f - 0.5f);
      if (mu == 1) {
        e.symbol(m.multi, 1);
        compress(e, m.time, c.diff[c.seq], d, 1);
        c.extreme[c.seq] = 0;
      } else if (mu > 0) {
        if (mu < 500) {
          e.symbol(m.multi, static_cast<uint32_t>(mu));
          compress(e, m.time, mul(mu, c.diff[c.seq]), d, mu < 10 ? 2 : 3);
        } else {
          e.symbol(m.multi, 500);
          compress(e, m.time, mul(500, c.diff[c.seq]), d, 4);
          bump(c, d);
        }
      } else if (mu < 0) {
        if (mu > -10) {
          e.symbol(m.multi, static_cast<uint32_t>(500 - mu));
          compress(e, m.time, mul(mu, c.diff[c.seq]), d, 5);
        } else {
          e.symbol(m.multi, 510);
          compress(e, m.time, mul(-10, c.diff[c.seq]), d, 6);
          bump(c, d);
        }
      } else {
        e.symbol(m.multi, 0);
        compress(e, m.time, 0, d, 7);
        bump(c, d);
      }
    } else {
      for (uint32_t i = 1; i < 4; ++i)
        if (fits(now - c.t[(c.seq + i) & 3])) {
          e.symbol(m.multi, las::kGps14CodeFull + i);
          c.seq = (c.seq + i) & 3;
          return write_time(c, now);
        }
      e.symbol(m.multi, las::kGps14CodeFull);
      full(c, now);
    }
    c.t[c.seq] = now;
  }

  std::vector<std::vector<uint8_t>> layers() override {
    changed[XY] = true;
    std::vector<std::vector<uint8_t>> out;
    for (size_t i = 0; i < LAYERS; ++i) {
      if (changed[i]) {
        enc[i].done();
        out.push_back(enc[i].out);
      } else {
        out.emplace_back();
      }
    }
    return out;
  }
};

// Colour (with near infrared for format 8) per scanner channel.
struct Rgb14Encoder : LayeredEncoder {
  struct Ctx {
    bool used = false;
    uint16_t last[4] = {};
    las::RgbModels rgb;
    las::SymbolModel nir_used{4};
    las::SymbolModel nir_diff[2] = {las::SymbolModel(256), las::SymbolModel(256)};
  };
  bool nir;
  ArithEncoder rgb_enc, nir_enc;
  bool rgb_changed = false, nir_changed = false;
  std::array<Ctx, 4> ctx;
  uint32_t cur = 0;
  explicit Rgb14Encoder(bool with_nir) : nir(with_nir) {}

  void open(uint32_t c, const uint16_t* from) {
    ctx[c] = Ctx{};
    std::memcpy(ctx[c].last, from, sizeof ctx[c].last);
    ctx[c].used = true;
  }
  void init(const uint8_t* item, uint32_t& context) override {
    cur = context;
    uint16_t v[4] = {};
    for (int i = 0; i < (nir ? 4 : 3); ++i) v[i] = get<uint16_t>(item + 2 * i);
    open(cur, v);
  }
  // On a switch back to a channel in use, the previous channel's values are
  // the prediction (and are updated) for that one point.
  void write(const uint8_t* item, uint32_t& context) override {
    uint16_t* last = ctx[cur].last;
    if (context != cur) {
      uint16_t before[4];
      std::memcpy(before, last, sizeof before);
      cur = context;
      if (!ctx[cur].used) {
        open(cur, before);
        last = ctx[cur].last;
      }
    }
    Ctx& c = ctx[cur];
    uint16_t v[4] = {};
    for (int i = 0; i < (nir ? 4 : 3); ++i) v[i] = get<uint16_t>(item + 2 * i);
    encode_rgb(rgb_enc, c.rgb, last, v);
    if (v[0] != last[0] || v[1] != last[1] || v[2] != last[2]) rgb_changed = true;
    if (nir) {
      uint32_t sym = uint32_t{(v[3] & 0xFF) != (last[3] & 0xFF)} | (uint32_t{(v[3] & 0xFF00) != (last[3] & 0xFF00)} << 1);
      nir_enc.symbol(c.nir_used, sym);
      if (sym & 1) nir_enc.symbol(c.nir_diff[0], fold((v[3] & 0xFF) - (last[3] & 0xFF)));
      if (sym & 2) nir_enc.symbol(c.nir_diff[1], fold((v[3] >> 8) - (last[3] >> 8)));
      if (sym) nir_changed = true;
    }
    std::memcpy(last, v, sizeof v);
  }
  std::vector<std::vector<uint8_t>> layers() override {
    std::vector<std::vector<uint8_t>> out(nir ? 2 : 1);
    if (rgb_changed) rgb_enc.done(), out[0] = rgb_enc.out;
    if (nir && nir_changed) nir_enc.done(), out[1] = nir_enc.out;
    return out;
  }
};

// Extra bytes, one layer each.
struct Byte14Encoder : LayeredEncoder {
  struct Ctx {
    bool used = false;
    std::vector<uint8_t> last;
    std::vector<las::SymbolModel> m;
  };
  size_t n;
  std::vector<ArithEncoder> enc;
  std::vector<bool> changed;
  std::array<Ctx, 4> ctx;
  uint32_t cur = 0;
  explicit Byte14Encoder(size_t count) : n(count), enc(count), changed(count, false) {}

  void open(uint32_t c, std::vector<uint8_t> from) {
    ctx[c].last = std::move(from);
    ctx[c].m.assign(n, las::SymbolModel(256));
    ctx[c].used = true;
  }
  void init(const uint8_t* item, uint32_t& context) override {
    cur = context;
    open(cur, std::vector<uint8_t>(item, item + n));
  }
  void write(const uint8_t* item, uint32_t& context) override {
    uint8_t* last = ctx[cur].last.data();
    if (context != cur) {
      cur = context;
      if (!ctx[cur].used) {
        open(cur, std::vector<uint8_t>(last, last + n));
        last = ctx[cur].last.data();
      }
    }
    Ctx& c = ctx[cur];
    for (size_t i = 0; i < n; ++i) {
      enc[i].symbol(c.m[i], fold(int32_t{item[i]} - int32_t{last[i]}));
      if (item[i] != last[i]) changed[i] = true;
      last[i] = item[i];
    }
  }
  std::vector<std::vector<uint8_t>> layers() override {
    std::vector<std::vector<uint8_t>> out(n);
    for (size_t i = 0; i < n; ++i)
      if (changed[i]) enc[i].done(), out[i] = enc[i].out;
    return out;
  }
};

// The items of a point format 6 to 8 record of record_length bytes.
inline std::vector<Item> layered_items(uint8_t format, uint16_t record_length) {
  std::vector<Item> v = {{10, 30}};
  uint16_t used = 30;
  if (format == 7) v.push_back({11, 6}), used += 6;
  if (format == 8) v.push_back({12, 8}), used += 8;
  if (record_length > used) v.push_back({14, static_cast<uint16_t>(record_length - used)});
  return v;
}

// The compressed point data for records in layered chunks. chunk_sizes lists
// the points of each chunk when they vary (the laszip record then says
// 0xFFFFFFFF); otherwise every chunk but the last holds chunk_size points.
inline std::string compress_layered(const std::vector<Item>& items, const std::string& records, uint16_t record_length,
                                    uint32_t chunk_size, uint64_t point_offset,
                                    const std::vector<uint32_t>& chunk_sizes = {}) {
  std::string out(8, '\0');
  std::vector<uint32_t> counts, bytes;
  size_t count = records.size() / record_length;
  size_t first = 0;
  for (size_t c = 0; first < count; ++c) {
    size_t end = std::min(count, first + (chunk_sizes.empty() ? chunk_size : chunk_sizes.at(c)));
    std::vector<std::unique_ptr<LayeredEncoder>> enc;
    for (const auto& it : items) {
      if (it.type == 10) enc.push_back(std::make_unique<Point14Encoder>());
      if (it.type == 11 || it.type == 12) enc.push_back(std::make_unique<Rgb14Encoder>(it.type == 12));
      if (it.type == 14) enc.push_back(std::make_unique<Byte14Encoder>(it.size));
    }
    const auto* rec = reinterpret_cast<const uint8_t*>(records.data()) + first * record_length;
    std::string chunk(reinterpret_cast<const char*>(rec), record_length);
    uint32_t context = 0;
    size_t at = 0;
    for (size_t i = 0; i < items.size(); ++i) enc[i]->init(rec + at, context), at += items[i].size;
    for (size_t p = first + 1; p < end; ++p) {
      rec = reinterpret_cast<const uint8_t*>(records.data()) + p * record_length;
      at = 0;
      context = 0;
      for (size_t i = 0; i < items.size(); ++i) enc[i]->write(rec + at, context), at += items[i].size;
    }
    auto n = static_cast<uint32_t>(end - first);
    chunk.append(reinterpret_cast<const char*>(&n), 4);
    std::string data;
    for (auto& e : enc)
      for (const auto& layer : e->layers()) {
        auto size = static_cast<uint32_t>(layer.size());
        chunk.append(reinterpret_cast<const char*>(&size), 4);
        data.append(layer.begin(), layer.end());
      }
    chunk += data;
    counts.push_back(n);
    bytes.push_back(static_cast<uint32_t>(chunk.size()));
    out += chunk;
    first = end;
  }
  append_chunk_table(out, point_offset, chunk_sizes.empty() ? std::vector<uint32_t>{} : counts, bytes);
  return out;
}

}  // namespace laztest
