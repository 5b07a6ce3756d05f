// The delimited-text record grammar shared by the CSV reader, the preview and
// the MapInfo .mid reader: fields quoted with '"' (a doubled one inside stands
// for one), records ended by CR, LF or CR LF, any number of fields per record.
#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::data::csv {

// Records as cells that point into the text read (a field that needs no
// unescaping, quoted or not) or into the table's own strings (one that does),
// so a large file is not copied cell by cell.
struct CellTable {
  std::vector<std::string_view> cells;
  std::vector<size_t> ends;  // record r holds cells [ends[r - 1], ends[r])
  std::deque<std::string> owned;

  size_t size() const { return ends.size(); }
  std::span<const std::string_view> row(size_t r) const {
    const size_t from = r ? ends[r - 1] : 0;
    return std::span<const std::string_view>(cells).subspan(from, ends[r] - from);
  }
  // Takes back the record added last.
  void drop_last() {
    ends.pop_back();
    cells.resize(ends.empty() ? 0 : ends.back());
  }
};

class RecordReader {
 public:
  // Blank lines hold no record unless `blank_lines_are_records`, when each is
  // a record of one empty field.
  RecordReader(std::string_view text, char delimiter, bool blank_lines_are_records = false)
      : s_(text), delim_(delimiter), blank_lines_are_records_(blank_lines_are_records) {}

  // Reads the next record into `fields`; false at the end of the text.
  // `valid` is cleared when the record is not UTF-8 text.
  bool next(std::vector<std::string>& fields, bool& valid);
  // The same record added to `table` as one more row.
  bool next(CellTable& table, bool& valid);
  // Where the next record is looked for.
  size_t position() const { return pos_; }

 private:
  std::string slow_field();
  template <class Out>
  bool read_record(Out& out, bool& valid);

  std::string_view s_;
  size_t pos_ = 0;
  char delim_;
  bool blank_lines_are_records_;
};

bool is_valid_utf8(std::string_view s);

// A field quoted when it holds the delimiter, a quote, CR or LF.
void append_field(std::string& out, std::string_view field, char delimiter = ',');

}  // namespace tolvane::data::csv
