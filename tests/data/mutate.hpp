// Seeded byte mutations of a valid file, for readers that must survive
// whatever they are given (each result is read and thrown away).
#pragma once

#include <random>
#include <string>

namespace tolvane::data::testing {

template <typename Read>
void read_mutations(const std::string& seed, int rounds, Read&& read) {
  std::mt19937 rng(12345);
  const std::string tokens[] = {"<", ">", "\"", "&", "]]>", "<!--", "<!DOCTYPE", "\xFF", "\xC3", "0\n", "\n", ",", "-1e999", " "};
  for (int i = 0; i < rounds; ++i) {
    std::string s = seed;
    int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits && !s.empty(); ++e) {
      size_t at = rng() % s.size();
      switch (rng() % 5) {
        case 0: s.resize(at); break;
        case 1: s[at] = static_cast<char>(rng()); break;
        case 2: s.insert(at, tokens[rng() % std::size(tokens)]); break;
        case 3: s.erase(at, rng() % 16); break;
        default: s.insert(at, s.substr(rng() % s.size(), rng() % 64)); break;
      }
    }
    read(s);
  }
}

}  // namespace tolvane::data::testing
