// Installed font families and the faces text is drawn with. The family list
// is sorted by name without regard to case and never changes once built, so a
// family's 16-bit position stays valid for the life of the process. Faces and
// font files loaded here are never released; failures are remembered.
#pragma once

#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "render/text/discovery.hpp"
#include "render/text/face.hpp"

namespace tolvane::render::text {

inline constexpr std::uint64_t kMaxFamilyFileBytes = 50'331'648;
inline constexpr std::uint64_t kFaceStoreBudget = 134'217'728;

struct FamilyFace {
  std::filesystem::path path;
  std::uint32_t index = 0;
  std::uint16_t weight = 400;
  bool italic = false;
};

struct FontFamily {
  std::string name;
  std::vector<FamilyFace> faces;
  bool primary = false;
  bool serif = false;
};

struct SerifFaces {
  FaceRef regular, bold, italic, bold_italic;
};

const std::vector<FontFamily>& discover_fonts();
// Builds a family list from font files (sorted and deduplicated first).
std::vector<FontFamily> families_from_files(std::vector<std::filesystem::path> files);
std::strong_ordering compare_case_insensitive(std::string_view a, std::string_view b);
std::optional<std::uint16_t> find_font_family(const std::vector<FontFamily>& list, std::string_view name);
// The face and whether it must be slanted (italic asked, only an upright face stands in).
std::optional<std::pair<FamilyFace, bool>> choose_face(const FontFamily& family, bool bold, bool italic);
FontBytes face_bytes(const FamilyFace& face);

FaceRef default_regular_face();
FaceRef default_bold_face();
const SerifFaces& serif_faces();
FaceRef cjk_face(CjkScript script);
// The face of an installed family that has the character, for characters
// the chosen, default and Chinese, Japanese and Korean faces all lack:
// families named "Sans" first, then other sans-serif ones, then the rest,
// each in list order; the family's regular (or bold) face. Worked out once
// per character and weight.
FaceRef installed_face_for(char32_t ch, bool bold);
// A family's parsed face for the wishes, with its slant flag; cached per (file, index, emboldened).
std::optional<std::pair<FaceRef, bool>> family_face(const FontFamily& family, bool bold, bool italic);

}  // namespace tolvane::render::text
