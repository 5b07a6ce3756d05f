// Decoders for the parts ("items") a LAZ point record is made of: the 20
// bytes every format 0 to 5 point starts with, the GPS time, the RGB colour
// and extra bytes. Each keeps the previous point as its prediction; the first
// point of a chunk is stored raw and starts every decoder afresh.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "data/formats/las/laz_coder.hpp"

namespace tolvane::data::las {

enum class LazItemType : uint16_t { Byte = 0, Point10 = 6, GpsTime11 = 7, Rgb12 = 8 };

class ItemDecoder {
 public:
  virtual ~ItemDecoder() = default;
  // Starts a chunk from the raw first record's bytes of this item.
  virtual void init(const uint8_t* item) = 0;
  // Decodes the next point's bytes of this item; false on a damaged stream.
  virtual bool read(ArithDecoder& dec, uint8_t* item) = 0;
};

// size is the item's byte count (only extra bytes vary).
std::unique_ptr<ItemDecoder> make_item_decoder(LazItemType type, uint16_t size);

// A field of a point record's bytes (in the file's little-endian order).
template <class T>
T get(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}
template <class T>
void put(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof(T));
}

// A byte coded as a change from the last one, wrapped into 0 to 255.
inline uint8_t fold(int32_t n) { return static_cast<uint8_t>(n < 0 ? n + 256 : (n > 255 ? n - 256 : n)); }
// The product as the coders' 32-bit arithmetic wraps it.
inline int32_t wrap_mul(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(a) * b));
}

// Every chunk starts the models afresh. Those made on first use for a context
// are reset, not made again, so a chunk allocates nothing once they exist.
inline SymbolModel& made_model(std::unique_ptr<SymbolModel>& m, uint32_t symbols) {
  if (!m) m = std::make_unique<SymbolModel>(symbols);
  return *m;
}
void reset_made(std::span<std::unique_ptr<SymbolModel>> models);
// One 256-symbol model per extra byte: made on the first chunk, reset on the next.
void start_byte_models(std::vector<SymbolModel>& models, size_t bytes);

// Running median of the last five values, the predictor of x and y steps.
struct Median5 {
  int32_t v[5] = {0, 0, 0, 0, 0};
  bool high = true;
  void add(int32_t x);
  int32_t get() const { return v[2]; }
};

// The colour models, and the colour of the next point from the last one
// (each byte coded as a change, green and blue predicted from red's change).
struct RgbModels {
  SymbolModel used{128};
  SymbolModel diff[6] = {SymbolModel(256), SymbolModel(256), SymbolModel(256),
                         SymbolModel(256), SymbolModel(256), SymbolModel(256)};
  void reset() {
    used.reset();
    for (auto& m : diff) m.reset();
  }
};
void decode_rgb(ArithDecoder& dec, RgbModels& m, const uint16_t last[3], uint16_t out[3]);

// Context tables of the point item, by number of returns and return number.
extern const uint8_t kReturnMap[8][8];
extern const uint8_t kReturnLevel[8][8];

}  // namespace tolvane::data::las
