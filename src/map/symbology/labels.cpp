#include "map/symbology/labels.hpp"

#include <cmath>

#include "data/query/expression.hpp"
#include "data/text.hpp"
#include "data/utf8.hpp"

namespace tolvane::map {
namespace {

bool has_field(const data::Dataset& t, std::string_view name, std::string* spelled = nullptr) {
  for (const auto& f : t.fields)
    if (data::text::iequals_ascii(f.name, name)) {
      if (spelled) *spelled = f.name;
      return true;
    }
  return false;
}

float clamp_or_zero(float v, float hi) {
  if (std::isnan(v)) return 0;
  return std::min(std::max(v, 0.0f), hi);
}

// Unicode White_Space, decoded from one UTF-8 sequence.
bool is_space(std::string_view s, size_t i, size_t n) {
  return data::text::trim(s.substr(i, n)).empty();
}

}  // namespace

namespace text {
std::string truncate_label(std::string_view in) {
  std::string_view t = data::text::trim(in);
  return std::string(data::text::trim(data::utf8::first_chars(t, 100)));
}
}  // namespace text

LabelBackground LabelBackground::clamp(LabelBackground b) {
  b.padding[0] = clamp_or_zero(b.padding[0], 50);
  b.padding[1] = clamp_or_zero(b.padding[1], 50);
  b.stroke_width = clamp_or_zero(b.stroke_width, 10);
  b.radius = clamp_or_zero(b.radius, 50);
  return b;
}

LabelClass LabelClass::default_for_table(const data::Dataset& table) {
  LabelClass c;
  c.field = labels::default_label_field(table);
  return c;
}

std::string LabelClass::wrap_text(std::string_view text) const {
  std::string s(text);
  if (wrap_char && !wrap_char->empty()) {
    std::string out;
    for (size_t i = 0; i < s.size();) {
      if (s.compare(i, wrap_char->size(), *wrap_char) == 0) {
        out += '\n';
        i += wrap_char->size();
      } else {
        out += s[i++];
      }
    }
    s = std::move(out);
  }
  if (wrap_length == 0) return s;
  std::string result;
  size_t start = 0;
  bool first_line = true;
  while (start <= s.size()) {
    size_t nl = s.find('\n', start);
    std::string_view line = std::string_view(s).substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (!first_line) result += '\n';
    first_line = false;
    if (data::utf8::char_count(line) <= wrap_length) {
      result += line;
    } else {
      // Greedy refill at white space; a word longer than the width stands alone.
      std::string cur;
      size_t cur_len = 0;
      bool have = false;
      for (size_t i = 0; i < line.size();) {
        size_t n = data::utf8::seq_len(line, i);
        if (is_space(line, i, n)) {
          i += n;
          continue;
        }
        size_t j = i, wlen = 0;
        while (j < line.size()) {
          size_t m = data::utf8::seq_len(line, j);
          if (is_space(line, j, m)) break;
          j += m;
          ++wlen;
        }
        std::string_view word = line.substr(i, j - i);
        if (have && cur_len + 1 + wlen <= wrap_length) {
          cur += ' ';
          cur += word;
          cur_len += 1 + wlen;
        } else {
          if (have) {
            result += cur;
            result += '\n';
          }
          cur = std::string(word);
          cur_len = wlen;
          have = true;
        }
        i = j;
      }
      result += cur;
    }
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return result;
}

void Labeling::fit_to_fields(const data::Dataset& table) {
  std::string chosen;
  if (!has_field(table, base.field, &chosen)) chosen = labels::default_label_field(table);
  for (auto& c : classes) {
    if (has_field(table, c.field)) continue;
    if (c.by.text && data::query::parse_expression(*c.by.text, table)) continue;
    c.field = chosen;
  }
}

void Labeling::reset_for_table(const data::Dataset& table) {
  LabelClass fresh = LabelClass::default_for_table(table);
  fresh.name = std::move(base.name);
  fresh.where = std::move(base.where);
  fresh.visible = base.visible;
  base = std::move(fresh);
  enabled = false;
}

namespace labels {
Labeling defaults_for_dataset(const data::Dataset& table) {
  Labeling l;
  l.base = LabelClass::default_for_table(table);
  return l;
}
}  // namespace labels

const LabelClass* Labeling::class_by_name(std::string_view name) const {
  auto t = data::text::trim(name);
  if (data::text::iequals_ascii(base.name, t)) return &base;
  for (size_t i = 0; i < classes.size() && i < 64; ++i)
    if (data::text::iequals_ascii(classes[i].name, t)) return &classes[i];
  return nullptr;
}

const LabelClass* Labeling::find_class(std::string_view name) const {
  auto t = data::text::trim(name);
  for (size_t i = 0; i < classes.size() && i < 64; ++i)
    if (data::text::iequals_ascii(classes[i].name, t)) return &classes[i];
  if (data::text::iequals_ascii(base.name, t)) return &base;
  return nullptr;
}

namespace labels {

std::string default_label_field(const data::Dataset& table) {
  const data::Field* first_text = nullptr;
  for (const auto& f : table.fields) {
    if (f.ty != data::FieldType::Text) continue;
    if (!first_text) first_text = &f;
    std::string lower = f.name;
    for (auto& ch : lower)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
    if (lower.find("name") != std::string::npos) return f.name;
  }
  return first_text ? first_text->name : std::string();
}

Labeling normalize_label_classes(Labeling l) {
  l.base.name = text::truncate_label(l.base.name);
  if (l.base.name.empty()) l.base.name = std::string(LabelClass::default_name());
  std::vector<LabelClass> kept;
  for (auto& c : l.classes) {
    if (kept.size() == 64) break;
    c.name = text::truncate_label(c.name);
    if (c.name.empty() || data::text::iequals_ascii(c.name, l.base.name)) continue;
    bool dup = false;
    for (const auto& k : kept) dup = dup || data::text::iequals_ascii(k.name, c.name);
    if (dup) continue;
    kept.push_back(std::move(c));
  }
  l.classes = std::move(kept);
  return l;
}

std::optional<std::string> clean_wrap_char(std::string_view text) {
  std::string out;
  size_t kept = 0;
  for (size_t i = 0; i < text.size() && kept < 8;) {
    size_t n = data::utf8::seq_len(text, i);
    if (!(n == 1 && (text[i] == '\n' || text[i] == '\r'))) {
      out.append(text.substr(i, n));
      ++kept;
    }
    i += n;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace labels
}  // namespace tolvane::map
