// Spreadsheet cells as the workbook decoders give them, and their text in a
// sheet's table: numbers without a needless fraction or exponent, date-time
// serials as ISO 8601, durations as hours:minutes:seconds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tolvane::data::spreadsheet {

struct Cell {
  enum class Kind : uint8_t { Empty, Integer, Number, Text, Boolean, Serial, IsoDateTime, IsoDuration, Error };
  Kind kind = Kind::Empty;
  int64_t integer = 0;
  double number = 0;  // Number and Serial
  bool boolean = false;
  bool duration = false;   // Serial: a span of time rather than a date
  bool from_1904 = false;  // Serial: the workbook counts days from 1904
  std::string text;        // Text, IsoDateTime, IsoDuration
};

// "xls", "ods", "xlsx", "xlsm" or "xlsb", ASCII case aside, after the file
// name's last '.' (which must not be its first character).
bool is_spreadsheet_path(std::string_view path);

// Bijective base 26: 0 is A, 25 is Z, 26 is AA, 702 is AAA.
std::string column_letters(uint32_t column);

std::string cell_text(const Cell& cell);

// The shortest decimal that reads back as the same double, never with an
// exponent; "NaN", "inf" and "-inf" for the non-finite values.
std::string shortest_decimal(double x);

}  // namespace tolvane::data::spreadsheet
