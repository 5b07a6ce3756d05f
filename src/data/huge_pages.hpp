// Large buffers that are filled once (a file's text, a reader's feature list)
// fault their pages in one at a time, which costs more than filling them on
// some machines; on 2 MiB pages that is 512 times fewer faults.
#pragma once

#include <cstddef>
#include <vector>

namespace tolvane::data {

// Asks for huge pages for the whole 2 MiB pages inside a fresh, not yet
// touched buffer; only a hint, so a refusal changes nothing.
void advise_huge_pages(void* data, size_t bytes);

// reserve(n) on an empty list, the new buffer on huge pages.
template <class T>
void reserve_on_huge_pages(std::vector<T>& list, size_t n) {
  const bool fresh = list.empty() && list.capacity() < n;
  list.reserve(n);
  if (fresh) advise_huge_pages(list.data(), n * sizeof(T));
}

}  // namespace tolvane::data
