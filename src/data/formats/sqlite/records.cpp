#include "data/formats/sqlite/records.hpp"

#include <bit>

#include "data/io/text_decoding.hpp"
#include "data/text.hpp"
#include "data/utf8.hpp"

namespace tolvane::data::sqlite {
namespace {

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool is_word_char(char32_t c) { return utf8::is_alphabetic(c) || utf8::is_numeric(c) || c == '_' || c == '$'; }

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, i)) {
    out.append(s, i, at - i);
    out.append(to);
    i = at + from.size();
  }
  out.append(s, i, std::string::npos);
  s = std::move(out);
}

// Skips a quoted run or comment starting at i; returns the index after it,
// or npos when it never ends. Returns i unchanged when nothing starts there.
size_t skip_quoted(std::string_view s, size_t i, bool comments) {
  const char c = s[i];
  if (c == '"' || c == '\'' || c == '`') {
    size_t end = s.find(c, i + 1);
    return end == std::string_view::npos ? std::string_view::npos : end + 1;
  }
  if (c == '[') {
    size_t end = s.find(']', i + 1);
    return end == std::string_view::npos ? std::string_view::npos : end + 1;
  }
  if (comments && c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
    size_t end = s.find('\n', i);
    return end == std::string_view::npos ? s.size() : end + 1;
  }
  if (comments && c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
    size_t end = s.find("*/", i + 2);
    return end == std::string_view::npos ? std::string_view::npos : end + 2;
  }
  return i;
}

bool unquoted_is(const Token& t, std::string_view word) { return !t.quoted && upper(t.text) == word; }

}  // namespace

std::expected<std::vector<SqlValue>, std::string> decode_record(std::span<const uint8_t> p) {
  auto hs = read_varint(p, p.size(), 0);
  if (!hs || hs->first > p.size()) return std::unexpected(damaged("record header"));
  const size_t header_end = static_cast<size_t>(hs->first);
  size_t pos = hs->second;
  size_t body = header_end;
  std::vector<SqlValue> out;
  while (pos < header_end) {
    auto st = read_varint(p, header_end, pos);
    if (!st) return std::unexpected(damaged("record header"));
    pos = st->second;
    const uint64_t t = st->first;
    auto need = [&](uint64_t n) -> bool { return body <= p.size() && n <= p.size() - body; };
    auto be_int = [&](size_t n) {
      uint64_t v = 0;
      for (size_t i = 0; i < n; ++i) v = (v << 8) | p[body + i];
      const int shift = static_cast<int>(64 - 8 * n);
      return shift > 0 ? static_cast<int64_t>(v << shift) >> shift : static_cast<int64_t>(v);
    };
    if (t == 10 || t == 11) return std::unexpected(damaged("a reserved serial type"));
    if (t == 0) {
      out.emplace_back(SqlNull{});
    } else if (t <= 6) {
      static constexpr size_t kLen[7] = {0, 1, 2, 3, 4, 6, 8};
      const size_t n = kLen[t];
      if (!need(n)) return std::unexpected(damaged("a record past its payload"));
      out.emplace_back(be_int(n));
      body += n;
    } else if (t == 7) {
      if (!need(8)) return std::unexpected(damaged("a record past its payload"));
      out.emplace_back(std::bit_cast<double>(static_cast<uint64_t>(be_int(8))));
      body += 8;
    } else if (t == 8 || t == 9) {
      out.emplace_back(int64_t{t == 9 ? 1 : 0});
    } else {
      const uint64_t n = (t - (t % 2 == 0 ? 12 : 13)) / 2;
      if (!need(n)) return std::unexpected(damaged("a record past its payload"));
      auto bytes = p.subspan(body, static_cast<size_t>(n));
      if (t % 2 == 0)
        out.emplace_back(Blob{{bytes.begin(), bytes.end()}});
      else
        out.emplace_back(io::utf8_lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
      body += static_cast<size_t>(n);
    }
  }
  return out;
}

std::vector<Token> tokenize_sql(std::string_view s) {
  std::vector<Token> out;
  size_t i = 0;
  while (i < s.size()) {
    auto d = utf8::decode(s, i);
    if (utf8::is_white_space(d.cp)) {
      i += d.len;
      continue;
    }
    if (s.substr(i, 2) == "--") {
      size_t end = s.find('\n', i);
      i = end == std::string_view::npos ? s.size() : end + 1;
      continue;
    }
    if (s.substr(i, 2) == "/*") {
      size_t end = s.find("*/", i + 2);
      i = end == std::string_view::npos ? s.size() : end + 2;
      continue;
    }
    const char c = s[i];
    if (c == '"' || c == '\'' || c == '`' || c == '[') {
      const char close = c == '[' ? ']' : c;
      Token t{"", true};
      size_t j = i + 1;
      for (;;) {
        if (j >= s.size()) break;
        if (s[j] == close) {
          if (c != '[' && j + 1 < s.size() && s[j + 1] == close) {
            t.text += close;
            j += 2;
            continue;
          }
          ++j;
          break;
        }
        t.text += s[j++];
      }
      out.push_back(std::move(t));
      i = j;
      continue;
    }
    if (is_word_char(d.cp)) {
      size_t j = i;
      while (j < s.size()) {
        auto e = utf8::decode(s, j);
        if (!is_word_char(e.cp)) break;
        j += e.len;
      }
      out.push_back({std::string(s.substr(i, j - i)), false});
      i = j;
      continue;
    }
    out.push_back({std::string(s.substr(i, d.len)), false});
    i += d.len;
  }
  return out;
}

std::optional<ParsedTable> parse_create_table(std::string_view sql) {
  // The column list: the first '(' at depth 0 to its matching ')'.
  size_t open = std::string_view::npos, close = std::string_view::npos;
  int depth = 0;
  for (size_t i = 0; i < sql.size();) {
    size_t skipped = skip_quoted(sql, i, true);
    if (skipped == std::string_view::npos) return std::nullopt;
    if (skipped != i) {
      i = skipped;
      continue;
    }
    if (sql[i] == '(') {
      if (depth == 0 && open == std::string_view::npos) open = i;
      ++depth;
    } else if (sql[i] == ')' && depth > 0) {
      if (--depth == 0 && open != std::string_view::npos) {
        close = i;
        break;
      }
    }
    ++i;
  }
  if (open == std::string_view::npos || close == std::string_view::npos) return std::nullopt;
  bool without_rowid = false;
  for (const auto& t : tokenize_sql(sql.substr(close + 1)))
    if (unquoted_is(t, "ROWID")) without_rowid = true;

  std::vector<std::string_view> defs;
  std::string_view list = sql.substr(open + 1, close - open - 1);
  size_t start = 0;
  depth = 0;
  for (size_t i = 0; i < list.size();) {
    size_t skipped = skip_quoted(list, i, false);
    if (skipped == std::string_view::npos) break;
    if (skipped != i) {
      i = skipped;
      continue;
    }
    if (list[i] == '(') ++depth;
    if (list[i] == ')' && depth > 0) --depth;
    if (list[i] == ',' && depth == 0) {
      defs.push_back(list.substr(start, i - start));
      start = i + 1;
    }
    ++i;
  }
  if (!text::trim(list.substr(start)).empty()) defs.push_back(list.substr(start));

  ParsedTable out;
  std::optional<std::vector<std::string>> key_list;
  std::optional<size_t> column_key, alias;
  static const char* kStops[] = {"AS", "NOT", "NULL", "CHECK", "UNIQUE", "PRIMARY", "DEFAULT", "COLLATE", "CONSTRAINT",
                                 "REFERENCES", "GENERATED"};
  for (std::string_view def : defs) {
    auto toks = tokenize_sql(def);
    if (toks.empty()) continue;
    const std::string first = toks[0].quoted ? std::string() : upper(toks[0].text);
    if (first == "CHECK" || first == "UNIQUE" || first == "FOREIGN" || first == "PRIMARY" || first == "CONSTRAINT") {
      for (size_t i = 0; i < toks.size(); ++i) {
        if (!unquoted_is(toks[i], "PRIMARY")) continue;
        if (i + 1 < toks.size() && unquoted_is(toks[i + 1], "KEY")) {
          size_t j = i + 2;
          while (j < toks.size() && !(toks[j].text == "(" && !toks[j].quoted)) ++j;
          if (j < toks.size()) {
            std::vector<std::string> names;
            int d = 0;
            bool want = true;
            for (size_t k = j + 1; k < toks.size(); ++k) {
              const Token& t = toks[k];
              if (!t.quoted && t.text == "(") {
                ++d;
                continue;
              }
              if (!t.quoted && t.text == ")") {
                if (d == 0) break;
                --d;
                continue;
              }
              if (d == 0 && !t.quoted && t.text == ",") {
                want = true;
                continue;
              }
              if (d == 0 && want) {
                names.push_back(t.text);
                want = false;
              }
            }
            key_list = std::move(names);
          }
        }
        break;
      }
      continue;
    }
    ColumnInfo col;
    col.name = toks[0].text;
    std::string type;
    size_t i = 1;
    for (; i < toks.size(); ++i) {
      bool stop = false;
      if (!toks[i].quoted)
        for (const char* w : kStops)
          if (upper(toks[i].text) == w) stop = true;
      if (stop) break;
      if (!type.empty()) type += ' ';
      type += toks[i].text;
    }
    replace_all(type, " (", "(");
    replace_all(type, "( ", "(");
    replace_all(type, " )", ")");
    replace_all(type, " ,", ",");
    col.declared_type = type;
    std::vector<std::string> words;
    for (const auto& t : toks)
      if (!t.quoted) words.push_back(upper(t.text));
    auto has = [&](std::string_view w) {
      for (const auto& x : words)
        if (x == w) return true;
      return false;
    };
    bool generated = false;
    int d = 0;
    for (size_t k = 1; k < toks.size(); ++k) {
      const Token& t = toks[k];
      if (!t.quoted && t.text == "(") ++d;
      if (!t.quoted && t.text == ")" && d > 0) --d;
      if (d == 0 && unquoted_is(t, "AS") && k + 1 < toks.size() && !toks[k + 1].quoted && toks[k + 1].text == "(")
        generated = true;
      if (d == 0 && unquoted_is(t, "GENERATED")) generated = true;
    }
    col.is_virtual = generated && !has("STORED");
    const size_t index = out.columns.size();
    if (has("PRIMARY")) {
      column_key = index;
      if (upper(type) == "INTEGER" && !has("DESC")) alias = index;
    }
    out.columns.push_back(std::move(col));
  }
  if (out.columns.empty()) return std::nullopt;
  auto find = [&](const std::string& name) -> std::optional<size_t> {
    for (size_t i = 0; i < out.columns.size(); ++i)
      if (text::iequals_ascii(out.columns[i].name, name)) return i;
    return std::nullopt;
  };
  if (!without_rowid) {
    out.rowid_alias = alias;
    if (!alias && key_list && key_list->size() == 1) {
      for (size_t i = 0; i < out.columns.size(); ++i)
        if (text::iequals_ascii(out.columns[i].name, (*key_list)[0]) && upper(out.columns[i].declared_type) == "INTEGER") {
          out.rowid_alias = i;
          break;
        }
    }
    return out;
  }
  std::vector<size_t> keys;
  if (key_list) {
    for (const auto& k : *key_list) {
      auto at = find(k);
      if (!at) return std::nullopt;
      keys.push_back(*at);
    }
  } else if (column_key) {
    keys.push_back(*column_key);
  } else {
    return std::nullopt;
  }
  std::vector<size_t> order = keys;
  for (size_t i = 0; i < out.columns.size(); ++i) {
    if (out.columns[i].is_virtual) continue;
    if (std::find(keys.begin(), keys.end(), i) != keys.end()) continue;
    order.push_back(i);
  }
  out.record_order = std::move(order);
  return out;
}

std::expected<std::vector<TableInfo>, std::string> read_schema(const DbFile& f) {
  std::vector<TableInfo> out;
  std::optional<std::string> root_error;
  auto walked = walk_btree(f, 1, TreeKind::Table, [&](int64_t, std::span<const uint8_t> payload) -> std::expected<Flow, std::string> {
    auto rec = decode_record(payload);
    if (!rec) return std::unexpected(rec.error());
    const auto& r = *rec;
    if (r.size() < 5) return Flow::Continue;
    auto* type = std::get_if<std::string>(&r[0]);
    auto* name = std::get_if<std::string>(&r[1]);
    auto* root = std::get_if<int64_t>(&r[3]);
    auto* sql = std::get_if<std::string>(&r[4]);
    if (!type || *type != "table" || !name || !root || !sql) return Flow::Continue;
    auto parsed = parse_create_table(*sql);
    if (!parsed) return Flow::Continue;
    if (*root < 0 || *root >= (int64_t{1} << 32)) {
      if (!root_error) root_error = damaged("a table's root page");
      return Flow::Continue;
    }
    if (*root == 0) return Flow::Continue;
    TableInfo t;
    t.rowid_alias = parsed->rowid_alias;
    t.name = *name;
    t.columns = std::move(parsed->columns);
    t.record_order = std::move(parsed->record_order);
    t.root_page = static_cast<uint32_t>(*root);
    out.push_back(std::move(t));
    return Flow::Continue;
  });
  if (!walked) return std::unexpected(walked.error());
  if (root_error) return std::unexpected(*root_error);
  return out;
}

std::expected<void, std::string> walk_table(const DbFile& f, const TableInfo& t, const RowVisitor& visit) {
  std::vector<SqlValue> row(t.columns.size());
  if (!t.record_order) {
    return walk_btree(f, t.root_page, TreeKind::Table,
                      [&](int64_t rowid, std::span<const uint8_t> payload) -> std::expected<Flow, std::string> {
                        auto rec = decode_record(payload);
                        if (!rec) return std::unexpected(rec.error());
                        size_t next = 0;
                        for (size_t c = 0; c < t.columns.size(); ++c) {
                          if (t.columns[c].is_virtual) {
                            row[c] = SqlNull{};
                            continue;
                          }
                          row[c] = next < rec->size() ? std::move((*rec)[next]) : SqlValue(SqlNull{});
                          ++next;
                          if (t.rowid_alias && *t.rowid_alias == c) row[c] = rowid;
                        }
                        return visit(row);
                      });
  }
  return walk_btree(f, t.root_page, TreeKind::Index,
                    [&](int64_t, std::span<const uint8_t> payload) -> std::expected<Flow, std::string> {
                      auto rec = decode_record(payload);
                      if (!rec) return std::unexpected(rec.error());
                      for (auto& v : row) v = SqlNull{};
                      for (size_t i = 0; i < rec->size() && i < t.record_order->size(); ++i) {
                        const size_t c = (*t.record_order)[i];
                        if (c < row.size()) row[c] = std::move((*rec)[i]);
                      }
                      return visit(row);
                    });
}

std::optional<std::vector<size_t>> column_positions(const std::vector<std::string>& names,
                                                    const std::vector<ColumnInfo>& columns) {
  std::vector<size_t> out;
  for (const auto& n : names) {
    std::optional<size_t> at;
    for (size_t i = 0; i < columns.size() && !at; ++i)
      if (columns[i].name.size() == n.size() && text::iequals_ascii(columns[i].name, n)) at = i;
    if (!at) return std::nullopt;
    out.push_back(*at);
  }
  return out;
}

}  // namespace tolvane::data::sqlite
