#include "render/sample_data.hpp"

#include <cstddef>
#include <cstdint>

namespace tolvane::render {
namespace detail {
extern const std::uint8_t kSampleCities[];
extern const std::size_t kSampleCitiesSize;
}  // namespace detail

std::string_view sample_cities_text() {
  return {reinterpret_cast<const char*>(detail::kSampleCities), detail::kSampleCitiesSize};
}

}  // namespace tolvane::render
