#include "data/formats/csv/records.hpp"

#include <cstring>

namespace tolvane::data::csv {

bool is_valid_utf8(std::string_view s) {
  size_t i = 0, n = s.size();
  while (i < n) {
    // Runs of ASCII eight bytes at a time.
    while (i + 8 <= n) {
      uint64_t word;
      std::memcpy(&word, s.data() + i, 8);
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    uint32_t cp;
    if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

namespace {

// Where a record's fields go: as strings of their own, or as cells of a table.
struct StringFields {
  std::vector<std::string>& fields;
  void view(std::string_view v) { fields.emplace_back(v); }
  void own(std::string&& s) { fields.push_back(std::move(s)); }
  void end() {}
};

struct TableRow {
  CellTable& table;
  void view(std::string_view v) { table.cells.push_back(v); }
  void own(std::string&& s) {
    table.owned.push_back(std::move(s));
    table.cells.emplace_back(table.owned.back());
  }
  void end() { table.ends.push_back(table.cells.size()); }
};

}  // namespace

// One field by the full rules (quotes opening and closing anywhere, doubled
// quotes inside), up to the delimiter or line end that ends it.
std::string RecordReader::slow_field() {
  std::string field;
  bool quoted = false;
  const size_t n = s_.size();
  while (pos_ < n) {
    const char c = s_[pos_];
    if (quoted) {
      if (c == '"') {
        if (pos_ + 1 < n && s_[pos_ + 1] == '"') {
          field.push_back('"');
          pos_ += 2;
        } else {
          quoted = false;
          ++pos_;
        }
      } else {
        field.push_back(c);
        ++pos_;
      }
      continue;
    }
    if (c == '"') {
      quoted = true;
      ++pos_;
    } else if (c == delim_ || c == '\n' || c == '\r') {
      break;
    } else {
      field.push_back(c);
      ++pos_;
    }
  }
  return field;
}

// Fields that need no unescaping are handed on as views into the text; the
// rest go through `slow_field`.
template <class Out>
bool RecordReader::read_record(Out& out, bool& valid) {
  valid = true;
  const size_t n = s_.size();
  if (blank_lines_are_records_) {
    if (pos_ >= n) return false;
    if (s_[pos_] == '\n' || s_[pos_] == '\r') {
      pos_ += s_[pos_] == '\r' && pos_ + 1 < n && s_[pos_ + 1] == '\n' ? 2 : 1;
      out.view({});
      out.end();
      return true;
    }
  }
  // Empty lines hold no record.
  while (pos_ < n && (s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
  if (pos_ >= n) return false;
  const size_t start = pos_;
  // A delimiter that is itself a quote or a line end only the full rules read.
  const bool plain_delimiter = delim_ != '"' && delim_ != '\n' && delim_ != '\r';
  for (;;) {
    bool done = false;
    if (plain_delimiter && pos_ < n && s_[pos_] == '"') {
      // "..." with no quote inside, ended by a delimiter, a line end or the text's end.
      const size_t close = s_.find('"', pos_ + 1);
      if (close != std::string_view::npos &&
          (close + 1 == n || s_[close + 1] == delim_ || s_[close + 1] == '\n' || s_[close + 1] == '\r')) {
        out.view(s_.substr(pos_ + 1, close - pos_ - 1));
        pos_ = close + 1;
        done = true;
      }
    } else if (plain_delimiter) {
      size_t i = pos_;
      while (i < n) {
        const char c = s_[i];
        if (c == delim_ || c == '\n' || c == '\r' || c == '"') break;
        ++i;
      }
      if (i >= n || s_[i] != '"') {
        out.view(s_.substr(pos_, i - pos_));
        pos_ = i;
        done = true;
      }
    }
    if (!done) out.own(slow_field());
    if (pos_ >= n) break;
    const char c = s_[pos_++];
    if (c == delim_) continue;
    if (c == '\r' && pos_ < n && s_[pos_] == '\n') ++pos_;
    break;
  }
  out.end();
  valid = is_valid_utf8(s_.substr(start, pos_ - start));
  return true;
}

bool RecordReader::next(std::vector<std::string>& fields, bool& valid) {
  fields.clear();
  StringFields out{fields};
  return read_record(out, valid);
}

bool RecordReader::next(CellTable& table, bool& valid) {
  TableRow out{table};
  return read_record(out, valid);
}

void append_field(std::string& out, std::string_view field, char delimiter) {
  bool quote = field.find_first_of(std::string{'"', '\r', '\n', delimiter}) != std::string_view::npos;
  if (!quote) {
    out.append(field);
    return;
  }
  out.push_back('"');
  for (char c : field) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

}  // namespace tolvane::data::csv
