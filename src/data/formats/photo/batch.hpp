// Photos with GPS positions gathered into one point dataset: the seven photo
// fields, one feature per photo that has a position, and the notes naming the
// photos left out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "data/dataset.hpp"

namespace tolvane::data::photo {

inline constexpr uint64_t kMaxPhotoBytes = 67'108'864;
inline constexpr uint64_t kMaxLayerPhotos = 2000;

struct PhotoBatch {
  Dataset dataset;
  std::vector<std::string> notes;
  uint64_t skipped = 0;
  std::vector<std::string> left_out;
  uint64_t room = kMaxLayerPhotos;
  bool truncated = false;
};

std::vector<Field> photo_fields();
bool is_photo_layer(const Dataset& d);

PhotoBatch new_batch(std::string_view layer_name, uint64_t room);

// One photo's feature, or a "{path}: {reason}" in left_out.
void add_to_batch(PhotoBatch& batch, std::string_view path, std::string_view bytes);

// The notes: the photos left out (the first ten by name), and the layer's
// limit when it was reached.
void finish_batch(PhotoBatch& batch);

}  // namespace tolvane::data::photo
