// Expressions and where clauses: parsed against a small table of every field
// type with a polygon, then evaluated as a value and tested as a condition
// on each row.
#include <optional>

#include "data/dataset.hpp"
#include "data/query/evaluate.hpp"
#include "data/query/expression.hpp"
#include "fuzz_support.hpp"

namespace data = tolvane::data;

namespace {

const data::Dataset& table() {
  static const data::Dataset ds = [] {
    data::Dataset d("parcels", data::GeometryKind::Polygon,
                    {{"id", data::FieldType::Integer, {}},
                     {"area_ha", data::FieldType::Double, {}},
                     {"name", data::FieldType::Text, {}},
                     {"open", data::FieldType::Boolean, {}}});
    d.push_feature(data::MultiPolygon{{{{{10.0, 59.9}, {10.2, 59.9}, {10.2, 60.0}, {10.0, 59.9}},
                                        {{10.05, 59.92}, {10.1, 59.92}, {10.1, 59.95}, {10.05, 59.92}}}}},
                   {int64_t{1}, 12.5, std::string("Øvre Slottsgate"), true});
    d.push_feature(std::nullopt, {data::Value{}, -0.0, std::string(""), false});
    d.push_feature(data::MultiPolygon{{{{{-180, -85}, {180, -85}, {180, 85}, {-180, -85}}}}},
                   {int64_t{9007199254740993}, 1e308, std::string("50%_off \\ 'quoted'"), data::Value{}});
    return d;
  }();
  return ds;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const data::Dataset& ds = table();
  auto e = data::query::parse_expression(fuzz::text(data, size), ds);
  if (!e) return 0;
  std::optional<double> scale = 25000.0;
  for (uint64_t row = 0; row < ds.size(); ++row) {
    (void)data::query::eval_value(*e, ds, row, scale);
    (void)data::query::test_predicate(data::query::EvalContext{ds, scale, row}, *e);
  }
  return 0;
}
