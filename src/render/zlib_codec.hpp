// zlib streams (deflate with the zlib header) for recorded pictures, PDF
// streams and PNG checks. Level 6 throughout, as the document formats expect.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <vector>

#include "render/error.hpp"

namespace tolvane::render::zlib {

std::expected<std::vector<std::uint8_t>, RenderError> compress(std::span<const std::uint8_t> data, int level = 6);

// Inflates a whole stream; fails on a broken stream or when the output would pass max_size.
std::expected<std::vector<std::uint8_t>, RenderError> inflate(std::span<const std::uint8_t> data,
                                                              std::size_t max_size);

// A compressor fed piece by piece, so that a large image never has to exist uncompressed.
class StreamCompressor {
 public:
  StreamCompressor(int level = 6);
  ~StreamCompressor();
  StreamCompressor(const StreamCompressor&) = delete;
  StreamCompressor& operator=(const StreamCompressor&) = delete;
  // False when the compressor failed or did not take the whole piece.
  bool write(std::span<const std::uint8_t> piece);
  std::expected<std::vector<std::uint8_t>, RenderError> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tolvane::render::zlib
