// XLSB: the binary workbook. Parts are sequences of records (a 1–2 byte
// type and a 1–4 byte size, seven bits a byte); every record is checked to
// lie inside its part and every field inside its record before it is read.
#include <bit>
#include <cstring>

#include <fmt/format.h>

#include "data/formats/spreadsheet/ooxml.hpp"
#include "data/formats/spreadsheet/workbook.hpp"
#include "data/formats/zip/read.hpp"

namespace tolvane::data::spreadsheet {
namespace {

using namespace ooxml;

constexpr uint32_t kMaxSharedStrings = 50'000'000;

enum : uint32_t {
  kRowHdr = 0, kCellBlank = 1, kCellRk = 2, kCellError = 3, kCellBool = 4, kCellReal = 5, kCellSt = 6,
  kCellIsst = 7, kFmlaString = 8, kFmlaNum = 9, kFmlaBool = 10, kFmlaError = 11,
  // The short forms: no column of their own, the one after the previous cell's.
  kShortBlank = 12, kShortRk = 13, kShortError = 14, kShortBool = 15, kShortReal = 16, kShortSt = 17,
  kShortIsst = 18, kSstItem = 19,
  kFmt = 44, kXf = 47, kWbProp = 153, kBundleSh = 156, kBeginCellXfs = 617, kEndCellXfs = 618,
};

struct Record {
  uint32_t type = 0;
  std::string_view data;
};

// The records of a part, one at a time; a record that runs past the part
// ends the walk with an error.
class Records {
 public:
  explicit Records(std::string_view part) : d_(part) {}
  std::expected<std::optional<Record>, std::string> next() {
    if (at_ >= d_.size()) return std::optional<Record>{};
    uint32_t type = 0, size = 0;
    for (int i = 0;; ++i) {
      if (at_ >= d_.size() || i == 2) return std::unexpected(std::string("a damaged record"));
      auto b = static_cast<uint8_t>(d_[at_++]);
      type |= uint32_t{b & 0x7Fu} << (7 * i);
      if (!(b & 0x80)) break;
    }
    for (int i = 0;; ++i) {
      if (at_ >= d_.size() || i == 4) return std::unexpected(std::string("a damaged record"));
      auto b = static_cast<uint8_t>(d_[at_++]);
      size |= uint32_t{b & 0x7Fu} << (7 * i);
      if (!(b & 0x80)) break;
    }
    if (size > d_.size() - at_) return std::unexpected(std::string("a record runs past the end of its part"));
    Record r{type, d_.substr(at_, size)};
    at_ += size;
    return std::optional<Record>(r);
  }

 private:
  std::string_view d_;
  size_t at_ = 0;
};

std::optional<uint32_t> u32(std::string_view d, size_t at) {
  if (at > d.size() || d.size() - at < 4) return std::nullopt;
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(d[at + static_cast<size_t>(i)]);
  return v;
}
std::optional<uint16_t> u16(std::string_view d, size_t at) {
  if (at > d.size() || d.size() - at < 2) return std::nullopt;
  return static_cast<uint16_t>(static_cast<uint8_t>(d[at]) | static_cast<uint8_t>(d[at + 1]) << 8);
}
std::optional<double> f64(std::string_view d, size_t at) {
  auto lo = u32(d, at), hi = u32(d, at + 4);
  if (!lo || !hi) return std::nullopt;
  return std::bit_cast<double>(uint64_t{*hi} << 32 | *lo);
}

void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | cp >> 6));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | cp >> 12));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | cp >> 18));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// An XLWideString at `at` (a 32-bit count of UTF-16 units, then the units)
// as UTF-8, with where it ends; unpaired surrogates become U+FFFD. A count
// of 0xFFFFFFFF is the nullable form's "none" and reads as empty text.
std::optional<std::pair<std::string, size_t>> wide_string(std::string_view d, size_t at) {
  auto count = u32(d, at);
  if (!count) return std::nullopt;
  at += 4;
  if (*count == 0xFFFFFFFF) return std::pair<std::string, size_t>{std::string(), at};
  if (*count > (d.size() - at) / 2) return std::nullopt;
  std::string out;
  out.reserve(*count);
  for (uint32_t i = 0; i < *count; ++i) {
    uint32_t u = *u16(d, at + 2 * size_t{i});
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < *count) {
      uint32_t low = *u16(d, at + 2 * size_t{i + 1});
      if (low >= 0xDC00 && low <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    append_utf8(out, (u >= 0xD800 && u <= 0xDFFF) ? 0xFFFD : u);
  }
  return std::pair<std::string, size_t>{std::move(out), at + 2 * size_t{*count}};
}

// An RK number: 30 bits of an integer or of a double's high word, maybe
// divided by 100.
double rk_value(uint32_t rk) {
  double v = (rk & 2) ? static_cast<double>(static_cast<int32_t>(rk) >> 2)
                      : std::bit_cast<double>(uint64_t{rk & 0xFFFFFFFCu} << 32);
  return (rk & 1) ? v / 100 : v;
}

class XlsbWorkbook final : public Workbook {
 public:
  Parts parts;
  std::vector<SheetRef> sheets;
  std::vector<std::string> shared;
  std::vector<NumberKind> styles;
  bool from_1904 = false;

  std::vector<std::string> sheet_names() const override {
    std::vector<std::string> out;
    for (const auto& s : sheets) out.push_back(s.name);
    return out;
  }
  bool can_scan() const override { return true; }

  std::expected<void, std::string> scan(std::string_view sheet, const CellVisitor& visit) const override {
    return walk(sheet, [&](uint32_t row, uint32_t col, const Record&) -> std::expected<bool, std::string> {
      return visit(row, col);
    });
  }

  std::expected<UsedRange, std::string> used_range(std::string_view sheet, uint64_t cell_limit) const override {
    CellKeeper kept{cell_limit, {}};
    auto walked = walk(sheet, [&](uint32_t row, uint32_t col, const Record& r) {
      return kept.keep(row, col, cell_value(r, row, col));
    });
    if (!walked) return std::unexpected(walked.error());
    return range_of(std::move(kept.cells));
  }

 private:
  template <class F>
  std::expected<void, std::string> walk(std::string_view sheet, F&& each) const {
    auto bytes = sheet_part(sheets, parts, sheet);
    if (!bytes) return std::unexpected(bytes.error());
    Records records(*bytes);
    std::optional<uint32_t> row;
    int64_t last_col = -1;
    while (true) {
      auto r = records.next();
      if (!r) return std::unexpected(r.error());
      if (!*r) return {};
      const Record& rec = **r;
      if (rec.type == kRowHdr) {
        row = u32(rec.data, 0);
        if (!row || *row > 1'048'575) return std::unexpected(std::string("a row header out of range"));
        last_col = -1;
        continue;
      }
      if (rec.type < kCellBlank || rec.type > kShortIsst) continue;
      std::optional<uint32_t> col;
      if (rec.type >= kShortBlank)
        col = static_cast<uint32_t>(last_col + 1);
      else
        col = u32(rec.data, 0);
      if (!row || !col || *col > 16'383) return std::unexpected(std::string("a cell outside any row"));
      last_col = *col;
      auto go = each(*row, *col, rec);
      if (!go) return std::unexpected(go.error());
      if (!*go) return {};
    }
  }

  std::expected<Cell, std::string> cell_value(const Record& r, uint32_t row, uint32_t col) const {
    Cell out;
    const std::string_view d = r.data;
    auto where = [&] { return fmt::format("{}{}", column_letters(col), uint64_t{row} + 1); };
    auto damaged = [&] { return std::unexpected(fmt::format("cell {} is damaged", where())); };
    const bool short_form = r.type >= kShortBlank;
    const size_t at = short_form ? 4 : 8;  // where the value begins
    auto style = u32(d, short_form ? 0 : 4);
    if (!style) return damaged();
    const uint32_t xf = *style & 0xFFFFFF;
    auto number = [&](double x) {
      out.kind = Cell::Kind::Number;
      out.number = x;
      NumberKind k = xf < styles.size() ? styles[xf] : NumberKind::Plain;
      if (k != NumberKind::Plain) {
        out.kind = Cell::Kind::Serial;
        out.duration = k == NumberKind::Duration;
        out.from_1904 = from_1904;
      }
    };
    switch (r.type) {
      case kCellBlank:
      case kShortBlank:
        break;
      case kCellRk:
      case kShortRk: {
        auto rk = u32(d, at);
        if (!rk) return damaged();
        number(rk_value(*rk));
        break;
      }
      case kCellReal:
      case kShortReal:
      case kFmlaNum: {
        auto x = f64(d, at);
        if (!x) return damaged();
        number(*x);
        break;
      }
      case kCellError:
      case kShortError:
      case kFmlaError:
        out.kind = Cell::Kind::Error;
        break;
      case kCellBool:
      case kShortBool:
      case kFmlaBool:
        if (d.size() <= at) return damaged();
        out.kind = Cell::Kind::Boolean;
        out.boolean = d[at] != 0;
        break;
      case kCellSt:
      case kShortSt:
      case kFmlaString: {
        auto s = wide_string(d, at);
        if (!s) return damaged();
        out.kind = Cell::Kind::Text;
        out.text = std::move(s->first);
        break;
      }
      case kCellIsst:
      case kShortIsst: {
        auto i = u32(d, at);
        if (!i) return damaged();
        if (*i >= shared.size())
          return std::unexpected(fmt::format("cell {} names shared string '{}', which isn't there", where(), *i));
        out.kind = Cell::Kind::Text;
        out.text = shared[*i];
        break;
      }
      default:
        break;
    }
    return out;
  }
};

}  // namespace

std::expected<std::unique_ptr<Workbook>, std::string> open_xlsb(std::string_view bytes) {
  auto wb = std::make_unique<XlsbWorkbook>();
  auto pkg = open_package(bytes, ".bin", "xl/workbook.bin");
  if (!pkg) return std::unexpected(pkg.error());
  const std::string workbook_part = pkg->workbook_part;
  const auto* rels = &pkg->workbook_rels;
  const std::string workbook_text(pkg->workbook());
  wb->parts = std::move(pkg->parts);

  Records book(workbook_text);
  while (true) {
    auto r = book.next();
    if (!r) return std::unexpected(fmt::format("{}: {}", workbook_part, r.error()));
    if (!*r) break;
    const Record& rec = **r;
    if (rec.type == kWbProp) {
      if (auto flags = u32(rec.data, 0)) wb->from_1904 = (*flags & 1) != 0;
    } else if (rec.type == kBundleSh) {
      auto id = wide_string(rec.data, 8);
      if (!id) return std::unexpected(fmt::format("{}: a damaged sheet entry", workbook_part));
      auto name = wide_string(rec.data, id->second);
      if (!name) return std::unexpected(fmt::format("{}: a damaged sheet entry", workbook_part));
      auto rel = rels->find(id->first);
      if (rel == rels->end() || !type_is(rel->second.type, "worksheet")) continue;
      wb->sheets.push_back(SheetRef{std::move(name->first), rel->second.target});
    }
  }

  std::string shared_part = folder_of(workbook_part) + "sharedStrings.bin";
  std::string styles_part = folder_of(workbook_part) + "styles.bin";
  for (const auto& [id, rel] : *rels) {
    if (type_is(rel.type, "sharedStrings")) shared_part = rel.target;
    if (type_is(rel.type, "styles")) styles_part = rel.target;
  }
  if (auto it = wb->parts.find(shared_part); it != wb->parts.end()) {
    Records sst(it->second);
    while (true) {
      auto r = sst.next();
      if (!r) return std::unexpected(fmt::format("{}: {}", shared_part, r.error()));
      if (!*r) break;
      if ((*r)->type != kSstItem) continue;
      // A flags byte, then the text; rich runs and phonetic parts follow it.
      auto s = wide_string((*r)->data, 1);
      if (!s) return std::unexpected(fmt::format("{}: a damaged string", shared_part));
      if (wb->shared.size() >= kMaxSharedStrings) return std::unexpected(std::string("too many shared strings"));
      wb->shared.push_back(std::move(s->first));
    }
  }
  if (auto it = wb->parts.find(styles_part); it != wb->parts.end()) {
    std::unordered_map<uint32_t, NumberKind> custom;
    std::vector<uint16_t> xf_formats;
    bool in_cell_xfs = false;
    Records st(it->second);
    while (true) {
      auto r = st.next();
      if (!r) return std::unexpected(fmt::format("{}: {}", styles_part, r.error()));
      if (!*r) break;
      const Record& rec = **r;
      if (rec.type == kFmt) {
        auto id = u16(rec.data, 0);
        auto code = wide_string(rec.data, 2);
        if (id && code) custom[*id] = kind_of_format(code->first);
      } else if (rec.type == kBeginCellXfs) {
        in_cell_xfs = true;
      } else if (rec.type == kEndCellXfs) {
        in_cell_xfs = false;
      } else if (rec.type == kXf && in_cell_xfs) {
        xf_formats.push_back(u16(rec.data, 2).value_or(0));
      }
    }
    for (uint16_t f : xf_formats) {
      auto c = custom.find(f);
      wb->styles.push_back(c != custom.end() ? c->second : kind_of_builtin(f));
    }
  }
  return std::unique_ptr<Workbook>(std::move(wb));
}

}  // namespace tolvane::data::spreadsheet
