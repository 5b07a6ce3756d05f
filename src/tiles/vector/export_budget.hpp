// The vector-tile export's budget: memory charged by fixed estimates before
// it is spent (256 MiB) and geometry work units (100,000,000), both refusing
// the whole export with one message rather than sampling or truncating.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "data/dataset.hpp"
#include "tiles/vector/mvt.hpp"

namespace tolvane::tiles::vector_export {

inline constexpr uint64_t kMemoryLimit = 268'435'456;
inline constexpr uint64_t kWorkLimit = 100'000'000;
extern const std::string_view kMemoryMessage;
extern const std::string_view kWorkMessage;

using Charge = std::expected<void, std::string>;

struct ExportBudget {
  uint64_t reserved = 0;
  uint64_t work = 0;

  Charge reserve(uint64_t n);
  Charge fits(uint64_t n) const;
  Charge release(uint64_t n);
  Charge add_work(uint64_t vertices, uint64_t rings);
  Charge add_candidates(uint64_t tiles, uint64_t points);
};

// Overflow-checked arithmetic of the estimates: the memory message on overflow.
std::expected<uint64_t, std::string> add(uint64_t a, uint64_t b);
std::expected<uint64_t, std::string> mul(uint64_t a, uint64_t b);

// The whole dataset, doubled, plus 8 per selected index.
std::expected<uint64_t, std::string> input_bytes(const data::Dataset& ds, size_t selected);
std::expected<uint64_t, std::string> property_bytes(const data::Dataset& ds, const data::Feature& row);
std::expected<uint64_t, std::string> component_bytes(uint64_t points, uint64_t parts, bool polygon);
std::expected<uint64_t, std::string> layer_bytes(const mvt::Layer& layer);

}  // namespace tolvane::tiles::vector_export
