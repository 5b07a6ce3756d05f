#include "map/symbology/ramp_import.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "data/text.hpp"
#include "map/symbology/colour.hpp"
#include "map/symbology/json_strict.hpp"
#include "map/symbology/ramp.hpp"
#include "data/utf8.hpp"

namespace tolvane::map::ramps {
namespace {

using Result = std::expected<std::vector<CustomRamp>, std::string>;

constexpr size_t kMaxRamps = 1000;
constexpr size_t kMaxLines = 100000;
constexpr size_t kMaxNodes = 100000;

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return out;
}

std::string_view skip_boms(std::string_view t) {
  while (t.starts_with("\xEF\xBB\xBF")) t.remove_prefix(3);
  return t;
}

std::optional<double> number(std::string_view s) { return data::text::parse_number(s); }

uint8_t round_byte(double v) { return color::channel(v); }

// Splits at any of `seps`, dropping empty words.
std::vector<std::string_view> split_words(std::string_view s, std::string_view seps) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && seps.find(s[i]) != std::string_view::npos) ++i;
    size_t j = i;
    while (j < s.size() && seps.find(s[j]) == std::string_view::npos) ++j;
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

constexpr std::string_view kWhite = " \t\r\n\v\f";

// Calls `fn(line_number, trimmed_line)` for at most the first 100,000 lines.
template <typename Fn>
std::optional<std::string> each_line(std::string_view text, Fn&& fn) {
  size_t n = 0, start = 0;
  while (start <= text.size() && n < kMaxLines) {
    size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    ++n;
    if (auto err = fn(n, data::text::trim(line))) return err;
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return std::nullopt;
}

std::string default_ramp_name(std::optional<std::string_view> name, std::optional<std::string_view> file_name) {
  if (name && !data::text::trim(*name).empty()) return std::string(*name);
  if (file_name) {
    std::string_view f = *file_name;
    size_t slash = f.find_last_of("/\\");
    if (slash != std::string_view::npos) f.remove_prefix(slash + 1);
    size_t dot = f.rfind('.');
    if (dot != std::string_view::npos) f = f.substr(0, dot);
    if (!data::text::trim(f).empty()) return std::string(f);
  }
  return "Imported ramp";
}

// --- QGIS colour and property readers ---

std::optional<Rgba> qgis_color(std::string_view text) {
  std::string_view t = data::text::trim(text);
  if (t.starts_with('#')) return color::parse_hex(t);
  std::vector<uint8_t> parts;
  size_t from = 0;
  while (true) {
    size_t comma = t.find(',', from);
    std::string_view p = data::text::trim(t.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from));
    if (p.starts_with('+')) p.remove_prefix(1);
    if (p.empty() || p.size() > 3 || !std::all_of(p.begin(), p.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    int v = std::stoi(std::string(p));
    if (v > 255) return std::nullopt;
    parts.push_back(static_cast<uint8_t>(v));
    // Newer QGIS appends the colour again in other spaces ("...,255,rgb:0.84,...").
    if (comma == std::string_view::npos || parts.size() == 4) break;
    from = comma + 1;
  }
  if (parts.size() == 3) return Rgba{parts[0], parts[1], parts[2], 255};
  if (parts.size() == 4) return Rgba{parts[0], parts[1], parts[2], parts[3]};
  return std::nullopt;
}

using Properties = std::vector<std::pair<std::string, std::string>>;

void collect_options(const pugi::xml_node& node, Properties& out) {
  for (auto child : node.children()) {
    if (std::string_view(child.name()) != "Option") continue;
    if (auto n = child.attribute("name"); n && child.attribute("value"))
      out.emplace_back(n.value(), child.attribute("value").value());
    collect_options(child, out);
  }
}

Properties element_properties(const pugi::xml_node& el) {
  Properties out;
  for (auto child : el.children("prop")) out.emplace_back(child.attribute("k").value(), child.attribute("v").value());
  collect_options(el, out);
  return out;
}

const std::string* property(const Properties& p, std::string_view key) {
  for (const auto& [k, v] : p)
    if (k == key) return &v;
  return nullptr;
}

std::optional<ValueColour> shader_item(const pugi::xml_node& item) {
  auto v = number(data::text::trim(item.attribute("value").value()));
  if (!v || !item.attribute("color")) return std::nullopt;
  auto c = qgis_color(item.attribute("color").value());
  if (!c) return std::nullopt;
  return ValueColour{*v, *c};
}

// The "stops" property split into stop texts: a ':' separates only where the
// text after it, up to the next ';', reads as a number.
std::vector<std::string_view> split_stops(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != ':') continue;
    size_t semi = s.find(';', i + 1);
    std::string_view after = s.substr(i + 1, semi == std::string_view::npos ? std::string_view::npos : semi - i - 1);
    if (!number(data::text::trim(after))) continue;
    out.push_back(s.substr(start, i - start));
    start = i + 1;
  }
  out.push_back(s.substr(start));
  std::erase_if(out, [](std::string_view t) { return data::text::trim(t).empty(); });
  return out;
}

std::expected<CustomRamp, std::string> gradient_ramp(const std::string& name, const Properties& props) {
  auto colour_prop = [&](std::string_view key, std::string_view fallback) -> std::expected<Rgba, std::string> {
    const std::string* t = property(props, key);
    std::string_view text = t ? std::string_view(*t) : fallback;
    if (auto c = qgis_color(text)) return *c;
    return std::unexpected(fmt::format("{}: '{}' is not a QGIS colour", name, text));
  };
  auto c1 = colour_prop("color1", "0,0,255,255");
  if (!c1) return std::unexpected(c1.error());
  auto c2 = colour_prop("color2", "0,255,0,255");
  if (!c2) return std::unexpected(c2.error());
  std::vector<ValueColour> list{{0.0, *c1}};
  if (const std::string* stops = property(props, "stops")) {
    for (std::string_view st : split_stops(*stops)) {
      size_t semi = st.find(';');
      auto bad = [&] { return std::unexpected(fmt::format("{}: '{}' is not a QGIS ramp stop", name, st)); };
      if (semi == std::string_view::npos) return bad();
      auto off = number(data::text::trim(st.substr(0, semi)));
      size_t semi2 = st.find(';', semi + 1);
      auto col = qgis_color(st.substr(semi + 1, semi2 == std::string_view::npos ? std::string_view::npos : semi2 - semi - 1));
      if (!off || !col) return bad();
      double o = std::isnan(*off) ? 0.0 : std::clamp(*off, 0.0, 1.0);
      list.emplace_back(o, *col);
    }
  }
  list.emplace_back(1.0, *c2);
  std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  const std::string* discrete = property(props, "discrete");
  if (discrete && data::text::trim(*discrete) == "1" && list.size() >= 2) {
    std::vector<ValueColour> steps;
    for (size_t i = 0; i + 1 < list.size(); ++i) {
      steps.push_back(list[i]);
      steps.emplace_back(list[i + 1].first, list[i].second);
    }
    list = std::move(steps);
  }
  return ramp_from_values(name, RampKind::Sequential, std::move(list));
}

Result read_qgis(std::string_view text, const std::string& default_name) {
  std::string doc(text);
  if (size_t d = doc.find("<!DOCTYPE"); d != std::string::npos) {
    size_t end = doc.find('>', d);
    std::string_view decl = std::string_view(doc).substr(d, end == std::string::npos ? std::string::npos : end - d + 1);
    if (decl.find('[') == std::string_view::npos) doc.erase(d, decl.size());
  }
  if (doc.find("<!DOCTYPE") != std::string::npos)
    return std::unexpected(std::string("not a QGIS style file: document type definitions are not allowed"));
  pugi::xml_document xml;
  auto res = xml.load_buffer(doc.data(), doc.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!res) return std::unexpected(fmt::format("not a QGIS style file: {} at offset {}", res.description(), res.offset));
  size_t nodes = 0;
  struct Counter : pugi::xml_tree_walker {
    size_t* n;
    bool for_each(pugi::xml_node&) override { return ++*n <= kMaxNodes; }
  } counter;
  counter.n = &nodes;
  xml.traverse(counter);
  if (nodes > kMaxNodes)
    return std::unexpected(fmt::format("not a QGIS style file: more than {} nodes", kMaxNodes));

  std::vector<pugi::xml_node> ramp_nodes;
  auto collect = [&](pugi::xml_node root) {
    struct Walker : pugi::xml_tree_walker {
      std::vector<pugi::xml_node>* out;
      bool for_each(pugi::xml_node& n) override {
        if (std::string_view(n.name()) == "colorramp") out->push_back(n);
        return out->size() < kMaxRamps;
      }
    } w;
    w.out = &ramp_nodes;
    root.traverse(w);
  };
  pugi::xml_node group = xml.find_node([](pugi::xml_node n) { return std::string_view(n.name()) == "colorramps"; });
  collect(group ? group : xml.document_element().parent());

  std::vector<CustomRamp> out;
  std::vector<std::string> noted;
  for (const auto& el : ramp_nodes) {
    std::string name(data::text::trim(el.attribute("name").value()));
    if (name.empty() || name.starts_with('[')) name = default_name;
    Properties props = element_properties(el);
    std::string type = el.attribute("type") ? el.attribute("type").value() : "gradient";
    if (type == "preset") {
      std::vector<ValueColour> colours;
      for (int n = 0; n < 256; ++n) {
        const std::string* t = property(props, fmt::format("preset_color_{}", n));
        if (!t) break;
        auto c = qgis_color(*t);
        if (!c) return std::unexpected(fmt::format("{}: '{}' is not a QGIS colour", name, *t));
        colours.emplace_back(0.0, *c);
      }
      size_t count = colours.size();
      for (size_t i = 0; i < count; ++i)
        colours[i].first = double(i) / double(std::max<size_t>(count - 1, 1));
      auto r = ramp_from_values(name, RampKind::Qualitative, std::move(colours));
      if (!r) return std::unexpected(r.error());
      out.push_back(std::move(*r));
    } else if (type == "gradient") {
      auto r = gradient_ramp(name, props);
      if (!r) return std::unexpected(r.error());
      out.push_back(std::move(*r));
    } else {
      noted.push_back(fmt::format("{} ({})", name, type));
    }
  }
  if (out.empty()) {
    pugi::xml_node shader = xml.find_node([](pugi::xml_node n) { return std::string_view(n.name()) == "colorrampshader"; });
    if (shader) {
      std::vector<ValueColour> pairs;
      struct Items : pugi::xml_tree_walker {
        std::vector<ValueColour>* out;
        bool for_each(pugi::xml_node& n) override {
          if (std::string_view(n.name()) == "item")
            if (auto p = shader_item(n)) out->push_back(*p);
          return true;
        }
      } items;
      items.out = &pairs;
      shader.traverse(items);
      if (std::string_view(shader.attribute("colorRampType").value()) == "DISCRETE")
        pairs = discrete_steps(std::move(pairs));
      auto r = ramp_from_values(default_name, RampKind::Sequential, std::move(pairs));
      if (!r) return std::unexpected(r.error());
      out.push_back(std::move(*r));
    }
  }
  if (out.empty() && !noted.empty()) {
    std::string list;
    for (const auto& n : noted) list += (list.empty() ? "" : ", ") + n;
    return std::unexpected(fmt::format("Tarnwick reads QGIS gradient and preset colour ramps, not {}", list));
  }
  return out;
}

Result read_gdal(std::string_view text, const std::string& name) {
  std::vector<ValueColour> pairs;
  enum class Mode { Unset, Percent, Value } mode = Mode::Unset;
  std::optional<ValueColour> lowest, highest;
  auto err = each_line(text, [&](size_t n, std::string_view line) -> std::optional<std::string> {
    if (line.empty() || line.starts_with('#')) return std::nullopt;
    if (lower(line.substr(0, 13)) == "interpolation") return std::nullopt;
    auto words = split_words(line, " \t,:");
    if (words.empty()) return std::nullopt;
    if (lower(words[0]) == "nv") return std::nullopt;
    auto line_error = [&] { return fmt::format("line {}: '{}' is not a value and a colour", n, line); };
    bool percent = words[0].ends_with('%');
    auto v = number(percent ? words[0].substr(0, words[0].size() - 1) : words[0]);
    if (!v) return line_error();
    double value = percent ? *v / 100.0 : *v;
    Mode m = percent ? Mode::Percent : Mode::Value;
    if (mode == Mode::Unset) mode = m;
    if (mode != m) return std::string("the file mixes percentages and values");
    std::vector<double> nums;
    for (size_t i = 1; i < words.size() && nums.size() < 4; ++i) {
      auto x = number(words[i]);
      if (!x) break;
      nums.push_back(*x);
    }
    std::optional<Rgba> c;
    if (nums.size() == 4)
      c = Rgba{round_byte(nums[0]), round_byte(nums[1]), round_byte(nums[2]), round_byte(nums[3])};
    else if (nums.size() == 3)
      c = Rgba{round_byte(nums[0]), round_byte(nums[1]), round_byte(nums[2]), 255};
    else if (words.size() >= 2)
      c = named_color(words[1]);
    if (!c) return line_error();
    pairs.emplace_back(value, *c);
    if (!lowest || value < lowest->first) lowest = ValueColour{value, *c};
    if (!highest || value > highest->first) highest = ValueColour{value, *c};
    return std::nullopt;
  });
  if (err) return std::unexpected(*err);
  if (mode == Mode::Percent && lowest) {
    pairs.emplace_back(0.0, lowest->second);
    pairs.emplace_back(1.0, highest->second);
  }
  auto r = ramp_from_values(name, RampKind::Sequential, std::move(pairs));
  if (!r) return std::unexpected(r.error());
  return std::vector<CustomRamp>{std::move(*r)};
}

Result read_gmt(std::string_view text, const std::string& name) {
  std::vector<ValueColour> pairs;
  ColourModel model = ColourModel::Rgb;
  auto err = each_line(text, [&](size_t n, std::string_view line) -> std::optional<std::string> {
    if (line.empty()) return std::nullopt;
    if (line.starts_with('#')) {
      std::string up = upper(line);
      size_t at = up.find("COLOR_MODEL");
      if (at != std::string::npos) {
        std::string_view rest = std::string_view(up).substr(at + 11);
        if (rest.find("CMYK") != std::string_view::npos)
          return std::string("Tarnwick reads RGB and HSV GMT palettes, not CMYK ones");
        model = rest.find("HSV") != std::string_view::npos ? ColourModel::Hsv : ColourModel::Rgb;
      }
      return std::nullopt;
    }
    if (line[0] == 'B' || line[0] == 'F' || line[0] == 'N') return std::nullopt;
    auto pair = gmt_line(line, model);
    if (!pair) return fmt::format("line {}: '{}' is not a GMT palette line", n, line);
    pairs.push_back((*pair)[0]);
    pairs.push_back((*pair)[1]);
    return std::nullopt;
  });
  if (err) return std::unexpected(*err);
  auto r = ramp_from_values(name, RampKind::Sequential, std::move(pairs));
  if (!r) return std::unexpected(r.error());
  return std::vector<CustomRamp>{std::move(*r)};
}

Result read_own(std::string_view text) {
  auto wrap = [](const std::string& e) { return fmt::format("not a Tarnwick colour ramp file: {}", e); };
  auto j = json_strict::parse(text);
  if (!j) return std::unexpected(wrap(j.error()));
  if (j->is_array()) {
    if (j->size() > kMaxRamps)
      return std::unexpected(fmt::format("a colour ramp file holds at most {} ramps", kMaxRamps));
    auto list = read_ramp_list(*j);
    if (!list) return std::unexpected(wrap(list.error()));
    return list;
  }
  auto rec = CustomRampFile::from_value(*j);
  if (!rec) return std::unexpected(wrap(rec.error()));
  auto r = Ramp::from_stops(std::move(*rec));
  if (!r) return std::unexpected(wrap(r.error()));
  return std::vector<CustomRamp>{std::move(*r)};
}

}  // namespace

std::expected<std::vector<CustomRamp>, std::string> read_ramp_list(const nlohmann::json& array) {
  std::vector<CustomRamp> out;
  for (const auto& e : array) {
    auto rec = CustomRampFile::from_value(e);
    if (!rec) return std::unexpected(rec.error());
    auto r = Ramp::from_stops(std::move(*rec));
    if (!r) return std::unexpected(r.error());
    out.push_back(std::move(*r));
  }
  return out;
}

Result import_file(std::string_view text, std::optional<std::string_view> file_name,
                   std::optional<RampFileFormat> format, std::optional<std::string_view> name,
                   std::optional<RampKind> kind) {
  text = skip_boms(text);
  std::string default_name = default_ramp_name(name, file_name);
  RampFileFormat f = format ? *format : detect_format(file_name, text);
  Result read;
  switch (f) {
    case RampFileFormat::Json: read = read_own(text); break;
    case RampFileFormat::Qgis: read = read_qgis(text, default_name); break;
    case RampFileFormat::Gdal: read = read_gdal(text, default_name); break;
    case RampFileFormat::Gmt: read = read_gmt(text, default_name); break;
  }
  if (!read) return read;
  auto& ramps = *read;
  if (ramps.empty()) return std::unexpected(std::string("the file has no colour ramps"));
  if (ramps.size() > kMaxRamps)
    return std::unexpected(fmt::format("a colour ramp file holds at most {} ramps", kMaxRamps));
  if (name && !data::text::trim(*name).empty() && ramps.size() == 1)
    ramps[0].name = std::string(data::utf8::first_chars(data::text::trim(*name), 200));
  if (f != RampFileFormat::Json)
    for (auto& r : ramps)
      if (Ramp::by_name(r.name)) r.name += " (custom)";
  if (kind) {
    for (auto& r : ramps) {
      std::vector<std::pair<std::optional<double>, Rgba>> stops;
      stops.reserve(r.stops.size());
      for (const auto& s : r.stops) stops.emplace_back(s.pos, s.color);
      auto rebuilt = CustomRamp::build(r.name, *kind, std::move(stops));
      if (!rebuilt) return std::unexpected(rebuilt.error());
      r = std::move(*rebuilt);
    }
  }
  return read;
}

std::expected<CustomRamp, std::string> ramp_from_values(std::string_view name, RampKind kind,
                                                        std::vector<ValueColour> pairs) {
  std::erase_if(pairs, [](const ValueColour& p) { return !std::isfinite(p.first); });
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<ValueColour> kept;
  for (const auto& p : pairs)
    if (kept.empty() || kept.back() != p) kept.push_back(p);
  if (kept.empty()) return std::unexpected(fmt::format("{}: the file has no colours", name));
  double lo = kept.front().first;
  double span = kept.back().first - lo;
  for (auto& p : kept) p.first = span > 0 ? std::clamp((p.first - lo) / span, 0.0, 1.0) : 0.0;
  std::vector<std::pair<std::optional<double>, Rgba>> stops;
  if (kept.size() == 1 && kind != RampKind::Qualitative) {
    stops = {{0.0, kept[0].second}, {1.0, kept[0].second}};
  } else {
    if (!(span > 0))
      for (size_t i = 0; i < kept.size(); ++i) kept[i].first = double(i) / double(std::max<size_t>(kept.size() - 1, 1));
    if (kept.size() > 256) {
      std::vector<ValueColour> sampled;
      sampled.reserve(256);
      size_t k = 0;
      for (int i = 0; i < 256; ++i) {
        double x = double(i) / 255.0;
        while (k < kept.size() && kept[k].first < x) ++k;
        Rgba c;
        if (k == 0) {
          c = kept.front().second;
        } else if (k == kept.size()) {
          c = kept.back().second;
        } else {
          double d = kept[k].first - kept[k - 1].first;
          c = d > 0 ? color::lerp(kept[k - 1].second, kept[k].second, (x - kept[k - 1].first) / d) : kept[k].second;
        }
        sampled.emplace_back(x, c);
      }
      kept = std::move(sampled);
    }
    for (const auto& p : kept) stops.emplace_back(p.first, p.second);
  }
  return CustomRamp::build(name, kind, std::move(stops));
}

std::vector<ValueColour> discrete_steps(std::vector<ValueColour> pairs) {
  std::erase_if(pairs, [](const ValueColour& p) { return !std::isfinite(p.first); });
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<ValueColour> out;
  if (pairs.empty()) return out;
  out.push_back(pairs[0]);
  out.push_back(pairs[0]);
  for (size_t i = 1; i < pairs.size(); ++i) {
    out.emplace_back(pairs[i].first, pairs[i - 1].second);
    out.push_back(pairs[i]);
  }
  return out;
}

std::optional<Rgba> named_color(std::string_view word) {
  std::string w = lower(word);
  for (std::string_view prefix : {"gray", "grey"}) {
    if (!w.starts_with(prefix) || w.size() == prefix.size()) continue;
    std::string_view rest = std::string_view(w).substr(prefix.size());
    if (rest.starts_with('+')) rest.remove_prefix(1);
    if (rest.empty() || rest.size() > 3 || !std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    int level = std::stoi(std::string(rest));
    if (level > 100) return std::nullopt;
    uint8_t g = round_byte(level * 2.55);
    return Rgba{g, g, g, 255};
  }
  struct Named {
    std::string_view name;
    uint32_t hex;
  };
  static constexpr Named table[] = {
      {"red", 0xFF0000},    {"blue", 0x0000FF},   {"cyan", 0x00FFFF},   {"aqua", 0x00FFFF},
      {"gray", 0xBEBEBE},   {"grey", 0xBEBEBE},   {"white", 0xFFFFFF},  {"black", 0x000000},
      {"green", 0x00FF00},  {"brown", 0xA52A2A},  {"yellow", 0xFFFF00}, {"orange", 0xFFA500},
      {"purple", 0xEE82EE}, {"violet", 0xEE82EE}, {"indigo", 0x4B0082}, {"magenta", 0xFF00FF},
  };
  for (const auto& n : table)
    if (n.name == w) return rgb(n.hex);
  return std::nullopt;
}

Rgba triple_color(double a, double b, double c, ColourModel model) {
  if (model == ColourModel::Rgb) return Rgba{round_byte(a), round_byte(b), round_byte(c), 255};
  double h = std::fmod(a, 360.0);
  if (std::isnan(h)) h = 0;
  if (h < 0) h += 360.0;
  double s = std::isfinite(b) ? std::clamp(b, 0.0, 1.0) : 0.0;
  double v = std::isfinite(c) ? std::clamp(c, 0.0, 1.0) : 0.0;
  double chroma = s * v, m = v - chroma;
  double sector = std::floor(h / 60.0);
  double f = h / 60.0 - sector;
  double r, g, bl;
  switch (static_cast<int>(sector)) {
    case 0: r = v, g = m + f * chroma, bl = m; break;
    case 1: r = m + (1 - f) * chroma, g = v, bl = m; break;
    case 2: r = m, g = v, bl = m + f * chroma; break;
    case 3: r = m, g = m + (1 - f) * chroma, bl = v; break;
    case 4: r = m + f * chroma, g = m, bl = v; break;
    default: r = v, g = m, bl = m + (1 - f) * chroma; break;
  }
  return Rgba{round_byte(r * 255), round_byte(g * 255), round_byte(bl * 255), 255};
}

std::optional<Rgba> gmt_color(std::string_view word, ColourModel model) {
  if (word.starts_with('#')) return color::parse_hex(word);
  if (word.find('/') != std::string_view::npos) {
    std::vector<double> nums;
    for (auto part : split_words(word, "/")) {
      auto x = number(part);
      if (!x) return std::nullopt;
      nums.push_back(*x);
    }
    if (word.starts_with('/') || word.ends_with('/') || word.find("//") != std::string_view::npos) return std::nullopt;
    if (nums.size() == 3) return triple_color(nums[0], nums[1], nums[2], model);
    if (nums.size() == 4) {
      double k = 1 - nums[3] / 100;
      return Rgba{round_byte(255 * (1 - nums[0] / 100) * k), round_byte(255 * (1 - nums[1] / 100) * k),
                  round_byte(255 * (1 - nums[2] / 100) * k), 255};
    }
    return std::nullopt;
  }
  if (word.size() > 1 && word.find('-', 1) != std::string_view::npos) {
    size_t p1 = word.find('-', 1);
    size_t p2 = word.find('-', p1 + 1);
    if (p2 == std::string_view::npos || word.find('-', p2 + 1) != std::string_view::npos) return std::nullopt;
    auto h = number(word.substr(0, p1));
    auto s = number(word.substr(p1 + 1, p2 - p1 - 1));
    auto v = number(word.substr(p2 + 1));
    if (!h || !s || !v) return std::nullopt;
    return triple_color(*h, *s, *v, ColourModel::Hsv);
  }
  if (auto g = number(word)) {
    uint8_t level = round_byte(*g);
    return Rgba{level, level, level, 255};
  }
  return named_color(word.substr(0, word.find('@')));
}

std::optional<std::array<ValueColour, 2>> gmt_line(std::string_view line, ColourModel model) {
  std::string_view head = line.substr(0, line.find(';'));
  auto w = split_words(head, kWhite);
  if (w.size() >= 8 && std::all_of(w.begin(), w.begin() + 8, [](std::string_view x) { return number(x).has_value(); })) {
    auto n = [&](size_t i) { return *number(w[i]); };
    return std::array<ValueColour, 2>{ValueColour{n(0), triple_color(n(1), n(2), n(3), model)},
                                      ValueColour{n(4), triple_color(n(5), n(6), n(7), model)}};
  }
  if (w.size() < 4) return std::nullopt;
  auto v1 = number(w[0]);
  auto c1 = gmt_color(w[1], model);
  auto v2 = number(w[2]);
  auto c2 = gmt_color(w[3], model);
  if (!v1 || !c1 || !v2 || !c2) return std::nullopt;
  return std::array<ValueColour, 2>{ValueColour{*v1, *c1}, ValueColour{*v2, *c2}};
}

}  // namespace tolvane::map::ramps
