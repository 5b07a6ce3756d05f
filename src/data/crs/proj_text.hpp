// Small readings of PROJ.4 parameter texts shared by the coordinate-system
// code: the parameters user and file text may not carry, unit tokens, and
// the parameter list the WKT writer walks.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::data::crs {

// True when a parameter may not be handed to the projection library from
// outside text: grid files, catalogues, init files, steps and pipelines.
bool is_forbidden_parameter(std::string_view key, std::string_view value);

// The refusal message for the first forbidden or path-carrying parameter of
// a definition, or none when every parameter may pass.
std::optional<std::string> refused_parameter_message(std::string_view proj_text);

struct UnitText {
  bool metre = false;
  std::string text;  // when not the metre
};

// First token starting with name_key ("+vunits="), else the first with
// factor_key ("+vto_meter="); none when neither is present.
std::optional<UnitText> unit_in_proj_text(std::string_view text, std::string_view name_key,
                                          std::string_view factor_key);

struct ProjParameter {
  std::string key;
  std::optional<std::string> value;
};
using ProjParameterList = std::vector<ProjParameter>;

// Tokens beginning with "+", split at the first "="; others skipped.
ProjParameterList parameter_list(std::string_view proj_text);

// The first entry with the key: its value when it reads as a finite number.
std::optional<double> finite_parameter(const ProjParameterList& list, std::string_view key);
// The value of the first "units" entry, when it has one.
std::optional<std::string> units_parameter(const ProjParameterList& list);
const ProjParameter* first_parameter(const ProjParameterList& list, std::string_view key);

}  // namespace tolvane::data::crs
