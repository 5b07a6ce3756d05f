// How a longitude/latitude ring cut at ±180 degrees is read, the one rule that
// drawing, label points and measures share. World files (Natural Earth and
// most others) keep longitudes in [-180, 180] and cut rings at the seam: an
// edge whose two ends both lie on the 180th meridian runs along it (180 to
// -180 is no step at all), and a step of more than 180 degrees between two
// longitudes crosses it. A ring whose steps add up to a whole turn goes round
// a pole. Rings with any longitude beyond ±180 are taken as continuous already,
// and a ring lying wholly on the seam (a whole-world box) keeps its planar
// reading.
#pragma once

#include <span>
#include <vector>

#include "geom/geodesic.hpp"

namespace tolvane::geom {

inline bool on_seam(double lon) { return lon == 180 || lon == -180; }

// True when the ring is read by the seam rule (all longitudes finite and
// within ±180, at least one off the seam).
bool seam_reading_applies(std::span<const LonLat> ring);

// Longitude step of the edge a -> b under the seam rule.
double seam_step(double lon_a, double lon_b);

struct SeamRing {
  std::vector<LonLat> points;  // continuous longitudes from the first position on
  int turns = 0;               // +1 once round a pole eastwards, -1 westwards
  bool changed = false;        // any longitude moved, or turns != 0
};

// The ring (open or closed, kept as given) in continuous longitudes. Rings
// the rule does not apply to come back unchanged.
SeamRing seam_continuous(std::span<const LonLat> ring);

// A planar reading of the ring: continuous longitudes, and a ring round a
// pole closed through the pole on the side of the smaller region, along the
// meridians at its two ends. Closed when the input is closed.
std::vector<LonLat> seam_planar_ring(std::span<const LonLat> ring);

}  // namespace tolvane::geom
