// Re-laying a label set along a line so that it reads the other way: each
// cluster takes the place of the cluster nearest its mirrored centre and is
// turned half a turn. Texts and order stay as they are.
#pragma once

#include "render/map/labels.hpp"

namespace tolvane::render {

void reverse_line_label(LabelItem& item, const TextMeasure& measure);

}  // namespace tolvane::render
