#include "data/io/text_decoding.hpp"

#include <fmt/format.h>

#include "data/formats/csv/read.hpp"
#include "data/formats/csv/records.hpp"
#include "data/text.hpp"
#include "data/utf8.hpp"

namespace tolvane::data::io {
namespace {

constexpr char16_t kCp1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                      0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// UTF-16 to UTF-8; returns whether anything was replaced.
bool utf16_to_utf8(std::string_view bytes, bool big_endian, std::string& out) {
  bool replaced = false;
  size_t n = bytes.size() / 2;
  auto unit = [&](size_t i) -> uint32_t {
    auto a = static_cast<unsigned char>(bytes[2 * i]);
    auto b = static_cast<unsigned char>(bytes[2 * i + 1]);
    return big_endian ? (a << 8 | b) : (b << 8 | a);
  };
  for (size_t i = 0; i < n; ++i) {
    uint32_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF) {
      utf8::append(out, static_cast<char32_t>(0x10000 + ((u - 0xD800) << 10) + (unit(i + 1) - 0xDC00)));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      utf8::append(out, U'\uFFFD');
      replaced = true;
    } else {
      utf8::append(out, static_cast<char32_t>(u));
    }
  }
  if (bytes.size() % 2) {
    utf8::append(out, U'\uFFFD');
    replaced = true;
  }
  return replaced;
}

}  // namespace

std::string cp1252_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out.push_back(ch);
    } else {
      utf8::append(out, c < 0xA0 ? static_cast<char32_t>(kCp1252High[c - 0x80]) : static_cast<char32_t>(c));
    }
  }
  return out;
}

std::string utf8_lossy(std::string_view bytes) {
  if (csv::is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    auto d = utf8::decode(bytes, i);
    if (d.len == 0) break;
    if (d.cp == U'\uFFFD' && !(d.len == 3 && bytes.substr(i, 3) == "\xEF\xBF\xBD")) {
      utf8::append(out, U'\uFFFD');
    } else {
      out.append(bytes.substr(i, d.len));
    }
    i += d.len;
  }
  return out;
}

std::expected<DecodedText, DataError> decode_text_lossy(std::string_view name, std::string_view bytes) {
  DecodedText out;
  if (csv::is_valid_utf8(bytes)) {
    out.borrowed = bytes;
    return out;
  }
  std::string_view head = bytes.substr(0, 2);
  if (bytes.size() >= 2 && bytes.substr(0, 3) != "\xEF\xBB\xBF" && (head == "\xFF\xFE" || head == "\xFE\xFF")) {
    bool be = head == "\xFE\xFF";
    std::string text;
    bool replaced = utf16_to_utf8(bytes.substr(2), be, text);
    out.owned = std::move(text);
    out.note = fmt::format("{} was read as {} text", name, be ? "UTF-16BE" : "UTF-16LE");
    if (replaced) *out.note += "; bytes that weren't valid in it became the replacement character (U+FFFD)";
    return out;
  }
  if (bytes.find('\0') != std::string_view::npos) return std::unexpected(DataError::message(fmt::format("{} is not text", name)));
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  out.owned = cp1252_to_utf8(bytes);
  out.note = fmt::format("{} isn't UTF-8 text: it was read as Windows-1252 (Latin-1)", name);
  return out;
}

std::expected<ImportedLayer, DataError> read_delimited_file(std::string_view name, std::string_view bytes,
                                                            std::string_view layer_name) {
  auto decoded = decode_text_lossy(name, bytes);
  if (!decoded) return std::unexpected(decoded.error());
  auto layer = csv::read_dataset(decoded->text(), layer_name, csv::DelimitedOptions{});
  if (!layer) return layer;
  if (decoded->note) layer->notes.push_back(*decoded->note);
  return layer;
}

TablePreview guess_coordinate_columns(const std::vector<std::string>& headers,
                                      const std::vector<std::vector<std::string>>& rows) {
  TablePreview p;
  for (const auto& h : headers) p.headers.emplace_back(text::trim(h));
  if (auto xy = csv::find_xy_columns(headers)) {
    p.x_column = p.headers[xy->first];
    p.y_column = p.headers[xy->second];
  } else if (auto w = csv::find_wkt_column(headers, rows)) {
    p.geometry_column = p.headers[*w];
  }
  return p;
}

std::expected<TablePreview, DataError> preview_delimited(std::string_view text, std::optional<char> delimiter) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  char delim = delimiter ? *delimiter : csv::sniff_delimiter(text);
  csv::RecordReader reader(text, delim);
  std::vector<std::string> header;
  bool valid = true;
  reader.next(header, valid);
  if (!valid) return std::unexpected(DataError::message("CSV: invalid UTF-8 in the header"));
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  while (rows.size() < PREVIEW_ROWS && reader.next(row, valid))
    if (valid) rows.push_back(std::move(row));
  TablePreview p = guess_coordinate_columns(header, rows);
  p.delimiter = delim;
  return p;
}

}  // namespace tolvane::data::io
