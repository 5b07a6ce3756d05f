// Notebooks: markdown and command cells kept in the project, with the fields
// of a Jupyter file they were opened from kept as read.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "map/records/json_io.hpp"

namespace tolvane::engine {

enum class CellKind : uint8_t { Markdown, Code };

// A JSON value kept as read; copies of a project share it.
using KeptJson = std::shared_ptr<const nlohmann::json>;

struct Cell {
  CellKind kind = CellKind::Code;
  std::string source;
  std::optional<std::string> output;
  bool error = false;
  KeptJson jupyter;
};

struct Notebook {
  std::string name;
  std::vector<Cell> cells;
  KeptJson jupyter;

  // Name 200 characters, 1000 cells, sources 200,000 and outputs 20,000
  // characters (Unicode characters, never cut inside one).
  void clamp_sizes();
};

namespace records {

void write_notebook(const Notebook& n, std::string& out);
Notebook read_notebook(map::records::Reader& r);
// A notebook document already parsed (a notebook file, a command's value): the
// same record in object or array form; the error is the reader's, without a place.
std::expected<Notebook, std::string> notebook_from_json(const nlohmann::json& j);
// The notebook as a JSON value (keys sorted), for notebook files and results.
nlohmann::json notebook_json(const Notebook& n);

}  // namespace records
}  // namespace tolvane::engine
