// Gradient fills in PDF: an axial or radial shading painted inside the fill's
// path used as a clip, with a luminosity soft mask when the stops' opacity varies.
#pragma once

#include <string>
#include <vector>

#include "render/pdf/content.hpp"

namespace tolvane::render::pdf {

struct NormalisedStop {
  float offset, r, g, b, a;
};

// At least two stops, first offset 0, last 1, each offset above the one before.
std::vector<NormalisedStop> normalise_stops(const std::vector<GradientStop>& stops);
std::string gradient_function(const std::vector<NormalisedStop>& stops, bool alpha);
std::vector<std::string> inner_stop_offsets(const std::vector<NormalisedStop>& stops);
// The /Bounds texts of a stitching function: every stop's offset but the first and the last.
std::vector<std::string> stitching_bounds(const std::vector<GradientStop>& stops);
void write_gradient_fill(PdfContent& content, std::string& out, GraphicsStateCache& cache, const FillItem& fill);

}  // namespace tolvane::render::pdf
