// The one adapter over FreeType and HarfBuzz. Each face owns its own FreeType library
// handle, so faces never share FreeType state; a per-face lock guards the
// handle because FreeType faces are not safe for concurrent glyph loads.
#include "render/text/face.hpp"

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MULTIPLE_MASTERS_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H
#include <hb.h>

namespace tolvane::render::text {

struct Face::Impl {
  FontBytes bytes;
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  // HarfBuzz reads the same bytes on its own; its font is only read once
  // made, so shaping needs no lock.
  hb_font_t* shaper = nullptr;
  mutable std::mutex mutex;
  mutable std::unordered_map<std::uint16_t, std::shared_ptr<const Outline>> outlines;
  mutable std::unordered_map<std::uint16_t, std::optional<float>> advances;
  ~Impl() {
    if (shaper) hb_font_destroy(shaper);
    if (face) FT_Done_Face(face);
    if (lib) FT_Done_FreeType(lib);
  }
};

namespace {

struct Decompose {
  Outline out;
  PointF cur;
  static PointF pt(const FT_Vector* v) { return {float(v->x), float(v->y)}; }
  static int move(const FT_Vector* to, void* user) {
    static_cast<Decompose*>(user)->cur = pt(to);
    return 0;
  }
  static int line(const FT_Vector* to, void* user) {
    auto* d = static_cast<Decompose*>(user);
    d->out.push_back({OutlineSegment::Kind::Line, d->cur, pt(to), {}, {}});
    d->cur = pt(to);
    return 0;
  }
  static int conic(const FT_Vector* c, const FT_Vector* to, void* user) {
    auto* d = static_cast<Decompose*>(user);
    d->out.push_back({OutlineSegment::Kind::Quad, d->cur, pt(c), pt(to), {}});
    d->cur = pt(to);
    return 0;
  }
  static int cubic(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
    auto* d = static_cast<Decompose*>(user);
    d->out.push_back({OutlineSegment::Kind::Cubic, d->cur, pt(c1), pt(c2), pt(to)});
    d->cur = pt(to);
    return 0;
  }
};

}  // namespace

Face::Face(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Face::~Face() = default;

std::shared_ptr<Face> Face::parse(FontBytes bytes, std::uint32_t index) {
  if (!bytes || bytes->empty() || index > 0xFFFF) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->bytes = std::move(bytes);
  if (FT_Init_FreeType(&impl->lib) != 0) return nullptr;
  if (FT_New_Memory_Face(impl->lib, impl->bytes->data(), FT_Long(impl->bytes->size()), FT_Long(index),
                         &impl->face) != 0) {
    impl->face = nullptr;
    return nullptr;
  }
  FT_Face f = impl->face;
  if (!FT_IS_SCALABLE(f) || !f->charmap) {
    if (FT_Select_Charmap(f, FT_ENCODING_UNICODE) != 0) return nullptr;
  }
  hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(impl->bytes->data()),
                                   unsigned(std::min<std::size_t>(impl->bytes->size(), 0x7FFFFFFF)),
                                   HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  hb_face_t* hface = hb_face_create(blob, index);
  hb_blob_destroy(blob);
  impl->shaper = hb_font_create(hface);
  hb_face_destroy(hface);
  auto face = std::shared_ptr<Face>(new Face(std::move(impl)));
  face->units_per_em_ = f->units_per_EM;
  face->ascender_ = f->ascender;
  face->descender_ = f->descender;
  face->italic_ = (f->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
  if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(f, FT_SFNT_OS2)); os2 && os2->version != 0xFFFF) {
    face->weight_ = os2->usWeightClass;
  }
  return face;
}

bool Face::parses(const FontBytes& bytes, std::uint32_t index) { return parse(bytes, index) != nullptr; }

std::uint16_t Face::glyph_index(char32_t ch) const {
  std::lock_guard lock(impl_->mutex);
  const FT_UInt g = FT_Get_Char_Index(impl_->face, FT_ULong(ch));
  return g > 0xFFFF ? 0 : std::uint16_t(g);
}

std::optional<float> Face::advance(std::uint16_t glyph) const {
  std::lock_guard lock(impl_->mutex);
  if (auto it = impl_->advances.find(glyph); it != impl_->advances.end()) return it->second;
  std::optional<float> adv;
  if (FT_Load_Glyph(impl_->face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_IGNORE_TRANSFORM) == 0) {
    adv = float(impl_->face->glyph->advance.x);
  }
  impl_->advances.emplace(glyph, adv);
  return adv;
}

std::shared_ptr<const Outline> Face::outline(std::uint16_t glyph) const {
  std::lock_guard lock(impl_->mutex);
  if (auto it = impl_->outlines.find(glyph); it != impl_->outlines.end()) return it->second;
  std::shared_ptr<const Outline> result;
  if (FT_Load_Glyph(impl_->face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) == 0 &&
      impl_->face->glyph->format == FT_GLYPH_FORMAT_OUTLINE) {
    FT_Outline_Funcs funcs{};
    funcs.move_to = &Decompose::move;
    funcs.line_to = &Decompose::line;
    funcs.conic_to = &Decompose::conic;
    funcs.cubic_to = &Decompose::cubic;
    Decompose d;
    if (FT_Outline_Decompose(&impl_->face->glyph->outline, &funcs, &d) == 0 && !d.out.empty()) {
      result = std::make_shared<const Outline>(std::move(d.out));
    }
  }
  impl_->outlines.emplace(glyph, result);
  return result;
}

float Face::kerning(std::uint16_t left, std::uint16_t right) const {
  std::lock_guard lock(impl_->mutex);
  if (!FT_HAS_KERNING(impl_->face)) return 0;
  FT_Vector k{};
  if (FT_Get_Kerning(impl_->face, left, right, FT_KERNING_UNSCALED, &k) != 0) return 0;
  return float(k.x);
}

std::vector<ShapedGlyph> Face::shape(const std::u32string& text, std::size_t start, std::size_t length, bool rtl,
                                     std::uint32_t script) const {
  std::vector<ShapedGlyph> out;
  if (length == 0 || start + length > text.size() || text.size() > 0x7FFFFFFF) return out;
  hb_buffer_t* buf = hb_buffer_create();
  hb_buffer_add_codepoints(buf, reinterpret_cast<const hb_codepoint_t*>(text.data()), int(text.size()),
                           unsigned(start), int(length));
  hb_buffer_set_direction(buf, rtl ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
  if (script != 0) hb_buffer_set_script(buf, hb_script_t(script));
  hb_buffer_guess_segment_properties(buf);
  hb_shape(impl_->shaper, buf, nullptr, 0);
  unsigned n = 0;
  const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &n);
  const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &n);
  out.reserve(n);
  for (unsigned i = 0; i < n; ++i) {
    out.push_back({info[i].codepoint > 0xFFFF ? std::uint16_t(0) : std::uint16_t(info[i].codepoint), info[i].cluster,
                   float(pos[i].x_advance), float(pos[i].x_offset), float(pos[i].y_offset)});
  }
  hb_buffer_destroy(buf);
  return out;
}

std::vector<std::pair<char32_t, char32_t>> Face::file_coverage(const std::string& path, std::uint32_t index) {
  std::vector<std::pair<char32_t, char32_t>> out;
  FT_Library lib = nullptr;
  if (FT_Init_FreeType(&lib) != 0) return out;
  FT_Face f = nullptr;
  if (FT_New_Face(lib, path.c_str(), FT_Long(index), &f) == 0) {
    if (f->charmap || FT_Select_Charmap(f, FT_ENCODING_UNICODE) == 0) {
      FT_UInt g = 0;
      for (FT_ULong c = FT_Get_First_Char(f, &g); g != 0; c = FT_Get_Next_Char(f, c, &g)) {
        if (!out.empty() && out.back().second + 1 == c) {
          out.back().second = char32_t(c);
        } else {
          out.emplace_back(char32_t(c), char32_t(c));
        }
      }
    }
    FT_Done_Face(f);
  }
  FT_Done_FreeType(lib);
  return out;
}

bool Face::has_weight_axis() const {
  std::lock_guard lock(impl_->mutex);
  if (!FT_HAS_MULTIPLE_MASTERS(impl_->face)) return false;
  FT_MM_Var* mm = nullptr;
  if (FT_Get_MM_Var(impl_->face, &mm) != 0) return false;
  bool found = false;
  for (FT_UInt i = 0; i < mm->num_axis; ++i) found = found || mm->axis[i].tag == FT_MAKE_TAG('w', 'g', 'h', 't');
  FT_Done_MM_Var(impl_->lib, mm);
  return found;
}

bool Face::set_weight_axis(float value) {
  std::lock_guard lock(impl_->mutex);
  if (!FT_HAS_MULTIPLE_MASTERS(impl_->face)) return false;
  FT_MM_Var* mm = nullptr;
  if (FT_Get_MM_Var(impl_->face, &mm) != 0) return false;
  std::vector<FT_Fixed> coords(mm->num_axis);
  bool found = false;
  if (FT_Get_Var_Design_Coordinates(impl_->face, mm->num_axis, coords.data()) != 0) {
    for (FT_UInt i = 0; i < mm->num_axis; ++i) coords[i] = mm->axis[i].def;
  }
  for (FT_UInt i = 0; i < mm->num_axis; ++i) {
    if (mm->axis[i].tag == FT_MAKE_TAG('w', 'g', 'h', 't')) {
      FT_Fixed v = FT_Fixed(value * 65536.0f);
      v = std::clamp(v, mm->axis[i].minimum, mm->axis[i].maximum);
      coords[i] = v;
      found = true;
    }
  }
  if (found) found = FT_Set_Var_Design_Coordinates(impl_->face, mm->num_axis, coords.data()) == 0;
  FT_Done_MM_Var(impl_->lib, mm);
  if (found) {
    const hb_variation_t wght{HB_TAG('w', 'g', 'h', 't'), value};
    hb_font_set_variations(impl_->shaper, &wght, 1);
    impl_->outlines.clear();
    impl_->advances.clear();
  }
  return found;
}

}  // namespace tolvane::render::text
