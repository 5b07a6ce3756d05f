#include "engine/records/connection.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "map/records/json_io.hpp"

namespace tolvane::engine::records {
namespace {

namespace rec = map::records;

std::string type_name(const nlohmann::json& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return fmt::format("boolean `{}`", v.get<bool>());
  if (v.is_number_integer()) return fmt::format("integer `{}`", v.dump());
  if (v.is_number()) return fmt::format("floating point `{}`", v.dump());
  if (v.is_string()) return "string";
  if (v.is_array()) return "sequence";
  return "map";
}

std::string invalid_type(const nlohmann::json& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", type_name(v), expected);
}

// Every byte a printable, non-space character.
bool well_formed(std::string_view s, size_t max) {
  if (s.empty() || s.size() > max) return false;
  for (unsigned char c : s)
    if (c <= 0x20 || c == 0x7F) return false;
  return true;
}

}  // namespace

std::expected<Connection, std::string> connection_from_json(const nlohmann::json& j) {
  static constexpr std::string_view kKeys[] = {"id",      "name",    "group",     "kind",
                                               "address", "options", "savedKeys", "remembered"};
  Connection c;
  bool seen[8] = {};
  auto read = [&](size_t i, const nlohmann::json& v) -> std::optional<std::string> {
    seen[i] = true;
    switch (i) {
      case 5:
        if (!v.is_object()) return invalid_type(v, "a map");
        for (const auto& [k, value] : v.items()) {
          if (!value.is_string()) return invalid_type(value, "a string");
          c.options[k] = value.get<std::string>();
        }
        return std::nullopt;
      case 6:
      case 7:
        if (!v.is_boolean()) return invalid_type(v, "a boolean");
        (i == 6 ? c.saved_keys : c.remembered) = v.get<bool>();
        return std::nullopt;
      default: {
        if (!v.is_string()) return invalid_type(v, "a string");
        std::string* slots[] = {&c.id, &c.name, &c.group, &c.kind, &c.address};
        *slots[i < 5 ? i : 0] = v.get<std::string>();
        return std::nullopt;
      }
    }
  };
  if (j.is_object()) {
    for (const auto& [k, v] : j.items())
      for (size_t i = 0; i < 8; ++i)
        if (kKeys[i] == k) {
          if (auto e = read(i, v)) return std::unexpected(*e);
        }
    for (size_t i : {0, 1, 3})
      if (!seen[i]) return std::unexpected(fmt::format("missing field `{}`", kKeys[i]));
    return c;
  }
  if (j.is_array()) {
    if (j.size() < 4 || j.size() > 8)
      return std::unexpected(fmt::format("invalid length {}, expected struct Connection with 8 elements", j.size()));
    for (size_t i = 0; i < j.size(); ++i)
      if (auto e = read(i, j[i])) return std::unexpected(*e);
    return c;
  }
  return std::unexpected(invalid_type(j, "struct Connection"));
}

nlohmann::json connection_json(const Connection& c) {
  nlohmann::json j = {{"id", c.id}, {"name", c.name}, {"kind", c.kind}};
  if (!c.group.empty()) j["group"] = c.group;
  if (!c.address.empty()) j["address"] = c.address;
  if (!c.options.empty()) j["options"] = c.options;
  if (c.saved_keys) j["savedKeys"] = true;
  if (c.remembered) j["remembered"] = true;
  return j;
}

std::optional<std::string> saved_s3_keys_text(const SavedS3Keys& k) {
  std::string out;
  rec::Obj o(out);
  o.opt_text("endpoint", k.endpoint);
  o.text("accessKeyId", k.access_key_id);
  o.text("secretAccessKey", k.secret_access_key);
  o.end();
  if (out.size() > kMaxSavedS3KeysText) return std::nullopt;
  return out;
}

std::expected<SavedS3Keys, std::string> saved_s3_keys_from_text(std::string_view text) {
  static constexpr std::string_view kKeys[] = {"endpoint", "accessKeyId", "secretAccessKey"};
  static constexpr rec::FieldSpec kFields[] = {{"endpoint", rec::FieldKind::Optional},
                                               {"accessKeyId", rec::FieldKind::Required},
                                               {"secretAccessKey", rec::FieldKind::Required}};
  if (text.size() > kMaxSavedS3KeysText) return std::unexpected("the saved keys are too long");
  SavedS3Keys k;
  auto e = rec::read_document(text, [&](rec::Reader& r) {
    if (r.peek() == '{') {
      // This record refuses keys it does not know.
      const size_t start = r.pos();
      r.map([&](std::string key) {
        bool known = false;
        for (auto name : kKeys) known |= name == key;
        if (!known) r.fail(fmt::format("unknown field `{}`, expected {}", key, rec::Reader::expected_names(kKeys)));
        r.raw();
      });
      r.rewind(start);
    } else if (r.peek() == '[') {
      // All three values are needed in the array form.
      const size_t start = r.pos();
      size_t n = 0;
      r.list([&] {
        r.raw();
        ++n;
      });
      if (n < 3) r.fail_at(start, fmt::format("invalid length {}, expected struct Loaded with 3 elements", n));
      r.rewind(start);
    }
    r.record("struct Loaded", kFields, [&](size_t i) {
      if (i == 0) k.endpoint = r.opt_text();
      else if (i == 1) k.access_key_id = r.text();
      else k.secret_access_key = r.text();
    });
  });
  if (e) return std::unexpected(*e);
  return k;
}

SavedKeysOutcome check_saved_s3_keys(std::string_view text, const std::optional<std::string>& endpoint,
                                     SavedS3Keys* keys) {
  auto k = saved_s3_keys_from_text(text);
  if (!k || k->endpoint != endpoint) return SavedKeysOutcome::Unusable;
  if (!well_formed(k->access_key_id, 128) || !well_formed(k->secret_access_key, 256)) return SavedKeysOutcome::Unusable;
  if (keys) *keys = std::move(*k);
  return SavedKeysOutcome::Usable;
}

}  // namespace tolvane::engine::records
