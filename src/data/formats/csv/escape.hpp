// One cell of a CSV file the program writes: a text that a spreadsheet
// would take for a formula gets a leading quote mark, and a cell holding a
// separator, quote or line break is quoted with its quotes doubled.
#pragma once

#include <string>
#include <string_view>

namespace tolvane::data::csv {

std::string escape_cell(std::string_view cell);

}  // namespace tolvane::data::csv
