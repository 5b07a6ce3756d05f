// A classic ZIP archive built in memory: each member deflated at level 6 when
// that makes it smaller, else stored; UTF-8 names, dated 1980-01-01 00:00,
// no extra fields. Archives past the classic format's 16- and 32-bit fields
// are refused rather than written wrong.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "data/formats/zip/read.hpp"

namespace tolvane::data::zip {

std::expected<std::string, std::string> write_archive(const std::vector<Member>& members);

}  // namespace tolvane::data::zip
