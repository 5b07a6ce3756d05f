// The runs of the time slider commands. time.set reads and checks every
// parameter before the slider changes; every change ends by applying the
// window to the map's layers and tile layers.
#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "data/date.hpp"
#include "data/text.hpp"
#include "data/utf8.hpp"
#include "engine/cmd/enabled.hpp"
#include "engine/cmd/params.hpp"
#include "engine/cmd/shared.hpp"
#include "engine/cmd/time/specs.hpp"
#include "engine/cmd/time/window.hpp"
#include "engine/session.hpp"

namespace tolvane::engine::cmd::time {
namespace {

using nlohmann::json;
using map::TimeSlider;
using map::TimeUnit;

constexpr size_t kMaxDates = 20000;
constexpr std::array<std::string_view, 4> kUnitNames = {"hour", "day", "month", "year"};
constexpr std::array<std::string_view, 4> kDefaultPatterns = {"YYYY-MM-DD HH:mm", "YYYY-MM-DD", "YYYY-MM", "YYYY"};

struct Show {
  std::string_view name;
  uint32_t before, after;
  bool cumulative;
};
constexpr std::array<Show, 4> kShows = {{{"step", 0, 1, false}, {"wide", 1, 1, false}, {"wider", 3, 3, false},
                                         {"cumulative", 0, 1, true}}};

constexpr const char* kSliderOff = "the time slider is off";

CommandResult fail(std::string text) { return std::unexpected(std::move(text)); }

const json* member(const json& params, const char* key) {
  if (!params.is_object()) return nullptr;
  auto it = params.find(key);
  if (it == params.end() || it->is_null()) return nullptr;
  return &*it;
}

std::string pattern_of(const TimeSlider& t) {
  if (!data::text::trim(t.format).empty()) return t.format;
  return std::string(kDefaultPatterns[static_cast<size_t>(t.unit)]);
}

json number(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

// The last instant not after `at`, else the first, else the start.
double settle_on(const TimeSlider& t, double at) {
  auto in = t.instants();
  auto it = std::upper_bound(in.begin(), in.end(), at);
  if (it != in.begin()) return *(it - 1);
  if (!in.empty()) return in.front();
  return t.start;
}

void apply_window(Session& s) {
  s.active_map_mut().apply_time_window();
  apply_time_window(s);
}

std::expected<std::optional<double>, std::string> date_param(const json& params, const char* key) {
  const json* v = member(params, key);
  if (!v) return std::optional<double>{};
  auto ms = data::value::json_to_epoch_ms(*v);
  if (!ms) return std::unexpected(fmt::format("{} is not a date (2015-06-01, a year, or milliseconds since 1970)", key));
  return std::optional<double>{*ms};
}

}  // namespace

std::optional<std::string> needs_slider_on(const Session& s) {
  if (s.active_map().time) return std::nullopt;
  return "turn the time slider on first (Time Slider, or time.bind)";
}

json slider_json(const Session& s) {
  const Map& m = s.active_map();
  json out;
  if (m.time) {
    const TimeSlider& t = *m.time;
    const std::string pattern = pattern_of(t);
    auto in = t.instants();
    auto it = std::upper_bound(in.begin(), in.end(), t.current);
    auto [w0, w1] = t.window();
    out = {{"on", true},
           {"start", data::value::format_epoch_ms(t.start, pattern)},
           {"end", data::value::format_epoch_ms(t.end, pattern)},
           {"date", data::value::format_epoch_ms(t.current, pattern)},
           {"current", number(t.current)},
           {"index", it == in.begin() ? 0 : (it - in.begin()) - 1},
           {"steps", in.size()},
           {"unit", std::string(kUnitNames[static_cast<size_t>(t.unit)])},
           {"interval", t.interval},
           {"before", t.before},
           {"after", t.after},
           {"speed", t.speed_ms},
           {"cumulative", t.cumulative},
           {"loop", t.loop},
           {"window", json::array({std::isfinite(w0) ? json(data::value::format_epoch_ms(w0, pattern)) : json(nullptr),
                                   data::value::format_epoch_ms(w1, pattern)})},
           {"format", pattern}};
  } else {
    out = {{"on", false}};
  }
  json layers = json::array();
  for (const auto& l : m.layers) {
    if (!l.time) continue;
    const size_t count = l.dataset.features().size();
    size_t shown = count;
    if (auto mask = l.time->feature_mask(l.dataset)) shown = static_cast<size_t>(std::ranges::count(*mask, true));
    layers.push_back({{"layer", l.name}, {"field", l.time->field}, {"show", shown}, {"features", count}});
  }
  json tiles = json::array();
  for (const auto& t : m.tiles)
    if (!t.time_urls.empty() || (t.time_url && !t.time_url->empty())) tiles.push_back({{"name", t.name}, {"url", t.url}});
  out["layers"] = layers;
  out["tiles"] = tiles;
  return out;
}

CommandResult apply_time_slider(Session& s, const json& params) {
  if (params::get_bool(params, "off").value_or(false)) {
    s.active_map_mut().time.reset();
    apply_window(s);
    return slider_json(s);
  }
  auto start = date_param(params, "start");
  if (!start) return fail(start.error());
  auto end = date_param(params, "end");
  if (!end) return fail(end.error());
  auto date = date_param(params, "date");
  if (!date) return fail(date.error());
  std::optional<TimeUnit> unit;
  if (const json* u = member(params, "unit"); u && u->is_string()) {
    std::string_view t = data::text::trim(u->get_ref<const std::string&>());
    if (t.ends_with('s') || t.ends_with('S')) t.remove_suffix(1);
    for (size_t i = 0; i < kUnitNames.size(); ++i)
      if (data::text::iequals_ascii(t, kUnitNames[i])) unit = static_cast<TimeUnit>(i);
    if (!unit) return fail(fmt::format("unknown unit '{}' (hour, day, month or year)", u->get<std::string>()));
  }
  const Show* show = nullptr;
  if (const json* v = member(params, "show"); v && v->is_string()) {
    for (const auto& p : kShows)
      if (data::text::iequals_ascii(v->get_ref<const std::string&>(), p.name)) show = &p;
    if (!show) return fail(fmt::format("unknown show '{}' (step, wide, wider or cumulative)", v->get<std::string>()));
  }
  std::optional<std::vector<double>> dates;
  if (const json* v = member(params, "dates")) {
    if (!v->is_array()) return fail("dates is a list of dates");
    dates.emplace();
    for (size_t i = 0; i < v->size() && i < kMaxDates; ++i) {
      auto ms = data::value::json_to_epoch_ms((*v)[i]);
      if (!ms) return fail("dates are dates (text, a year or milliseconds)");
      dates->push_back(*ms);
    }
  }
  const bool was_on = s.active_map().time.has_value();
  if (!was_on && !*start && !dates)
    return fail("the time slider is off: give its start (and end), or bind a layer (time.bind)");
  Map& m = s.active_map_mut();
  if (!was_on) {
    double lo = start->value_or(dates && !dates->empty() ? dates->front() : 0);
    double hi = end->value_or(dates && !dates->empty() ? dates->back() : lo);
    m.time = TimeSlider::for_span(lo, hi);
  }
  TimeSlider& t = *m.time;
  const double old_current = t.current;
  if (*start) t.start = **start;
  if (*end) t.end = **end;
  if (unit) t.unit = *unit;
  if (auto iv = params::get_u64(params, "interval")) t.interval = static_cast<uint32_t>(std::clamp<uint64_t>(*iv, 1, 10000));
  if (dates) {
    if (!dates->empty()) {
      t.start = *std::ranges::min_element(*dates);
      t.end = *std::ranges::max_element(*dates);
    }
    t.dates = *dates;
  }
  if (show) {
    t.before = show->before;
    t.after = show->after;
    t.cumulative = show->cumulative;
  }
  if (auto b = params::get_u64(params, "before")) t.before = static_cast<uint32_t>(std::min<uint64_t>(*b, 10000));
  if (auto a = params::get_u64(params, "after")) t.after = static_cast<uint32_t>(std::min<uint64_t>(*a, 10000));
  if (auto c = params::get_bool(params, "cumulative")) t.cumulative = *c;
  if (auto sp = params::get_f64(params, "speed")) t.speed_ms = static_cast<uint32_t>(std::clamp(*sp, 16.0, 60000.0));
  if (auto l = params::get_bool(params, "loop")) t.loop = *l;
  if (const json* f = member(params, "format"); f && f->is_string())
    t.format = std::string(data::utf8::first_chars(f->get_ref<const std::string&>(), 64));
  double chosen = *date ? **date : (*start ? t.start : (was_on ? old_current : t.start));
  t.normalize();
  t.current = settle_on(t, chosen);
  apply_window(s);
  return slider_json(s);
}

CommandResult bind(Session& s, const json& params) {
  auto l = target_layer(s, params);
  if (!l) return fail(l.error());
  std::string field;
  if (const json* f = member(params, "field"); f && f->is_string() && !data::text::trim(f->get_ref<const std::string&>()).empty()) {
    field = std::string(data::text::trim(f->get_ref<const std::string&>()));
    bool found = std::ranges::any_of((*l)->dataset.fields,
                                     [&](const data::Field& x) { return data::text::iequals_ascii(x.name, field); });
    if (!found) return fail(fmt::format("no field '{}'", field));
  } else {
    auto candidates = map::date_fields((*l)->dataset);
    if (candidates.empty()) return fail("no field of this layer holds dates");
    field = candidates.front().first;
  }
  auto span = map::TimeBinding::field_span((*l)->dataset, field);
  if (!span) return fail(fmt::format("no value of '{}' reads as a date", field));
  const uint32_t id = (*l)->id;
  Map& m = s.active_map_mut();
  if (!m.time) m.time = TimeSlider::for_span(span->first, span->second);
  map::TimeBinding binding;
  binding.field = field;
  (*l)->time = std::move(binding);
  json forwarded = json::object();
  for (const char* key : {"start", "end", "unit", "interval", "show"})
    if (params.is_object() && params.contains(key)) forwarded[key] = params[key];
  auto r = apply_time_slider(s, forwarded);
  if (!r) return r;
  s.active_layer = id;
  (*r)["field"] = field;
  (*r)["layer"] = s.active_map().layer_by_id(id)->name;
  return r;
}

CommandResult unbind(Session& s, const json& params) {
  auto l = target_layer(s, params);
  if (!l) return fail(l.error());
  json was = (*l)->time ? json((*l)->time->field) : json(nullptr);
  (*l)->time.reset();
  apply_window(s);
  return json{{"unbound", was}};
}

CommandResult fields(Session& s, const json& params) {
  auto l = target_layer(s, params);
  if (!l) return fail(l.error());
  json list = json::array();
  for (const auto& [name, share] : map::date_fields((*l)->dataset)) list.push_back({{"field", name}, {"share", number(share)}});
  return json{{"fields", list}, {"bound", (*l)->time ? json((*l)->time->field) : json(nullptr)}};
}

CommandResult go_to(Session& s, const json& params) {
  Map& m = s.active_map_mut();
  if (!m.time) return fail(kSliderOff);
  double target;
  if (auto st = params::get_u64(params, "step")) {
    auto in = m.time->instants();
    if (in.empty()) {
      target = m.time->start;
    } else {
      target = in[static_cast<size_t>(std::min<uint64_t>(*st, in.size() - 1))];
    }
  } else if (auto st_neg = params::get_f64(params, "step"); st_neg && *st_neg < 0) {
    auto in = m.time->instants();
    target = in.empty() ? m.time->start : in.front();
  } else {
    const json* d = member(params, "date");
    auto ms = d ? data::value::json_to_epoch_ms(*d) : std::nullopt;
    if (!ms) return fail("date is required (2015-06-01, a year, or milliseconds since 1970), or step");
    target = *ms;
  }
  m.time->current = settle_on(*m.time, target);
  apply_window(s);
  return slider_json(s);
}

CommandResult step(Session& s, const json& params) {
  const double by = std::trunc(std::clamp(params::get_f64(params, "by").value_or(1), -1e6, 1e6));
  const bool wrap = params::get_bool(params, "wrap").value_or(false);
  Map& m = s.active_map_mut();
  if (!m.time) return fail(kSliderOff);
  m.time->step(static_cast<int64_t>(by), wrap);
  apply_window(s);
  return slider_json(s);
}

CommandResult info(Session& s, const json&) { return slider_json(s); }

}  // namespace tolvane::engine::cmd::time
