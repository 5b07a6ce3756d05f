#include "data/dataset.hpp"

#include <algorithm>
#include <limits>
#include <map>

#include "data/number.hpp"
#include "data/text.hpp"

namespace tolvane::data {
namespace {

constexpr uint64_t kMaxId = std::numeric_limits<uint64_t>::max();

uint64_t next_id(uint64_t after) { return after == kMaxId ? kMaxId : after + 1; }

bool picked(const Mask& mask, size_t i) { return i >= mask.size() || mask[i] != 0; }

}  // namespace

std::string_view geometry_kind_name(GeometryKind k) {
  switch (k) {
    case GeometryKind::Point: return "Point";
    case GeometryKind::Polyline: return "Polyline";
    case GeometryKind::Polygon: return "Polygon";
    case GeometryKind::Table: return "Table";
  }
  return "Table";
}

Dataset::Dataset(std::string n, GeometryKind kind, std::vector<Field> f)
    : name(std::move(n)), geometry_type(kind), fields(std::move(f)) {}

std::vector<Feature>& Dataset::features_mut() {
  if (features_.use_count() > 1) features_ = std::make_shared<std::vector<Feature>>(*features_);
  return *features_;
}

void Dataset::set_features(std::vector<Feature> rows) {
  features_ = std::make_shared<std::vector<Feature>>(std::move(rows));
  id_hint_.reset();
}

void Dataset::fit_attrs(std::vector<Value>& attrs) const { attrs.resize(fields.size()); }

void Dataset::push_feature(std::optional<Geometry> geometry, std::vector<Value> attrs) {
  uint64_t id = features_->empty() ? 1 : next_id(features_->back().id);
  fit_attrs(attrs);
  features_mut().push_back(Feature{id, std::move(geometry), std::move(attrs)});
  if (id_hint_) id_hint_ = std::max(*id_hint_, id);
}

void Dataset::add_feature(std::optional<Geometry> geometry, std::vector<Value> attrs) {
  uint64_t highest = 0;
  if (id_hint_) {
    highest = *id_hint_;
  } else {
    for (const auto& f : *features_) highest = std::max(highest, f.id);
  }
  uint64_t id = next_id(highest);
  fit_attrs(attrs);
  features_mut().push_back(Feature{id, std::move(geometry), std::move(attrs)});
  id_hint_ = id;
}

std::optional<size_t> Dataset::field_index(std::string_view n) const {
  for (size_t i = 0; i < fields.size(); ++i)
    if (text::iequals_ascii(fields[i].name, n)) return i;
  return std::nullopt;
}

size_t Dataset::ensure_field(std::string_view n, FieldType ty) {
  if (auto i = field_index(n)) return *i;
  fields.push_back(Field{std::string(n), ty, std::nullopt});
  id_hint_.reset();
  for (auto& f : features_mut()) f.attrs.emplace_back();
  return fields.size() - 1;
}

geom::Extent Dataset::extent() const {
  geom::Extent box;
  for (const auto& f : *features_) {
    if (!f.geometry) continue;
    geom::Extent b = geometry::bbox(*f.geometry);
    if (!box.is_valid()) {
      box = b;
    } else if (b.is_valid()) {
      box.merge(b);
    }
  }
  return box;
}

std::optional<std::pair<double, double>> Dataset::field_range(size_t field,
                                                              const Mask& mask) const {
  std::optional<std::pair<double, double>> out;
  const auto& rows = *features_;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (!picked(mask, i) || field >= rows[i].attrs.size()) continue;
    auto n = rows[i].attrs[field].is_number();
    if (!n) continue;
    if (!out) {
      out.emplace(*n, *n);
    } else {
      out->first = std::min(out->first, *n);
      out->second = std::max(out->second, *n);
    }
  }
  return out;
}

DistinctValues Dataset::distinct_values(size_t field, const Mask& mask, size_t limit) const {
  std::map<std::string, uint64_t, std::less<>> counts;
  const auto& rows = *features_;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (!picked(mask, i)) continue;
    std::string key = field < rows[i].attrs.size() ? rows[i].attrs[field].fmt() : std::string();
    counts[std::move(key)] += rows[i].geometry ? 1 : 0;
  }

  struct Key {
    const std::string* text;
    uint64_t count;
    number::DecimalParts parts;
  };
  std::vector<Key> keys;
  keys.reserve(counts.size());
  bool any_number = false, all_numbers = true;
  for (const auto& [text, count] : counts) {
    Key k{&text, count, number::decimal_parts(text)};
    if (!text.empty() && text != "<Null>") {
      if (k.parts.kind == number::DecimalKind::NotANumber)
        all_numbers = false;
      else
        any_number = true;
    }
    keys.push_back(k);
  }

  DistinctValues out;
  out.numeric = any_number && all_numbers;
  if (out.numeric) {
    auto less = [](const Key& a, const Key& b) {
      return number::compare_decimals(*a.text, a.parts, *b.text, b.parts) < 0;
    };
    size_t keep = std::min(limit, keys.size());
    std::partial_sort(keys.begin(), keys.begin() + static_cast<ptrdiff_t>(keep), keys.end(), less);
  }
  // Without numeric order the std::map already holds byte order.
  for (size_t i = 0; i < keys.size(); ++i) {
    if (i < limit)
      out.values.emplace_back(*keys[i].text, keys[i].count);
    else
      out.others += keys[i].count;
  }
  return out;
}

}  // namespace tolvane::data
