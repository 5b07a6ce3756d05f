#include <limits>
#include <new>

#include <fmt/format.h>

#include "analysis/params.hpp"
#include "analysis/registry.hpp"
#include "analysis/text.hpp"
#include "analysis/tools/geometry/geometry_tools.hpp"

namespace tolvane::analysis::gp_tools {

namespace {

bool fits(data::GeometryKind kind, const data::Geometry& g) {
  switch (kind) {
    case data::GeometryKind::Point:
      return std::holds_alternative<data::Point>(g) || std::holds_alternative<data::MultiPoint>(g);
    case data::GeometryKind::Polyline: return std::holds_alternative<data::MultiLineString>(g);
    case data::GeometryKind::Polygon: return std::holds_alternative<data::MultiPolygon>(g);
    default: return false;
  }
}

std::vector<uint64_t> positions_of(const InputProvider& provider, const std::string& name, const data::Dataset& ds) {
  auto sel = provider.selection(name);
  if (sel.empty()) {
    sel.resize(ds.size());
    for (uint64_t i = 0; i < sel.size(); ++i) sel[i] = i;
    return sel;
  }
  std::erase_if(sel, [&](uint64_t p) { return p >= ds.size(); });
  return sel;
}

}  // namespace

ToolOutcome merge(const InputProvider& provider, const nlohmann::json& params) {
  auto it = params.find("inputs");
  auto names = parse_layer_names(it == params.end() ? nlohmann::json() : *it);
  if (!names) return std::unexpected(names.error());
  std::vector<const data::Dataset*> inputs;
  for (const auto& name : *names) {
    const data::Dataset* ds = provider.layer_by_name(name);
    if (!ds) return std::unexpected(fmt::format("no layer named '{}'", name));
    inputs.push_back(ds);
  }
  const auto kind = inputs[0]->geometry_type;
  for (const auto* ds : inputs)
    if (kind == data::GeometryKind::Table || ds->geometry_type != kind)
      return std::unexpected(std::string("Merge needs vector layers of the same geometry type"));
  auto attributes = params.find("attributes");
  if (attributes == params.end() || !attributes->is_boolean())
    return std::unexpected(std::string("attributes must be true or false"));
  std::string name(trim(get_text(params, "output")));
  if (name.empty()) name = "Merged";

  data::Dataset out(name, kind, {});
  out.crs = inputs[0]->crs;
  for (const auto* ds : inputs) out.crs_incomplete = out.crs_incomplete || ds->crs_incomplete;

  // Fields of later inputs join an earlier field of the same name (ignoring
  // case) and type; each output field takes at most one field of each input.
  std::vector<data::Field> matches;
  std::vector<std::vector<size_t>> mapping(inputs.size());
  if (attributes->get<bool>()) {
    for (size_t l = 0; l < inputs.size(); ++l) {
      for (const auto& f : inputs[l]->fields) {
        size_t target = matches.size();
        for (size_t c = 0; c < matches.size(); ++c) {
          if (!ascii_iequal(matches[c].name, f.name) || matches[c].ty != f.ty) continue;
          if (std::find(mapping[l].begin(), mapping[l].end(), c) != mapping[l].end()) continue;
          target = c;
          break;
        }
        if (target == matches.size()) {
          out.fields.push_back(data::Field{unique_field_name(out.fields, f.name), f.ty, f.alias});
          matches.push_back(f);
        }
        mapping[l].push_back(target);
      }
    }
  }

  uint64_t total = 0;
  for (size_t l = 0; l < inputs.size(); ++l) {
    uint64_t n = positions_of(provider, (*names)[l], *inputs[l]).size();
    if (total > std::numeric_limits<uint64_t>::max() - n) return std::unexpected(std::string("Merge has too many features"));
    total += n;
  }
  try {
    std::vector<data::Feature> rows;
    rows.reserve(total);
    uint64_t id = 0;
    for (size_t l = 0; l < inputs.size(); ++l) {
      const auto& ds = *inputs[l];
      for (uint64_t pos : positions_of(provider, (*names)[l], ds)) {
        const auto& f = ds.features()[pos];
        if (f.geometry && !fits(kind, *f.geometry))
          return std::unexpected(fmt::format("{}: a feature does not match the layer geometry type", ds.name));
        std::vector<data::Value> values(out.fields.size());
        for (size_t i = 0; i < mapping[l].size(); ++i)
          if (i < f.attrs.size()) values[mapping[l][i]] = f.attrs[i];
        rows.push_back(data::Feature{++id, f.geometry, std::move(values)});
      }
    }
    out.set_features(std::move(rows));
  } catch (const std::bad_alloc& e) {
    return std::unexpected(fmt::format("Merge: not enough memory for {} features: {}", total, e.what()));
  } catch (const std::length_error& e) {
    return std::unexpected(fmt::format("Merge: not enough memory for {} features: {}", total, e.what()));
  }
  ToolResult r;
  r.messages.push_back(fmt::format("Merge: {} features from {} layers", total, inputs.size()));
  r.output.kind = ToolResultOutput::Kind::Layer;
  r.output.dataset = std::move(out);
  return r;
}

}  // namespace tolvane::analysis::gp_tools
