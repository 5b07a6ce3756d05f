// One image of a TIFF file as a chunk grid (strips or tiles), its chunks
// decoded to host-order samples, and the whole image decoded into Float32
// bands, optionally keeping every step-th row and column, on up to 16 threads.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "data/error.hpp"
#include "data/formats/tiff/directory.hpp"

namespace tolvane::data::tiff {

enum class SampleKind : uint8_t { U8, U16, U32, U64, F16, F32, F64, I8, I16, I32, I64 };

const char* sample_type_word(SampleKind k);

struct ImageInfo {
  size_t directory = 0;
  uint32_t width = 0, height = 0;
  uint16_t samples_per_pixel = 1;
  uint16_t bits = 8;             // every sample has this depth
  uint16_t sample_format = 1;    // 1 unsigned, 2 signed, 3 float
  SampleKind kind = SampleKind::U8;
  uint16_t compression = 1;
  uint16_t predictor = 1;
  uint16_t photometric = 1;
  bool planar = false;           // bands stored apart
  bool tiled = false;
  uint32_t chunk_width = 0, chunk_height = 0;
  uint32_t chunks_across = 0, chunks_down = 0;
  uint64_t chunks_per_plane = 0;
  uint64_t planes = 1;
  std::vector<uint64_t> offsets, byte_counts;
  std::vector<uint8_t> jpeg_tables;
  uint64_t subfile_type = 0;
  uint16_t lerc_extra = 0;  // 0 none, 1 deflate, 2 Zstandard around LERC

  // Samples below 8 bits are unpacked to one byte each when a chunk is decoded.
  int bytes_per_sample() const { return bits < 8 ? 1 : bits / 8; }
  uint64_t packed_row_bytes() const { return (uint64_t{chunk_width} * chunk_samples_per_pixel() * bits + 7) / 8; }
  uint64_t chunk_samples_per_pixel() const { return planar ? 1 : samples_per_pixel; }
  uint64_t chunk_row_bytes() const { return uint64_t{chunk_width} * chunk_samples_per_pixel() * bytes_per_sample(); }
};

// The layout of directory `index`, checked: chunk tables of the right length,
// a sample layout this reader decodes. Errors begin "GeoTIFF: ".
std::expected<ImageInfo, DataError> image_info(const TiffFile& file, size_t index);

// Rows of one chunk in host byte order: the chunk's full width, and its data
// rows (a strip) or full height (a tile).
std::expected<std::vector<uint8_t>, DataError> decode_chunk(const TiffFile& file, const ImageInfo& info,
                                                            uint64_t chunk_index);

// The no-data value as written in the file: an exact integer or a float.
struct NodataExact {
  bool present = false;
  bool is_integer = false;
  __int128 integer = 0;
  double real = 0;
  float f32 = 0;        // its 32-bit float form
  bool f32_finite = false;

  static NodataExact from_text(std::string_view text);
  static NodataExact from_double(double v);
};

struct DecodedBands {
  std::vector<std::vector<float>> bands;
  uint32_t width = 0, height = 0;
  std::string type_word = "Float32";
  std::vector<uint64_t> inexact;  // per band
};

// Decodes every chunk holding a sampled row and column; cells no chunk writes stay NaN.
// `threads` 0 means the processor count (at most 16).
std::expected<DecodedBands, DataError> decode_bands(const TiffFile& file, const ImageInfo& info, uint32_t step,
                                                    const NodataExact& nodata, unsigned threads = 0);

float half_to_float(uint16_t h);

// One decoded tile as Float32 bands of tile width x tile height cells (NaN
// outside the image and where the no-data value is), with a bit per cell
// marking values that Float32 misrepresents or that collide with no-data.
struct TileCells {
  std::vector<std::vector<float>> bands;
  std::optional<std::vector<std::vector<bool>>> masks;
};
TileCells tile_cells(const ImageInfo& info, const std::vector<uint8_t>& chunk, uint64_t chunk_index,
                     const NodataExact& nodata);

}  // namespace tolvane::data::tiff
