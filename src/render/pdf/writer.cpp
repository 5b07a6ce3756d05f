#include "render/pdf/writer.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "render/pdf/content.hpp"
#include "render/pdf/fonts.hpp"
#include "render/pdf/pixels.hpp"
#include "data/utf8.hpp"
#include "render/zlib_codec.hpp"

namespace tolvane::render::pdf {
namespace {

void write_scaled(std::string& out, std::int64_t n, unsigned d, std::int64_t scale) {
  if (n < 0) {
    out.push_back('-');
    n = -n;
  }
  out += fmt::format("{}", n / scale);
  std::int64_t f = n % scale;
  if (f == 0) return;
  unsigned digits = d;
  while (f % 10 == 0) {
    f /= 10;
    --digits;
  }
  out += fmt::format(".{:0{}}", f, digits);
}

void write_number_impl(std::string& out, double v, unsigned decimals) {
  const unsigned d = std::min(decimals, 9u);
  std::int64_t scale = 1;
  for (unsigned i = 0; i < d; ++i) scale *= 10;
  if (!std::isfinite(v)) v = 0;
  double r = std::round(v * double(scale));
  r = std::clamp(r, -1e17, 1e17);
  write_scaled(out, std::int64_t(r), d, scale);
}

// Page sides in points, two decimals, ties to even on the binary value.
std::string two_decimals(double v) { return fmt::format("{:.2f}", v); }

}  // namespace

void write_number(std::string& out, float value, unsigned decimals) { write_number_impl(out, double(value), decimals); }
void write_number_f64(std::string& out, double value, unsigned decimals) { write_number_impl(out, value, decimals); }

std::string format_f32(float value) {
  std::string s;
  write_number(s, value, 6);
  return s;
}

std::string format_f64(double value) {
  std::string s;
  write_number_f64(s, value, 6);
  return s;
}

PdfWriter::PdfWriter() : offsets_(3) {}

std::uint32_t PdfWriter::reserve() {
  offsets_.emplace_back();
  return std::uint32_t(offsets_.size());
}

std::optional<std::uint64_t> PdfWriter::offset(std::uint32_t number) const {
  if (number == 0 || number > offsets_.size()) return std::nullopt;
  return offsets_[number - 1];
}

void PdfWriter::write_object(std::uint32_t number, std::string_view body) {
  if (number == 0 || number > offsets_.size() || offsets_[number - 1]) return;
  offsets_[number - 1] = out_.size();
  out_ += fmt::format("{} 0 obj\n", number);
  out_ += body;
  out_ += "\nendobj\n";
}

void PdfWriter::write_stream(std::uint32_t number, std::string_view dict, std::string_view data, bool compressed) {
  std::string filter;
  std::string stored;
  std::string_view payload = data;
  if (compressed) {
    filter = " /Filter /FlateDecode";
  } else if (data.size() > 64) {
    auto z = zlib::compress({reinterpret_cast<const std::uint8_t*>(data.data()), data.size()});
    if (z) {
      stored.assign(z->begin(), z->end());
      payload = stored;
      filter = " /Filter /FlateDecode";
    }
  }
  std::string body = fmt::format("<< {}{} /Length {} >>\nstream\n", dict, filter, payload.size());
  body += payload;
  body += "\nendstream";
  write_object(number, body);
}

std::string title_string(std::string_view title) {
  std::u32string chars;
  for (char32_t c : data::utf8::decode_all(title)) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) continue;
    if (chars.size() == 200) break;
    chars.push_back(c);
  }
  const bool ascii = std::all_of(chars.begin(), chars.end(), [](char32_t c) { return c < 0x80; });
  std::string s;
  if (ascii) {
    s.push_back('(');
    for (char32_t c : chars) {
      if (c == '(' || c == ')' || c == '\\') s.push_back('\\');
      s.push_back(char(c));
    }
    s.push_back(')');
    return s;
  }
  s = "<FEFF";
  for (char32_t c : chars) {
    for (std::uint16_t u : data::utf8::utf16_units(c)) s += fmt::format("{:04X}", u);
  }
  s.push_back('>');
  return s;
}

std::vector<std::uint8_t> write_document(std::vector<PdfPage> pages, std::string_view title) {
  PdfWriter w;
  w.out() = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  GlyphFontRegistry fonts;
  std::vector<std::uint32_t> page_numbers;
  for (std::size_t i = 0; i < pages.size(); ++i) page_numbers.push_back(w.reserve());

  for (std::size_t i = 0; i < pages.size(); ++i) {
    std::uint32_t content = 0;
    std::string resources;
    double pw = 0, ph = 0;
    if (auto* v = std::get_if<VectorPage>(&pages[i])) {
      pw = v->width_mm * 72.0 / 25.4;
      ph = v->height_mm * 72.0 / 25.4;
      auto [c, r] = write_page_content(w, fonts, v->recording.width, v->recording.height, pw, ph, v->recording.items);
      content = c;
      resources = fmt::format("{} 0 R", r);
    } else {
      auto& r = std::get<RasterPage>(pages[i]);
      pw = r.width_mm * 72.0 / 25.4;
      ph = r.height_mm * 72.0 / 25.4;
      content = w.reserve();
      const std::uint32_t image = w.reserve();
      w.write_stream(content, "", fmt::format("q {} 0 0 {} 0 0 cm /Im0 Do Q", two_decimals(pw), two_decimals(ph)),
                     false);
      w.write_stream(image,
                     fmt::format("/Type /XObject /Subtype /Image /Width {} /Height {} /ColorSpace /DeviceRGB "
                                 "/BitsPerComponent 8",
                                 r.width, r.height),
                     {reinterpret_cast<const char*>(r.pixels.data()), r.pixels.size()}, true);
      resources = fmt::format("<< /XObject << /Im0 {} 0 R >> >>", image);
    }
    w.write_object(page_numbers[i],
                   fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {} {}] /Resources {} /Contents {} 0 R >>",
                               two_decimals(pw), two_decimals(ph), resources, content));
  }
  write_fonts(fonts, w);

  w.write_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  for (std::uint32_t n : page_numbers) {
    if (!kids.empty()) kids.push_back(' ');
    kids += fmt::format("{} 0 R", n);
  }
  w.write_object(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, page_numbers.size()));
  w.write_object(3, fmt::format("<< /Title {} /Producer (Tarnwick) >>", title_string(title)));
  for (std::uint32_t n = 1; n <= w.table_length(); ++n) w.write_object(n, "null");

  std::string& out = w.out();
  const std::size_t xref = out.size();
  out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", w.table_length() + 1);
  for (std::uint32_t n = 1; n <= w.table_length(); ++n) {
    out += fmt::format("{:010} 00000 n \n", w.offset(n).value_or(0));
  }
  out += fmt::format("trailer\n<< /Size {} /Root 1 0 R /Info 3 0 R >>\nstartxref\n{}\n%%EOF\n", w.table_length() + 1,
                     xref);
  return {out.begin(), out.end()};
}

std::expected<RasterPage, RenderError> deflate_pixels(const Pixmap& pixmap, double width_mm, double height_mm) {
  zlib::StreamCompressor z(6);
  std::vector<std::uint8_t> row;
  const std::size_t stride = std::size_t(pixmap.width()) * 4;
  for (std::uint32_t y = 0; y < pixmap.height(); ++y) {
    row.clear();
    append_unpremultiplied_rgb(row, pixmap.data().subspan(y * stride, stride));
    if (!z.write(row)) return std::unexpected(RenderError{"the page picture could not be compressed"});
  }
  auto data = z.finish();
  if (!data) return std::unexpected(RenderError{"the page picture could not be compressed"});
  auto side = [](double mm) { return !(mm > 0) || !std::isfinite(mm) ? 210.0 : std::min(mm, 5000.0); };
  return RasterPage{std::move(*data), pixmap.width(), pixmap.height(), side(width_mm), side(height_mm)};
}

}  // namespace tolvane::render::pdf
