// Work spread over a few oneTBB workers that carry the caller's run-control
// context. Each index writes only its own slot, so results do not depend on
// the number of workers; the error of the lowest failing index is returned.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tolvane::analysis::parallel {

unsigned processors();

// Workers for n items: 1 below the threshold, else up to one per 16 items,
// the processors and 16, and no more than the memory allowance pays for at
// `per_worker` bytes each.
unsigned worker_count(uint64_t n, uint64_t threshold, uint64_t per_worker);

// Runs body(i) for i in [0, count) on up to `threads` workers (1: the calling
// thread). A body returns an error text to fail its index.
std::optional<std::string> for_each_index(uint64_t count, unsigned threads,
                                          const std::function<std::optional<std::string>(uint64_t)>& body);

}  // namespace tolvane::analysis::parallel
