#include "data/formats/las/laz_coder.hpp"

#include <algorithm>

namespace tolvane::data::las {
namespace {

constexpr uint32_t kBmLengthShift = 13;
constexpr uint32_t kBmMaxCount = 1u << kBmLengthShift;
constexpr uint32_t kDmLengthShift = 15;
constexpr uint32_t kDmMaxCount = 1u << kDmLengthShift;
constexpr size_t kBlock = 65536;

}  // namespace

bool LazStream::refill() {
  if (ended_ || read_ == nullptr) {
    ended_ = true;
    return false;
  }
  auto got = (*read_)(pos_, kBlock);
  if (!got) {
    failure_ = got.error().fmt();
    ended_ = true;
    return false;
  }
  if (got->empty()) {
    ended_ = true;
    return false;
  }
  buf_ = std::move(*got);
  at_ = 0;
  pos_ += buf_.size();
  return true;
}

bool LazStream::bytes(uint8_t* out, size_t n) {
  for (size_t i = 0; i < n; ++i) out[i] = byte();
  return !ended_;
}

size_t LazStream::take(std::string& out, uint64_t n) {
  size_t got = 0;
  while (n > 0) {
    if (at_ == buf_.size() && !refill()) break;
    size_t k = static_cast<size_t>(std::min<uint64_t>(n, buf_.size() - at_));
    out.append(buf_, at_, k);
    at_ += k;
    got += k;
    n -= k;
  }
  return got;
}

void LazStream::seek(uint64_t at) {
  buf_.clear();
  at_ = 0;
  pos_ = at;
  ended_ = false;
}

void BitModel::update() {
  if ((bit_count += update_cycle) > kBmMaxCount) {
    bit_count = (bit_count + 1) >> 1;
    bit_0_count = (bit_0_count + 1) >> 1;
    if (bit_0_count == bit_count) ++bit_count;
  }
  uint32_t scale = 0x80000000u / bit_count;
  bit_0_prob = (bit_0_count * scale) >> (31 - kBmLengthShift);
  update_cycle = std::min<uint32_t>((5 * update_cycle) >> 2, 64);
  bits_until_update = update_cycle;
}

SymbolModel::SymbolModel(uint32_t n) : symbols(n), last_symbol(n - 1) {
  if (symbols > 16) {
    uint32_t table_bits = 3;
    while (symbols > (1u << (table_bits + 2))) ++table_bits;
    table_size = 1u << table_bits;
    table_shift = kDmLengthShift - table_bits;
    decoder_table.assign(table_size + 2, 0);
  }
  distribution.assign(symbols, 0);
  symbol_count.assign(symbols, 0);
  reset();
}

void SymbolModel::reset() {
  total_count = 0;
  update_cycle = symbols;
  std::fill(symbol_count.begin(), symbol_count.end(), 1u);
  update();
  symbols_until_update = update_cycle = (symbols + 6) >> 1;
}

void SymbolModel::update() {
  if ((total_count += update_cycle) > kDmMaxCount) {
    total_count = 0;
    for (uint32_t n = 0; n < symbols; ++n) total_count += (symbol_count[n] = (symbol_count[n] + 1) >> 1);
  }
  uint32_t sum = 0, scale = 0x80000000u / total_count;
  if (table_size == 0) {
    for (uint32_t k = 0; k < symbols; ++k) {
      distribution[k] = (scale * sum) >> (31 - kDmLengthShift);
      sum += symbol_count[k];
    }
  } else {
    uint32_t s = 0;
    for (uint32_t k = 0; k < symbols; ++k) {
      distribution[k] = (scale * sum) >> (31 - kDmLengthShift);
      sum += symbol_count[k];
      uint32_t w = distribution[k] >> table_shift;
      while (s < w) decoder_table[++s] = k - 1;
    }
    decoder_table[0] = 0;
    while (s <= table_size) decoder_table[++s] = symbols - 1;
  }
  update_cycle = std::min((5 * update_cycle) >> 2, (symbols + 6) << 3);
  symbols_until_update = update_cycle;
}

bool ArithDecoder::start() {
  length_ = kAcMaxLength;
  value_ = 0;
  for (int i = 0; i < 4; ++i) value_ = (value_ << 8) | in_->byte();
  damaged_ = false;
  // Every valid stream keeps value below length; the one start value that
  // breaks it would lead the symbol search outside its tables.
  if (value_ >= length_) damaged_ = true;
  return !damaged_ && !in_->ended();
}

void ArithDecoder::renorm() {
  // At most three shifts take a non-zero length back above the minimum; a
  // zero length only comes from a damaged stream and would never get there.
  if (length_ == 0) {
    damaged_ = true;
    length_ = kAcMaxLength;
    return;
  }
  do {
    value_ = (value_ << 8) | in_->byte();
  } while ((length_ <<= 8) < kAcMinLength);
}

uint32_t ArithDecoder::bit(BitModel& m) {
  uint32_t x = m.bit_0_prob * (length_ >> kBmLengthShift);
  uint32_t sym = value_ >= x;
  if (sym == 0) {
    length_ = x;
    ++m.bit_0_count;
  } else {
    value_ -= x;
    length_ -= x;
  }
  if (length_ < kAcMinLength) renorm();
  if (--m.bits_until_update == 0) m.update();
  return sym;
}

uint32_t ArithDecoder::symbol(SymbolModel& m) {
  uint32_t n, sym, x, y = length_;
  if (!m.decoder_table.empty()) {
    length_ >>= kDmLengthShift;
    uint32_t dv = value_ / length_;
    uint32_t t = std::min(dv >> m.table_shift, m.table_size);
    sym = m.decoder_table[t];
    n = m.decoder_table[t + 1] + 1;
    while (n > sym + 1) {
      uint32_t k = (sym + n) >> 1;
      if (m.distribution[k] > dv)
        n = k;
      else
        sym = k;
    }
    x = m.distribution[sym] * length_;
    if (sym != m.last_symbol) y = m.distribution[sym + 1] * length_;
  } else {
    x = sym = 0;
    length_ >>= kDmLengthShift;
    n = m.symbols;
    uint32_t k = n >> 1;
    do {
      uint32_t z = length_ * m.distribution[k];
      if (z > value_) {
        n = k;
        y = z;
      } else {
        sym = k;
        x = z;
      }
    } while ((k = (sym + n) >> 1) != sym);
  }
  if (value_ < x || y <= x) {
    damaged_ = true;
    length_ = kAcMaxLength;
    value_ = 0;
  } else {
    value_ -= x;
    length_ = y - x;
    if (length_ < kAcMinLength) renorm();
  }
  ++m.symbol_count[sym];
  if (--m.symbols_until_update == 0) m.update();
  return sym;
}

uint32_t ArithDecoder::read_short() {
  length_ >>= 16;
  uint32_t sym = value_ / length_;
  value_ -= length_ * sym;
  if (length_ < kAcMinLength) renorm();
  return sym & 0xFFFFu;
}

uint32_t ArithDecoder::bits(uint32_t n) {
  if (n > 19) {
    uint32_t lo = read_short();
    return (bits(n - 16) << 16) | lo;
  }
  length_ >>= n;
  uint32_t sym = value_ / length_;
  value_ -= length_ * sym;
  if (length_ < kAcMinLength) renorm();
  return sym & ((1u << n) - 1);
}

IntegerCoder::IntegerCoder(uint32_t bits, uint32_t contexts, uint32_t bits_high, uint32_t range)
    : bits_high_(bits_high) {
  if (range) {
    corr_range_ = range;
    while (range) {
      range >>= 1;
      ++corr_bits_;
    }
    if (corr_range_ == (1u << (corr_bits_ - 1))) --corr_bits_;
    corr_min_ = -static_cast<int32_t>(corr_range_ / 2);
    corr_max_ = static_cast<int32_t>(static_cast<int64_t>(corr_min_) + corr_range_ - 1);
  } else if (bits && bits < 32) {
    corr_bits_ = bits;
    corr_range_ = 1u << bits;
    corr_min_ = -static_cast<int32_t>(corr_range_ / 2);
    corr_max_ = static_cast<int32_t>(static_cast<int64_t>(corr_min_) + corr_range_ - 1);
  } else {
    corr_bits_ = 32;
    corr_range_ = 0;
    corr_min_ = INT32_MIN;
    corr_max_ = INT32_MAX;
  }
  m_bits_.reserve(contexts);
  for (uint32_t i = 0; i < contexts; ++i) m_bits_.emplace_back(corr_bits_ + 1);
  m_corrector_.reserve(corr_bits_);
  for (uint32_t i = 1; i <= corr_bits_; ++i) m_corrector_.emplace_back(i <= bits_high_ ? 1u << i : 1u << bits_high_);
}

void IntegerCoder::reset() {
  for (auto& m : m_bits_) m.reset();
  for (auto& m : m_corrector_) m.reset();
  corrector0_.reset();
  k_ = 0;
}

int32_t IntegerCoder::decompress(ArithDecoder& dec, int32_t pred, uint32_t context) {
  int32_t c;
  k_ = dec.symbol(m_bits_[context]);
  if (k_) {
    if (k_ < 32) {
      if (k_ <= bits_high_) {
        c = static_cast<int32_t>(dec.symbol(m_corrector_[k_ - 1]));
      } else {
        uint32_t k1 = k_ - bits_high_;
        uint32_t hi = dec.symbol(m_corrector_[k_ - 1]);
        c = static_cast<int32_t>((hi << k1) | dec.bits(k1));
      }
      if (c >= (1 << (k_ - 1)))
        c += 1;
      else
        c -= static_cast<int32_t>((1u << k_) - 1);
    } else {
      c = corr_min_;
    }
  } else {
    c = static_cast<int32_t>(dec.bit(corrector0_));
  }
  // Sums wrap in 32 bits, as the encoder's differences did.
  int64_t real = static_cast<int64_t>(pred) + c;
  if (corr_range_ == 0) return static_cast<int32_t>(static_cast<uint32_t>(real));
  if (real < 0)
    real += corr_range_;
  else if (real >= static_cast<int64_t>(corr_range_))
    real -= corr_range_;
  return static_cast<int32_t>(static_cast<uint32_t>(real));
}

int32_t IntegerCoder::correction(int32_t pred, int32_t real) const {
  int32_t corr = static_cast<int32_t>(static_cast<uint32_t>(real) - static_cast<uint32_t>(pred));
  if (corr_range_ == 0) return corr;
  if (corr < corr_min_)
    corr = static_cast<int32_t>(static_cast<int64_t>(corr) + corr_range_);
  else if (corr > corr_max_)
    corr = static_cast<int32_t>(static_cast<int64_t>(corr) - corr_range_);
  return corr;
}

}  // namespace tolvane::data::las
