// Trained deep-learning models of the project and of model packages.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "analysis/neural/mlp.hpp"
#include "map/records/json_io.hpp"

namespace tolvane::engine {

struct DlModel {
  std::string name;
  analysis::neural::Mlp model;
  double accuracy = 0;  // share of held-back pixels classified right, 0..1
  uint64_t epochs = 0;  // training passes; never stored
};

namespace records {

void write_dl_model(const DlModel& m, std::string& out);
DlModel read_dl_model(map::records::Reader& r);
// The "model.json" of a model package: one model as the whole text.
std::expected<DlModel, std::string> dl_model_from_text(std::string_view text);

}  // namespace records
}  // namespace tolvane::engine
