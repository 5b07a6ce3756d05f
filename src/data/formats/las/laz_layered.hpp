// Decoders for the items of LAS 1.4 points (formats 6 to 8) compressed in
// layers: within a chunk each group of fields (returns and x/y, z,
// classification, flags, intensity, ...) is its own arithmetic-coded byte
// stream, and a group that never changes in the chunk is left out. The
// models are kept apart for each of the four scanner channels; the point
// item hands a channel on to the other items when the channel changes.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "data/formats/las/laz_coder.hpp"
#include "data/formats/las/laz_items.hpp"

namespace tolvane::data::las {

enum class LayeredItemType : uint16_t { Point14 = 10, Rgb14 = 11, RgbNir14 = 12, Byte14 = 14 };

// One layer's bytes under its own decoder. An empty layer is absent: its
// values never change within the chunk.
struct Layer {
  LazStream in{std::string()};
  ArithDecoder dec{in};
  bool present = false;

  Layer() = default;
  Layer(const Layer&) = delete;
  Layer& operator=(const Layer&) = delete;
  // False when a present layer can't start (too short, or a start value no
  // encoder writes).
  bool start(std::string bytes);
  // The layer hasn't run past its bytes or into a state no encoder produces.
  bool sound() const { return !present || (!dec.damaged() && !in.ended()); }
};

class LayeredDecoder {
 public:
  virtual ~LayeredDecoder() = default;
  virtual size_t layer_count() const = 0;
  // Starts a chunk from the raw first item and the item's layers. The point
  // item sets the scanner channel (context); the others take it. False when
  // a layer can't start.
  virtual bool init(const uint8_t* item, std::span<std::string> layers, uint32_t& context) = 0;
  // The next point's bytes of this item; false once a layer is damaged or cut.
  virtual bool read(uint8_t* item, uint32_t& context) = 0;
};

// size is the item's byte count (only extra bytes vary).
std::unique_ptr<LayeredDecoder> make_layered_decoder(LayeredItemType type, uint16_t size);

// Context tables of the LAS 1.4 point item, by number of returns and return
// number (0 to 15 each): six return kinds, and the distance from the last
// return capped at 7.
extern const uint8_t kReturnMap6[16][16];
extern const uint8_t kReturnLevel8[16][16];

// GPS time codes of the layered point item: no "unchanged" code (a change
// flag says that), so the full-time code and the switches come one earlier.
inline constexpr uint32_t kGps14CodeFull = 511;
inline constexpr uint32_t kGps14Total = 515;

}  // namespace tolvane::data::las
