#include "render/text/families.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <mutex>
#include <set>
#include <tuple>
#include <unordered_map>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "data/utf8.hpp"

namespace tolvane::render::text {
namespace fs = std::filesystem;
namespace {

icu::UnicodeString folded(std::string_view s) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), std::int32_t(s.size())));
  u.toLower(icu::Locale::getRoot());
  return u;
}

std::string lower_key(std::string_view s) {
  std::string out;
  folded(s).toUTF8String(out);
  return out;
}

std::string_view trim_unicode(std::string_view s) {
  auto u = data::utf8::decode_all(s);
  std::size_t a = 0, b = u.size();
  while (a < b && u_isUWhiteSpace(UChar32(u[a]))) ++a;
  while (b > a && u_isUWhiteSpace(UChar32(u[b - 1]))) --b;
  // Map character positions back to byte positions.
  std::size_t lead = data::utf8::encode(std::u32string_view(u).substr(0, a)).size();
  std::size_t len = data::utf8::encode(std::u32string_view(u).substr(a, b - a)).size();
  if (data::utf8::encode(u) != s) return s;  // invalid bytes: leave as is
  return s.substr(lead, len);
}

FaceRef parse_with_weight(const FontBytes& bytes, std::uint32_t index, std::optional<float> weight) {
  if (!bytes) return nullptr;
  auto face = Face::parse(bytes, index);
  if (face && weight && face->has_weight_axis()) face->set_weight_axis(*weight);
  return face;
}

struct FaceStore {
  std::mutex mutex;
  std::map<fs::path, FontBytes> table;  // null bytes: unusable
  std::uint64_t total = 0;
};
FaceStore& face_store() {
  static FaceStore store;
  return store;
}

}  // namespace

std::strong_ordering compare_case_insensitive(std::string_view a, std::string_view b) {
  const int c = folded(a).compareCodePointOrder(folded(b));
  return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

std::vector<FontFamily> families_from_files(std::vector<fs::path> files) {
  sort_font_files(files);
  std::unordered_map<std::string, FontFamily> table;
  for (const fs::path& file : files) {
    const auto records = read_face_records(file);
    for (std::size_t index = 0; index < records.size(); ++index) {
      if (!records[index]) continue;
      const FaceRecord& rec = *records[index];
      for (std::size_t n = 0; n < rec.names.size(); ++n) {
        auto [it, fresh] = table.try_emplace(lower_key(rec.names[n]));
        FontFamily& fam = it->second;
        if (fresh) {
          fam.name = rec.names[n];
          fam.serif = rec.serif;
        }
        if (n == 0) fam.primary = true;
        const bool dup = std::any_of(fam.faces.begin(), fam.faces.end(), [&](const FamilyFace& f) {
          return f.weight == rec.weight && f.italic == rec.italic;
        });
        if (!dup) fam.faces.push_back({file, std::uint32_t(index), rec.weight, rec.italic});
      }
    }
  }
  std::vector<FontFamily> out;
  out.reserve(table.size());
  for (auto& [key, fam] : table) out.push_back(std::move(fam));
  std::sort(out.begin(), out.end(), [](const FontFamily& a, const FontFamily& b) {
    return compare_case_insensitive(a.name, b.name) == std::strong_ordering::less;
  });
  return out;
}

const std::vector<FontFamily>& discover_fonts() {
  static const std::vector<FontFamily> list = []() -> std::vector<FontFamily> {
    if (builtin_fonts_only()) return {};
    std::vector<fs::path> files;
    std::set<fs::path> visited;
    for (const fs::path& folder : font_folders()) collect_font_files(folder, 0, files, visited);
    return families_from_files(std::move(files));
  }();
  return list;
}

std::optional<std::uint16_t> find_font_family(const std::vector<FontFamily>& list, std::string_view name) {
  name = trim_unicode(name);
  if (name.empty() || list.empty()) return std::nullopt;
  std::size_t base = 0, size = list.size();
  while (size > 1) {
    const std::size_t half = size / 2;
    const std::size_t mid = base + half;
    if (compare_case_insensitive(list[mid].name, name) != std::strong_ordering::greater) base = mid;
    size -= half;
  }
  if (compare_case_insensitive(list[base].name, name) != std::strong_ordering::equal) return std::nullopt;
  if (base >= 65'536) return std::nullopt;
  return std::uint16_t(base);
}

std::optional<std::pair<FamilyFace, bool>> choose_face(const FontFamily& family, bool bold, bool italic) {
  if (family.faces.empty()) return std::nullopt;
  const int target = bold ? 700 : 400;
  auto pick = [&](bool want_italic) -> const FamilyFace* {
    const FamilyFace* best = nullptr;
    int best_dist = 0;
    bool best_near = false;
    for (const FamilyFace& f : family.faces) {
      if (f.italic != want_italic) continue;
      const int dist = std::abs(int(f.weight) - target);
      const bool near = bold ? f.weight >= 700 : f.weight <= 400;
      if (!best || dist < best_dist || (dist == best_dist && near && !best_near)) {
        best = &f;
        best_dist = dist;
        best_near = near;
      }
    }
    return best;
  };
  if (const FamilyFace* f = pick(italic)) return std::pair{*f, false};
  if (const FamilyFace* f = pick(!italic)) return std::pair{*f, italic};
  return std::nullopt;
}

FontBytes face_bytes(const FamilyFace& face) {
  FaceStore& store = face_store();
  auto answer = [&](const FontBytes& bytes) -> FontBytes {
    return bytes && Face::parses(bytes, face.index) ? bytes : nullptr;
  };
  {
    std::lock_guard lock(store.mutex);
    if (auto it = store.table.find(face.path); it != store.table.end()) {
      FontBytes b = it->second;
      return answer(b);
    }
  }
  FontBytes bytes;
  std::error_code ec;
  const auto size = fs::file_size(face.path, ec);
  std::uint64_t left;
  {
    std::lock_guard lock(store.mutex);
    left = store.total >= kFaceStoreBudget ? 0 : kFaceStoreBudget - store.total;
  }
  bool readable = !ec && size <= kMaxFamilyFileBytes && size <= left;
  if (readable) {
    // Family files may be up to 48 MiB, beyond the 32 MiB of the default candidates.
    if (std::FILE* f = std::fopen(face.path.c_str(), "rb")) {
      auto buf = std::make_shared<std::vector<std::uint8_t>>(size);
      if (size == 0 || std::fread(buf->data(), 1, size, f) == size) bytes = std::move(buf);
      std::fclose(f);
    }
    if (bytes && !Face::parses(bytes, face.index) && !Face::parses(bytes, 0)) bytes.reset();
  }
  std::lock_guard lock(store.mutex);
  if (auto it = store.table.find(face.path); it != store.table.end()) return answer(it->second);
  if (bytes && store.total + bytes->size() > kFaceStoreBudget) bytes.reset();
  if (bytes) store.total += bytes->size();
  store.table.emplace(face.path, bytes);
  return answer(bytes);
}

FaceRef default_regular_face() {
  static const FaceRef face = parse_with_weight(default_sans_files().regular, 0, std::nullopt);
  return face;
}

FaceRef default_bold_face() {
  static const FaceRef face = parse_with_weight(default_sans_files().bold, 0, 600.0f);
  return face;
}

const SerifFaces& serif_faces() {
  static const SerifFaces faces = [] {
    SerifFaces out;
    const auto& files = serif_files();
    if (!files) return out;
    out.regular = parse_with_weight(files->regular, 0, std::nullopt);
    if (!out.regular) return out;
    out.bold = parse_with_weight(files->variable ? files->regular : files->bold, 0, 700.0f);
    out.italic = parse_with_weight(files->italic, 0, std::nullopt);
    out.bold_italic = parse_with_weight(files->variable ? files->italic : files->bold_italic, 0, 700.0f);
    return out;
  }();
  return faces;
}

FaceRef cjk_face(CjkScript script) {
  static const std::array<FaceRef, 3> faces = [] {
    std::array<FaceRef, 3> out;
    for (int s = 0; s < 3; ++s) {
      if (const auto& file = cjk_font_file(CjkScript(s))) out[s] = Face::parse(file->bytes, file->face_index);
    }
    return out;
  }();
  return faces[std::size_t(script)];
}

std::optional<std::pair<FaceRef, bool>> family_face(const FontFamily& family, bool bold, bool italic) {
  auto chosen = choose_face(family, bold, italic);
  if (!chosen) return std::nullopt;
  const auto& [ff, slant] = *chosen;
  const bool embolden = bold && ff.weight < 600;
  using Key = std::tuple<fs::path, std::uint32_t, bool>;
  static std::mutex mutex;
  static std::map<Key, FaceRef> cache;
  const Key key{ff.path, ff.index, embolden};
  FaceRef face;
  bool found = false;
  {
    std::lock_guard lock(mutex);
    if (auto it = cache.find(key); it != cache.end()) {
      face = it->second;
      found = true;
    }
  }
  if (!found) {
    face = parse_with_weight(face_bytes(ff), ff.index, embolden ? std::optional<float>(700.0f) : std::nullopt);
    std::lock_guard lock(mutex);
    face = cache.try_emplace(key, face).first->second;
  }
  if (!face) return std::nullopt;
  return std::pair{face, slant};
}

FaceRef installed_face_for(char32_t ch, bool bold) {
  const auto& list = discover_fonts();
  if (list.empty()) return nullptr;
  struct Probe {
    const FontFamily* family;
    FamilyFace face;
    std::optional<std::vector<std::pair<char32_t, char32_t>>> coverage;  // read on first need
  };
  static std::mutex mutex;
  static std::array<std::vector<Probe>, 2> probes;  // by weight, in preference order
  static std::map<std::pair<char32_t, bool>, FaceRef> answers;
  std::unique_lock lock(mutex);
  if (auto it = answers.find({ch, bold}); it != answers.end()) return it->second;
  auto& order = probes[bold ? 1 : 0];
  if (order.empty()) {
    auto rank = [](const FontFamily& f) {
      if (f.serif) return 2;
      const std::string lower = [&] {
        std::string l = f.name;
        for (char& c : l) c = char(std::tolower(static_cast<unsigned char>(c)));
        return l;
      }();
      return lower.find("sans") != std::string::npos ? 0 : 1;
    };
    for (int r = 0; r < 3; ++r)
      for (const FontFamily& f : list)
        if (rank(f) == r)
          if (auto chosen = choose_face(f, bold, false)) order.push_back({&f, chosen->first, std::nullopt});
  }
  FaceRef found;
  for (Probe& p : order) {
    if (!p.coverage) p.coverage = Face::file_coverage(p.face.path.string(), p.face.index);
    const auto& cov = *p.coverage;
    auto it = std::upper_bound(cov.begin(), cov.end(), ch, [](char32_t c, const auto& r) { return c < r.first; });
    if (it == cov.begin() || std::prev(it)->second < ch) continue;
    lock.unlock();
    auto face = family_face(*p.family, bold, false);
    lock.lock();
    if (face && face->first->glyph_index(ch) != 0) {
      found = face->first;
      break;
    }
  }
  answers.emplace(std::pair{ch, bold}, found);
  return found;
}

}  // namespace tolvane::render::text
