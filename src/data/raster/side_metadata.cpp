#include "data/raster/side_metadata.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "data/formats/tiff/georef.hpp"
#include "data/text.hpp"
#include "data/utf8.hpp"

namespace tolvane::data::raster {

namespace {

constexpr size_t kMaxName = 256;
constexpr uint64_t kMaxBand = 65536;
constexpr uint64_t kMaxSideBytes = 16 * 1024 * 1024;

std::optional<std::string> element_text(const pugi::xml_node& n) {
  if (!n) return std::nullopt;
  pugi::xml_node c = n.first_child();
  if (!c || (c.type() != pugi::node_pcdata && c.type() != pugi::node_cdata)) return std::nullopt;
  return std::string(text::trim(c.value()));
}

// Cuts to 256 characters; counts a cut.
std::string cut(const std::string& s, uint64_t& cuts) {
  size_t i = 0, chars = 0;
  while (i < s.size() && chars < kMaxName) {
    i += utf8::decode(s, i).len;
    ++chars;
  }
  if (i < s.size()) ++cuts;
  return s.substr(0, i);
}

std::optional<uint64_t> unsigned_number(std::string_view t, bool plus_allowed) {
  t = text::trim(t);
  if (plus_allowed && !t.empty() && t[0] == '+') t.remove_prefix(1);
  if (t.empty() || t.size() > 12) return std::nullopt;
  uint64_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  return v;
}

std::optional<double> num(const std::optional<std::string>& t) {
  if (!t) return std::nullopt;
  return text::parse_number(*t);
}

std::string name_cut40(const char* n) {
  std::string s(n);
  uint64_t ignored = 0;
  size_t i = 0, chars = 0;
  while (i < s.size() && chars < 40) {
    i += utf8::decode(s, i).len;
    ++chars;
  }
  (void)ignored;
  return s.substr(0, i);
}

bool parse(std::string_view text, pugi::xml_document& doc, std::string& error) {
  // Leading byte-order marks are skipped; entities beyond XML's own are not resolved.
  while (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  auto r = doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!r) {
    error = r.description();
    return false;
  }
  for (auto n : doc.children())
    if (n.type() == pugi::node_doctype) {
      error = "document type declarations aren't allowed";
      return false;
    }
  return true;
}

}  // namespace

std::optional<SideMetadata> gdal_metadata_read(std::string_view text) {
  if (text::trim(text).empty()) return std::nullopt;
  SideMetadata out;
  pugi::xml_document doc;
  std::string error;
  if (!parse(text, doc, error)) {
    out.notes.push_back(fmt::format("it doesn't read as XML ({}): band and class names are left out", error));
    return out;
  }
  pugi::xml_node root = doc.document_element();
  if (std::string_view(root.name()) != "GDALMetadata") {
    out.notes.push_back(fmt::format(
        "it is a <{}> document, not GDAL's <GDALMetadata>: band and class names are left out", name_cut40(root.name())));
    return out;
  }
  uint64_t scale_offset = 0, class_for_band = 0, band_items = 0, no_band = 0, bad_class = 0, again = 0, cuts = 0;
  std::vector<std::string> classes;
  std::vector<bool> class_set;
  for (pugi::xml_node item : root.children("Item")) {
    auto role_attr = item.attribute("role");
    auto sample_attr = item.attribute("sample");
    std::string_view role = role_attr.value();
    std::string_view name = item.attribute("name").value();
    bool has_sample_or_role = sample_attr || role_attr;
    auto t = element_text(item);
    if (role_attr && role == "description") {
      if (!t) continue;
      auto s = sample_attr ? unsigned_number(sample_attr.value(), true) : std::nullopt;
      if (!s || *s > 65535) {
        ++no_band;
        continue;
      }
      uint64_t band = *s + 1;
      auto it = std::find_if(out.bands.begin(), out.bands.end(), [&](const auto& b) { return b.band == band; });
      if (it != out.bands.end() && it->description) {
        ++again;
        continue;
      }
      BandSideMetadata rec;
      rec.band = band;
      rec.description = cut(*t, cuts);
      out.bands.push_back(std::move(rec));
      continue;
    }
    if (role_attr && role == "offset") {
      auto v = num(t);
      if (!(v && *v == 0)) ++scale_offset;
      continue;
    }
    if (role_attr && role == "scale") {
      auto v = num(t);
      if (!(v && *v == 1)) ++scale_offset;
      continue;
    }
    if (has_sample_or_role) {
      if (name.starts_with("CLASS_")) ++class_for_band;
      else if (!name.starts_with("STATISTICS_")) ++band_items;
      continue;
    }
    if (!name.starts_with("CLASS_") || !t) continue;
    auto idx = unsigned_number(name.substr(6), false);
    if (!idx || *idx > 65535) {
      ++bad_class;
      continue;
    }
    if (classes.size() <= *idx) {
      classes.resize(*idx + 1);
      class_set.resize(*idx + 1, false);
    }
    if (class_set[*idx]) {
      ++again;
      continue;
    }
    class_set[*idx] = true;
    classes[*idx] = cut(*t, cuts);
  }
  if (!classes.empty()) {
    auto it = std::find_if(out.bands.begin(), out.bands.end(), [](const auto& b) { return b.band == 1; });
    if (it != out.bands.end()) {
      it->class_names = std::move(classes);
    } else {
      BandSideMetadata rec;
      rec.band = 1;
      rec.class_names = std::move(classes);
      out.bands.push_back(std::move(rec));
    }
  }
  auto note = [&](uint64_t n, std::string t) {
    if (n) out.notes.push_back(std::move(t));
  };
  note(scale_offset, fmt::format("{} scale or offset item(s) not applied: the values are as stored", scale_offset));
  note(class_for_band, fmt::format("{} CLASS_ item(s) given for a band or a role left out (only the file's own are read)", class_for_band));
  note(band_items, fmt::format("{} band item(s) not read: left out", band_items));
  note(no_band, fmt::format("{} band description(s) for no band from 1 to {} left out", no_band, kMaxBand));
  note(bad_class, fmt::format("{} CLASS_ item(s) whose value isn't a whole number below {} left out", bad_class, kMaxBand));
  note(again, fmt::format("{} band or class name(s) given again left out (the first is kept)", again));
  note(cuts, fmt::format("{} band or class name(s) cut to {} characters", cuts, kMaxName));
  if (out.bands.empty() && out.notes.empty()) return std::nullopt;
  return out;
}

std::optional<SideMetadata> pam_read_text(std::string_view text) {
  pugi::xml_document doc;
  std::string error;
  if (!parse(text, doc, error)) return std::nullopt;
  SideMetadata out;
  pugi::xml_node root = doc.document_element();
  uint64_t no_band = 0, again = 0, scale_offset = 0, units = 0, md_items = 0, tables = 0, bad_nodata = 0,
           past_classes = 0, cuts = 0;
  std::set<uint64_t> seen;
  for (pugi::xml_node b : root.children("PAMRasterBand")) {
    auto band = b.attribute("band") ? unsigned_number(b.attribute("band").value(), true) : std::nullopt;
    if (!band || *band < 1 || *band > kMaxBand) {
      ++no_band;
      continue;
    }
    if (!seen.insert(*band).second) {
      ++again;
      continue;
    }
    BandSideMetadata rec;
    rec.band = *band;
    if (auto t = element_text(b.child("Scale")); t && !(num(t) && *num(t) == 1)) ++scale_offset;
    if (auto t = element_text(b.child("Offset")); t && !(num(t) && *num(t) == 0)) ++scale_offset;
    if (auto t = element_text(b.child("UnitType")); t && !t->empty()) ++units;
    for (pugi::xml_node md : b.children("Metadata"))
      for (pugi::xml_node mdi : md.children("MDI"))
        if (!std::string_view(mdi.attribute("key").value()).starts_with("STATISTICS_") || !mdi.attribute("key")) ++md_items;
    if (b.child("ColorTable").child("Entry")) ++tables;
    if (auto t = element_text(b.child("Description")); t && !t->empty()) rec.description = cut(*t, cuts);
    if (auto t = element_text(b.child("NoDataValue")); t && !t->empty()) {
      auto v = text::parse_number(*t);
      if (!v) ++bad_nodata;
      else if (std::isfinite(*v)) rec.nodata = *v;
    }
    auto stat = [&](const char* key) -> std::optional<double> {
      for (pugi::xml_node md : b.children("Metadata")) {
        if (md.attribute("domain") && *md.attribute("domain").value()) continue;
        for (pugi::xml_node mdi : md.children("MDI"))
          if (std::string_view(mdi.attribute("key").value()) == key) {
            auto v = num(element_text(mdi));
            if (v && std::isfinite(*v)) return v;
            return std::nullopt;
          }
      }
      return std::nullopt;
    };
    auto mn = stat("STATISTICS_MINIMUM"), mx = stat("STATISTICS_MAXIMUM");
    if (mn && mx && *mn <= *mx) {
      SideStatistics s{*mn, *mx, stat("STATISTICS_MEAN"), stat("STATISTICS_STDDEV")};
      if (s.std_dev && *s.std_dev < 0) s.std_dev.reset();
      rec.statistics = s;
    }
    if (pugi::xml_node cn = b.child("CategoryNames")) {
      for (pugi::xml_node c : cn.children("Category")) {
        if (rec.class_names.size() >= kMaxBand) {
          ++past_classes;
          continue;
        }
        rec.class_names.push_back(cut(element_text(c).value_or(""), cuts));
      }
      while (!rec.class_names.empty() && rec.class_names.back().empty()) rec.class_names.pop_back();
    }
    out.bands.push_back(std::move(rec));
  }
  auto note = [&](uint64_t n, std::string t) {
    if (n) out.notes.push_back(std::move(t));
  };
  note(no_band, fmt::format("{} band record(s) for no band from 1 to {} left out", no_band, kMaxBand));
  note(again, fmt::format("{} band record(s) given again left out (the first is kept)", again));
  note(scale_offset, fmt::format("{} scale or offset(s) not applied: the values are as stored", scale_offset));
  note(units, fmt::format("{} band unit(s) not read: left out", units));
  note(md_items, fmt::format("{} band metadata item(s) not read: left out", md_items));
  note(tables, fmt::format("{} band colour table(s) not read: left out (only the file's own is drawn)", tables));
  note(bad_nodata, fmt::format("{} no-data value(s) that aren't numbers left out: those pixels are read as values", bad_nodata));
  note(past_classes, fmt::format("{} class name(s) past the first {} of a band left out", past_classes, kMaxBand));
  note(cuts, fmt::format("{} band or class name(s) cut to {} characters", cuts, kMaxName));
  return out;
}

std::optional<SideMetadata> auxxml_read(const std::string& path) {
  std::vector<std::string> candidates = {path + ".aux.xml"};
  {
    auto slash = path.find_last_of('/');
    auto dot = path.find_last_of('.');
    bool has_ext = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    candidates.push_back(has_ext ? path.substr(0, dot) + ".aux.xml" : path + ".aux.xml");
  }
  std::vector<std::pair<std::string, std::string>> problems;
  auto file_name = [](const std::string& p) {
    auto s = p.find_last_of('/');
    return s == std::string::npos ? p : p.substr(s + 1);
  };
  for (size_t k = 0; k < candidates.size(); ++k) {
    if (k == 1 && candidates[1] == candidates[0]) break;
    const std::string& c = candidates[k];
    struct stat st {};
    if (::lstat(c.c_str(), &st) != 0) {
      if (errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG) continue;
      problems.emplace_back(file_name(c), fmt::format("it can't be looked at ({})", std::strerror(errno)));
      continue;
    }
    if (!S_ISREG(st.st_mode)) continue;
    if (static_cast<uint64_t>(st.st_size) > kMaxSideBytes) {
      problems.emplace_back(file_name(c), fmt::format("it is over {} MiB", 16));
      continue;
    }
    std::ifstream in(c, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    if (!in.good() && !in.eof()) {
      problems.emplace_back(file_name(c), "it isn't UTF-8 text (it can't be read)");
      continue;
    }
    if (!utf8::is_valid(text)) {
      problems.emplace_back(file_name(c), "it isn't UTF-8 text (invalid UTF-8)");
      continue;
    }
    pugi::xml_document doc;
    std::string error;
    if (!parse(text, doc, error)) {
      problems.emplace_back(file_name(c), fmt::format("it doesn't read as XML ({})", error));
      continue;
    }
    if (std::string_view(doc.document_element().name()) != "PAMDataset") {
      problems.emplace_back(file_name(c), fmt::format("it is a <{}> document, not GDAL's <PAMDataset>",
                                                      name_cut40(doc.document_element().name())));
      continue;
    }
    auto out = pam_read_text(text);
    if (!out) out = SideMetadata{};
    if (!problems.empty())
      out->notes.insert(out->notes.begin(), fmt::format("{}: {}: left out, {} read instead", problems[0].first,
                                                        problems[0].second, file_name(c)));
    return out;
  }
  if (problems.empty()) return std::nullopt;
  SideMetadata out;
  std::string what = problems.size() == 1
                         ? problems[0].second
                         : fmt::format("{}: {}; {}: {}", problems[0].first, problems[0].second, problems[1].first,
                                       problems[1].second);
  out.notes.push_back(fmt::format("{}: its statistics, no-data and band names are left out", what));
  return out;
}

void apply_side_metadata(RasterData& r, const SideMetadata& side, std::string_view label) {
  const uint64_t count = r.bands.size();
  for (const auto& n : side.notes) r.notes.push_back(fmt::format("{}: {}", label, n));
  auto names_band = [&](const BandSideMetadata& b) { return b.band >= 1 && b.band <= count; };
  uint64_t names_missing = 0, nodata_missing = 0;
  for (const auto& b : side.bands) {
    if (names_band(b)) continue;
    if (b.description || !b.class_names.empty()) ++names_missing;
    if (b.nodata) ++nodata_missing;
  }
  if (names_missing)
    r.notes.push_back(fmt::format("{}: names for {} band(s) it doesn't have (it has {}) left out", label, names_missing, count));
  if (nodata_missing)
    r.notes.push_back(fmt::format("{}: a no-data value for {} band(s) it doesn't have (it has {}) left out", label,
                                  nodata_missing, count));
  auto list = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    std::string out;
    for (size_t i = 0; i < v.size() && i < 4; ++i) out += (i ? ", " : "") + tiff::plain_number(v[i]);
    if (v.size() > 4) out += ", \u2026";
    return out;
  };
  bool newly = false;
  if (!r.nodata) {
    std::vector<double> values;
    for (const auto& b : side.bands)
      if (names_band(b) && b.nodata) values.push_back(*b.nodata);
    if (!values.empty()) {
      bool agree = std::all_of(values.begin(), values.end(), [&](double v) { return v == values[0]; });
      if (agree) {
        r.nodata = values[0];
        newly = true;
      } else {
        r.notes.push_back(fmt::format(
            "{}: its bands give different no-data values ({}): none is applied, so those pixels are read as values",
            label, list(values)));
      }
    }
  } else {
    std::vector<double> values;
    for (const auto& b : side.bands)
      if (names_band(b) && b.nodata && *b.nodata != *r.nodata) values.push_back(*b.nodata);
    if (!values.empty())
      r.notes.push_back(fmt::format("{}: its no-data value ({}) isn't the file's own ({}), which is kept", label,
                                    list(values), tiff::plain_number(*r.nodata)));
  }
  std::optional<float> nd32;
  if (r.nodata) nd32 = static_cast<float>(*r.nodata);
  for (uint64_t i = 0; i < count; ++i) {
    auto it = std::find_if(side.bands.begin(), side.bands.end(), [&](const auto& b) { return b.band == i + 1; });
    RasterBand& band = r.bands[i];
    if (it != side.bands.end()) {
      if (it->description) band.name = *it->description;
      if (!it->class_names.empty()) band.categories = it->class_names;
      if (it->statistics && r.reduced_from) {
        band.stats = BandStats::compute(band.cells, nd32, it->statistics);
        continue;
      }
    }
    if (newly) band.stats = BandStats::compute(band.cells, nd32);
  }
}

}  // namespace tolvane::data::raster
