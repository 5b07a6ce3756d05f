// Well-known text read into a small tree of keyword nodes. The reader knows
// no keyword: any well-bracketed text of the WKT shape is accepted and the
// converters give it meaning. Nesting is bounded, so hostile text cannot
// exhaust the stack. Keywords are matched ignoring ASCII case everywhere.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane::data::crs {

struct WktValue;

struct WktNode {
  std::string keyword;  // as written
  std::vector<WktValue> children;
};

struct WktValue {
  enum class Kind : uint8_t { Node, Text, Number, Word };
  Kind kind = Kind::Word;
  WktNode node;       // Node
  std::string text;   // Text (quotes undone) or Word
  double number = 0;  // Number

  static WktValue make_node(WktNode n) { return {Kind::Node, std::move(n), {}, 0}; }
  static WktValue make_text(std::string s) { return {Kind::Text, {}, std::move(s), 0}; }
  static WktValue make_number(double v) { return {Kind::Number, {}, {}, v}; }
  static WktValue make_word(std::string s) { return {Kind::Word, {}, std::move(s), 0}; }
};

struct WktCursor {
  std::string_view text;
  size_t pos = 0;
};

namespace wkt {

std::expected<WktNode, std::string> parse_node(WktCursor& cursor, int depth);
std::string read_keyword(WktCursor& cursor);
bool is_white(char c);

bool keyword_is(const WktNode& n, std::string_view keyword);
const WktNode* child(const WktNode& node, std::string_view keyword);
const WktNode* child_in(const std::vector<WktValue>& children, std::string_view keyword);
// The first child when it is a Text, else empty.
std::string name_of(const WktNode& node);
// The first Number child wherever it stands.
std::optional<double> first_number(const WktNode& node);
// The Number following the first one.
std::optional<double> second_number(const WktNode& node);
const WktNode* find_unit(const std::vector<WktValue>& children, std::string_view a, std::string_view b);
bool has_west_or_south_axis(const std::vector<WktValue>& children);
std::optional<uint32_t> authority_code(const WktNode& node);
std::optional<uint32_t> epsg_id_code(const std::vector<WktValue>& children);
std::optional<WktNode> authority_node(const std::vector<WktValue>& children);
std::optional<WktNode> horizontal_part(const std::vector<WktValue>& children);
std::vector<std::pair<std::string, double>> parameter_pairs(const std::vector<WktValue>& children);

// Upper-case ASCII letters and digits with every other run one underscore.
std::string normalize_name(std::string_view text);

// The shortest decimal that reads back to the same value, never in
// exponent form; negative zero is "-0".
std::string shortest_decimal(double v);

}  // namespace wkt
}  // namespace tolvane::data::crs
