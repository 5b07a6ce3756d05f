#include "data/formats/las/laz_layered.hpp"

#include <array>
#include <cstring>
#include <vector>

namespace tolvane::data::las {

const uint8_t kReturnMap6[16][16] = {
    {0, 1, 2, 3, 4, 5, 3, 4, 4, 5, 5, 5, 5, 5, 5, 5}, {1, 0, 1, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3},
    {2, 1, 2, 4, 4, 4, 4, 4, 4, 4, 4, 3, 3, 3, 3, 3}, {3, 3, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4},
    {4, 3, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4}, {5, 3, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4},
    {3, 3, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4}, {4, 3, 4, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4},
    {4, 3, 4, 4, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4}, {5, 3, 4, 4, 4, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4},
    {5, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4}, {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 4, 4, 4},
    {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 4, 4}, {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 4},
    {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5}, {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5}};

const uint8_t kReturnLevel8[16][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 7, 7, 7, 7, 7, 7, 7, 7}, {1, 0, 1, 2, 3, 4, 5, 6, 7, 7, 7, 7, 7, 7, 7, 7},
    {2, 1, 0, 1, 2, 3, 4, 5, 6, 7, 7, 7, 7, 7, 7, 7}, {3, 2, 1, 0, 1, 2, 3, 4, 5, 6, 7, 7, 7, 7, 7, 7},
    {4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6, 7, 7, 7, 7, 7}, {5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6, 7, 7, 7, 7},
    {6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6, 7, 7, 7}, {7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6, 7, 7},
    {7, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6, 7}, {7, 7, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6},
    {7, 7, 7, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5}, {7, 7, 7, 7, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4},
    {7, 7, 7, 7, 7, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3}, {7, 7, 7, 7, 7, 7, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2},
    {7, 7, 7, 7, 7, 7, 7, 7, 6, 5, 4, 3, 2, 1, 0, 1}, {7, 7, 7, 7, 7, 7, 7, 7, 7, 6, 5, 4, 3, 2, 1, 0}};

bool Layer::start(std::string bytes) {
  present = !bytes.empty();
  in = LazStream(std::move(bytes));
  if (!present) return true;
  return dec.start();
}

namespace {

// Layers of the point item, in the order their sizes and bytes are stored.
enum : size_t { kXY, kZ, kClass, kFlags, kIntensity, kAngle, kUser, kSource, kTime, kPointLayers };

// The flags byte of a LAS 1.4 point holds the scanner channel in bits 4 and 5;
// the flags model codes edge of flight line, scan direction and the four
// classification flags as one 6-bit value.
uint32_t flags_of(uint8_t b) { return ((b >> 2) & 0x30u) | (b & 0x0Fu); }
uint8_t with_flags(uint8_t b, uint32_t f) {
  return static_cast<uint8_t>((b & 0x30u) | ((f & 0x30u) << 2) | (f & 0x0Fu));
}

struct Point14Models {
  std::array<SymbolModel, 8> changed = {SymbolModel(128), SymbolModel(128), SymbolModel(128), SymbolModel(128),
                                        SymbolModel(128), SymbolModel(128), SymbolModel(128), SymbolModel(128)};
  SymbolModel channel{3};
  std::unique_ptr<SymbolModel> returns_n[16], returns_r[16];
  SymbolModel return_same_time{13};  // a jump of 2 to 14 returns within one pulse
  IntegerCoder dx{32, 2}, dy{32, 22}, z{32, 20};
  std::unique_ptr<SymbolModel> classification[64], flags[64], user_data[64];
  IntegerCoder intensity{16, 4}, scan_angle{16, 2}, source{16, 1};
  SymbolModel time_multi{kGps14Total}, time_zero{5};
  IntegerCoder time{32, 9};

  // As made, without allocating again: a chunk restarts every model.
  void reset() {
    for (auto& m : changed) m.reset();
    channel.reset();
    reset_made(returns_n), reset_made(returns_r);
    return_same_time.reset();
    dx.reset(), dy.reset(), z.reset();
    reset_made(classification), reset_made(flags), reset_made(user_data);
    intensity.reset(), scan_angle.reset(), source.reset();
    time_multi.reset(), time_zero.reset();
    time.reset();
  }
};

struct Point14Context {
  bool used = false;
  uint8_t last[30] = {};
  bool time_changed = false;  // the last point's time differed from the one before
  uint16_t last_intensity[8] = {};
  Median5 mx[12], my[12];
  int32_t last_z[8] = {};
  // Up to four interleaved time sequences, as in the point-by-point coder.
  uint32_t seq = 0, next = 0;
  uint64_t time[4] = {};
  int32_t time_diff[4] = {}, extreme[4] = {};
  std::unique_ptr<Point14Models> m;
};

class Point14Decoder final : public LayeredDecoder {
 public:
  size_t layer_count() const override { return kPointLayers; }

  bool init(const uint8_t* item, std::span<std::string> layers, uint32_t& context) override {
    bool ok = true;
    for (size_t i = 0; i < kPointLayers; ++i) ok = layers_[i].start(std::move(layers[i])) && ok;
    // Returns and x/y are coded for every point after the first.
    ok = ok && layers_[kXY].present;
    for (auto& c : ctx_) c.used = false;
    cur_ = (item[15] >> 4) & 3u;
    context = cur_;
    open(cur_, item);
    return ok;
  }

  bool read(uint8_t* item, uint32_t& context) override {
    Point14Context* c = &ctx_[cur_];
    ArithDecoder& xy = layers_[kXY].dec;
    uint32_t lr = c->last[14] & 15u, ln = c->last[14] >> 4;
    uint32_t lpr = (lr == 1 ? 1u : 0u) + (lr >= ln ? 2u : 0u) + (c->time_changed ? 4u : 0u);
    uint32_t changed = xy.symbol(c->m->changed[lpr]);
    if (changed & 64) {
      uint32_t channel = (cur_ + xy.symbol(c->m->channel) + 1) % 4;
      if (!ctx_[channel].used) open(channel, c->last);
      cur_ = channel;
      // Only a switch hands the channel on to the other items; otherwise
      // they see the 0 each point starts with. Encoders work this way too.
      context = cur_;
      c = &ctx_[cur_];
      c->last[15] = static_cast<uint8_t>((c->last[15] & ~0x30u) | (channel << 4));
    }
    Point14Models& m = *c->m;
    uint8_t* last = c->last;
    const bool source_change = changed & 32, time_change = changed & 16, angle_change = changed & 8;

    uint32_t last_n = last[14] >> 4, last_r = last[14] & 15u;
    uint32_t n = last_n, r = last_r;
    if (changed & 4) n = xy.symbol(made_model(m.returns_n[last_n], 16));
    switch (changed & 3) {
      case 1: r = (last_r + 1) % 16; break;
      case 2: r = (last_r + 15) % 16; break;
      case 3:
        if (time_change)
          r = xy.symbol(made_model(m.returns_r[last_r], 16));
        else
          r = (last_r + xy.symbol(m.return_same_time) + 2) % 16;
        break;
      default: break;
    }
    last[14] = static_cast<uint8_t>(r | (n << 4));

    uint32_t map = kReturnMap6[n][r], level = kReturnLevel8[n][r];
    uint32_t cpr = (r == 1 ? 2u : 0u) + (r >= n ? 1u : 0u);
    uint32_t at = (map << 1) | (time_change ? 1u : 0u);

    int32_t diff = m.dx.decompress(xy, c->mx[at].get(), n == 1);
    put<int32_t>(last, static_cast<int32_t>(get<uint32_t>(last) + static_cast<uint32_t>(diff)));
    c->mx[at].add(diff);
    uint32_t k = m.dx.k();
    diff = m.dy.decompress(xy, c->my[at].get(), (n == 1) + (k < 20 ? (k & ~1u) : 20));
    put<int32_t>(last + 4, static_cast<int32_t>(get<uint32_t>(last + 4) + static_cast<uint32_t>(diff)));
    c->my[at].add(diff);

    if (layers_[kZ].present) {
      k = (m.dx.k() + m.dy.k()) / 2;
      int32_t z = m.z.decompress(layers_[kZ].dec, c->last_z[level], (n == 1) + (k < 18 ? (k & ~1u) : 18));
      put<int32_t>(last + 8, z);
      c->last_z[level] = z;
    }
    if (layers_[kClass].present) {
      uint32_t ccc = ((last[16] & 0x1Fu) << 1) + (cpr == 3 ? 1u : 0u);
      last[16] = static_cast<uint8_t>(layers_[kClass].dec.symbol(made_model(m.classification[ccc], 256)));
    }
    if (layers_[kFlags].present) {
      uint32_t f = layers_[kFlags].dec.symbol(made_model(m.flags[flags_of(last[15])], 64));
      last[15] = with_flags(last[15], f);
    }
    if (layers_[kIntensity].present) {
      uint32_t i = (cpr << 1) | (time_change ? 1u : 0u);
      auto v = static_cast<uint16_t>(m.intensity.decompress(layers_[kIntensity].dec, c->last_intensity[i], cpr));
      c->last_intensity[i] = v;
      put<uint16_t>(last + 12, v);
    }
    if (layers_[kAngle].present && angle_change) {
      int32_t v = m.scan_angle.decompress(layers_[kAngle].dec, get<int16_t>(last + 18), time_change ? 1 : 0);
      put<int16_t>(last + 18, static_cast<int16_t>(v));
    }
    if (layers_[kUser].present)
      last[17] = static_cast<uint8_t>(layers_[kUser].dec.symbol(made_model(m.user_data[last[17] / 4], 256)));
    if (layers_[kSource].present && source_change)
      put<uint16_t>(last + 20, static_cast<uint16_t>(m.source.decompress(layers_[kSource].dec, get<uint16_t>(last + 20), 0)));
    if (layers_[kTime].present && time_change) {
      if (!read_time(*c, layers_[kTime].dec)) return false;
      put<uint64_t>(last + 22, c->time[c->seq]);
    }
    std::memcpy(item, last, 30);
    c->time_changed = time_change;
    for (const auto& l : layers_)
      if (!l.sound()) return false;
    return true;
  }

 private:
  // A scanner channel's models start afresh from the point before it.
  void open(uint32_t channel, const uint8_t* item) {
    Point14Context& c = ctx_[channel];
    if (c.m)
      c.m->reset();
    else
      c.m = std::make_unique<Point14Models>();
    for (int i = 0; i < 12; ++i) c.mx[i] = Median5{}, c.my[i] = Median5{};
    for (auto& z : c.last_z) z = get<int32_t>(item + 8);
    for (auto& v : c.last_intensity) v = get<uint16_t>(item + 12);
    c.seq = c.next = 0;
    for (int i = 0; i < 4; ++i) c.time[i] = 0, c.time_diff[i] = 0, c.extreme[i] = 0;
    c.time[0] = get<uint64_t>(item + 22);
    std::memcpy(c.last, item, 30);
    c.time_changed = false;
    c.used = true;
  }

  static void extreme(Point14Context& c, int32_t diff) {
    if (++c.extreme[c.seq] > 3) {
      c.time_diff[c.seq] = diff;
      c.extreme[c.seq] = 0;
    }
  }

  static void full(Point14Context& c, ArithDecoder& dec) {
    Point14Models& m = *c.m;
    c.next = (c.next + 1) & 3;
    auto hi = static_cast<uint32_t>(m.time.decompress(dec, static_cast<int32_t>(c.time[c.seq] >> 32), 8));
    c.time[c.next] = (static_cast<uint64_t>(hi) << 32) | dec.read_int();
    c.seq = c.next;
    c.time_diff[c.seq] = 0;
    c.extreme[c.seq] = 0;
  }

  // A switch to another time sequence is followed by that sequence's own
  // code; more switches in a row than there are sequences only come from a
  // damaged stream.
  static bool read_time(Point14Context& c, ArithDecoder& dec) {
    Point14Models& m = *c.m;
    for (int hops = 0; hops <= 4; ++hops) {
      if (c.time_diff[c.seq] == 0) {
        uint32_t multi = dec.symbol(m.time_zero);
        if (multi == 0) {
          c.time_diff[c.seq] = m.time.decompress(dec, 0, 0);
          c.time[c.seq] += static_cast<uint64_t>(static_cast<int64_t>(c.time_diff[c.seq]));
          c.extreme[c.seq] = 0;
        } else if (multi == 1) {
          full(c, dec);
        } else {
          c.seq = (c.seq + multi - 1) & 3;
          continue;
        }
        return true;
      }
      uint32_t multi = dec.symbol(m.time_multi);
      if (multi == 1) {
        c.time[c.seq] += static_cast<uint64_t>(static_cast<int64_t>(m.time.decompress(dec, c.time_diff[c.seq], 1)));
        c.extreme[c.seq] = 0;
      } else if (multi < kGps14CodeFull) {
        int32_t diff;
        const int32_t last = c.time_diff[c.seq];
        if (multi == 0) {
          diff = m.time.decompress(dec, 0, 7);
          extreme(c, diff);
        } else if (multi < 500) {
          auto mu = static_cast<int32_t>(multi);
          diff = m.time.decompress(dec, wrap_mul(mu, last), mu < 10 ? 2 : 3);
        } else if (multi == 500) {
          diff = m.time.decompress(dec, wrap_mul(500, last), 4);
          extreme(c, diff);
        } else {
          int32_t mu = 500 - static_cast<int32_t>(multi);
          if (mu > -10) {
            diff = m.time.decompress(dec, wrap_mul(mu, last), 5);
          } else {
            diff = m.time.decompress(dec, wrap_mul(-10, last), 6);
            extreme(c, diff);
          }
        }
        c.time[c.seq] += static_cast<uint64_t>(static_cast<int64_t>(diff));
      } else if (multi == kGps14CodeFull) {
        full(c, dec);
      } else {
        c.seq = (c.seq + multi - kGps14CodeFull) & 3;
        continue;
      }
      return true;
    }
    return false;
  }

  std::array<Layer, kPointLayers> layers_;
  std::array<Point14Context, 4> ctx_;
  uint32_t cur_ = 0;
};

// Colour (and near infrared) per scanner channel: red, green and blue as in
// the point-by-point coder, in one layer; near infrared in a second.
class Rgb14Decoder final : public LayeredDecoder {
 public:
  explicit Rgb14Decoder(bool nir) : nir_(nir) {}
  size_t layer_count() const override { return nir_ ? 2 : 1; }

  bool init(const uint8_t* item, std::span<std::string> layers, uint32_t& context) override {
    bool ok = rgb_.start(std::move(layers[0]));
    if (nir_) ok = nir_layer_.start(std::move(layers[1])) && ok;
    for (auto& c : ctx_) c.used = false;
    cur_ = context & 3;
    uint16_t v[4] = {};
    for (int i = 0; i < (nir_ ? 4 : 3); ++i) v[i] = get<uint16_t>(item + 2 * i);
    open(cur_, v);
    return ok;
  }

  bool read(uint8_t* item, uint32_t& context) override {
    uint16_t* last = switch_to(context & 3);
    Context& c = ctx_[cur_];
    if (rgb_.present) {
      uint16_t v[3];
      decode_rgb(rgb_.dec, c.rgb, last, v);
      for (int i = 0; i < 3; ++i) last[i] = v[i];
    }
    if (nir_ && nir_layer_.present) {
      ArithDecoder& dec = nir_layer_.dec;
      uint32_t sym = dec.symbol(c.nir_used);
      uint16_t v;
      if (sym & 1)
        v = fold(static_cast<int32_t>(dec.symbol(c.nir_diff[0])) + (last[3] & 255));
      else
        v = last[3] & 0xFF;
      if (sym & 2)
        v |= static_cast<uint16_t>(fold(static_cast<int32_t>(dec.symbol(c.nir_diff[1])) + (last[3] >> 8)) << 8);
      else
        v |= last[3] & 0xFF00;
      last[3] = v;
    }
    for (int i = 0; i < (nir_ ? 4 : 3); ++i) put<uint16_t>(item + 2 * i, last[i]);
    return rgb_.sound() && nir_layer_.sound();
  }

 private:
  struct Context {
    bool used = false;
    uint16_t last[4] = {};
    RgbModels rgb;
    SymbolModel nir_used{4};
    SymbolModel nir_diff[2] = {SymbolModel(256), SymbolModel(256)};
  };
  // The models follow the context the point item hands on. The values
  // predicted from, and updated, are the new context's own only when it
  // starts here; on a switch back to one already in use they are the
  // previous context's, for that one point. Encoders do it this way, so it
  // is kept.
  uint16_t* switch_to(uint32_t channel) {
    uint16_t* last = ctx_[cur_].last;
    if (cur_ != channel) {
      cur_ = channel;
      if (!ctx_[cur_].used) {
        open(cur_, last);
        last = ctx_[cur_].last;
      }
    }
    return last;
  }

  void open(uint32_t at, const uint16_t* from) {
    Context& c = ctx_[at];
    c.rgb.reset();
    c.nir_used.reset();
    c.nir_diff[0].reset();
    c.nir_diff[1].reset();
    std::memcpy(c.last, from, sizeof c.last);
    c.used = true;
  }

  bool nir_;
  Layer rgb_, nir_layer_;
  std::array<Context, 4> ctx_;
  uint32_t cur_ = 0;
};

// Extra bytes: each byte its own layer, coded as a change from the last.
class Byte14Decoder final : public LayeredDecoder {
 public:
  explicit Byte14Decoder(uint16_t n) : n_(n), layers_(n) {}
  size_t layer_count() const override { return n_; }

  bool init(const uint8_t* item, std::span<std::string> layers, uint32_t& context) override {
    bool ok = true;
    for (size_t i = 0; i < n_; ++i) ok = layers_[i].start(std::move(layers[i])) && ok;
    for (auto& c : ctx_) c.used = false;
    cur_ = context & 3;
    open(cur_, item);
    return ok;
  }

  bool read(uint8_t* item, uint32_t& context) override {
    // As for colour: on a switch back to a channel in use, the previous
    // channel's bytes are the prediction, and are updated, for this point.
    uint8_t* last = ctx_[cur_].last.data();
    if (cur_ != (context & 3)) {
      cur_ = context & 3;
      if (!ctx_[cur_].used) {
        open(cur_, last);
        last = ctx_[cur_].last.data();
      }
    }
    Context& c = ctx_[cur_];
    bool ok = true;
    for (size_t i = 0; i < n_; ++i) {
      if (layers_[i].present) {
        last[i] = fold(last[i] + static_cast<int32_t>(layers_[i].dec.symbol(c.models[i])));
        ok = ok && layers_[i].sound();
      }
      item[i] = last[i];
    }
    return ok;
  }

 private:
  struct Context {
    bool used = false;
    std::vector<uint8_t> last;
    std::vector<SymbolModel> models;
  };
  void open(uint32_t at, const uint8_t* from) {
    Context& c = ctx_[at];
    c.last.assign(from, from + n_);  // another channel's bytes, never this one's
    start_byte_models(c.models, n_);
    c.used = true;
  }

  size_t n_;
  std::vector<Layer> layers_;
  std::array<Context, 4> ctx_;
  uint32_t cur_ = 0;
};

}  // namespace

std::unique_ptr<LayeredDecoder> make_layered_decoder(LayeredItemType type, uint16_t size) {
  switch (type) {
    case LayeredItemType::Point14: return std::make_unique<Point14Decoder>();
    case LayeredItemType::Rgb14: return std::make_unique<Rgb14Decoder>(false);
    case LayeredItemType::RgbNir14: return std::make_unique<Rgb14Decoder>(true);
    case LayeredItemType::Byte14: return std::make_unique<Byte14Decoder>(size);
  }
  return nullptr;
}

}  // namespace tolvane::data::las
