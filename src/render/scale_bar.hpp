// The scale bar drawn into the lower left corner of a rendered map image: a
// pale box, four alternating dark and light segments whose length stands for
// a round ground distance, and that distance written above the bar.
#pragma once

#include <string>

#include "render/canvas.hpp"

namespace tolvane::render {

// pixel_ratio is the view's f; metres_per_pixel the ground length of one pixel at ratio 1.
void draw_scale_bar(Canvas& canvas, float pixel_ratio, double metres_per_pixel);

// The round length of a bar for a target length: 1, 2 or 5 times a power of ten, never above it.
double scale_bar_round_length(double target_metres);

// A distance in metres as a short text with its unit ("100 m", "1.2 km"). Stands in for the
// geometry library's distance text until that is available to this library.
std::string distance_text(double metres);

}  // namespace tolvane::render
