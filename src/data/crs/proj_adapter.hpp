// The one door to the PROJ library. Everything here speaks PROJ.4 parameter
// text; handles never leave this file. Network access is off and only the
// grids installed with PROJ are found. A Transformer owns its own PROJ
// context and serialises its calls, so one can be shared between threads.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::data::crs::proj {

struct Error {
  bool projection_not_found = false;  // the +proj= method is unknown to the library
  std::string text;
};

// What the library reports of a built coordinate system.
struct Facts {
  double semi_major = 0;       // metres
  double semi_minor = 0;       // metres
  double prime_meridian = 0;   // offset from Greenwich, radians
  double unit_factor = 1;      // metres per coordinate unit (radians per unit when geographic)
};

// Builds the system described by the text and reports its figure.
std::expected<Facts, Error> inspect(std::string_view proj_text);

class Transformer;

// Moves points between WGS 84 longitude/latitude in degrees and the system
// (its own units: degrees when geographic).
std::expected<std::shared_ptr<const Transformer>, Error> make_transformer(std::string_view system_text);

// Both give false (leaving x, y unspecified) when the library fails.
bool to_system(const Transformer& t, double& x, double& y);
bool to_geographic(const Transformer& t, double& x, double& y);

// An angle value as PROJ reads it (decimal degrees or its DMS notation), in
// radians; none when it does not read whole.
std::optional<double> angle_radians(std::string_view value);

// PROJ.4 text of a horizontal coordinate system in PROJ's database, with its
// datum shift to WGS 84 as +towgs84: the one PROJ binds, else the first
// Helmert shift of PROJ's ranking (NAD27 without its grids included). None
// for vertical and other systems without a projection. Cached per process;
// the views stay valid until the process ends.
std::optional<std::string_view> database_definition(std::string_view authority, uint32_t code);

// A length unit of PROJ's database (an EPSG unit code such as 9036, the
// kilometre): its name and metres per unit. None for a code that isn't a
// length unit.
struct LinearUnit {
  std::string name;
  double metres = 1;
};
std::optional<LinearUnit> linear_unit(std::string_view authority, uint32_t code);

// PROJ.4 text of a map projection (a conversion, such as EPSG 16125, UTM
// zone 25S) of PROJ's database, without datum or units: its false easting
// and northing in metres. None when the code is no such conversion.
std::optional<std::string> conversion_definition(std::string_view authority, uint32_t code);

// A horizontal coordinate system given as WKT (any dialect PROJ reads, Esri's
// included) or PROJJSON (a text beginning "{"), nothing else: its PROJ.4 text with the datum shift as in
// database_definition, and its name. None when PROJ can't read it or it
// places no point on the map.
struct TextDefinition {
  std::string proj;
  std::string name;
};
std::optional<TextDefinition> text_definition(std::string_view text);

}  // namespace tolvane::data::crs::proj
