// The entropy coding under LAZ point records: an adaptive arithmetic decoder
// with its bit and symbol models, and the integer corrector that codes a
// value as a correction to a prediction. The models are shared with the
// test-only compressor, so both sides adapt identically.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "data/formats/las/header.hpp"

namespace tolvane::data::las {

// Sequential bytes of the compressed stream, fetched in blocks through a
// positional reader, or held in memory (one layer of a layered chunk).
// Reading past the end yields zeros and marks the stream as ended; an i/o
// failure marks it as failed with the reader's text.
class LazStream {
 public:
  LazStream(const ReadAt& read, uint64_t at) : read_(&read), pos_(at) {}
  explicit LazStream(std::string bytes) : read_(nullptr), pos_(bytes.size()), buf_(std::move(bytes)) {}
  uint8_t byte() {
    if (at_ == buf_.size() && !refill()) return 0;
    return static_cast<uint8_t>(buf_[at_++]);
  }
  bool bytes(uint8_t* out, size_t n);
  // Appends up to n bytes to out, fewer where the stream ends; memory grows
  // only with the bytes really there, whatever n says.
  size_t take(std::string& out, uint64_t n);
  uint64_t position() const { return pos_ - (buf_.size() - at_); }
  void seek(uint64_t at);
  bool ended() const { return ended_; }
  const std::string& failure() const { return failure_; }

 private:
  bool refill();
  const ReadAt* read_;
  uint64_t pos_;  // file offset just after buf_
  std::string buf_;
  size_t at_ = 0;
  bool ended_ = false;
  std::string failure_;
};

struct BitModel {
  uint32_t bit_0_count = 1, bit_count = 2, bit_0_prob = 1u << 12;
  uint32_t update_cycle = 4, bits_until_update = 4;
  void reset() { *this = BitModel{}; }
  void update();
};

// An adaptive model of 2 to 2048 symbols.
struct SymbolModel {
  explicit SymbolModel(uint32_t symbols);
  void reset();
  void update();
  uint32_t symbols, last_symbol;
  uint32_t table_size = 0, table_shift = 0;
  uint32_t total_count = 0, update_cycle = 0, symbols_until_update = 0;
  std::vector<uint32_t> distribution, symbol_count, decoder_table;
};

inline constexpr uint32_t kAcMinLength = 0x01000000u;
inline constexpr uint32_t kAcMaxLength = 0xFFFFFFFFu;

class ArithDecoder {
 public:
  explicit ArithDecoder(LazStream& in) : in_(&in) {}
  // Reads the four starting bytes; false on a stream that can't be valid.
  bool start();
  uint32_t bit(BitModel& m);
  uint32_t symbol(SymbolModel& m);
  uint32_t bits(uint32_t n);  // 1 to 32 raw bits
  uint32_t read_short();
  uint32_t read_int() {
    uint32_t lo = read_short();
    return (read_short() << 16) | lo;
  }
  // A damaged stream drove the coder into a state no encoder produces.
  bool damaged() const { return damaged_; }

 private:
  void renorm();
  LazStream* in_;
  uint32_t value_ = 0, length_ = kAcMaxLength;
  bool damaged_ = false;
};

// Codes integers as corrections to a prediction, in one of several
// contexts; k() is the size class of the last correction, which the point
// coders use to choose later contexts.
class IntegerCoder {
 public:
  IntegerCoder(uint32_t bits, uint32_t contexts, uint32_t bits_high = 8, uint32_t range = 0);
  void reset();
  int32_t decompress(ArithDecoder& dec, int32_t pred, uint32_t context);
  uint32_t k() const { return k_; }

  // For the compressor: the correction that takes pred to real, folded into range.
  int32_t correction(int32_t pred, int32_t real) const;
  uint32_t corr_bits() const { return corr_bits_; }
  uint32_t bits_high() const { return bits_high_; }
  SymbolModel& bits_model(uint32_t context) { return m_bits_[context]; }
  SymbolModel& corrector(uint32_t k) { return m_corrector_[k - 1]; }
  BitModel& corrector0() { return corrector0_; }
  void set_k(uint32_t k) { k_ = k; }

 private:
  uint32_t bits_high_, corr_bits_ = 0, corr_range_ = 0;
  int32_t corr_min_ = 0, corr_max_ = 0;
  uint32_t k_ = 0;
  std::vector<SymbolModel> m_bits_;
  std::vector<SymbolModel> m_corrector_;  // for k = 1 .. corr_bits
  BitModel corrector0_;
};

}  // namespace tolvane::data::las
