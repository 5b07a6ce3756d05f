#include "data/formats/las/laz.hpp"

#include <cstring>

#include <fmt/format.h>

#include "data/formats/las/laz_coder.hpp"
#include "data/formats/las/laz_items.hpp"
#include "data/formats/las/laz_layered.hpp"

namespace tolvane::data::las {
namespace {

template <class T>
T le(std::string_view s, size_t at) {
  T v;
  std::memcpy(&v, s.data() + at, sizeof(T));
  return v;
}

// Extra bytes get one model each; more than this per point is no real file.
constexpr uint16_t kMaxExtraBytes = 1024;

std::string item_name(uint16_t type) {
  switch (type) {
    case 9: case 13: return "waveform";
    case 10: return "format 6 to 10";
    case 11: case 12: return "format 7, 8 and 10 colour";
    case 14: return "format 6 to 10 extra byte";
    default: return fmt::format("type {}", type);
  }
}

class ChunkedDecompressor final : public LazDecompressor {
 public:
  ChunkedDecompressor(const LazParams& p, uint16_t record_length, const ReadAt& read, uint64_t chunks_at)
      : read_(read), in_(read_, chunks_at), dec_(in_), chunk_size_(p.chunk_size), raw_(record_length) {
    for (const auto& it : p.items) {
      parts_.push_back(Part{make_item_decoder(static_cast<LazItemType>(it.type), it.size), it.size});
    }
  }

  std::expected<void, std::string> next(uint8_t* out) override {
    if (left_ == 0) {
      // A chunk starts with its first point stored as it is.
      if (!in_.bytes(raw_.data(), raw_.size())) return std::unexpected(ended());
      size_t at = 0;
      for (auto& part : parts_) {
        part.decoder->init(raw_.data() + at);
        at += part.size;
      }
      if (!dec_.start()) {
        if (in_.ended()) return std::unexpected(ended());
        return std::unexpected(std::string("the compressed stream is damaged"));
      }
      left_ = chunk_size_ - 1;
      std::memcpy(out, raw_.data(), raw_.size());
      return {};
    }
    size_t at = 0;
    for (auto& part : parts_) {
      if (!part.decoder->read(dec_, out + at)) return std::unexpected(std::string("the compressed stream is damaged"));
      at += part.size;
    }
    if (in_.ended()) return std::unexpected(ended());
    --left_;
    return {};
  }

 private:
  std::string ended() const {
    if (!in_.failure().empty()) return in_.failure();
    return "the compressed points end early";
  }
  struct Part {
    std::unique_ptr<ItemDecoder> decoder;
    uint16_t size;
  };
  ReadAt read_;
  LazStream in_;
  ArithDecoder dec_;
  uint32_t chunk_size_;
  uint32_t left_ = 0;
  std::vector<uint8_t> raw_;
  std::vector<Part> parts_;
};

// LAS 1.4 points compressed in layers. A chunk holds its first point as it
// is, the number of points, the byte size of every item's layers and then
// the layers; each item decodes its layers from memory.
class LayeredDecompressor final : public LazDecompressor {
 public:
  LayeredDecompressor(const LazParams& p, uint16_t record_length, const ReadAt& read, uint64_t chunks_at,
                      uint64_t point_count)
      : read_(read), in_(read_, chunks_at), chunk_size_(p.chunk_size), points_left_(point_count),
        raw_(record_length) {
    for (const auto& it : p.items) {
      parts_.push_back(Part{make_layered_decoder(static_cast<LayeredItemType>(it.type), it.size), it.size});
      layers_ += parts_.back().decoder->layer_count();
    }
  }

  std::expected<void, std::string> next(uint8_t* out) override {
    if (!broken_.empty()) return std::unexpected(broken_);
    if (left_ == 0) return start_chunk(out);
    uint32_t context = 0;
    size_t at = 0;
    for (auto& part : parts_) {
      if (!part.decoder->read(out + at, context)) {
        broken_ = "the compressed stream is damaged";
        return std::unexpected(broken_);
      }
      at += part.size;
    }
    --left_;
    return {};
  }

 private:
  std::expected<void, std::string> start_chunk(uint8_t* out) {
    if (!in_.bytes(raw_.data(), raw_.size())) return std::unexpected(ended());
    uint8_t head[4];
    in_.bytes(head, 4);
    uint32_t count;
    std::memcpy(&count, head, 4);
    std::vector<uint32_t> sizes(layers_);
    uint64_t total = 0;
    for (auto& size : sizes) {
      in_.bytes(head, 4);
      std::memcpy(&size, head, 4);
      total += size;
    }
    // The first point stands whatever follows it; a chunk that can't go on
    // fails at its second point.
    std::memcpy(out, raw_.data(), raw_.size());
    if (in_.ended()) return broken(ended());
    if (count == 0 || count > points_left_ || (chunk_size_ != kVariableChunks && count > chunk_size_))
      return broken("the compressed stream is damaged");
    // No encoder spends more than a few bytes a field; a larger claim is
    // damage, and memory only grows with the bytes the file really has.
    if (total > (uint64_t{count} * (2 * uint64_t{raw_.size()} + 64)) + 16 * uint64_t{layers_})
      return broken("the compressed stream is damaged");
    std::vector<std::string> bytes(layers_);
    for (size_t i = 0; i < layers_; ++i) in_.take(bytes[i], sizes[i]);
    bool cut = in_.ended();
    size_t first = 0, at = 0;
    uint32_t context = 0;
    bool ok = true;
    for (auto& part : parts_) {
      size_t n = part.decoder->layer_count();
      ok = part.decoder->init(raw_.data() + at, std::span<std::string>(bytes.data() + first, n), context) && ok;
      first += n;
      at += part.size;
    }
    points_left_ -= count;
    left_ = count - 1;
    if (!ok) return broken(cut ? ended() : std::string("the compressed stream is damaged"));
    return {};
  }

  std::expected<void, std::string> broken(std::string why) {
    broken_ = std::move(why);
    return {};
  }

  std::string ended() const {
    if (!in_.failure().empty()) return in_.failure();
    return "the compressed points end early";
  }

  struct Part {
    std::unique_ptr<LayeredDecoder> decoder;
    uint16_t size;
  };
  ReadAt read_;
  LazStream in_;
  uint32_t chunk_size_;
  uint64_t points_left_;
  uint32_t left_ = 0;
  size_t layers_ = 0;
  std::string broken_;
  std::vector<uint8_t> raw_;
  std::vector<Part> parts_;
};

}  // namespace

std::expected<LazParams, std::string> parse_laz_params(std::string_view data) {
  if (data.size() < 34) return std::unexpected(std::string("the laszip record is too short"));
  LazParams p;
  p.compressor = le<uint16_t>(data, 0);
  p.coder = le<uint16_t>(data, 2);
  p.chunk_size = le<uint32_t>(data, 12);
  uint16_t n = le<uint16_t>(data, 32);
  if (data.size() < 34 + 6 * size_t{n}) return std::unexpected(std::string("the laszip record is too short"));
  for (uint16_t i = 0; i < n; ++i) {
    size_t at = 34 + 6 * size_t{i};
    p.items.push_back(LazItem{le<uint16_t>(data, at), le<uint16_t>(data, at + 2), le<uint16_t>(data, at + 4)});
  }
  return p;
}

std::expected<std::unique_ptr<LazDecompressor>, std::string> LazDecompressor::start(const LazParams& p,
                                                                                    uint16_t record_length,
                                                                                    const ReadAt& read,
                                                                                    uint64_t point_offset,
                                                                                    uint64_t point_count) {
  if (p.coder != 0) return std::unexpected(fmt::format("coder {} isn't known", p.coder));
  switch (p.compressor) {
    case 2: case 3: break;
    case 1: return std::unexpected(std::string("compression without chunks isn't read by this build"));
    case 0: return std::unexpected(std::string("the laszip record says the points aren't compressed"));
    default: return std::unexpected(fmt::format("compressor {} isn't known", p.compressor));
  }
  const bool layered = p.compressor == 3;
  if (p.chunk_size == kVariableChunks && !layered)
    return std::unexpected(std::string("chunks of varying size aren't read by this build"));
  if (p.chunk_size == 0) return std::unexpected(std::string("a chunk size of 0"));
  if (p.items.empty()) return std::unexpected(std::string("the laszip record lists no items"));
  const uint16_t first = layered ? 10 : 6;
  if (p.items[0].type != first) {
    if (p.items[0].type == 6 && layered)
      return std::unexpected(std::string("format 0 to 5 points aren't compressed in layers"));
    if (p.items[0].type == 10 && !layered)
      return std::unexpected(std::string("format 6 to 10 points are only read compressed in layers"));
    return std::unexpected(fmt::format("{} points aren't read by this build", item_name(p.items[0].type)));
  }
  uint32_t sum = 0;
  for (size_t i = 0; i < p.items.size(); ++i) {
    const LazItem& it = p.items[i];
    uint16_t want = 0;
    if (layered) {
      switch (it.type) {
        case 10: want = 30; break;
        case 11: want = 6; break;
        case 12: want = 8; break;
        case 14: want = it.size; break;
        default: return std::unexpected(fmt::format("{} points aren't read by this build", item_name(it.type)));
      }
    } else {
      switch (it.type) {
        case 6: want = 20; break;
        case 7: want = 8; break;
        case 8: want = 6; break;
        case 0: want = it.size; break;
        default: return std::unexpected(fmt::format("{} points aren't read by this build", item_name(it.type)));
      }
    }
    if (it.type == first && i != 0) return std::unexpected(std::string("the laszip items are out of order"));
    if (it.size != want || it.size == 0)
      return std::unexpected(fmt::format("item type {} has a size of {} bytes", it.type, it.size));
    if ((it.type == 0 || it.type == 14) && it.size > kMaxExtraBytes)
      return std::unexpected(fmt::format("{} extra bytes a point are more than this reader takes", it.size));
    if (it.version != (layered ? 3 : 2))
      return std::unexpected(fmt::format("item type {} version {} isn't read by this build", it.type, it.version));
    sum += it.size;
  }
  if (sum != record_length)
    return std::unexpected(
        fmt::format("the laszip items make {}-byte points, but the file's records are {} bytes", sum, record_length));

  // The point data starts with where the chunk table is; the chunks follow.
  auto head = read(point_offset, 8);
  if (!head) return std::unexpected(head.error().fmt());
  if (head->size() < 8) return std::unexpected(std::string("the compressed points end before they begin"));
  if (layered)
    return std::unique_ptr<LazDecompressor>(
        new LayeredDecompressor(p, record_length, read, point_offset + 8, point_count));
  return std::unique_ptr<LazDecompressor>(new ChunkedDecompressor(p, record_length, read, point_offset + 8));
}

}  // namespace tolvane::data::las
