// Raster layer records: the source of a raster layer and its style.
#include "map/records/raster_records.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "map/records/records.hpp"

namespace tolvane::map::records {
namespace {

constexpr std::string_view kStretchNames[] = {"None",        "MinMax",           "Custom",
                                              "PercentClip", "StandardDeviation", "HistogramEqualize"};
constexpr bool kStretchContent[] = {false, false, true, true, true, false};
constexpr std::string_view kRendererNames[] = {"Stretch",      "Rgb",      "Classify",
                                               "UniqueValues", "Colormap", "ShadedRelief"};
constexpr bool kRendererContent[] = {true, true, true, true, false, true};
constexpr bool kAllStruct[] = {true, true, true, true, true, true};
constexpr std::string_view kResampling[] = {"Nearest", "Bilinear"};
constexpr std::string_view kMethods[] = {"NaturalBreaks",     "EqualInterval",         "Quantile",
                                         "GeometricInterval", "StandardDeviation",     "ArithmeticProgression",
                                         "HeadTailBreaks",    "Manual"};

// The writer puts null for a number that is not finite; it reads back as NaN
// so a file this program wrote always opens again.
double number(Reader& r) { return r.take_null() ? std::nan("") : r.f64(); }

Ramp read_ramp(Reader& r) {
  size_t at = r.pos();
  auto ramp = Ramp::from_json(r.value());
  if (!ramp) r.fail_at(at, ramp.error());
  return std::move(*ramp);
}

void write_ramp(const Ramp& ramp, std::string& out) { write_json(ramp.to_json(), out); }

void write_numbers(const std::vector<double>& v, std::string& out) {
  out += '[';
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) out += ',';
    format_f64(v[i], out);
  }
  out += ']';
}

std::vector<double> read_numbers(Reader& r) {
  std::vector<double> v;
  r.list([&] { v.push_back(number(r)); });
  return v;
}

// [a, b] of two numbers.
std::pair<double, double> read_number_pair(Reader& r) {
  double v[2] = {0, 0};
  size_t n = 0, at = r.pos();
  r.list(
      [&] {
        if (n >= 2) r.fail("invalid length 3, expected a tuple of size 2");
        v[n++] = number(r);
      },
      "a tuple of size 2");
  if (n != 2) r.fail_at(at, fmt::format("invalid length {}, expected a tuple of size 2", n));
  return {v[0], v[1]};
}

void write_number_pair(std::pair<double, double> p, std::string& out) {
  out += '[';
  format_f64(p.first, out);
  out += ',';
  format_f64(p.second, out);
  out += ']';
}

}  // namespace

// ---- stretch ----

void write_stretch(const Stretch& s, std::string& out) {
  const size_t k = static_cast<size_t>(s.kind);
  if (!kStretchContent[k]) {
    write_text(kStretchNames[k], out);
    return;
  }
  out += '{';
  write_text(kStretchNames[k], out);
  out += ':';
  Obj o(out);
  switch (s.kind) {
    case Stretch::Kind::Custom:
      o.f64("min", s.min);
      o.f64("max", s.max);
      if (s.bands) {
        std::string& b = o.key("bands");
        b += '[';
        for (size_t i = 0; i < 3; ++i) {
          if (i) b += ',';
          write_number_pair((*s.bands)[i], b);
        }
        b += ']';
      }
      break;
    case Stretch::Kind::PercentClip:
      o.f64("low", s.low);
      o.f64("high", s.high);
      break;
    default: o.f64("n", s.n); break;
  }
  o.end();
  out += '}';
}

Stretch read_stretch(Reader& r) {
  Stretch s;
  size_t k = r.tagged_enum(
      kStretchNames, kStretchContent,
      [&](size_t i) {
        if (i == 2) {
          static constexpr FieldSpec kFields[] = {
              {"min", FieldKind::Required}, {"max", FieldKind::Required}, {"bands"}};
          r.record("struct variant Stretch::Custom", kFields, [&](size_t f) {
            if (f == 0) s.min = number(r);
            if (f == 1) s.max = number(r);
            if (f == 2) {
              if (r.take_null()) return;
              std::array<std::pair<double, double>, 3> b{};
              size_t n = 0, at = r.pos();
              r.list(
                  [&] {
                    if (n >= 3) r.fail("invalid length 4, expected an array of length 3");
                    b[n++] = read_number_pair(r);
                  },
                  "an array of length 3");
              if (n != 3) r.fail_at(at, fmt::format("invalid length {}, expected an array of length 3", n));
              s.bands = b;
            }
          });
        } else if (i == 3) {
          static constexpr FieldSpec kFields[] = {{"low", FieldKind::Required}, {"high", FieldKind::Required}};
          r.record("struct variant Stretch::PercentClip", kFields, [&](size_t f) {
            if (f == 0) s.low = number(r);
            if (f == 1) s.high = number(r);
          });
        } else {
          static constexpr FieldSpec kFields[] = {{"n", FieldKind::Required}};
          r.record("struct variant Stretch::StandardDeviation", kFields, [&](size_t) { s.n = number(r); });
        }
      },
      kAllStruct);
  s.kind = static_cast<Stretch::Kind>(k);
  return s;
}

// ---- colouring ----

void write_raster_renderer(const RasterRenderer& v, std::string& out) {
  const size_t k = v.v.index();
  if (!kRendererContent[k]) {
    write_text(kRendererNames[k], out);
    return;
  }
  out += '{';
  write_text(kRendererNames[k], out);
  out += ':';
  Obj o(out);
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, StretchRenderer>) {
          o.u64("band", x.band);
          write_ramp(x.ramp, o.key("ramp"));
          o.boolean("invert", x.invert);
        } else if constexpr (std::is_same_v<T, RgbRenderer>) {
          o.u64("red", x.red);
          o.u64("green", x.green);
          o.u64("blue", x.blue);
        } else if constexpr (std::is_same_v<T, ClassifyRenderer>) {
          o.u64("band", x.band);
          o.text("method", class_method_name(x.method));
          write_ramp(x.ramp, o.key("ramp"));
          write_numbers(x.breaks, o.key("breaks"));
          o.u64("classes", x.classes);
        } else if constexpr (std::is_same_v<T, UniqueValuesRenderer>) {
          o.u64("band", x.band);
          write_ramp(x.ramp, o.key("ramp"));
          std::string& s = o.key("values");
          s += '[';
          for (size_t i = 0; i < x.values.size(); ++i) {
            if (i) s += ',';
            s += '[';
            format_f64(x.values[i].value, s);
            s += ',';
            write_rgba(x.values[i].colour, s);
            s += ']';
          }
          s += ']';
        } else if constexpr (std::is_same_v<T, ShadedReliefRenderer>) {
          o.u64("band", x.band);
          if (x.ramp) write_ramp(*x.ramp, o.key("ramp"));
          else o.null("ramp");
          o.f64("azimuth", x.azimuth);
          o.f64("altitude", x.altitude);
          o.f64("z_factor", x.z_factor);
        }
      },
      v.v);
  o.end();
  out += '}';
}

RasterRenderer read_raster_renderer(Reader& r) {
  RasterRenderer out;
  const size_t k = r.tagged_enum(
      kRendererNames, kRendererContent,
      [&](size_t i) {
        switch (i) {
          case 0: {
            static constexpr FieldSpec kFields[] = {
                {"band", FieldKind::Required}, {"ramp", FieldKind::Required}, {"invert", FieldKind::Required}};
            StretchRenderer x;
            r.record("struct variant RasterRenderer::Stretch", kFields, [&](size_t f) {
              if (f == 0) x.band = r.u64();
              if (f == 1) x.ramp = read_ramp(r);
              if (f == 2) x.invert = r.boolean();
            });
            out.v = std::move(x);
            break;
          }
          case 1: {
            static constexpr FieldSpec kFields[] = {
                {"red", FieldKind::Required}, {"green", FieldKind::Required}, {"blue", FieldKind::Required}};
            RgbRenderer x;
            r.record("struct variant RasterRenderer::Rgb", kFields, [&](size_t f) {
              uint64_t v = r.u64();
              (f == 0 ? x.red : f == 1 ? x.green : x.blue) = v;
            });
            out.v = x;
            break;
          }
          case 2: {
            static constexpr FieldSpec kFields[] = {{"band", FieldKind::Required},
                                                    {"method", FieldKind::Required},
                                                    {"ramp", FieldKind::Required},
                                                    {"breaks", FieldKind::Required},
                                                    {"classes"}};
            ClassifyRenderer x;
            x.classes = 0;
            r.record("struct variant RasterRenderer::Classify", kFields, [&](size_t f) {
              switch (f) {
                case 0: x.band = r.u64(); break;
                case 1: x.method = static_cast<ClassMethod>(r.unit_enum(kMethods)); break;
                case 2: x.ramp = read_ramp(r); break;
                case 3: x.breaks = read_numbers(r); break;
                case 4: x.classes = r.u64(); break;
              }
            });
            out.v = std::move(x);
            break;
          }
          case 3: {
            static constexpr FieldSpec kFields[] = {
                {"band", FieldKind::Required}, {"ramp", FieldKind::Required}, {"values", FieldKind::Required}};
            UniqueValuesRenderer x;
            r.record("struct variant RasterRenderer::UniqueValues", kFields, [&](size_t f) {
              if (f == 0) x.band = r.u64();
              if (f == 1) x.ramp = read_ramp(r);
              if (f == 2)
                r.list([&] {
                  UniqueValue u;
                  size_t n = 0, at = r.pos();
                  r.list(
                      [&] {
                        if (n == 0) u.value = number(r);
                        else if (n == 1) u.colour = read_rgba(r);
                        else r.fail("invalid length 3, expected a tuple of size 2");
                        ++n;
                      },
                      "a tuple of size 2");
                  if (n != 2) r.fail_at(at, fmt::format("invalid length {}, expected a tuple of size 2", n));
                  x.values.push_back(u);
                });
            });
            out.v = std::move(x);
            break;
          }
          case 5: {
            static constexpr FieldSpec kFields[] = {{"band", FieldKind::Required},
                                                    {"ramp"},
                                                    {"azimuth", FieldKind::Required},
                                                    {"altitude", FieldKind::Required},
                                                    {"z_factor", FieldKind::Required}};
            ShadedReliefRenderer x;
            r.record("struct variant RasterRenderer::ShadedRelief", kFields, [&](size_t f) {
              switch (f) {
                case 0: x.band = r.u64(); break;
                case 1:
                  if (!r.take_null()) x.ramp = read_ramp(r);
                  break;
                case 2: x.azimuth = number(r); break;
                case 3: x.altitude = number(r); break;
                case 4: x.z_factor = number(r); break;
              }
            });
            out.v = std::move(x);
            break;
          }
        }
      },
      kAllStruct);
  if (k == 4) out.v = ColormapRenderer{};
  return out;
}

// ---- mask and style ----

void write_raster_mask(const RasterMask& m, std::string& out) {
  Obj o(out);
  if (!m.values.empty()) write_numbers(m.values, o.key("values"));
  if (m.min) o.f64("min", *m.min);
  if (m.max) o.f64("max", *m.max);
  o.boolean("inside", m.inside);
  o.end();
}

RasterMask read_raster_mask(Reader& r) {
  static constexpr FieldSpec kFields[] = {{"values"}, {"min"}, {"max"}, {"inside"}};
  RasterMask m;
  r.record("struct RasterMask", kFields, [&](size_t f) {
    switch (f) {
      case 0: {
        auto v = read_numbers(r);
        std::erase_if(v, [](double x) { return !std::isfinite(x); });
        std::sort(v.begin(), v.end());
        v.erase(std::unique(v.begin(), v.end()), v.end());
        m.values = std::move(v);
        break;
      }
      case 1: m.min = r.opt_f64(); break;
      case 2: m.max = r.opt_f64(); break;
      case 3: m.inside = r.boolean(); break;
    }
  });
  return m;
}

void write_raster_style(const RasterStyle& s, std::string& out) {
  Obj o(out);
  write_raster_renderer(s.renderer, o.key("renderer"));
  write_stretch(s.stretch, o.key("stretch"));
  o.boolean("dra", s.dra);
  o.text("resampling", kResampling[static_cast<size_t>(s.resampling)]);
  o.f64("brightness", s.brightness);
  o.f64("contrast", s.contrast);
  o.f64("gamma", s.gamma);
  o.f64("rotation", s.rotation);
  if (!s.mask.empty()) write_raster_mask(s.mask, o.key("mask"));
  o.end();
}

RasterStyle read_raster_style(Reader& r) {
  static constexpr FieldSpec kFields[] = {{"renderer", FieldKind::Required},
                                          {"stretch"},
                                          {"dra"},
                                          {"resampling"},
                                          {"brightness"},
                                          {"contrast"},
                                          {"gamma"},
                                          {"rotation"},
                                          {"mask"}};
  RasterStyle s;
  s.stretch = Stretch::percent_clip(0.5, 0.5);
  r.record("struct RasterStyle", kFields, [&](size_t f) {
    switch (f) {
      case 0: s.renderer = read_raster_renderer(r); break;
      case 1: s.stretch = read_stretch(r); break;
      case 2: s.dra = r.boolean(); break;
      case 3: s.resampling = static_cast<Resampling>(r.unit_enum(kResampling)); break;
      case 4: s.brightness = number(r); break;
      case 5: s.contrast = number(r); break;
      case 6: s.gamma = number(r); break;
      case 7: s.rotation = number(r); break;
      case 8: s.mask = read_raster_mask(r); break;
    }
  });
  return s;
}

// ---- Zarr time and the layer ----

void write_zarr_time(const ZarrTime& z, std::string& out) {
  Obj o(out);
  o.text("store", z.store);
  o.text("variable", z.variable);
  if (!z.index.empty()) {
    std::string& s = o.key("index");
    s += '[';
    for (size_t i = 0; i < z.index.size(); ++i) {
      if (i) s += ',';
      s += '[';
      write_text(z.index[i].first, s);
      s += ',';
      s += std::to_string(z.index[i].second);
      s += ']';
    }
    s += ']';
  }
  o.text("dim", z.dim);
  if (z.offset != 0) o.u64("offset", z.offset);
  write_numbers(z.dates, o.key("dates"));
  if (z.crs) o.text("crs", *z.crs);
  o.end();
}

ZarrTime read_zarr_time(Reader& r) {
  static constexpr FieldSpec kFields[] = {{"store"}, {"variable"}, {"index"}, {"dim"},
                                          {"offset"}, {"dates"},   {"crs"}};
  ZarrTime z;
  r.record("struct ZarrTime", kFields, [&](size_t f) {
    switch (f) {
      case 0: z.store = r.text(); break;
      case 1: z.variable = r.text(); break;
      case 2:
        r.list([&] {
          std::pair<std::string, uint64_t> e;
          size_t n = 0, at = r.pos();
          r.list(
              [&] {
                if (n == 0) e.first = r.text();
                else if (n == 1) e.second = r.u64();
                else r.fail("invalid length 3, expected a tuple of size 2");
                ++n;
              },
              "a tuple of size 2");
          if (n != 2) r.fail_at(at, fmt::format("invalid length {}, expected a tuple of size 2", n));
          z.index.push_back(std::move(e));
        });
        break;
      case 3: z.dim = r.text(); break;
      case 4: z.offset = r.u64(); break;
      case 5: z.dates = read_numbers(r); break;
      case 6: z.crs = r.opt_text(); break;
    }
  });
  return z;
}

void write_raster_layer(const RasterLayer& l, std::string& out) {
  Obj o(out);
  o.opt_text("path", l.path);
  o.opt_text("file_name", l.file_name);
  if (l.embedded) o.text("embedded", base64_text(*l.embedded));
  if (l.subdataset) o.text("subdataset", *l.subdataset);
  if (l.crs) o.text("crs", *l.crs);
  if (l.time_zarr) write_zarr_time(*l.time_zarr, o.key("time_zarr"));
  if (l.placement) {
    std::string& s = o.key("placement");
    s += '[';
    for (size_t i = 0; i < 4; ++i) {
      if (i) s += ',';
      format_f64((*l.placement)[i], s);
    }
    s += ']';
  }
  write_raster_style(l.style, o.key("style"));
  o.end();
}

RasterLayer read_raster_layer(Reader& r) {
  static constexpr FieldSpec kFields[] = {{"path"},      {"file_name"}, {"embedded"},  {"subdataset"},
                                          {"crs"},       {"time_zarr"}, {"placement"}, {"style", FieldKind::Required}};
  RasterLayer l;
  r.record("struct RasterLayer", kFields, [&](size_t f) {
    switch (f) {
      case 0: l.path = r.opt_text(); break;
      case 1: l.file_name = r.opt_text(); break;
      case 2: {
        if (r.take_null()) break;
        // Text that isn't canonical base64 leaves the layer without kept bytes;
        // opening it then says it has no source.
        if (auto bytes = base64_bytes(r.text(), true))
          l.embedded = std::make_shared<const std::vector<uint8_t>>(std::move(*bytes));
        break;
      }
      case 3: l.subdataset = r.opt_text(); break;
      case 4: l.crs = r.opt_text(); break;
      case 5:
        if (!r.take_null()) l.time_zarr = read_zarr_time(r);
        break;
      case 6: {
        if (r.take_null()) break;
        std::array<double, 4> b{};
        size_t n = 0, at = r.pos();
        r.list(
            [&] {
              if (n >= 4) r.fail("invalid length 5, expected an array of length 4");
              b[n++] = number(r);
            },
            "an array of length 4");
        if (n != 4) r.fail_at(at, fmt::format("invalid length {}, expected an array of length 4", n));
        l.placement = b;
        break;
      }
      case 7: l.style = read_raster_style(r); break;
    }
  });
  return l;
}

}  // namespace tolvane::map::records
