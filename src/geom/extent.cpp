#include "geom/extent.hpp"
