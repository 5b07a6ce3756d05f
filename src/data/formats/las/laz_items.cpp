#include "data/formats/las/laz_items.hpp"

#include <array>
#include <cstring>
#include <vector>

namespace tolvane::data::las {

const uint8_t kReturnMap[8][8] = {
    {15, 14, 13, 12, 11, 10, 9, 8},  {14, 0, 1, 3, 6, 10, 10, 9},   {13, 1, 2, 4, 7, 11, 11, 10},
    {12, 3, 4, 5, 8, 12, 12, 11},    {11, 6, 7, 8, 9, 13, 13, 12},  {10, 10, 11, 12, 13, 14, 14, 13},
    {9, 10, 11, 12, 13, 14, 15, 14}, {8, 9, 10, 11, 12, 13, 14, 15}};

const uint8_t kReturnLevel[8][8] = {{0, 1, 2, 3, 4, 5, 6, 7}, {1, 0, 1, 2, 3, 4, 5, 6}, {2, 1, 0, 1, 2, 3, 4, 5},
                                    {3, 2, 1, 0, 1, 2, 3, 4}, {4, 3, 2, 1, 0, 1, 2, 3}, {5, 4, 3, 2, 1, 0, 1, 2},
                                    {6, 5, 4, 3, 2, 1, 0, 1}, {7, 6, 5, 4, 3, 2, 1, 0}};

void Median5::add(int32_t x) {
  if (high) {
    if (x < v[2]) {
      v[4] = v[3];
      v[3] = v[2];
      if (x < v[0]) {
        v[2] = v[1];
        v[1] = v[0];
        v[0] = x;
      } else if (x < v[1]) {
        v[2] = v[1];
        v[1] = x;
      } else {
        v[2] = x;
      }
    } else {
      if (x < v[3]) {
        v[4] = v[3];
        v[3] = x;
      } else {
        v[4] = x;
      }
      high = false;
    }
  } else {
    if (v[2] < x) {
      v[0] = v[1];
      v[1] = v[2];
      if (v[4] < x) {
        v[2] = v[3];
        v[3] = v[4];
        v[4] = x;
      } else if (v[3] < x) {
        v[2] = v[3];
        v[3] = x;
      } else {
        v[2] = x;
      }
    } else {
      if (v[1] < x) {
        v[0] = v[1];
        v[1] = x;
      } else {
        v[0] = x;
      }
      high = true;
    }
  }
}

namespace {

int32_t clamp8(int32_t n) { return n < 0 ? 0 : (n > 255 ? 255 : n); }
int32_t wrap_add(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// A model made on first use for each value of a previous byte.
class LazyModels {
 public:
  SymbolModel& at(uint8_t prev) { return made_model(m_[prev], 256); }
  void reset() { reset_made(m_); }

 private:
  std::array<std::unique_ptr<SymbolModel>, 256> m_;
};

class Point10Decoder final : public ItemDecoder {
 public:
  void init(const uint8_t* item) override {
    for (int i = 0; i < 16; ++i) {
      median_x_[i] = Median5{};
      median_y_[i] = Median5{};
      last_intensity_[i] = 0;
    }
    for (auto& h : last_height_) h = 0;
    changed_.reset();
    ic_intensity_.reset();
    scan_angle_[0].reset();
    scan_angle_[1].reset();
    ic_source_.reset();
    bit_byte_.reset();
    classification_.reset();
    user_data_.reset();
    ic_dx_.reset();
    ic_dy_.reset();
    ic_z_.reset();
    std::memcpy(last_, item, 20);
  }

  bool read(ArithDecoder& dec, uint8_t* item) override {
    uint32_t changed = dec.symbol(changed_);
    uint32_t r, n, m, l;
    if (changed) {
      if (changed & 32) last_[14] = static_cast<uint8_t>(dec.symbol(bit_byte_.at(last_[14])));
      r = last_[14] & 7;
      n = (last_[14] >> 3) & 7;
      m = kReturnMap[n][r];
      l = kReturnLevel[n][r];
      if (changed & 16) {
        uint16_t v = static_cast<uint16_t>(ic_intensity_.decompress(dec, last_intensity_[m], m < 3 ? m : 3));
        last_intensity_[m] = v;
      }
      put<uint16_t>(last_ + 12, last_intensity_[m]);
      if (changed & 8) last_[15] = static_cast<uint8_t>(dec.symbol(classification_.at(last_[15])));
      if (changed & 4) {
        int32_t v = static_cast<int32_t>(dec.symbol(scan_angle_[(last_[14] >> 6) & 1]));
        last_[16] = fold(v + last_[16]);
      }
      if (changed & 2) last_[17] = static_cast<uint8_t>(dec.symbol(user_data_.at(last_[17])));
      if (changed & 1)
        put<uint16_t>(last_ + 18,
                      static_cast<uint16_t>(ic_source_.decompress(dec, get<uint16_t>(last_ + 18), 0)));
    } else {
      r = last_[14] & 7;
      n = (last_[14] >> 3) & 7;
      m = kReturnMap[n][r];
      l = kReturnLevel[n][r];
      put<uint16_t>(last_ + 12, last_intensity_[m]);
    }

    int32_t diff = ic_dx_.decompress(dec, median_x_[m].get(), n == 1);
    put<int32_t>(last_, wrap_add(get<int32_t>(last_), diff));
    median_x_[m].add(diff);

    uint32_t k = ic_dx_.k();
    diff = ic_dy_.decompress(dec, median_y_[m].get(), (n == 1) + (k < 20 ? (k & ~1u) : 20));
    put<int32_t>(last_ + 4, wrap_add(get<int32_t>(last_ + 4), diff));
    median_y_[m].add(diff);

    k = (ic_dx_.k() + ic_dy_.k()) / 2;
    int32_t z = ic_z_.decompress(dec, last_height_[l], (n == 1) + (k < 18 ? (k & ~1u) : 18));
    put<int32_t>(last_ + 8, z);
    last_height_[l] = z;

    std::memcpy(item, last_, 20);
    return !dec.damaged();
  }

 private:
  uint8_t last_[20] = {};
  uint16_t last_intensity_[16] = {};
  Median5 median_x_[16], median_y_[16];
  int32_t last_height_[8] = {};
  SymbolModel changed_{64};
  IntegerCoder ic_intensity_{16, 4};
  SymbolModel scan_angle_[2] = {SymbolModel(256), SymbolModel(256)};
  IntegerCoder ic_source_{16, 1};
  LazyModels bit_byte_, classification_, user_data_;
  IntegerCoder ic_dx_{32, 2};
  IntegerCoder ic_dy_{32, 22};
  IntegerCoder ic_z_{32, 20};
};

constexpr int32_t kGpsMulti = 500;
constexpr int32_t kGpsMultiMinus = -10;
constexpr uint32_t kGpsUnchanged = kGpsMulti - kGpsMultiMinus + 1;  // 511
constexpr uint32_t kGpsCodeFull = kGpsMulti - kGpsMultiMinus + 2;   // 512
constexpr uint32_t kGpsTotal = kGpsMulti - kGpsMultiMinus + 6;      // 516

class GpsTimeDecoder final : public ItemDecoder {
 public:
  void init(const uint8_t* item) override {
    last_ = next_ = 0;
    for (int i = 0; i < 4; ++i) last_diff_[i] = extreme_[i] = 0, time_[i] = 0;
    multi_.reset();
    zero_diff_.reset();
    ic_.reset();
    time_[0] = get<uint64_t>(item);
  }

  bool read(ArithDecoder& dec, uint8_t* item) override {
    // A switch to another of the four time sequences is followed by that
    // sequence's own code; more switches in a row only come from damage.
    for (int hops = 0;; ++hops) {
      if (hops > 4) return false;
      if (last_diff_[last_] == 0) {
        uint32_t multi = dec.symbol(zero_diff_);
        if (multi == 1) {
          last_diff_[last_] = ic_.decompress(dec, 0, 0);
          time_[last_] += static_cast<uint64_t>(static_cast<int64_t>(last_diff_[last_]));
          extreme_[last_] = 0;
        } else if (multi == 2) {
          full(dec);
        } else if (multi > 2) {
          last_ = (last_ + multi - 2) & 3;
          continue;
        }
      } else {
        uint32_t multi = dec.symbol(multi_);
        if (multi == 1) {
          time_[last_] += static_cast<uint64_t>(static_cast<int64_t>(ic_.decompress(dec, last_diff_[last_], 1)));
          extreme_[last_] = 0;
        } else if (multi < kGpsUnchanged) {
          int32_t diff;
          if (multi == 0) {
            diff = ic_.decompress(dec, 0, 7);
            extreme(diff);
          } else if (multi < static_cast<uint32_t>(kGpsMulti)) {
            int32_t mu = static_cast<int32_t>(multi);
            diff = ic_.decompress(dec, wrap_mul(mu, last_diff_[last_]), mu < 10 ? 2 : 3);
          } else if (multi == static_cast<uint32_t>(kGpsMulti)) {
            diff = ic_.decompress(dec, wrap_mul(kGpsMulti, last_diff_[last_]), 4);
            extreme(diff);
          } else {
            int32_t mu = kGpsMulti - static_cast<int32_t>(multi);
            if (mu > kGpsMultiMinus) {
              diff = ic_.decompress(dec, wrap_mul(mu, last_diff_[last_]), 5);
            } else {
              diff = ic_.decompress(dec, wrap_mul(kGpsMultiMinus, last_diff_[last_]), 6);
              extreme(diff);
            }
          }
          time_[last_] += static_cast<uint64_t>(static_cast<int64_t>(diff));
        } else if (multi == kGpsCodeFull) {
          full(dec);
        } else if (multi > kGpsCodeFull) {
          last_ = (last_ + multi - kGpsCodeFull) & 3;
          continue;
        }
      }
      break;
    }
    put<uint64_t>(item, time_[last_]);
    return !dec.damaged();
  }

 private:
  void extreme(int32_t diff) {
    if (++extreme_[last_] > 3) {
      last_diff_[last_] = diff;
      extreme_[last_] = 0;
    }
  }
  void full(ArithDecoder& dec) {
    next_ = (next_ + 1) & 3;
    uint32_t hi = static_cast<uint32_t>(ic_.decompress(dec, static_cast<int32_t>(time_[last_] >> 32), 8));
    time_[next_] = (static_cast<uint64_t>(hi) << 32) | dec.read_int();
    last_ = next_;
    last_diff_[last_] = 0;
    extreme_[last_] = 0;
  }

  uint32_t last_ = 0, next_ = 0;
  uint64_t time_[4] = {};
  int32_t last_diff_[4] = {};
  int32_t extreme_[4] = {};
  SymbolModel multi_{kGpsTotal};
  SymbolModel zero_diff_{6};
  IntegerCoder ic_{32, 9};
};

class Rgb12Decoder final : public ItemDecoder {
 public:
  void init(const uint8_t* item) override {
    models_.reset();
    for (int i = 0; i < 3; ++i) last_[i] = get<uint16_t>(item + 2 * i);
  }

  bool read(ArithDecoder& dec, uint8_t* item) override {
    uint16_t c[3];
    decode_rgb(dec, models_, last_, c);
    for (int i = 0; i < 3; ++i) {
      last_[i] = c[i];
      put<uint16_t>(item + 2 * i, c[i]);
    }
    return !dec.damaged();
  }

 private:
  uint16_t last_[3] = {};
  RgbModels models_;
};

class ByteDecoder final : public ItemDecoder {
 public:
  explicit ByteDecoder(uint16_t n) : last_(n, 0) {}
  void init(const uint8_t* item) override {
    start_byte_models(models_, last_.size());
    std::memcpy(last_.data(), item, last_.size());
  }
  bool read(ArithDecoder& dec, uint8_t* item) override {
    for (size_t i = 0; i < last_.size(); ++i) {
      last_[i] = fold(last_[i] + static_cast<int32_t>(dec.symbol(models_[i])));
      item[i] = last_[i];
    }
    return !dec.damaged();
  }

 private:
  std::vector<uint8_t> last_;
  std::vector<SymbolModel> models_;
};

}  // namespace

void reset_made(std::span<std::unique_ptr<SymbolModel>> models) {
  for (auto& m : models)
    if (m) m->reset();
}

void start_byte_models(std::vector<SymbolModel>& models, size_t bytes) {
  if (models.empty()) {
    models.reserve(bytes);
    for (size_t i = 0; i < bytes; ++i) models.emplace_back(256);
  } else {
    for (auto& m : models) m.reset();
  }
}

void decode_rgb(ArithDecoder& dec, RgbModels& m, const uint16_t last[3], uint16_t c[3]) {
  uint32_t sym = dec.symbol(m.used);
  if (sym & 1)
    c[0] = fold(static_cast<int32_t>(dec.symbol(m.diff[0])) + (last[0] & 255));
  else
    c[0] = last[0] & 0xFF;
  if (sym & 2)
    c[0] |= static_cast<uint16_t>(fold(static_cast<int32_t>(dec.symbol(m.diff[1])) + (last[0] >> 8)) << 8);
  else
    c[0] |= last[0] & 0xFF00;
  if (sym & 64) {
    int32_t diff = (c[0] & 0xFF) - (last[0] & 0xFF);
    if (sym & 4)
      c[1] = fold(static_cast<int32_t>(dec.symbol(m.diff[2])) + clamp8(diff + (last[1] & 255)));
    else
      c[1] = last[1] & 0xFF;
    if (sym & 16) {
      int32_t corr = static_cast<int32_t>(dec.symbol(m.diff[4]));
      diff = (diff + ((c[1] & 0xFF) - (last[1] & 0xFF))) / 2;
      c[2] = fold(corr + clamp8(diff + (last[2] & 255)));
    } else {
      c[2] = last[2] & 0xFF;
    }
    diff = (c[0] >> 8) - (last[0] >> 8);
    if (sym & 8)
      c[1] |= static_cast<uint16_t>(fold(static_cast<int32_t>(dec.symbol(m.diff[3])) + clamp8(diff + (last[1] >> 8)))
                                    << 8);
    else
      c[1] |= last[1] & 0xFF00;
    if (sym & 32) {
      int32_t corr = static_cast<int32_t>(dec.symbol(m.diff[5]));
      diff = (diff + ((c[1] >> 8) - (last[1] >> 8))) / 2;
      c[2] |= static_cast<uint16_t>(fold(corr + clamp8(diff + (last[2] >> 8))) << 8);
    } else {
      c[2] |= last[2] & 0xFF00;
    }
  } else {
    c[1] = c[2] = c[0];
  }
}

std::unique_ptr<ItemDecoder> make_item_decoder(LazItemType type, uint16_t size) {
  switch (type) {
    case LazItemType::Point10: return std::make_unique<Point10Decoder>();
    case LazItemType::GpsTime11: return std::make_unique<GpsTimeDecoder>();
    case LazItemType::Rgb12: return std::make_unique<Rgb12Decoder>();
    case LazItemType::Byte: return std::make_unique<ByteDecoder>(size);
  }
  return nullptr;
}

}  // namespace tolvane::data::las
