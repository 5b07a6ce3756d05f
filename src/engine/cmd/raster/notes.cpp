#include "engine/cmd/raster/notes.hpp"

#include <charconv>
#include <cstdint>

#include <fmt/format.h>

#include "data/utf8.hpp"
#include "engine/redaction.hpp"
#include "engine/session.hpp"

namespace tolvane::engine::cmd::raster {
namespace {

struct Pattern {
  std::vector<std::string> pieces;  // one more than numbers
  std::vector<uint64_t> numbers;
};

// A digit run is a number only between the note's ends, white space and ( ) , : ;
bool bounds_number(std::string_view s, size_t at, bool before) {
  if (before ? at == 0 : at >= s.size()) return true;
  size_t p = before ? data::utf8::prev_boundary(s, at) : at;
  char32_t c = data::utf8::decode(s, p).cp;
  return data::utf8::is_white_space(c) || c == '(' || c == ')' || c == ',' || c == ':' || c == ';';
}

Pattern pattern_of(std::string_view note) {
  Pattern p;
  std::string piece;
  size_t i = 0;
  while (i < note.size()) {
    if (note[i] >= '0' && note[i] <= '9') {
      size_t j = i;
      while (j < note.size() && note[j] >= '0' && note[j] <= '9') ++j;
      uint64_t v = 0;
      auto r = std::from_chars(note.data() + i, note.data() + j, v);
      if (bounds_number(note, i, true) && bounds_number(note, j, false) && r.ec == std::errc() &&
          r.ptr == note.data() + j) {
        p.pieces.push_back(std::move(piece));
        piece.clear();
        p.numbers.push_back(v);
      } else {
        piece.append(note.substr(i, j - i));
      }
      i = j;
      continue;
    }
    size_t len = data::utf8::decode(note, i).len;
    if (len == 0) len = 1;
    piece.append(note.substr(i, len));
    i += len;
  }
  p.pieces.push_back(std::move(piece));
  return p;
}

struct Group {
  std::vector<std::string> pieces;
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  std::vector<std::pair<std::string, std::string>> pairs;
};

}  // namespace

void report_grouped_notes(Session& s, std::vector<std::pair<std::string, std::string>> notes) {
  std::vector<Group> groups;
  for (auto& pair : notes) {
    Pattern p = pattern_of(pair.second);
    Group* g = nullptr;
    for (auto& candidate : groups)
      if (candidate.pieces == p.pieces) {
        g = &candidate;
        break;
      }
    if (!g) {
      g = &groups.emplace_back();
      g->pieces = std::move(p.pieces);
      for (uint64_t v : p.numbers) g->ranges.push_back({v, v});
    } else {
      for (size_t k = 0; k < p.numbers.size(); ++k) {
        g->ranges[k].first = std::min(g->ranges[k].first, p.numbers[k]);
        g->ranges[k].second = std::max(g->ranges[k].second, p.numbers[k]);
      }
    }
    g->pairs.push_back(std::move(pair));
  }
  auto post = [&](const std::string& text) { s.notify(redaction::sanitize(text), 2); };
  for (const auto& g : groups) {
    bool varies = false;
    for (auto [lo, hi] : g.ranges) varies = varies || lo != hi;
    if (varies && g.pairs.size() <= 3) {
      for (const auto& [name, note] : g.pairs) post(fmt::format("{}: {}", name, note));
      continue;
    }
    std::string text = g.pieces[0];
    for (size_t k = 0; k < g.ranges.size(); ++k) {
      auto [lo, hi] = g.ranges[k];
      text += lo == hi ? fmt::format("{}", lo) : fmt::format("{}\u2013{}", lo, hi);
      text += g.pieces[k + 1];
    }
    std::string names;
    if (g.pairs.size() == 1) {
      names = g.pairs[0].first;
    } else {
      names = fmt::format("{} rasters (", g.pairs.size());
      for (size_t k = 0; k < g.pairs.size() && k < 3; ++k) names += (k ? ", " : "") + g.pairs[k].first;
      names += g.pairs.size() >= 4 ? ", \u2026)" : ")";
    }
    post(fmt::format("{}{}: {}", names, varies ? ", each" : "", text));
  }
}

void post_raster_notes(Session& s) {
  std::vector<std::pair<std::string, std::string>> notes;
  for (const auto& m : s.project.maps)
    for (const auto& l : m.layers)
      if (l.raster && l.raster->data)
        for (const auto& n : l.raster->data->notes) notes.emplace_back(l.name, n);
  report_grouped_notes(s, std::move(notes));
}

}  // namespace tolvane::engine::cmd::raster
