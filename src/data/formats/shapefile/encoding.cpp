#include "data/formats/shapefile/encoding.hpp"

#include <unicode/ucnv.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "data/formats/csv/records.hpp"
#include "data/io/text_decoding.hpp"
#include "data/text.hpp"
#include "data/utf8.hpp"

namespace tolvane::data::shapefile {
namespace {

namespace fs = std::filesystem;

struct Label {
  std::string_view label;
  std::string_view name;  // the Encoding Standard's name
};

// The labels of the Encoding Standard's ASCII-compatible encodings (UTF-16,
// ISO-2022-JP and "replacement" are left out: they are never chosen).
constexpr Label kLabels[] = {
    {"unicode-1-1-utf-8", "UTF-8"}, {"unicode11utf8", "UTF-8"}, {"unicode20utf8", "UTF-8"}, {"utf-8", "UTF-8"},
    {"utf8", "UTF-8"}, {"x-unicode20utf8", "UTF-8"},
    {"866", "IBM866"}, {"cp866", "IBM866"}, {"csibm866", "IBM866"}, {"ibm866", "IBM866"},
    {"csisolatin2", "ISO-8859-2"}, {"iso-8859-2", "ISO-8859-2"}, {"iso-ir-101", "ISO-8859-2"},
    {"iso8859-2", "ISO-8859-2"}, {"iso88592", "ISO-8859-2"}, {"iso_8859-2", "ISO-8859-2"},
    {"iso_8859-2:1987", "ISO-8859-2"}, {"l2", "ISO-8859-2"}, {"latin2", "ISO-8859-2"},
    {"csisolatin3", "ISO-8859-3"}, {"iso-8859-3", "ISO-8859-3"}, {"iso-ir-109", "ISO-8859-3"},
    {"iso8859-3", "ISO-8859-3"}, {"iso88593", "ISO-8859-3"}, {"iso_8859-3", "ISO-8859-3"},
    {"iso_8859-3:1988", "ISO-8859-3"}, {"l3", "ISO-8859-3"}, {"latin3", "ISO-8859-3"},
    {"csisolatin4", "ISO-8859-4"}, {"iso-8859-4", "ISO-8859-4"}, {"iso-ir-110", "ISO-8859-4"},
    {"iso8859-4", "ISO-8859-4"}, {"iso88594", "ISO-8859-4"}, {"iso_8859-4", "ISO-8859-4"},
    {"iso_8859-4:1988", "ISO-8859-4"}, {"l4", "ISO-8859-4"}, {"latin4", "ISO-8859-4"},
    {"csisolatincyrillic", "ISO-8859-5"}, {"cyrillic", "ISO-8859-5"}, {"iso-8859-5", "ISO-8859-5"},
    {"iso-ir-144", "ISO-8859-5"}, {"iso8859-5", "ISO-8859-5"}, {"iso88595", "ISO-8859-5"},
    {"iso_8859-5", "ISO-8859-5"}, {"iso_8859-5:1988", "ISO-8859-5"},
    {"arabic", "ISO-8859-6"}, {"asmo-708", "ISO-8859-6"}, {"csiso88596e", "ISO-8859-6"},
    {"csiso88596i", "ISO-8859-6"}, {"csisolatinarabic", "ISO-8859-6"}, {"ecma-114", "ISO-8859-6"},
    {"iso-8859-6", "ISO-8859-6"}, {"iso-8859-6-e", "ISO-8859-6"}, {"iso-8859-6-i", "ISO-8859-6"},
    {"iso-ir-127", "ISO-8859-6"}, {"iso8859-6", "ISO-8859-6"}, {"iso88596", "ISO-8859-6"},
    {"iso_8859-6", "ISO-8859-6"}, {"iso_8859-6:1987", "ISO-8859-6"},
    {"csisolatingreek", "ISO-8859-7"}, {"ecma-118", "ISO-8859-7"}, {"elot_928", "ISO-8859-7"},
    {"greek", "ISO-8859-7"}, {"greek8", "ISO-8859-7"}, {"iso-8859-7", "ISO-8859-7"}, {"iso-ir-126", "ISO-8859-7"},
    {"iso8859-7", "ISO-8859-7"}, {"iso88597", "ISO-8859-7"}, {"iso_8859-7", "ISO-8859-7"},
    {"iso_8859-7:1987", "ISO-8859-7"}, {"sun_eu_greek", "ISO-8859-7"},
    {"csiso88598e", "ISO-8859-8"}, {"csisolatinhebrew", "ISO-8859-8"}, {"hebrew", "ISO-8859-8"},
    {"iso-8859-8", "ISO-8859-8"}, {"iso-8859-8-e", "ISO-8859-8"}, {"iso-ir-138", "ISO-8859-8"},
    {"iso8859-8", "ISO-8859-8"}, {"iso88598", "ISO-8859-8"}, {"iso_8859-8", "ISO-8859-8"},
    {"iso_8859-8:1988", "ISO-8859-8"}, {"visual", "ISO-8859-8"},
    {"csiso88598i", "ISO-8859-8-I"}, {"iso-8859-8-i", "ISO-8859-8-I"}, {"logical", "ISO-8859-8-I"},
    {"csisolatin6", "ISO-8859-10"}, {"iso-8859-10", "ISO-8859-10"}, {"iso-ir-157", "ISO-8859-10"},
    {"iso8859-10", "ISO-8859-10"}, {"iso885910", "ISO-8859-10"}, {"l6", "ISO-8859-10"}, {"latin6", "ISO-8859-10"},
    {"iso-8859-13", "ISO-8859-13"}, {"iso8859-13", "ISO-8859-13"}, {"iso885913", "ISO-8859-13"},
    {"iso-8859-14", "ISO-8859-14"}, {"iso8859-14", "ISO-8859-14"}, {"iso885914", "ISO-8859-14"},
    {"csisolatin9", "ISO-8859-15"}, {"iso-8859-15", "ISO-8859-15"}, {"iso8859-15", "ISO-8859-15"},
    {"iso885915", "ISO-8859-15"}, {"iso_8859-15", "ISO-8859-15"}, {"l9", "ISO-8859-15"},
    {"iso-8859-16", "ISO-8859-16"},
    {"cskoi8r", "KOI8-R"}, {"koi", "KOI8-R"}, {"koi8", "KOI8-R"}, {"koi8-r", "KOI8-R"}, {"koi8_r", "KOI8-R"},
    {"koi8-ru", "KOI8-U"}, {"koi8-u", "KOI8-U"},
    {"csmacintosh", "macintosh"}, {"mac", "macintosh"}, {"macintosh", "macintosh"}, {"x-mac-roman", "macintosh"},
    {"dos-874", "windows-874"}, {"iso-8859-11", "windows-874"}, {"iso8859-11", "windows-874"},
    {"iso885911", "windows-874"}, {"tis-620", "windows-874"}, {"windows-874", "windows-874"},
    {"cp1250", "windows-1250"}, {"windows-1250", "windows-1250"}, {"x-cp1250", "windows-1250"},
    {"cp1251", "windows-1251"}, {"windows-1251", "windows-1251"}, {"x-cp1251", "windows-1251"},
    {"ansi_x3.4-1968", "windows-1252"}, {"ascii", "windows-1252"}, {"cp1252", "windows-1252"},
    {"cp819", "windows-1252"}, {"csisolatin1", "windows-1252"}, {"ibm819", "windows-1252"},
    {"iso-8859-1", "windows-1252"}, {"iso-ir-100", "windows-1252"}, {"iso8859-1", "windows-1252"},
    {"iso88591", "windows-1252"}, {"iso_8859-1", "windows-1252"}, {"iso_8859-1:1987", "windows-1252"},
    {"l1", "windows-1252"}, {"latin1", "windows-1252"}, {"us-ascii", "windows-1252"},
    {"windows-1252", "windows-1252"}, {"x-cp1252", "windows-1252"},
    {"cp1253", "windows-1253"}, {"windows-1253", "windows-1253"}, {"x-cp1253", "windows-1253"},
    {"cp1254", "windows-1254"}, {"csisolatin5", "windows-1254"}, {"iso-8859-9", "windows-1254"},
    {"iso-ir-148", "windows-1254"}, {"iso8859-9", "windows-1254"}, {"iso88599", "windows-1254"},
    {"iso_8859-9", "windows-1254"}, {"iso_8859-9:1989", "windows-1254"}, {"l5", "windows-1254"},
    {"latin5", "windows-1254"}, {"windows-1254", "windows-1254"}, {"x-cp1254", "windows-1254"},
    {"cp1255", "windows-1255"}, {"windows-1255", "windows-1255"}, {"x-cp1255", "windows-1255"},
    {"cp1256", "windows-1256"}, {"windows-1256", "windows-1256"}, {"x-cp1256", "windows-1256"},
    {"cp1257", "windows-1257"}, {"windows-1257", "windows-1257"}, {"x-cp1257", "windows-1257"},
    {"cp1258", "windows-1258"}, {"windows-1258", "windows-1258"}, {"x-cp1258", "windows-1258"},
    {"x-mac-cyrillic", "x-mac-cyrillic"}, {"x-mac-ukrainian", "x-mac-cyrillic"},
    {"chinese", "GBK"}, {"csgb2312", "GBK"}, {"csiso58gb231280", "GBK"}, {"gb2312", "GBK"}, {"gb_2312", "GBK"},
    {"gb_2312-80", "GBK"}, {"gbk", "GBK"}, {"iso-ir-58", "GBK"}, {"x-gbk", "GBK"},
    {"gb18030", "gb18030"},
    {"big5", "Big5"}, {"big5-hkscs", "Big5"}, {"cn-big5", "Big5"}, {"csbig5", "Big5"}, {"x-x-big5", "Big5"},
    {"cseucpkdfmtjapanese", "EUC-JP"}, {"euc-jp", "EUC-JP"}, {"x-euc-jp", "EUC-JP"},
    {"csshiftjis", "Shift_JIS"}, {"ms932", "Shift_JIS"}, {"ms_kanji", "Shift_JIS"}, {"shift-jis", "Shift_JIS"},
    {"shift_jis", "Shift_JIS"}, {"sjis", "Shift_JIS"}, {"windows-31j", "Shift_JIS"}, {"x-sjis", "Shift_JIS"},
    {"cseuckr", "EUC-KR"}, {"csksc56011987", "EUC-KR"}, {"euc-kr", "EUC-KR"}, {"iso-ir-149", "EUC-KR"},
    {"korean", "EUC-KR"}, {"ks_c_5601-1987", "EUC-KR"}, {"ks_c_5601-1989", "EUC-KR"}, {"ksc5601", "EUC-KR"},
    {"ksc_5601", "EUC-KR"}, {"windows-949", "EUC-KR"},
    {"x-user-defined", "x-user-defined"},
};

// The converter behind each Encoding Standard name.
const char* icu_name(std::string_view name) {
  if (name == "Shift_JIS") return "windows-31j";
  if (name == "EUC-KR") return "windows-949";
  if (name == "Big5") return "windows-950";
  if (name == "GBK") return "windows-936";
  if (name == "ISO-8859-8-I") return "ISO-8859-8";
  if (name == "IBM866") return "ibm-866";
  if (name == "x-mac-cyrillic") return "x-mac-cyrillic";
  if (name == "macintosh") return "macintosh";
  return nullptr;  // the name itself
}

DbfEncoding standard(std::string_view name) { return DbfEncoding{DbfEncoding::Kind::Standard, std::string(name), 0}; }

bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return out;
}

// An optional "+" then decimal digits only, at most 65535.
std::optional<uint16_t> parse_u16(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint32_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint32_t>(c - '0');
    if (v > 65535) return std::nullopt;
  }
  return static_cast<uint16_t>(v);
}

std::string_view strip_leading_boms(std::string_view s) {
  while (s.starts_with("\xEF\xBB\xBF")) s.remove_prefix(3);
  return s;
}

std::optional<DbfEncoding> from_cpg_text(std::string_view raw) {
  std::string text(data::text::trim(strip_leading_boms(data::text::trim(raw))));
  text = std::string(data::text::trim(text));
  text = ascii_upper(text);
  if (text.empty()) return std::nullopt;
  if (text.starts_with("8859")) {
    std::string_view rest = std::string_view(text).substr(4);
    if (rest.starts_with("-")) rest.remove_prefix(1);
    return encoding_for_label("iso-8859-" + std::string(rest));
  }
  std::string_view t = text;
  size_t prefix = 0;
  if (t.size() >= 7 && t.starts_with("WINDOWS"))
    prefix = 7;
  else if (t.starts_with("CP"))
    prefix = 2;
  else if (t.size() >= 3 && (t.starts_with("IBM") || t.starts_with("OEM")))
    prefix = 3;
  else if (t.size() >= 4 && t.starts_with("ANSI"))
    prefix = 4;
  std::string_view rest = t.substr(prefix);
  if (prefix && rest.starts_with("-")) rest.remove_prefix(1);
  if (prefix) rest = data::text::trim(rest);
  if (rest.empty() || rest == "+" || rest == "-") return encoding_for_label(text);
  if (auto number = parse_u16(rest)) return encoding_for_code_page(*number);
  return encoding_for_label(text);
}

struct LdidRow {
  uint16_t code_page;
  std::string_view unsupported_name;
};

std::optional<LdidRow> ldid_code_page(uint8_t ldid) {
  switch (ldid) {
    case 0x01: case 0x09: case 0x0B: case 0x0D: case 0x0F: case 0x11: case 0x15: case 0x18: case 0x19: case 0x1B:
      return LdidRow{437, {}};
    case 0x02: case 0x0A: case 0x0E: case 0x10: case 0x12: case 0x14: case 0x16: case 0x1A: case 0x1D: case 0x25:
    case 0x37:
      return LdidRow{850, {}};
    case 0x1F: case 0x22: case 0x23: case 0x40: case 0x64: case 0x87: return LdidRow{852, {}};
    case 0x67: return LdidRow{861, {}};
    case 0x08: case 0x17: case 0x66: return LdidRow{865, {}};
    case 0x26: case 0x65: return LdidRow{866, {}};
    case 0x50: case 0x7C: return LdidRow{874, {}};
    case 0x13: case 0x7B: return LdidRow{932, {}};
    case 0x4D: case 0x7A: return LdidRow{936, {}};
    case 0x4E: case 0x79: return LdidRow{949, {}};
    case 0x4F: case 0x78: return LdidRow{950, {}};
    case 0xC8: return LdidRow{1250, {}};
    case 0xC9: return LdidRow{1251, {}};
    case 0x03: case 0x57: case 0x58: case 0x59: return LdidRow{1252, {}};
    case 0xCB: return LdidRow{1253, {}};
    case 0xCA: return LdidRow{1254, {}};
    case 0x7D: return LdidRow{1255, {}};
    case 0x7E: return LdidRow{1256, {}};
    case 0xCC: return LdidRow{1257, {}};
    case 0x04: return LdidRow{10000, {}};
    case 0x96: return LdidRow{10007, {}};
    case 0xF0: return LdidRow{65001, {}};
    case 0x69: return LdidRow{620, "DOS Polish (Mazovia)"};
    case 0x6A: case 0x86: return LdidRow{737, "DOS Greek"};
    case 0x6B: case 0x88: return LdidRow{857, "DOS Turkish"};
    case 0x24: return LdidRow{860, "DOS Portuguese"};
    case 0x1C: case 0x6C: return LdidRow{863, "DOS French Canadian"};
    case 0x68: return LdidRow{895, "DOS Czech (Kamenick\xC3\xBD)"};
    case 0x97: return LdidRow{10029, "Mac Central European"};
    default: return std::nullopt;
  }
}

struct DosTable {
  std::array<char32_t, 128> high{};
};

// The upper halves of the five DOS tables, taken once from the converter
// library; the lower half is always ASCII.
const DosTable& dos_table(uint16_t code_page) {
  static std::once_flag once;
  static std::array<DosTable, 5> tables;
  static constexpr uint16_t pages[5] = {437, 850, 852, 861, 865};
  std::call_once(once, [] {
    for (size_t t = 0; t < 5; ++t) {
      UErrorCode status = U_ZERO_ERROR;
      std::string name = fmt::format("ibm-{}", pages[t]);
      UConverter* conv = ucnv_open(name.c_str(), &status);
      for (int b = 0; b < 128; ++b) {
        char byte = static_cast<char>(0x80 + b);
        UChar out[4];
        UErrorCode st = U_ZERO_ERROR;
        int32_t n = conv ? ucnv_toUChars(conv, out, 4, &byte, 1, &st) : 0;
        tables[t].high[static_cast<size_t>(b)] = (U_SUCCESS(st) && n == 1) ? out[0] : U'\uFFFD';
      }
      if (conv) ucnv_close(conv);
    }
  });
  for (size_t t = 0; t < 5; ++t)
    if (pages[t] == code_page) return tables[t];
  return tables[0];
}

}  // namespace

std::optional<DbfEncoding> encoding_for_code_page(uint16_t cp) {
  switch (cp) {
    case 437: case 850: case 852: case 861: case 865:
      return DbfEncoding{DbfEncoding::Kind::DosCodePage, {}, cp};
    case 866: return standard("IBM866");
    case 874: return standard("windows-874");
    case 932: return standard("Shift_JIS");
    case 936: return standard("GBK");
    case 949: return standard("EUC-KR");
    case 950: return standard("Big5");
    case 10000: return standard("macintosh");
    case 10007: return standard("x-mac-cyrillic");
    case 65001: return standard("UTF-8");
    default:
      if (cp >= 1250 && cp <= 1258) return standard(fmt::format("windows-{}", cp));
      return std::nullopt;
  }
}

std::optional<DbfEncoding> encoding_for_label(std::string_view label) {
  size_t b = 0, e = label.size();
  while (b < e && ascii_space(label[b])) ++b;
  while (e > b && ascii_space(label[e - 1])) --e;
  std::string key = ascii_lower(label.substr(b, e - b));
  for (const Label& l : kLabels)
    if (l.label == key) return standard(l.name);
  return std::nullopt;
}

std::optional<std::string> read_cpg(const fs::path& shp, std::vector<std::string>& notes) {
  for (const char* ext : {"cpg", "CPG", "Cpg", "cPg", "cpG", "CPg", "CpG", "cPG"}) {
    fs::path candidate = shp;
    candidate.replace_extension(ext);
    std::error_code ec;
    auto status = fs::status(candidate, ec);
    if (status.type() == fs::file_type::not_found) continue;
    auto fail = [&](const std::error_code& err) {
      notes.push_back(fmt::format(
          "Shapefile: could not read .cpg ({}); using the .dbf code page, or UTF-8 if unavailable", err.message()));
      return std::nullopt;
    };
    if (ec) return fail(ec);
    if (fs::is_directory(status)) return fail(std::make_error_code(std::errc::is_a_directory));
    std::ifstream in(candidate, std::ios::binary);
    if (!in) return fail(std::error_code(errno ? errno : EACCES, std::system_category()));
    std::string bytes(1025, '\0');
    in.read(bytes.data(), 1025);
    if (in.bad()) return fail(std::make_error_code(std::errc::io_error));
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
  }
  return std::nullopt;
}

DbfEncoding text_encoding(const std::optional<std::string>& cpg, uint8_t ldid, std::vector<std::string>& notes) {
  if (cpg) {
    std::string_view text = *cpg;
    if (text.size() > 1024 || !csv::is_valid_utf8(text)) text = {};
    if (auto chosen = from_cpg_text(text)) return *chosen;
    notes.push_back("Shapefile: unsupported or empty .cpg; using the .dbf code page, or UTF-8 if unavailable");
  }
  if (ldid == 0) return DbfEncoding::unspecified();
  std::string detail;
  if (auto row = ldid_code_page(ldid)) {
    if (auto enc = encoding_for_code_page(row->code_page)) return *enc;
    detail = row->unsupported_name.empty() ? fmt::format(" (code page {})", row->code_page)
                                            : fmt::format(" (code page {}, {})", row->code_page, row->unsupported_name);
  }
  notes.push_back(fmt::format("Shapefile: unsupported .dbf code page 0x{:02X}{}; using UTF-8", ldid, detail));
  return DbfEncoding::unspecified();
}

struct TextDecoderState {
  DbfEncoding encoding;
  const DosTable* dos = nullptr;
  UConverter* conv = nullptr;
  ~TextDecoderState() {
    if (conv) ucnv_close(conv);
  }
};

TextDecoder::TextDecoder(const DbfEncoding& encoding) : state_(std::make_unique<TextDecoderState>()) {
  state_->encoding = encoding;
  if (encoding.kind == DbfEncoding::Kind::DosCodePage) {
    state_->dos = &dos_table(encoding.code_page);
  } else if (encoding.kind == DbfEncoding::Kind::Standard && encoding.name != "UTF-8" &&
             encoding.name != "x-user-defined") {
    const char* name = icu_name(encoding.name);
    UErrorCode status = U_ZERO_ERROR;
    state_->conv = ucnv_open(name ? name : encoding.name.c_str(), &status);
    if (U_FAILURE(status)) state_->conv = nullptr;
  }
}

TextDecoder::~TextDecoder() = default;
TextDecoder::TextDecoder(TextDecoder&&) noexcept = default;
TextDecoder& TextDecoder::operator=(TextDecoder&&) noexcept = default;

std::string TextDecoder::decode(std::string_view bytes) const {
  const auto& enc = state_->encoding;
  if (enc.kind == DbfEncoding::Kind::Unspecified || enc.name == "UTF-8") return io::utf8_lossy(bytes);
  std::string out;
  if (state_->dos) {
    out.reserve(bytes.size());
    for (unsigned char c : bytes)
      if (c < 0x80)
        out.push_back(static_cast<char>(c));
      else
        utf8::append(out, state_->dos->high[c - 0x80]);
    return out;
  }
  // A byte-order mark at the start of a value switches that value's encoding.
  if (bytes.starts_with("\xEF\xBB\xBF")) return io::utf8_lossy(bytes.substr(3));
  if (bytes.size() >= 2 && (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF"))) {
    bool little = bytes[0] == '\xFF';
    std::string_view rest = bytes.substr(2);
    for (size_t i = 0; i + 1 < rest.size(); i += 2) {
      auto lo = static_cast<unsigned char>(rest[i + (little ? 0 : 1)]);
      auto hi = static_cast<unsigned char>(rest[i + (little ? 1 : 0)]);
      char32_t unit = static_cast<char32_t>(hi << 8 | lo);
      if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < rest.size()) {
        auto lo2 = static_cast<unsigned char>(rest[i + 2 + (little ? 0 : 1)]);
        auto hi2 = static_cast<unsigned char>(rest[i + 2 + (little ? 1 : 0)]);
        char32_t low = static_cast<char32_t>(hi2 << 8 | lo2);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          utf8::append(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
          i += 2;
          continue;
        }
      }
      utf8::append(out, (unit >= 0xD800 && unit <= 0xDFFF) ? U'\uFFFD' : unit);
    }
    if (rest.size() % 2) utf8::append(out, U'\uFFFD');
    return out;
  }
  if (enc.name == "x-user-defined") {
    for (unsigned char c : bytes)
      if (c < 0x80)
        out.push_back(static_cast<char>(c));
      else
        utf8::append(out, 0xF780 + (c - 0x80));
    return out;
  }
  if (enc.name == "windows-1252") return io::cp1252_to_utf8(bytes);
  if (!state_->conv) return io::utf8_lossy(bytes);
  ucnv_reset(state_->conv);
  std::u16string wide(bytes.size() * 2 + 4, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = ucnv_toUChars(state_->conv, wide.data(), static_cast<int32_t>(wide.size()), bytes.data(),
                            static_cast<int32_t>(bytes.size()), &status);
  if (U_FAILURE(status)) return io::utf8_lossy(bytes);
  for (int32_t i = 0; i < n; ++i) {
    char32_t unit = wide[static_cast<size_t>(i)];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < n) {
      char32_t low = wide[static_cast<size_t>(i + 1)];
      if (low >= 0xDC00 && low <= 0xDFFF) {
        utf8::append(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    utf8::append(out, (unit >= 0xD800 && unit <= 0xDFFF) ? U'\uFFFD' : unit);
  }
  return out;
}

}  // namespace tolvane::data::shapefile
