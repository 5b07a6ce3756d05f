#include "analysis/tools/joins/join_field.hpp"

#include <bit>
#include <cmath>
#include <unordered_map>

#include <fmt/format.h>

#include "analysis/params.hpp"
#include "analysis/text.hpp"

namespace tolvane::analysis::join_field {

bool operator==(const JoinKey& a, const JoinKey& b) {
  if (a.v.index() != b.v.index()) return false;
  if (const auto* d = std::get_if<double>(&a.v)) return std::bit_cast<uint64_t>(*d) == std::bit_cast<uint64_t>(std::get<double>(b.v));
  return a.v == b.v;
}

namespace {

struct KeyHash {
  size_t operator()(const JoinKey& k) const {
    return std::visit(
        [&](const auto& x) -> size_t {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, double>) return std::hash<uint64_t>()(std::bit_cast<uint64_t>(x)) ^ 1;
          else return std::hash<T>()(x) ^ k.v.index();
        },
        k.v);
  }
};

std::string value_key_text(const data::Value& v) {
  auto key = normalize_key(v, KeyMode::Exact);
  return key ? key_text(*key) : std::string();
}

const data::Value& value_at(const data::Feature& f, size_t i) {
  static const data::Value kNull;
  return i < f.attrs.size() ? f.attrs[i] : kNull;
}

}  // namespace

std::expected<DuplicateStrategy, std::string> parse_duplicates(std::string_view text) {
  auto t = ascii_lower(trim(text));
  if (t.empty() || t == "first") return DuplicateStrategy::First;
  if (t == "last") return DuplicateStrategy::Last;
  if (t == "error") return DuplicateStrategy::Error;
  return std::unexpected(fmt::format("invalid duplicate key strategy '{}': must be one of First, Last, Error", t));
}

std::expected<KeyMode, std::string> key_mode(const data::Field& target, const data::Field& source) {
  using data::FieldType;
  auto numeric = [](FieldType t) { return t == FieldType::Integer || t == FieldType::Double; };
  if (target.ty == source.ty || (numeric(target.ty) && numeric(source.ty))) return KeyMode::Exact;
  if ((target.ty == FieldType::Integer && source.ty == FieldType::Text) ||
      (target.ty == FieldType::Text && source.ty == FieldType::Integer))
    return KeyMode::NumberAsText;
  return std::unexpected(fmt::format(
      "key field type mismatch: target field '{}' is {}, but source field '{}' is {}; convert one key to the "
      "other's type with Add Field and Calculate Field",
      target.name, data::field_type_word(target.ty), source.name, data::field_type_word(source.ty)));
}

std::optional<JoinKey> normalize_key(const data::Value& value, KeyMode mode) {
  std::optional<JoinKey> key;
  if (const auto* i = value.as_int()) {
    key = JoinKey{*i};
  } else if (const auto* d = value.as_float()) {
    if (!std::isfinite(*d)) return std::nullopt;
    if (*d == std::trunc(*d) && *d >= -9223372036854775808.0 && *d < 9223372036854775808.0)
      key = JoinKey{int64_t(*d)};
    else
      key = JoinKey{*d};
  } else if (const auto* t = value.as_text()) {
    key = JoinKey{*t};
  } else if (const auto* b = value.as_bool()) {
    key = JoinKey{*b};
  }
  if (key && mode == KeyMode::NumberAsText)
    if (const auto* i = std::get_if<int64_t>(&key->v)) key = JoinKey{std::to_string(*i)};
  return key;
}

std::string key_text(const JoinKey& key) {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::string>) return "\"" + x + "\"";
        else if constexpr (std::is_same_v<T, int64_t>) return std::to_string(x);
        else if constexpr (std::is_same_v<T, bool>) return x ? "true" : "false";
        else return data::shortest_positional(x);
      },
      key.v);
}

std::optional<std::string> strip_leading_zeros(std::string_view text) {
  if (text.size() < 2 || text[0] != '0') return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  auto first = text.find_first_not_of('0');
  return first == std::string_view::npos ? std::string("0") : std::string(text.substr(first));
}

std::expected<std::pair<data::Dataset, JoinOutcome>, std::string> join(const data::Dataset& target,
                                                                       const data::Dataset& source,
                                                                       const JoinSpec& spec) {
  auto tkey = resolve_field(target, spec.target_field);
  if (!tkey) return std::unexpected(tkey.error());
  auto skey = resolve_field(source, spec.source_field);
  if (!skey) return std::unexpected(skey.error());
  auto mode = key_mode(target.fields[*tkey], source.fields[*skey]);
  if (!mode) return std::unexpected(mode.error());

  std::vector<size_t> transfer;
  if (spec.fields) {
    for (const auto& name : *spec.fields) {
      auto t = trim(name);
      if (t.empty()) continue;
      auto i = resolve_field(source, t);
      if (!i) return std::unexpected(i.error());
      if (std::find(transfer.begin(), transfer.end(), *i) == transfer.end()) transfer.push_back(*i);
    }
  } else {
    for (size_t i = 0; i < source.fields.size(); ++i)
      if (i != *skey) transfer.push_back(i);
  }

  data::Dataset out(spec.output, target.geometry_type, target.fields);
  out.crs = target.crs;
  out.crs_incomplete = target.crs_incomplete;
  out.zm_dropped = target.zm_dropped;
  for (size_t i : transfer) {
    const auto& f = source.fields[i];
    std::string base = spec.prefix.empty() ? f.name : spec.prefix + f.name;
    std::string name = base;
    auto taken = [&](std::string_view n) {
      for (const auto& existing : out.fields)
        if (ascii_iequal(existing.name, n)) return true;
      return false;
    };
    for (uint64_t counter = 1; taken(name);) name = fmt::format("{}_{}", base, ++counter);
    out.fields.push_back(data::Field{name, f.ty, name == base ? f.alias : std::nullopt});
  }

  JoinOutcome outcome;
  std::unordered_map<JoinKey, uint64_t, KeyHash> index(source.size());
  const auto& srows = source.features();
  for (uint64_t r = 0; r < srows.size(); ++r) {
    auto key = normalize_key(value_at(srows[r], *skey), *mode);
    if (!key) continue;
    auto [it, fresh] = index.emplace(*key, r);
    if (fresh) continue;
    ++outcome.duplicates;
    if (spec.duplicates == DuplicateStrategy::Last) it->second = r;
    if (spec.duplicates == DuplicateStrategy::Error)
      return std::unexpected(fmt::format("duplicate key {} found in source table under Error duplicate strategy",
                                         key_text(*key)));
  }
  std::unordered_map<std::string, uint64_t> zeros;
  if (*mode == KeyMode::NumberAsText)
    for (uint64_t r = 0; r < srows.size(); ++r)
      if (const auto* t = value_at(srows[r], *skey).as_text())
        if (auto stripped = strip_leading_zeros(*t)) zeros.emplace(*stripped, r);

  const auto& trows = target.features();
  std::vector<data::Feature> rows;
  rows.reserve(trows.size());
  for (const auto& t : trows) {
    if (t.attrs.size() > target.fields.size())
      return std::unexpected(fmt::format("target feature {} has {} attributes, exceeding schema field count {}", t.id,
                                         t.attrs.size(), target.fields.size()));
    std::vector<data::Value> values;
    values.reserve(target.fields.size() + transfer.size());
    values = t.attrs;
    values.resize(target.fields.size());
    const auto& raw = value_at(t, *tkey);
    auto key = normalize_key(raw, *mode);
    auto hit = key ? index.find(*key) : index.end();
    if (hit != index.end()) {
      ++outcome.matched;
      for (size_t i : transfer) values.push_back(value_at(srows[hit->second], i));
    } else {
      values.resize(values.size() + transfer.size());
      const auto* text = key ? std::get_if<std::string>(&key->v) : nullptr;
      if (*mode == KeyMode::NumberAsText && text) {
        std::optional<uint64_t> source_row;
        if (auto stripped = strip_leading_zeros(*text))
          if (auto it = index.find(JoinKey{*stripped}); it != index.end()) source_row = it->second;
        if (!source_row)
          if (auto it = zeros.find(*text); it != zeros.end()) source_row = it->second;
        if (source_row) {
          ++outcome.leading_zero;
          if (!outcome.example)
            outcome.example = {value_key_text(raw), value_key_text(value_at(srows[*source_row], *skey))};
        }
      }
    }
    rows.push_back(data::Feature{t.id, t.geometry, std::move(values)});
  }
  out.set_features(std::move(rows));
  outcome.total = trows.size();
  outcome.unmatched = outcome.total - outcome.matched;
  outcome.added = transfer.size();
  return std::pair{std::move(out), std::move(outcome)};
}

}  // namespace tolvane::analysis::join_field

namespace tolvane::analysis::gp_tools {

namespace {

// The positions a selection keeps, with the message it calls for.
std::vector<uint64_t> restrict_to_selection(const InputProvider& provider, const nlohmann::json& params,
                                            const char* key, const data::Dataset& ds, bool target,
                                            std::vector<std::string>& messages) {
  auto chosen = provider.selection(get_text(params, key));
  const uint64_t n = ds.size();
  std::vector<uint64_t> kept;
  for (uint64_t p : chosen)
    if (p < n) kept.push_back(p);
  if (chosen.empty()) {
    kept.resize(n);
    for (uint64_t i = 0; i < n; ++i) kept[i] = i;
    return kept;
  }
  const uint64_t k = kept.size();
  if (k == 0)
    messages.push_back(
        target ? fmt::format("Warning: the selection on target '{}' contains only stale indices (0/{} features "
                             "selected); output is empty",
                             ds.name, n)
               : fmt::format("Warning: the selection on source '{}' contains only stale indices (0/{} records "
                             "selected); no attributes will match",
                             ds.name, n));
  else if (k < n)
    messages.push_back(target ? fmt::format("Processing {} selected feature(s) from target '{}' (out of {})", k,
                                            ds.name, n)
                              : fmt::format("Joining against {} selected record(s) from source '{}' (out of {})", k,
                                            ds.name, n));
  return kept;
}

std::vector<std::string> join_field_clean(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const auto& n : names)
    if (auto t = trim(n); !t.empty()) out.emplace_back(t);
  return out;
}

}  // namespace

ToolOutcome join_field(const InputProvider& provider, const nlohmann::json& given) {
  nlohmann::json params = given;
  normalize_join_field_params(params);
  auto target_p = layer_param(provider, params, "target");
  if (!target_p) return std::unexpected(target_p.error());
  auto source_p = layer_param(provider, params, "joinTable");
  if (!source_p) return std::unexpected(source_p.error());
  std::vector<std::string> messages;
  auto target = dataset_subset(**target_p, restrict_to_selection(provider, params, "target", **target_p, true, messages));
  auto source =
      dataset_subset(**source_p, restrict_to_selection(provider, params, "joinTable", **source_p, false, messages));

  join_field::JoinSpec spec;
  spec.target_field = get_text(params, "targetField");
  if (spec.target_field.empty()) return std::unexpected(std::string("target key field is required"));
  spec.source_field = get_text(params, "joinField");
  auto dup = join_field::parse_duplicates(get_text(params, "duplicates"));
  if (!dup) return std::unexpected(dup.error());
  spec.duplicates = *dup;
  spec.prefix = get_text(params, "prefix");

  const nlohmann::json* fields = nullptr;
  if (auto it = params.find("fields"); it != params.end()) fields = &*it;
  auto read_array = [&](const nlohmann::json& arr) -> std::expected<std::vector<std::string>, std::string> {
    std::vector<std::string> names;
    for (const auto& e : arr) {
      if (!e.is_string()) return std::unexpected(std::string("Transfer Fields: array entries must be strings"));
      names.push_back(e.get<std::string>());
    }
    return names;
  };
  if (fields && !fields->is_null()) {
    if (fields->is_array()) {
      auto names = read_array(*fields);
      if (!names) return std::unexpected(names.error());
      spec.fields = join_field_clean(*names);
    } else if (fields->is_string()) {
      auto text = trim(fields->get_ref<const std::string&>());
      if (!text.empty() && text[0] == '[') {
        nlohmann::json arr;
        try {
          arr = nlohmann::json::parse(text);
        } catch (const nlohmann::json::exception& e) {
          return std::unexpected(fmt::format("Transfer Fields: invalid JSON array: {}", e.what()));
        }
        if (!arr.is_array()) return std::unexpected(std::string("Transfer Fields: invalid JSON array: not an array"));
        auto names = read_array(arr);
        if (!names) return std::unexpected(names.error());
        spec.fields = join_field_clean(*names);
      } else if (!text.empty()) {
        std::vector<std::string> names;
        size_t start = 0;
        for (;;) {
          auto comma = text.find(',', start);
          names.emplace_back(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
          if (comma == std::string_view::npos) break;
          start = comma + 1;
        }
        spec.fields = join_field_clean(names);
      }
    } else {
      return std::unexpected(std::string("Transfer Fields must be a string or JSON array"));
    }
  }
  spec.output = output_name(params, target.name + "_JoinField");

  auto joined = join_field::join(target, source, spec);
  if (!joined) return std::unexpected(joined.error());
  auto& [out, o] = *joined;
  std::string summary = fmt::format("Join Field on '{}': {}/{} records matched ({} unmatched, {} fields added)",
                                    target.name, o.matched, o.total, o.unmatched, o.added);
  if (o.duplicates) summary += fmt::format(" ({} duplicate source keys encountered)", o.duplicates);
  messages.push_back(std::move(summary));
  if (o.leading_zero && o.example)
    messages.push_back(fmt::format(
        "Warning: {} record(s) left unmatched because one key has leading zeros the other lacks (first: target key "
        "{}, source key {}); keys are compared as written, so give both the same digits, e.g. as text with the "
        "zeros kept",
        o.leading_zero, o.example->first, o.example->second));
  ToolResult result;
  result.output.kind =
      out.geometry_type == data::GeometryKind::Table ? ToolResultOutput::Kind::Table : ToolResultOutput::Kind::Layer;
  result.output.dataset = std::move(out);
  result.messages = std::move(messages);
  return result;
}

}  // namespace tolvane::analysis::gp_tools
