#include "render/logo.hpp"

#include <algorithm>

#include "render/png.hpp"
#include "render/raster.hpp"

namespace tolvane::render::logo {
namespace {

Paint gradient(Rgba8 a, Rgba8 b) {
  return Paint{LinearShader{{{0, ColorF::from_rgba8(a.r, a.g, a.b, 255)}, {1, ColorF::from_rgba8(b.r, b.g, b.b, 255)}},
                            0, 0, 512, 512, Affine::identity()}};
}

void put16(std::vector<std::uint8_t>& v, std::uint16_t x) {
  v.push_back(std::uint8_t(x & 0xFF));
  v.push_back(std::uint8_t(x >> 8));
}
void put32(std::vector<std::uint8_t>& v, std::uint32_t x) {
  put16(v, std::uint16_t(x & 0xFFFF));
  put16(v, std::uint16_t(x >> 16));
}

}  // namespace

std::uint32_t clamp_size(std::uint32_t size) { return std::clamp<std::uint32_t>(size, 16, 1024); }

std::optional<Pixmap> draw_logo(std::uint32_t size) {
  size = clamp_size(size);
  auto pm = Pixmap::create(size, size);
  if (!pm) return std::nullopt;
  const float s = float(size) / 512.0f;
  const Affine t = Affine::scale(s, s);
  const Paint tile = gradient({0, 164, 219, 255}, {0, 38, 158, 255});
  const Paint light = gradient({255, 255, 255, 255}, {185, 244, 255, 255});

  PathBuilder sq;
  sq.move_to(112, 0);
  sq.line_to(400, 0);
  sq.cubic_to(461.8559f, 0, 512, 50.144104f, 512, 112);
  sq.line_to(512, 400);
  sq.cubic_to(512, 461.8559f, 461.8559f, 512, 400, 512);
  sq.line_to(112, 512);
  sq.cubic_to(50.144104f, 512, 0, 461.8559f, 0, 400);
  sq.line_to(0, 112);
  sq.cubic_to(0, 50.144104f, 50.144104f, 0, 112, 0);
  sq.close();
  auto square = sq.finish();

  PathBuilder st;
  st.move_to(160, 368);
  st.line_to(160, 216);
  st.move_to(256, 368);
  st.line_to(256, 160);
  st.move_to(352, 368);
  st.line_to(352, 264);
  auto stems = st.finish();

  PathBuilder hd;
  hd.push_oval({132, 148, 188, 204});
  hd.push_oval({224, 88, 288, 152});
  hd.push_oval({324, 196, 380, 252});
  auto heads = hd.finish();
  if (!square || !stems || !heads) return std::nullopt;

  raster::fill_path(*pm, *square, tile, FillRule::NonZero, t, nullptr);
  raster::stroke_path(*pm, *stems, light, Stroke{24, 4, LineCap::Round, LineJoin::Miter, {}}, t, nullptr);
  raster::fill_path(*pm, *heads, light, FillRule::NonZero, t, nullptr);
  return std::move(*pm);
}

std::optional<std::pair<std::uint32_t, std::vector<std::uint8_t>>> straight_pixels(std::uint32_t size) {
  auto pm = draw_logo(size);
  if (!pm) return std::nullopt;
  std::vector<std::uint8_t> out(pm->data().size());
  const auto d = pm->data();
  for (std::size_t i = 0; i + 3 < d.size(); i += 4) {
    const Rgba8 p = demultiply({d[i], d[i + 1], d[i + 2], d[i + 3]});
    out[i] = p.r;
    out[i + 1] = p.g;
    out[i + 2] = p.b;
    out[i + 3] = p.a;
  }
  return std::pair{pm->width(), std::move(out)};
}

std::optional<std::vector<std::uint8_t>> png_bytes(std::uint32_t size) {
  auto px = straight_pixels(size);
  if (!px) return std::nullopt;
  auto png = png::encode_rgba(px->first, px->first, px->second);
  if (!png) return std::nullopt;
  return std::move(*png);
}

std::optional<std::vector<std::uint8_t>> ico_bytes() {
  constexpr std::uint32_t sizes[] = {16, 24, 32, 48, 64, 128, 256};
  std::vector<std::vector<std::uint8_t>> images;
  for (std::uint32_t s : sizes) {
    auto png = png_bytes(s);
    if (!png) return std::nullopt;
    images.push_back(std::move(*png));
  }
  std::vector<std::uint8_t> out;
  put16(out, 0);
  put16(out, 1);
  put16(out, 7);
  std::uint32_t offset = 6 + 16 * 7;
  for (std::size_t i = 0; i < images.size(); ++i) {
    const std::uint8_t side = sizes[i] == 256 ? 0 : std::uint8_t(sizes[i]);
    out.push_back(side);
    out.push_back(side);
    out.push_back(0);
    out.push_back(0);
    put16(out, 1);
    put16(out, 32);
    put32(out, std::uint32_t(images[i].size()));
    put32(out, offset);
    offset += std::uint32_t(images[i].size());
  }
  for (const auto& img : images) out.insert(out.end(), img.begin(), img.end());
  return out;
}

std::optional<std::vector<std::uint8_t>> bmp_bytes(std::uint32_t logo_size, std::uint32_t W, std::uint32_t H,
                                                   std::int32_t px, std::int32_t py) {
  W = std::clamp<std::uint32_t>(W, 1, 2048);
  H = std::clamp<std::uint32_t>(H, 1, 2048);
  const std::uint32_t R = (3 * W + 3) / 4 * 4;
  auto logo = straight_pixels(logo_size);
  if (!logo) return std::nullopt;
  const auto& [size, pix] = *logo;
  std::vector<std::uint8_t> out;
  out.reserve(54 + std::size_t(R) * H);
  out.push_back('B');
  out.push_back('M');
  put32(out, R * H + 54);
  put32(out, 0);
  put32(out, 54);
  put32(out, 40);
  put32(out, W);
  put32(out, H);
  put16(out, 1);
  put16(out, 24);
  put32(out, 0);
  put32(out, R * H);
  put32(out, 2835);
  put32(out, 2835);
  put32(out, 0);
  put32(out, 0);
  for (std::int64_t row = std::int64_t(H) - 1; row >= 0; --row) {
    std::size_t written = 0;
    for (std::int64_t x = 0; x < std::int64_t(W); ++x) {
      std::uint32_t r = 255, g = 255, b = 255;
      const std::int64_t lx = x - px, ly = row - py;
      if (lx >= 0 && ly >= 0 && lx < std::int64_t(size) && ly < std::int64_t(size)) {
        const std::uint8_t* p = &pix[(std::size_t(ly) * size + std::size_t(lx)) * 4];
        const std::uint32_t a = p[3];
        r = (p[0] * a + (255 - a) * 255) / 255;
        g = (p[1] * a + (255 - a) * 255) / 255;
        b = (p[2] * a + (255 - a) * 255) / 255;
      }
      out.push_back(std::uint8_t(b));
      out.push_back(std::uint8_t(g));
      out.push_back(std::uint8_t(r));
      written += 3;
    }
    for (; written < R; ++written) out.push_back(0);
  }
  return out;
}

}  // namespace tolvane::render::logo
