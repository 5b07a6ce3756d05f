#include "map/projection/spec.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fmt/format.h>

#include "data/crs/epsg.hpp"
#include "data/crs/parse.hpp"
#include "data/text.hpp"
#include "geom/proj_tokens.hpp"
#include "map/projection/valid_area.hpp"

namespace tolvane::map::projection {
namespace {

constexpr std::string_view kVnShift =
    "+towgs84=-191.90441429,-39.30318279,-111.45032835,0.00928836,-0.01975479,0.00427372,0.252906278";

constexpr ProjectionPreset kPresets[] = {
    {"equirectangular", "Equirectangular (Plate Carrée)", "+proj=eqc +lat_ts=0 +lon_0=0 +datum=WGS84 +units=m +no_defs"},
    {"miller", "Miller Cylindrical", "+proj=mill +lon_0=0 +R_A +datum=WGS84 +units=m +no_defs"},
    {"mollweide", "Mollweide (equal-area world)", "+proj=moll +lon_0=0 +datum=WGS84 +units=m +no_defs"},
    {"cylindricalEqualArea", "Lambert Cylindrical Equal Area",
     "+proj=cea +lon_0=0 +lat_ts=0 +datum=WGS84 +units=m +no_defs"},
    {"robinson", "Robinson", "+proj=robin +lon_0=0 +datum=WGS84 +units=m +no_defs"},
    {"equalEarth", "Equal Earth", "+proj=eqearth +lon_0=0 +datum=WGS84 +units=m +no_defs"},
    {"naturalEarth", "Natural Earth", "+proj=natearth +lon_0=0 +datum=WGS84 +units=m +no_defs"},
    {"winkelTripel", "Winkel Tripel", "+proj=wintri +lon_0=0 +datum=WGS84 +units=m +no_defs"},
    {"eckertIV", "Eckert IV (equal-area world)", "+proj=eck4 +lon_0=0 +datum=WGS84 +units=m +no_defs"},
    {"northPolar", "North Polar Stereographic",
     "+proj=stere +lat_0=90 +lat_ts=70 +lon_0=0 +datum=WGS84 +units=m +no_defs"},
    {"southPolar", "South Polar Stereographic",
     "+proj=stere +lat_0=-90 +lat_ts=-71 +lon_0=0 +datum=WGS84 +units=m +no_defs"},
    {"europeEqualArea", "Europe Equal Area (ETRS89 LAEA)",
     "+proj=laea +lat_0=52 +lon_0=10 +x_0=4321000 +y_0=3210000 +ellps=GRS80 +units=m +no_defs"},
    {"usaAlbers", "USA Contiguous Albers Equal Area",
     "+proj=aea +lat_0=23 +lon_0=-96 +lat_1=29.5 +lat_2=45.5 +datum=NAD83 +units=m +no_defs"},
    {"albers", "Albers Equal Area Conic",
     "+proj=aea +lat_0=0 +lon_0=0 +lat_1=20 +lat_2=50 +datum=WGS84 +units=m +no_defs"},
    {"lambertConformal", "Lambert Conformal Conic",
     "+proj=lcc +lat_0=0 +lon_0=0 +lat_1=20 +lat_2=50 +datum=WGS84 +units=m +no_defs"},
    {"vn2000tm3", "VN-2000 / TM-3 (Vietnam)",
     "+proj=tmerc +lat_0=0 +lon_0=105 +k=0.9999 +x_0=500000 +y_0=0 +ellps=WGS84 "
     "+towgs84=-191.90441429,-39.30318279,-111.45032835,0.00928836,-0.01975479,0.00427372,0.252906278 +units=m "
     "+no_defs"},
    {"vn2000Utm48", "VN-2000 / UTM zone 48N",
     "+proj=utm +zone=48 +ellps=WGS84 "
     "+towgs84=-191.90441429,-39.30318279,-111.45032835,0.00928836,-0.01975479,0.00427372,0.252906278 +units=m "
     "+no_defs"},
    {"vn2000Utm49", "VN-2000 / UTM zone 49N",
     "+proj=utm +zone=49 +ellps=WGS84 "
     "+towgs84=-191.90441429,-39.30318279,-111.45032835,0.00928836,-0.01975479,0.00427372,0.252906278 +units=m "
     "+no_defs"},
};

constexpr PresetParameter kMeridian[] = {{"lon_0", -180, 180}};
constexpr PresetParameter kConic[] = {{"lon_0", -180, 180}, {"lat_1", -89, 89}, {"lat_2", -89, 89}};

const std::vector<Vn2000Province>& province_table() {
  static const std::vector<Vn2000Province> rows = {
      {"An Giang", "angiang", {}, 104.75},
      {"Bà Rịa - Vũng Tàu", "bariavungtau", {"vungtau"}, 107.75},
      {"Bạc Liêu", "baclieu", {}, 105},
      {"Bắc Giang", "bacgiang", {}, 107},
      {"Bắc Kạn", "backan", {}, 106.5},
      {"Bắc Ninh", "bacninh", {}, 105.5},
      {"Bến Tre", "bentre", {}, 105.75},
      {"Bình Dương", "binhduong", {}, 105.75},
      {"Bình Định", "binhdinh", {"quynhon"}, 108.25},
      {"Bình Phước", "binhphuoc", {}, 106.25},
      {"Bình Thuận", "binhthuan", {"phantiet"}, 108.5},
      {"Cà Mau", "camau", {}, 104.5},
      {"Cao Bằng", "caobang", {}, 105.75},
      {"Cần Thơ", "cantho", {}, 105},
      {"Đà Nẵng", "danang", {}, 107.75},
      {"Đắk Lắk", "daklak", {"buonmathuot", "daclac"}, 108.5},
      {"Đắk Nông", "daknong", {"dacnong"}, 108.5},
      {"Điện Biên", "dienbien", {"dienbienphu"}, 103},
      {"Đồng Nai", "dongnai", {"bienhoa"}, 107.75},
      {"Đồng Tháp", "dongthap", {"caolanh"}, 105},
      {"Gia Lai", "gialai", {"pleiku"}, 108.5},
      {"Hà Giang", "hagiang", {}, 105.5},
      {"Hà Nam", "hanam", {"phuly"}, 105},
      {"Hà Nội", "hanoi", {}, 105},
      {"Hà Tĩnh", "hatinh", {}, 105.5},
      {"Hải Dương", "haiduong", {}, 105.5},
      {"Hải Phòng", "haiphong", {}, 105.75},
      {"Hậu Giang", "haugiang", {"vithanh", "vitri"}, 105},
      {"Hòa Bình", "hoabinh", {}, 106},
      {"Hưng Yên", "hungyen", {}, 105.5},
      {"Khánh Hòa", "khanhhoa", {"nhatrang"}, 108.25},
      {"Kiên Giang", "kiengiang", {"rachgia", "phuquoc"}, 104.5},
      {"Kon Tum", "kontum", {}, 107.5},
      {"Lai Châu", "laichau", {}, 103},
      {"Lạng Sơn", "langson", {}, 107.25},
      {"Lào Cai", "laocai", {"sapa"}, 104.75},
      {"Lâm Đồng", "lamdong", {"dalat"}, 107.75},
      {"Long An", "longan", {"tanan"}, 105.75},
      {"Nam Định", "namdinh", {}, 105.5},
      {"Nghệ An", "nghean", {"vinh"}, 104.75},
      {"Ninh Bình", "ninhbinh", {}, 105},
      {"Ninh Thuận", "ninhthuan", {"phanrang"}, 108.25},
      {"Phú Thọ", "phutho", {"viettri"}, 104.75},
      {"Phú Yên", "phuyen", {"tuyhoa"}, 108.5},
      {"Quảng Bình", "quangbinh", {"donghoi"}, 106},
      {"Quảng Nam", "quangnam", {"tamky", "hoian"}, 107.75},
      {"Quảng Ngãi", "quangngai", {}, 108},
      {"Quảng Ninh", "quangninh", {"halong"}, 107.75},
      {"Quảng Trị", "quangtri", {"dongha"}, 106.25},
      {"Sóc Trăng", "soctrang", {}, 105.5},
      {"Sơn La", "sonla", {}, 104},
      {"Tây Ninh", "tayninh", {}, 105.5},
      {"Thái Bình", "thaibinh", {}, 105.5},
      {"Thái Nguyên", "thainguyen", {}, 106.5},
      {"Thanh Hóa", "thanhhoa", {}, 105},
      {"Thừa Thiên Huế", "thuathienhue", {"hue"}, 107},
      {"Tiền Giang", "tiengiang", {"mytho"}, 105.75},
      {"TP. Hồ Chí Minh", "tphochiminh", {"tphcm", "saigon", "hochiminh", "hcm"}, 105.75},
      {"Trà Vinh", "travinh", {}, 105.5},
      {"Tuyên Quang", "tuyenquang", {}, 106},
      {"Vĩnh Long", "vinhlong", {}, 105.5},
      {"Vĩnh Phúc", "vinhphuc", {"vinhyen"}, 105},
      {"Yên Bái", "yenbai", {}, 104.75},
  };
  return rows;
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

bool all_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

std::string strip_zeros(std::string_view d) {
  size_t i = 0;
  while (i < d.size() && d[i] == '0') ++i;
  return i == d.size() ? std::string("0") : std::string(d.substr(i));
}

const ProjectionPreset* preset_by_id(std::string_view id) {
  for (const auto& p : kPresets) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

// Decodes one UTF-8 code point; invalid bytes give U+FFFD and advance one.
char32_t next_code_point(std::string_view s, size_t& i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) {
    ++i;
    return c;
  }
  size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  char32_t cp = c & (0xFF >> (len + 1));
  for (size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  i += len;
  return cp;
}

// Lower-casing for the letters Vietnamese uses; others are dropped later.
char32_t to_lower(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
  if (c >= 0x100 && c <= 0x17F && c % 2 == 0 && c != 0x130) return c + 1;
  if (c == 0x1A0 || c == 0x1AF) return c + 1;
  if (c >= 0x1EA0 && c <= 0x1EF9 && c % 2 == 0) return c + 1;
  return c;
}

char fold(char32_t c) {
  if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return static_cast<char>(c);
  if ((c >= 0xE0 && c <= 0xE3) || c == 0x103 || (c >= 0x1EA1 && c <= 0x1EB7 && c % 2 == 1)) return 'a';
  if ((c >= 0xE8 && c <= 0xEA) || (c >= 0x1EB9 && c <= 0x1EC7 && c % 2 == 1)) return 'e';
  if (c == 0xEC || c == 0xED || c == 0x129 || c == 0x1EC9 || c == 0x1ECB) return 'i';
  if ((c >= 0xF2 && c <= 0xF5) || c == 0x1A1 || (c >= 0x1ECD && c <= 0x1EE3 && c % 2 == 1)) return 'o';
  if (c == 0xF9 || c == 0xFA || c == 0x169 || c == 0x1B0 || (c >= 0x1EE5 && c <= 0x1EF1 && c % 2 == 1)) return 'u';
  if (c == 0xFD || (c >= 0x1EF3 && c <= 0x1EF9 && c % 2 == 1)) return 'y';
  if (c == 0x111) return 'd';
  return 0;
}

constexpr std::string_view kAmbiguous =
    "coordinate system '{}' is ambiguous: specify 'VN-2000 / UTM zone 48N' (vn2000Utm48, EPSG:3405), "
    "'VN-2000 / UTM zone 49N' (vn2000Utm49, EPSG:3406), or TM-3 ('vn2000tm3' / 'VN-2000 / TM-3')";

std::variant<ProjectionSpec, std::string> local_view(std::string_view rest) {
  std::vector<double> numbers;
  size_t pieces = 0;
  bool ok = true;
  while (true) {
    size_t comma = rest.find(',');
    auto v = geom::proj_tokens::parse_decimal(data::text::trim(rest.substr(0, comma)));
    ++pieces;
    if (v) numbers.push_back(*v);
    else ok = false;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (pieces != 2 || !ok) return std::string("a local view is local:lon,lat");
  double lon = std::fmod(numbers[0] + 180, 360.0);
  if (lon < 0) lon += 360;
  lon -= 180;
  double lat = std::clamp(numbers[1], -89.0, 89.0);
  return ProjectionSpec{
      fmt::format("+proj=aeqd +lat_0={} +lon_0={} +x_0=0 +y_0=0 +datum=WGS84 +units=m +no_defs", number_text(lat),
                  number_text(lon)),
      fmt::format("Local ({:.2f}°, {:.2f}°)", lon, lat)};
}

std::variant<ProjectionSpec, std::string> code_spec(std::string_view t) {
  std::string c = lower_ascii(t);
  if (c.empty()) return fmt::format("unknown projection '{}'", t);
  auto skip = [](std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == ':')) s.remove_prefix(1);
    return s;
  };
  std::string_view digits;
  if (c.starts_with("esri") && c.size() > 4 && (c[4] == ' ' || c[4] == ':' || (c[4] >= '0' && c[4] <= '9'))) {
    std::string_view rest = skip(std::string_view(c).substr(4));
    if (!all_digits(rest)) return fmt::format("unknown coordinate system '{}'", t);
    std::string d = strip_zeros(rest);
    uint32_t code = 0;
    auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), code);
    std::optional<std::string_view> text;
    if (ec == std::errc{} && ptr == rest.data() + rest.size()) text = data::crs::proj_text_for_esri(code);
    if (!text) return fmt::format("unknown coordinate system ESRI:{}", d);
    return ProjectionSpec{std::string(*text), fmt::format("ESRI:{}", code)};
  }
  if (c.starts_with("epsg")) {
    digits = skip(std::string_view(c).substr(4));
    if (!all_digits(digits)) return fmt::format("unknown projection '{}'", t);
  } else {
    if (!all_digits(c)) return fmt::format("unknown projection '{}'", t);
    digits = c;
  }
  uint16_t code = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), code);
  std::optional<std::string_view> text;
  if (ec == std::errc{} && ptr == digits.data() + digits.size()) text = data::crs::proj_text_for_epsg(code);
  if (!text) return unknown_epsg_message(digits);
  if (text->find("+proj=longlat") != std::string_view::npos) {
    return fmt::format("EPSG:{} is in degrees: pick a projected coordinate system", code);
  }
  if (text->find("+proj=geocent") != std::string_view::npos) {
    return fmt::format("EPSG:{} isn't a map projection", code);
  }
  return ProjectionSpec{std::string(*text), fmt::format("EPSG:{}", code)};
}

}  // namespace

std::span<const ProjectionPreset> presets() { return kPresets; }
std::span<const Vn2000Province> provinces() { return province_table(); }

std::span<const PresetParameter> accepted_parameters(std::string_view id) {
  if (id == "albers" || id == "lambertConformal") return kConic;
  for (auto m : {"equirectangular", "miller", "mollweide", "cylindricalEqualArea", "robinson", "equalEarth",
                 "naturalEarth", "winkelTripel", "eckertIV", "northPolar", "southPolar", "vn2000tm3"}) {
    if (id == m) return kMeridian;
  }
  return {};
}

std::optional<double> preset_own_value(std::string_view id, std::string_view key) {
  const ProjectionPreset* p = preset_by_id(id);
  if (!p) return std::nullopt;
  for (auto t : geom::proj_tokens::split(p->proj)) {
    if (t.size() > key.size() + 1 && t[0] == '+' && t.substr(1, key.size()) == key && t[key.size() + 1] == '=') {
      if (auto v = geom::proj_tokens::parse_decimal(t.substr(key.size() + 2))) return v;
    }
  }
  return std::nullopt;
}

std::string fold_vietnamese(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    char f = fold(to_lower(next_code_point(text, i)));
    if (f) out.push_back(f);
  }
  return out;
}

std::optional<double> province_meridian(std::string_view text) {
  std::string f = fold_vietnamese(data::text::trim(text));
  if (f.empty()) return std::nullopt;
  for (const auto& row : province_table()) {
    if (row.key == f) return row.lon_0;
    for (auto a : row.aliases) {
      if (a == f) return row.lon_0;
    }
  }
  return std::nullopt;
}

std::optional<double> parse_vn2000_province(std::string_view text) {
  for (char sep : {':', '/'}) {
    size_t at = text.find(sep);
    if (at == std::string_view::npos) continue;
    std::string_view before = data::text::trim(text.substr(0, at));
    for (auto prefix : {"vn2000", "vn-2000", "vn2000tm3", "vn-2000-tm3"}) {
      if (data::text::iequals_ascii(before, prefix)) return province_meridian(text.substr(at + 1));
    }
  }
  return std::nullopt;
}

std::string append_parameters(std::string_view text, std::span<const std::pair<std::string, double>> pairs) {
  std::string out(text);
  for (const auto& [k, v] : pairs) out = fmt::format("{} +{}={}", out, k, number_text(v));
  return out;
}

std::variant<std::string, NotPreset, PresetRequest> parse_preset_parameters(std::string_view input) {
  std::string_view t = data::text::trim(input);
  size_t plus = t.find('+');
  std::string_view head = data::text::trim(plus == std::string_view::npos ? t : t.substr(0, plus));
  std::string_view tail = plus == std::string_view::npos ? std::string_view() : t.substr(plus + 1);

  std::string reduced;
  for (char c : head) {
    if (c >= 'a' && c <= 'z') reduced.push_back(static_cast<char>(c - 32));
    else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) reduced.push_back(c);
  }
  if (reduced == "VN2000") return fmt::format(fmt::runtime(kAmbiguous), head);

  auto code = data::crs::vn2000_epsg_code(head);
  const ProjectionPreset* row = nullptr;
  for (const auto& p : kPresets) {
    if (data::text::iequals_ascii(head, p.id) || data::text::iequals_ascii(head, p.name) ||
        (code && ((p.id == "vn2000Utm48" && *code == 3405) || (p.id == "vn2000Utm49" && *code == 3406) ||
                  (p.id == "vn2000tm3" && *code == 5897)))) {
      row = &p;
      break;
    }
  }
  if (!row) {
    if (data::text::trim(tail).empty()) {
      if (auto m = parse_vn2000_province(head)) {
        PresetRequest r{"vn2000tm3", {}};
        if (*m != 105) r.parameters.emplace_back("lon_0", *m);
        return r;
      }
    }
    if (plus != std::string_view::npos && !tail.empty() && head.empty()) {
      return std::string("PROJ strings aren't taken: pick a preset, or an EPSG or ESRI code");
    }
    if (tail.find('=') != std::string_view::npos) {
      return fmt::format("only presets take parameters: '{}' isn't one", head);
    }
    return NotPreset{};
  }

  auto accepted = accepted_parameters(row->id);
  std::vector<std::pair<std::string, double>> stored;
  std::string_view rest = tail;
  bool more = plus != std::string_view::npos;
  while (more) {
    size_t next = rest.find('+');
    std::string_view piece = data::text::trim(rest.substr(0, next));
    more = next != std::string_view::npos;
    if (more) rest.remove_prefix(next + 1);
    if (piece.empty()) continue;
    size_t eq = piece.find('=');
    if (eq == std::string_view::npos) return fmt::format("a parameter is +key=value, not '+{}'", piece);
    if (accepted.empty()) return fmt::format("{} takes no parameters", row->id);
    std::string_view key = data::text::trim(piece.substr(0, eq));
    const PresetParameter* param = nullptr;
    for (const auto& a : accepted) {
      if (data::text::iequals_ascii(a.key, key)) param = &a;
    }
    if (!param) {
      std::string keys;
      for (const auto& a : accepted) keys += (keys.empty() ? "" : ", ") + std::string(a.key);
      return fmt::format("{} takes {}, not '{}'", row->id, keys, key);
    }
    std::string_view value_text = data::text::trim(piece.substr(eq + 1));
    auto value = geom::proj_tokens::parse_decimal(value_text);
    if (!value || !std::isfinite(*value)) {
      return fmt::format("{} is a number of degrees, not '{}'", param->key, value_text);
    }
    if (*value < param->min || *value > param->max) {
      return fmt::format("{} is from {} to {} degrees, not {}", param->key, number_text(param->min),
                         number_text(param->max), number_text(*value));
    }
    for (const auto& [k, _] : stored) {
      if (k == param->key) return fmt::format("{} is given twice", param->key);
    }
    double v = *value;
    if (param->key == "lon_0" && v == 180) v = -180;
    if (v == 0) v = 0;  // negative zero is stored as zero
    stored.emplace_back(std::string(param->key), v);
  }
  PresetRequest request{row->id, {}};
  for (const auto& a : accepted) {
    for (const auto& [k, v] : stored) {
      if (k != a.key) continue;
      auto own = preset_own_value(row->id, k);
      if (!own || *own != v) request.parameters.emplace_back(k, v);
    }
  }
  return request;
}

std::variant<ProjectionSpec, std::string> parse_spec(std::string_view input) {
  std::string_view t = data::text::trim(input);
  if (t.starts_with("local:")) return local_view(t.substr(6));
  auto preset = parse_preset_parameters(t);
  if (auto* message = std::get_if<std::string>(&preset)) return *message;
  if (std::holds_alternative<NotPreset>(preset)) return code_spec(t);
  const auto& request = std::get<PresetRequest>(preset);
  const ProjectionPreset* p = preset_by_id(request.preset);
  auto given = [&](std::string_view key) -> std::optional<double> {
    for (const auto& [k, v] : request.parameters) {
      if (k == key) return v;
    }
    return std::nullopt;
  };
  auto lat1 = given("lat_1"), lat2 = given("lat_2");
  bool own1 = !lat1, own2 = !lat2;
  if (!lat1) lat1 = preset_own_value(p->id, "lat_1");
  if (!lat2) lat2 = preset_own_value(p->id, "lat_2");
  if (lat1 && lat2 && std::fabs(*lat1 + *lat2) < 1) {
    constexpr std::string_view own = " (the preset's own)";
    return fmt::format(
        "standard parallels {}{} and {}{} average within 0.5° of the equator, which makes no cone: pick a "
        "cylindrical projection",
        number_text(*lat1), own1 ? own : "", number_text(*lat2), own2 ? own : "");
  }
  if (request.parameters.empty()) return ProjectionSpec{std::string(p->proj), std::string(p->name)};
  std::string proj;
  for (auto token : geom::proj_tokens::split(p->proj)) {
    std::string out(token);
    for (const auto& [k, v] : request.parameters) {
      if (token.size() > k.size() + 1 && token[0] == '+' && token.substr(1, k.size()) == k &&
          token[k.size() + 1] == '=') {
        out = fmt::format("+{}={}", k, number_text(v));
      }
    }
    if (!proj.empty()) proj.push_back(' ');
    proj += out;
  }
  std::string pairs;
  for (const auto& [k, v] : request.parameters) {
    if (!pairs.empty()) pairs += ", ";
    pairs += fmt::format("{}={}", k, number_text(v));
  }
  return ProjectionSpec{proj, fmt::format("{} ({})", p->name, pairs)};
}

}  // namespace tolvane::map::projection
