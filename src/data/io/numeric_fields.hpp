// Text fields whose non-empty values all read as numbers become Integer or
// Double fields, for formats that carry every attribute as text (GPX, KML).
// Fields named in the exception list stay text whatever they hold.
#pragma once

#include <span>
#include <string_view>

#include "data/dataset.hpp"

namespace tolvane::data::io {

inline constexpr std::string_view kGpxTextFields[] = {"name", "desc", "cmt", "sym", "type", "time", "number"};
inline constexpr std::string_view kKmlTextFields[] = {"name", "description", "folder", "style"};

void infer_numeric_fields(Dataset& dataset, std::span<const std::string_view> exceptions);

}  // namespace tolvane::data::io
