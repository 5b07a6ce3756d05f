// Finding font files: the default sans pair, the serif family, the Chinese,
// Japanese and Korean faces, and the font files under the installed-font
// folders with a light description of each face. Every result is worked out
// once per process and kept; nothing here reports to the user; callers fall
// back and say so. TOLVANE_BUILTIN_FONTS (any value) selects the embedded face.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "render/text/face.hpp"

namespace tolvane::render::text {

inline constexpr std::uint64_t kMaxFontFileBytes = 33'554'432;
inline constexpr std::uint64_t kMaxCjkFileBytes = 134'217'728;

struct DefaultSansFiles {
  FontBytes regular;
  FontBytes bold;
};

struct SerifFiles {
  FontBytes regular;
  FontBytes bold, italic, bold_italic;  // each may be null
  bool variable = false;
};

enum class CjkScript : std::uint8_t { Chinese = 0, Japanese = 1, Korean = 2 };

struct CjkFontFile {
  FontBytes bytes;
  std::uint32_t face_index = 0;
};

struct FaceRecord {
  std::vector<std::string> names;  // preferred family name first
  std::uint16_t weight = 400;
  bool italic = false;
  bool serif = false;
};

bool builtin_fonts_only();
FontBytes embedded_font_bytes();

std::optional<FontBytes> load_font_file(const std::filesystem::path& path);
const DefaultSansFiles& default_sans_files();
const std::optional<SerifFiles>& serif_files();
const std::optional<CjkFontFile>& cjk_font_file(CjkScript script);

std::vector<std::filesystem::path> font_folders();
void collect_font_files(const std::filesystem::path& folder, int depth, std::vector<std::filesystem::path>& files,
                        std::set<std::filesystem::path>& visited);
// Sorted component by component in byte order, exact duplicates removed.
void sort_font_files(std::vector<std::filesystem::path>& files);
std::vector<std::optional<FaceRecord>> read_face_records(const std::filesystem::path& path);
std::optional<FaceRecord> read_face_record(std::FILE* file, std::uint32_t offset);
std::optional<std::string> name_string(std::span<const std::uint8_t> name_table, std::uint16_t name_id);
std::optional<std::vector<std::uint8_t>> read_exact_at(std::FILE* file, std::uint32_t offset, std::uint32_t length);

}  // namespace tolvane::render::text
