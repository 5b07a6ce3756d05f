#include "render/text/discovery.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "render/text/embedded_font.hpp"
#include "data/utf8.hpp"

namespace tolvane::render::text {
namespace fs = std::filesystem;
namespace {

struct SansCandidate {
  const char* regular;
  const char* bold;
};
constexpr std::array<SansCandidate, 12> kSansCandidates{{
    {"C:\\Windows\\Fonts\\segoeui.ttf", "C:\\Windows\\Fonts\\seguisb.ttf"},
    {"/System/Library/Fonts/SFNS.ttf", "/System/Library/Fonts/SFNS.ttf"},
    {"/System/Library/Fonts/Supplemental/Arial.ttf", "/System/Library/Fonts/Supplemental/Arial Bold.ttf"},
    {"/usr/share/fonts/TTF/Inter-Regular.ttf", "/usr/share/fonts/TTF/Inter-SemiBold.ttf"},
    {"/usr/share/fonts/inter/Inter-Regular.ttf", "/usr/share/fonts/inter/Inter-SemiBold.ttf"},
    {"/usr/share/fonts/noto/NotoSans-Regular.ttf", "/usr/share/fonts/noto/NotoSans-SemiBold.ttf"},
    {"/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf", "/usr/share/fonts/truetype/noto/NotoSans-SemiBold.ttf"},
    {"/usr/share/fonts/google-noto/NotoSans-Regular.ttf", "/usr/share/fonts/google-noto/NotoSans-SemiBold.ttf"},
    {"/usr/share/fonts/TTF/OpenSans-Regular.ttf", "/usr/share/fonts/TTF/OpenSans-SemiBold.ttf"},
    {"/usr/share/fonts/truetype/open-sans/OpenSans-Regular.ttf",
     "/usr/share/fonts/truetype/open-sans/OpenSans-SemiBold.ttf"},
    {"/usr/share/fonts/TTF/DejaVuSans.ttf", "/usr/share/fonts/TTF/DejaVuSans-Bold.ttf"},
    {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"},
}};

struct SerifCandidate {
  const char* regular;
  const char* bold;
  const char* italic;
  const char* bold_italic;
};
constexpr std::array<SerifCandidate, 7> kSerifFirst{{
    {"C:\\Windows\\Fonts\\georgia.ttf", "C:\\Windows\\Fonts\\georgiab.ttf", "C:\\Windows\\Fonts\\georgiai.ttf",
     "C:\\Windows\\Fonts\\georgiaz.ttf"},
    {"C:\\Windows\\Fonts\\times.ttf", "C:\\Windows\\Fonts\\timesbd.ttf", "C:\\Windows\\Fonts\\timesi.ttf",
     "C:\\Windows\\Fonts\\timesbi.ttf"},
    {"/System/Library/Fonts/Supplemental/Georgia.ttf", "/System/Library/Fonts/Supplemental/Georgia Bold.ttf",
     "/System/Library/Fonts/Supplemental/Georgia Italic.ttf",
     "/System/Library/Fonts/Supplemental/Georgia Bold Italic.ttf"},
    {"/System/Library/Fonts/Supplemental/Times New Roman.ttf",
     "/System/Library/Fonts/Supplemental/Times New Roman Bold.ttf",
     "/System/Library/Fonts/Supplemental/Times New Roman Italic.ttf",
     "/System/Library/Fonts/Supplemental/Times New Roman Bold Italic.ttf"},
    {"/usr/share/fonts/noto/NotoSerif-Regular.ttf", "/usr/share/fonts/noto/NotoSerif-Bold.ttf",
     "/usr/share/fonts/noto/NotoSerif-Italic.ttf", "/usr/share/fonts/noto/NotoSerif-BoldItalic.ttf"},
    {"/usr/share/fonts/truetype/noto/NotoSerif-Regular.ttf", "/usr/share/fonts/truetype/noto/NotoSerif-Bold.ttf",
     "/usr/share/fonts/truetype/noto/NotoSerif-Italic.ttf", "/usr/share/fonts/truetype/noto/NotoSerif-BoldItalic.ttf"},
    {"/usr/share/fonts/google-noto/NotoSerif-Regular.ttf", "/usr/share/fonts/google-noto/NotoSerif-Bold.ttf",
     "/usr/share/fonts/google-noto/NotoSerif-Italic.ttf", "/usr/share/fonts/google-noto/NotoSerif-BoldItalic.ttf"},
}};
constexpr std::array<SerifCandidate, 5> kSerifSecond{{
    {"/usr/share/fonts/TTF/DejaVuSerif.ttf", "/usr/share/fonts/TTF/DejaVuSerif-Bold.ttf",
     "/usr/share/fonts/TTF/DejaVuSerif-Italic.ttf", "/usr/share/fonts/TTF/DejaVuSerif-BoldItalic.ttf"},
    {"/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSerif-Bold.ttf",
     "/usr/share/fonts/truetype/dejavu/DejaVuSerif-Italic.ttf",
     "/usr/share/fonts/truetype/dejavu/DejaVuSerif-BoldItalic.ttf"},
    {"/usr/share/fonts/truetype/liberation/LiberationSerif-Regular.ttf",
     "/usr/share/fonts/truetype/liberation/LiberationSerif-Bold.ttf",
     "/usr/share/fonts/truetype/liberation/LiberationSerif-Italic.ttf",
     "/usr/share/fonts/truetype/liberation/LiberationSerif-BoldItalic.ttf"},
    {"/usr/share/fonts/truetype/liberation2/LiberationSerif-Regular.ttf",
     "/usr/share/fonts/truetype/liberation2/LiberationSerif-Bold.ttf",
     "/usr/share/fonts/truetype/liberation2/LiberationSerif-Italic.ttf",
     "/usr/share/fonts/truetype/liberation2/LiberationSerif-BoldItalic.ttf"},
    {"/usr/share/fonts/liberation-serif/LiberationSerif-Regular.ttf",
     "/usr/share/fonts/liberation-serif/LiberationSerif-Bold.ttf",
     "/usr/share/fonts/liberation-serif/LiberationSerif-Italic.ttf",
     "/usr/share/fonts/liberation-serif/LiberationSerif-BoldItalic.ttf"},
}};

struct CjkCandidate {
  CjkScript script;
  const char* path;
  std::uint32_t index;
};
constexpr std::array<CjkCandidate, 22> kCjkCandidates{{
    {CjkScript::Chinese, "C:\\Windows\\Fonts\\msyh.ttc", 0},
    {CjkScript::Chinese, "/System/Library/Fonts/PingFang.ttc", 0},
    {CjkScript::Chinese, "/System/Library/Fonts/Hiragino Sans GB.ttc", 0},
    {CjkScript::Chinese, "/usr/share/fonts/noto-cjk/NotoSansCJK-Regular.ttc", 2},
    {CjkScript::Chinese, "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", 2},
    {CjkScript::Chinese, "/usr/share/fonts/google-noto-cjk/NotoSansCJK-Regular.ttc", 2},
    {CjkScript::Chinese, "/usr/share/fonts/noto-cjk/NotoSansSC-Regular.otf", 0},
    {CjkScript::Chinese, "/usr/share/fonts/wenquanyi/wqy-microhei/wqy-microhei.ttc", 0},
    // Where Debian and Ubuntu install WenQuanYi Micro Hei (fonts-wqy-microhei).
    {CjkScript::Chinese, "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc", 0},
    {CjkScript::Japanese, "C:\\Windows\\Fonts\\YuGothR.ttc", 0},
    {CjkScript::Japanese, "C:\\Windows\\Fonts\\meiryo.ttc", 0},
    {CjkScript::Japanese, "/System/Library/Fonts/\xE3\x83\x92\xE3\x83\xA9\xE3\x82\xAE\xE3\x83\x8E\xE8\xA7\x92\xE3\x82\xB4\xE3\x82\xB7\xE3\x83\x83\xE3\x82\xAF W3.ttc", 0},
    {CjkScript::Japanese, "/usr/share/fonts/noto-cjk/NotoSansCJK-Regular.ttc", 0},
    {CjkScript::Japanese, "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", 0},
    {CjkScript::Japanese, "/usr/share/fonts/google-noto-cjk/NotoSansCJK-Regular.ttc", 0},
    {CjkScript::Japanese, "/usr/share/fonts/noto-cjk/NotoSansJP-Regular.otf", 0},
    {CjkScript::Korean, "C:\\Windows\\Fonts\\malgun.ttf", 0},
    {CjkScript::Korean, "/System/Library/Fonts/AppleSDGothicNeo.ttc", 0},
    {CjkScript::Korean, "/usr/share/fonts/noto-cjk/NotoSansCJK-Regular.ttc", 1},
    {CjkScript::Korean, "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", 1},
    {CjkScript::Korean, "/usr/share/fonts/google-noto-cjk/NotoSansCJK-Regular.ttc", 1},
    {CjkScript::Korean, "/usr/share/fonts/noto-cjk/NotoSansKR-Regular.otf", 0},
}};

std::optional<FontBytes> read_whole(const fs::path& path, std::uint64_t limit) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);  // follows links
  if (ec || size > limit) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  auto bytes = std::make_shared<std::vector<std::uint8_t>>(size);
  if (size > 0 && !in.read(reinterpret_cast<char*>(bytes->data()), std::streamsize(size))) return std::nullopt;
  return FontBytes(std::move(bytes));
}

std::optional<SerifFiles> serif_from(const SerifCandidate& c) {
  auto regular = load_font_file(c.regular);
  if (!regular) return std::nullopt;
  SerifFiles s;
  s.regular = *regular;
  s.bold = load_font_file(c.bold).value_or(nullptr);
  s.italic = load_font_file(c.italic).value_or(nullptr);
  s.bold_italic = load_font_file(c.bold_italic).value_or(nullptr);
  return s;
}

// Entries of a folder sorted by path, at most 10,000, unreadable ones skipped.
std::vector<fs::path> sorted_listing(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator() && out.size() < 10'000; it.increment(ec)) {
    if (ec) break;
    out.push_back(it->path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

bool valid_utf8(std::string_view s) {
  const auto d = data::utf8::decode_all(s);
  return data::utf8::encode(d) == s;
}

std::optional<SerifFiles> variable_noto_serif() {
  for (const char* root : {"/usr/share/fonts", "/usr/share/fonts/truetype", "/usr/share/fonts/opentype"}) {
    int folders = 0;
    for (const fs::path& entry : sorted_listing(root)) {
      std::error_code ec;
      if (!fs::is_directory(entry, ec) || ec) continue;
      if (++folders > 1000) break;
      const auto listing = sorted_listing(entry);
      for (const fs::path& f : listing) {
        const std::string name = f.filename().string();
        if (!valid_utf8(name) || name.size() <= 9 || !name.starts_with("NotoSerif[") || !name.ends_with(".ttf"))
          continue;
        if (!valid_utf8(f.string())) break;
        auto regular = load_font_file(f);
        if (!regular) break;  // the next folder, not the next file
        SerifFiles s;
        s.regular = *regular;
        s.variable = true;
        for (const fs::path& g : listing) {
          const std::string gn = g.filename().string();
          if (valid_utf8(gn) && gn.size() > 16 && gn.starts_with("NotoSerif-Italic[") && gn.ends_with(".ttf")) {
            if (valid_utf8(g.string())) s.italic = load_font_file(g).value_or(nullptr);
            break;
          }
        }
        return s;
      }
    }
  }
  return std::nullopt;
}

std::uint16_t be16(std::span<const std::uint8_t> b, std::size_t at) { return std::uint16_t(b[at] << 8 | b[at + 1]); }
std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 | std::uint32_t(b[at + 2]) << 8 | b[at + 3];
}

std::string lower_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

}  // namespace

bool builtin_fonts_only() { return std::getenv("TOLVANE_BUILTIN_FONTS") != nullptr; }

FontBytes embedded_font_bytes() {
  static const FontBytes bytes = [] {
    const auto span = embedded_font();
    return std::make_shared<const std::vector<std::uint8_t>>(span.begin(), span.end());
  }();
  return bytes;
}

std::optional<FontBytes> load_font_file(const fs::path& path) {
  auto bytes = read_whole(path, kMaxFontFileBytes);
  if (!bytes || !Face::parses(*bytes, 0)) return std::nullopt;
  return bytes;
}

const DefaultSansFiles& default_sans_files() {
  static const DefaultSansFiles files = [] {
    if (!builtin_fonts_only()) {
      for (const SansCandidate& c : kSansCandidates) {
        if (auto regular = load_font_file(c.regular)) {
          auto bold = load_font_file(c.bold);
          return DefaultSansFiles{*regular, bold ? *bold : *regular};
        }
      }
    }
    return DefaultSansFiles{embedded_font_bytes(), embedded_font_bytes()};
  }();
  return files;
}

const std::optional<SerifFiles>& serif_files() {
  static const std::optional<SerifFiles> files = []() -> std::optional<SerifFiles> {
    if (builtin_fonts_only()) return std::nullopt;
    for (const SerifCandidate& c : kSerifFirst)
      if (auto s = serif_from(c)) return s;
    if (auto s = variable_noto_serif()) return s;
    for (const SerifCandidate& c : kSerifSecond)
      if (auto s = serif_from(c)) return s;
    return std::nullopt;
  }();
  return files;
}

const std::optional<CjkFontFile>& cjk_font_file(CjkScript script) {
  static const std::array<std::optional<CjkFontFile>, 3> files = [] {
    std::array<std::optional<CjkFontFile>, 3> out;
    for (int s = 0; s < 3; ++s) {
      for (const CjkCandidate& c : kCjkCandidates) {
        if (int(c.script) != s) continue;
        auto bytes = read_whole(c.path, kMaxCjkFileBytes);
        if (bytes && Face::parses(*bytes, c.index)) {
          out[s] = CjkFontFile{*bytes, c.index};
          break;
        }
      }
    }
    return out;
  }();
  return files[std::size_t(script)];
}

std::vector<fs::path> font_folders() {
  std::vector<fs::path> out;
  const char* windir = std::getenv("WINDIR");
  out.push_back(fs::path(windir ? windir : "C:\\Windows") / "Fonts");
  if (const char* local = std::getenv("LOCALAPPDATA")) out.push_back(fs::path(local) / "Microsoft" / "Windows" / "Fonts");
  // The folders where Linux systems and users install fonts.
  out.emplace_back("/usr/share/fonts");
  out.emplace_back("/usr/local/share/fonts");
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) {
    out.push_back(fs::path(data) / "fonts");
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    out.push_back(fs::path(home) / ".local" / "share" / "fonts");
  }
  return out;
}

void collect_font_files(const fs::path& folder, int depth, std::vector<fs::path>& files, std::set<fs::path>& visited) {
  if (depth > 8 || files.size() > 49'999 || visited.size() > 19'999) return;
  std::error_code ec;
  fs::path canon = fs::canonical(folder, ec);
  if (ec) canon = folder;
  if (!visited.insert(canon).second) return;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (files.size() > 49'999) return;
    const fs::path& p = it->path();
    std::error_code sec;
    const bool dir = fs::is_directory(p, sec);
    if (!sec && dir) {
      collect_font_files(p, depth + 1, files, visited);
      continue;
    }
    const std::string name = p.filename().string();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name == "..") continue;
    const std::string ext = lower_ascii(name.substr(dot + 1));
    if (ext == "ttf" || ext == "otf" || ext == "ttc" || ext == "otc") files.push_back(p);
  }
}

void sort_font_files(std::vector<fs::path>& files) {
  std::sort(files.begin(), files.end());
  files.erase(std::unique(files.begin(), files.end()), files.end());
}

std::optional<std::vector<std::uint8_t>> read_exact_at(std::FILE* file, std::uint32_t offset, std::uint32_t length) {
  if (std::fseek(file, long(offset), SEEK_SET) != 0) return std::nullopt;
  std::vector<std::uint8_t> buf(length);
  if (length > 0 && std::fread(buf.data(), 1, length, file) != length) return std::nullopt;
  return buf;
}

std::optional<std::string> name_string(std::span<const std::uint8_t> t, std::uint16_t name_id) {
  if (t.size() <= 5) return std::nullopt;
  const std::uint16_t count = be16(t, 2), string_offset = be16(t, 4);
  std::optional<std::string> best;
  int best_rank = 99;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t rec = 6 + std::size_t(i) * 12;
    if (rec + 12 > t.size()) break;
    const std::uint16_t platform = be16(t, rec), lang = be16(t, rec + 4), id = be16(t, rec + 6);
    const std::uint16_t len = be16(t, rec + 8), off = be16(t, rec + 10);
    if (id != name_id) continue;
    const std::size_t start = std::size_t(string_offset) + off;
    if (start + len > t.size()) continue;
    const auto bytes = t.subspan(start, len);
    std::u32string chars;
    int rank;
    if (platform == 0 || platform == 3) {
      rank = (platform == 0 || lang == 0x0409) ? 0 : 2;
      for (std::size_t k = 0; k + 1 < bytes.size(); k += 2) {
        char32_t u = char32_t(bytes[k] << 8 | bytes[k + 1]);
        if (u >= 0xD800 && u <= 0xDBFF && k + 3 < bytes.size()) {
          const char32_t lo = char32_t(bytes[k + 2] << 8 | bytes[k + 3]);
          if (lo >= 0xDC00 && lo <= 0xDFFF) {
            chars.push_back(0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
            k += 2;
            continue;
          }
        }
        chars.push_back(u >= 0xD800 && u <= 0xDFFF ? 0xFFFD : u);
      }
    } else if (platform == 1) {
      rank = lang == 0 ? 1 : 3;
      for (std::uint8_t b : bytes) chars.push_back(b < 0x80 ? char32_t(b) : U'?');
    } else {
      continue;
    }
    std::u32string kept;
    for (char32_t c : chars) {
      if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) continue;
      if (kept.size() == 128) break;
      kept.push_back(c);
    }
    auto ws = [](char32_t c) { return c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x3000 ||
                                      (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
                                      c == 0x205F || c == 0x1680; };
    while (!kept.empty() && ws(kept.back())) kept.pop_back();
    std::size_t lead = 0;
    while (lead < kept.size() && ws(kept[lead])) ++lead;
    kept.erase(0, lead);
    if (kept.empty()) continue;
    if (rank < best_rank) {
      best_rank = rank;
      best = data::utf8::encode(kept);
    }
  }
  return best;
}

std::optional<FaceRecord> read_face_record(std::FILE* file, std::uint32_t offset) {
  if (offset > 4'294'967'283u) return std::nullopt;
  auto head = read_exact_at(file, offset, 12);
  if (!head) return std::nullopt;
  const std::uint16_t num_tables = std::min<std::uint16_t>(be16(*head, 4), 512);
  auto dir = read_exact_at(file, offset + 12, std::uint32_t(num_tables) * 16);
  if (!dir) return std::nullopt;
  auto find = [&](const char* tag) -> std::optional<std::pair<std::uint32_t, std::uint32_t>> {
    for (std::size_t i = 0; i < num_tables; ++i) {
      const std::size_t r = i * 16;
      if (std::equal(tag, tag + 4, dir->begin() + std::ptrdiff_t(r))) return std::pair{be32(*dir, r + 8), be32(*dir, r + 12)};
    }
    return std::nullopt;
  };
  const auto name_rec = find("name");
  if (!name_rec) return std::nullopt;
  auto name_table = read_exact_at(file, name_rec->first, std::min<std::uint32_t>(name_rec->second, 1'048'576));
  if (!name_table) return std::nullopt;
  const auto family = name_string(*name_table, 1);
  if (!family) return std::nullopt;
  const auto typographic = name_string(*name_table, 16);
  std::string style = name_string(*name_table, 17).value_or(name_string(*name_table, 2).value_or(""));
  style = lower_ascii(style);

  FaceRecord rec;
  if (typographic) {
    rec.names.push_back(*typographic);
    if (!(typographic->size() == family->size() && lower_ascii(*typographic) == lower_ascii(*family)))
      rec.names.push_back(*family);
  } else {
    rec.names.push_back(*family);
  }
  std::uint32_t weight = 400;
  int family_class = 0;
  bool italic = false;
  if (const auto os2 = find("OS/2")) {
    if (auto t = read_exact_at(file, os2->first, std::min<std::uint32_t>(os2->second, 64))) {
      if (t->size() >= 6) weight = be16(*t, 4);
      if (t->size() >= 32) family_class = (*t)[30];
      if (t->size() >= 64) {
        const std::uint16_t sel = be16(*t, 62);
        italic = (sel & 1) != 0 || (sel & (1 << 9)) != 0;
      }
    }
  }
  if (!italic) italic = style.find("italic") != std::string::npos || style.find("oblique") != std::string::npos;
  rec.italic = italic;
  if (family_class != 0) {
    rec.serif = family_class == 1 || family_class == 2 || family_class == 3 || family_class == 4 ||
                family_class == 5 || family_class == 7;
  } else {
    const std::string lower = lower_ascii(*family);
    rec.serif = lower.find("serif") != std::string::npos && lower.find("sans") == std::string::npos;
  }
  rec.weight = std::uint16_t(std::clamp<std::uint32_t>(weight, 1, 1000));
  return rec;
}

std::vector<std::optional<FaceRecord>> read_face_records(const fs::path& path) {
  std::vector<std::optional<FaceRecord>> out;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  std::vector<std::uint32_t> offsets;
  if (auto head = read_exact_at(f, 0, 12)) {
    if (std::equal(head->begin(), head->begin() + 4, "ttcf")) {
      const std::uint32_t n = std::min<std::uint32_t>(be32(*head, 8), 64);
      if (auto table = read_exact_at(f, 12, n * 4)) {
        for (std::uint32_t i = 0; i < n; ++i) offsets.push_back(be32(*table, i * 4));
      }
    } else {
      offsets.push_back(0);
    }
  }
  for (std::uint32_t off : offsets) out.push_back(read_face_record(f, off));
  std::fclose(f);
  return out;
}

}  // namespace tolvane::render::text
