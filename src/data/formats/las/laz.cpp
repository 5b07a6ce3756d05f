#include "data/formats/las/laz.hpp"

#include <cstring>

#include <fmt/format.h>

#include "data/formats/las/laz_coder.hpp"
#include "data/formats/las/laz_items.hpp"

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
    case 11: case 12: return "format 7 and 8 colour";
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
  (void)point_count;
  if (p.coder != 0) return std::unexpected(fmt::format("coder {} isn't known", p.coder));
  switch (p.compressor) {
    case 2: break;
    case 3: return std::unexpected(std::string("layered compression (point formats 6 to 10) isn't read by this build"));
    case 1: return std::unexpected(std::string("compression without chunks isn't read by this build"));
    case 0: return std::unexpected(std::string("the laszip record says the points aren't compressed"));
    default: return std::unexpected(fmt::format("compressor {} isn't known", p.compressor));
  }
  if (p.chunk_size == kVariableChunks)
    return std::unexpected(std::string("chunks of varying size aren't read by this build"));
  if (p.chunk_size == 0) return std::unexpected(std::string("a chunk size of 0"));
  if (p.items.empty() || p.items[0].type != static_cast<uint16_t>(LazItemType::Point10)) {
    if (!p.items.empty() && p.items[0].type != static_cast<uint16_t>(LazItemType::Point10))
      return std::unexpected(fmt::format("{} points aren't read by this build", item_name(p.items[0].type)));
    return std::unexpected(std::string("the laszip record lists no items"));
  }
  uint32_t sum = 0;
  for (size_t i = 0; i < p.items.size(); ++i) {
    const LazItem& it = p.items[i];
    uint16_t want = 0;
    switch (it.type) {
      case 6: want = 20; break;
      case 7: want = 8; break;
      case 8: want = 6; break;
      case 0: want = it.size; break;
      default: return std::unexpected(fmt::format("{} points aren't read by this build", item_name(it.type)));
    }
    if (it.type == 6 && i != 0) return std::unexpected(std::string("the laszip items are out of order"));
    if (it.size != want || it.size == 0)
      return std::unexpected(fmt::format("item type {} has a size of {} bytes", it.type, it.size));
    if (it.type == 0 && it.size > kMaxExtraBytes)
      return std::unexpected(fmt::format("{} extra bytes a point are more than this reader takes", it.size));
    if (it.version != 2)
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
  return std::unique_ptr<LazDecompressor>(new ChunkedDecompressor(p, record_length, read, point_offset + 8));
}

}  // namespace tolvane::data::las
