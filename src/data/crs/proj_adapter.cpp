#include "data/crs/proj_adapter.hpp"

#include <proj.h>
#include <proj_experimental.h>

#include <cmath>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "geom/proj_tokens.hpp"

namespace tolvane::data::crs::proj {
namespace {

// Keeps the last message PROJ logged on a context: its error texts are only
// given that way.
struct LogCapture {
  std::string last;
};

void capture_log(void* data, int level, const char* message) {
  if (level == PJ_LOG_ERROR && message) static_cast<LogCapture*>(data)->last = message;
}

struct Context {
  PJ_CONTEXT* ctx = nullptr;
  LogCapture log;

  Context() {
    ctx = proj_context_create();
    proj_context_set_enable_network(ctx, 0);
    proj_log_level(ctx, PJ_LOG_ERROR);
    proj_log_func(ctx, &log, capture_log);
  }
  ~Context() { proj_context_destroy(ctx); }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
};

struct PjDeleter {
  PJ_CONTEXT* ctx;
  void operator()(PJ* p) const {
    if (p) proj_destroy(p);
  }
};
using PjPtr = std::unique_ptr<PJ, PjDeleter>;

PjPtr own(Context& c, PJ* p) { return PjPtr(p, PjDeleter{c.ctx}); }

Context& thread_context() {
  thread_local Context context;
  return context;
}

// The library's message without its "function: Error n (kind): " prefix.
std::string error_text(Context& c) {
  std::string msg = c.log.last;
  if (size_t p = msg.rfind("): "); p != std::string::npos) msg = msg.substr(p + 3);
  if (msg.empty()) {
    int err = proj_context_errno(c.ctx);
    const char* s = proj_context_errno_string(c.ctx, err);
    msg = s ? s : "the coordinate system could not be built";
  }
  return msg;
}

std::string_view proj_method(std::string_view text) {
  for (auto token : geom::proj_tokens::split(text)) {
    auto p = geom::proj_tokens::split_param(token);
    if (p.key == "proj") return p.value;
  }
  return {};
}

bool method_known(std::string_view name) {
  for (const PJ_OPERATIONS* op = proj_list_operations(); op && op->id; ++op) {
    if (name == op->id) return true;
  }
  return false;
}

// The text as a coordinate-system definition: any +type= token replaced.
std::string as_crs_text(std::string_view text) {
  std::string out;
  for (auto token : geom::proj_tokens::split(text)) {
    if (geom::proj_tokens::split_param(token).key == "type") continue;
    out.append(token);
    out.push_back(' ');
  }
  out.append("+type=crs");
  return out;
}

std::expected<PjPtr, Error> build_crs(Context& c, std::string_view text) {
  c.log.last.clear();
  std::string crs_text = as_crs_text(text);
  PJ* p = proj_create(c.ctx, crs_text.c_str());
  if (p && !proj_is_crs(p)) {
    proj_destroy(p);
    p = nullptr;
    c.log.last = "not a coordinate system";
  }
  if (!p) {
    Error e;
    std::string_view method = proj_method(text);
    e.projection_not_found = !method.empty() && !method_known(method);
    e.text = e.projection_not_found ? "Projection not found" : error_text(c);
    return std::unexpected(std::move(e));
  }
  return own(c, p);
}

// The horizontal geodetic base of a (possibly bound) coordinate system.
PjPtr geodetic_of(Context& c, PJ* crs) {
  PjPtr base;
  if (proj_get_type(crs) == PJ_TYPE_BOUND_CRS) {
    base = own(c, proj_get_source_crs(c.ctx, crs));
    crs = base.get();
    if (!crs) return own(c, nullptr);
  }
  return own(c, proj_crs_get_geodetic_crs(c.ctx, crs));
}

std::expected<Facts, Error> facts_of(Context& c, PJ* crs) {
  Facts f;
  PjPtr geo = geodetic_of(c, crs);
  PjPtr ell = geo ? own(c, proj_get_ellipsoid(c.ctx, geo.get())) : own(c, nullptr);
  int computed = 0;
  double inv_f = 0;
  if (!ell || !proj_ellipsoid_get_parameters(c.ctx, ell.get(), &f.semi_major, &f.semi_minor, &computed, &inv_f)) {
    return std::unexpected(Error{false, "the coordinate system has no ellipsoid"});
  }
  PjPtr pm = geo ? own(c, proj_get_prime_meridian(c.ctx, geo.get())) : own(c, nullptr);
  double lon = 0, conv = 0;
  if (pm && proj_prime_meridian_get_parameters(c.ctx, pm.get(), &lon, &conv, nullptr)) {
    f.prime_meridian = lon * conv;
  }
  PJ* horizontal = crs;
  PjPtr source;
  if (proj_get_type(crs) == PJ_TYPE_BOUND_CRS) {
    source = own(c, proj_get_source_crs(c.ctx, crs));
    if (source) horizontal = source.get();
  }
  PjPtr cs = own(c, proj_crs_get_coordinate_system(c.ctx, horizontal));
  double factor = 0;
  if (cs && proj_cs_get_axis_info(c.ctx, cs.get(), 0, nullptr, nullptr, nullptr, &factor, nullptr, nullptr,
                                  nullptr) &&
      std::isfinite(factor) && factor > 0) {
    f.unit_factor = factor;
  }
  return f;
}

}  // namespace

class Transformer {
 public:
  Context context;
  PjPtr operation{nullptr, PjDeleter{nullptr}};
  mutable std::mutex lock;
};

std::expected<Facts, Error> inspect(std::string_view proj_text) {
  Context& c = thread_context();
  auto crs = build_crs(c, proj_text);
  if (!crs) return std::unexpected(crs.error());
  return facts_of(c, crs->get());
}

std::expected<std::shared_ptr<const Transformer>, Error> make_transformer(std::string_view system_text) {
  // The operation is found in this thread's context, whose database is
  // already open, then rebuilt from its pipeline text in the transformer's
  // own context: opening PROJ's database per transformer costs far more.
  Context& c = thread_context();
  auto system = build_crs(c, system_text);
  if (!system) return std::unexpected(system.error());
  auto geographic = build_crs(c, "+proj=longlat +datum=WGS84 +no_defs");
  if (!geographic) return std::unexpected(geographic.error());
  c.log.last.clear();
  // Only operations the definitions imply (their +towgs84 shifts, else none):
  // PROJ.4 texts carry no datum the database could match.
  PJ_OPERATION_FACTORY_CONTEXT* factory = proj_create_operation_factory_context(c.ctx, "none");
  if (!factory) return std::unexpected(Error{false, error_text(c)});
  proj_operation_factory_context_set_grid_availability_use(
      c.ctx, factory, PROJ_GRID_AVAILABILITY_DISCARD_OPERATION_IF_MISSING_GRID);
  proj_operation_factory_context_set_spatial_criterion(c.ctx, factory, PROJ_SPATIAL_CRITERION_PARTIAL_INTERSECTION);
  PJ_OBJ_LIST* list = proj_create_operations(c.ctx, geographic->get(), system->get(), factory);
  proj_operation_factory_context_destroy(factory);
  std::string pipeline;
  if (list) {
    if (proj_list_get_count(list) > 0) {
      PjPtr op = own(c, proj_list_get(c.ctx, list, 0));
      const char* text = op ? proj_as_proj_string(c.ctx, op.get(), PJ_PROJ_5, nullptr) : nullptr;
      if (text) pipeline = text;
    }
    proj_list_destroy(list);
  }
  if (pipeline.empty()) return std::unexpected(Error{false, error_text(c)});

  auto t = std::make_shared<Transformer>();
  t->context.log.last.clear();
  PJ* op = proj_create(t->context.ctx, pipeline.c_str());
  if (!op) return std::unexpected(Error{false, error_text(t->context)});
  t->operation = own(t->context, op);
  return std::shared_ptr<const Transformer>(std::move(t));
}

namespace {
bool run(const Transformer& t, PJ_DIRECTION dir, double& x, double& y) {
  std::lock_guard guard(t.lock);
  PJ_COORD in = proj_coord(x, y, 0, 0);
  PJ_COORD out = proj_trans(t.operation.get(), dir, in);
  if (out.xyzt.x == HUGE_VAL || out.xyzt.y == HUGE_VAL) return false;
  x = out.xyzt.x;
  y = out.xyzt.y;
  return std::isfinite(x) && std::isfinite(y);
}
}  // namespace

bool to_system(const Transformer& t, double& x, double& y) { return run(t, PJ_FWD, x, y); }
bool to_geographic(const Transformer& t, double& x, double& y) { return run(t, PJ_INV, x, y); }

std::optional<double> angle_radians(std::string_view value) {
  std::string text(value);
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  double r = proj_dmstor(text.c_str(), &end);
  if (!end || *end != '\0' || r == HUGE_VAL) return std::nullopt;
  return r;
}

namespace {

bool has_token(std::string_view text, std::string_view key, std::string_view value = {}) {
  for (auto token : geom::proj_tokens::split(text)) {
    auto p = geom::proj_tokens::split_param(token);
    if (p.key == key && (value.empty() || p.value == value)) return true;
  }
  return false;
}

// The NAD27 datum of a PROJ.4 text shifts through the NADCON/NTv1 grids
// only; without them installed it is read as if it were WGS 84.
bool nad27_grids_installed() {
  static const bool installed = [] {
    proj_context_set_enable_network(nullptr, 0);  // the grid lookup below uses the default context
    for (const char* name : {"us_noaa_conus.tif", "conus", "ca_nrc_ntv1_can.tif", "ntv1_can.dat"}) {
      PJ_GRID_INFO info = proj_grid_info(name);
      if (info.filename[0] != '\0') return true;
    }
    return false;
  }();
  return installed;
}

// Whether the text already says how its datum reaches WGS 84.
bool states_its_shift(std::string_view text) {
  if (has_token(text, "towgs84") || has_token(text, "nadgrids")) return true;
  if (has_token(text, "datum", "WGS84") || has_token(text, "datum", "NAD83")) return true;
  if (has_token(text, "datum", "NAD27")) return nad27_grids_installed();
  return false;
}

// True for a transformation whose parameters PROJ can give as +towgs84
// values (geocentric translations, position vector, coordinate frame).
bool is_helmert(Context& c, PJ* op) {
  double values[7];
  return proj_get_type(op) == PJ_TYPE_TRANSFORMATION &&
         proj_coordoperation_get_towgs84_values(c.ctx, op, values, 7, 0) != 0;
}

// The Helmert transformation of an operation that is one, or that is a
// chain of conversions around exactly one transformation which is one.
PjPtr helmert_of(Context& c, PJ* op) {
  if (proj_get_type(op) != PJ_TYPE_CONCATENATED_OPERATION) {
    if (is_helmert(c, op)) return own(c, proj_clone(c.ctx, op));
    return own(c, nullptr);
  }
  PjPtr found = own(c, nullptr);
  int transformations = 0;
  int steps = proj_concatoperation_get_step_count(c.ctx, op);
  for (int i = 0; i < steps; ++i) {
    PjPtr step = own(c, proj_concatoperation_get_step(c.ctx, op, i));
    if (!step || proj_get_type(step.get()) == PJ_TYPE_CONVERSION) continue;
    ++transformations;
    if (is_helmert(c, step.get())) found = std::move(step);
  }
  if (transformations != 1) return own(c, nullptr);
  return found;
}

// Where PROJ knows several transformations to WGS 84 it binds none; take the
// first of its ranking that is a single Helmert shift, as the classic EPSG
// tables did, rather than leave the datum unshifted.
PjPtr bound_by_first_helmert(Context& c, PJ* crs) {
  PjPtr wgs84 = own(c, proj_create_from_database(c.ctx, "EPSG", "4326", PJ_CATEGORY_CRS, 0, nullptr));
  PJ_OPERATION_FACTORY_CONTEXT* factory = proj_create_operation_factory_context(c.ctx, nullptr);
  if (!wgs84 || !factory) {
    if (factory) proj_operation_factory_context_destroy(factory);
    return own(c, nullptr);
  }
  proj_operation_factory_context_set_spatial_criterion(c.ctx, factory, PROJ_SPATIAL_CRITERION_PARTIAL_INTERSECTION);
  proj_operation_factory_context_set_grid_availability_use(
      c.ctx, factory, PROJ_GRID_AVAILABILITY_DISCARD_OPERATION_IF_MISSING_GRID);
  PJ_OBJ_LIST* list = proj_create_operations(c.ctx, crs, wgs84.get(), factory);
  proj_operation_factory_context_destroy(factory);
  PjPtr helmert = own(c, nullptr);
  if (list) {
    int count = proj_list_get_count(list);
    for (int i = 0; i < count && !helmert; ++i) {
      PjPtr op = own(c, proj_list_get(c.ctx, list, i));
      if (op) helmert = helmert_of(c, op.get());
    }
    proj_list_destroy(list);
  }
  if (!helmert) return own(c, nullptr);
  return own(c, proj_crs_create_bound_crs(c.ctx, crs, wgs84.get(), helmert.get()));
}

std::optional<std::string> proj4_text(Context& c, PJ* crs) {
  const char* s = proj_as_proj_string(c.ctx, crs, PJ_PROJ_4, nullptr);
  if (!s) return std::nullopt;
  std::string out;
  for (auto token : geom::proj_tokens::split(s)) {
    if (geom::proj_tokens::split_param(token).key == "type") continue;
    if (!out.empty()) out.push_back(' ');
    out.append(token);
  }
  return out;
}

std::optional<std::string> definition_of(Context& c, PJ* crs) {
  PjPtr bound = own(c, proj_crs_create_bound_crs_to_WGS84(c.ctx, crs, nullptr));
  std::optional<std::string> text = bound ? proj4_text(c, bound.get()) : std::nullopt;
  if (!text) text = proj4_text(c, crs);
  // A vertical (or other non-horizontal) system names no projection: it
  // can't place a point on the map.
  if (!text || !has_token(*text, "proj")) return std::nullopt;
  if (!states_its_shift(*text)) {
    if (PjPtr shifted = bound_by_first_helmert(c, crs)) {
      if (auto t = proj4_text(c, shifted.get()); t && has_token(*t, "proj")) text = std::move(t);
    }
  }
  return text;
}

}  // namespace

std::optional<std::string_view> database_definition(std::string_view authority, uint32_t code) {
  static std::mutex lock;
  static std::map<std::pair<std::string, uint32_t>, std::optional<std::string>> cache;
  std::lock_guard guard(lock);
  auto key = std::pair{std::string(authority), code};
  if (auto it = cache.find(key); it != cache.end()) {
    if (!it->second) return std::nullopt;
    return std::string_view(*it->second);
  }
  Context& c = thread_context();
  std::optional<std::string> text;
  std::string code_text = std::to_string(code);
  PjPtr crs = own(c, proj_create_from_database(c.ctx, key.first.c_str(), code_text.c_str(), PJ_CATEGORY_CRS, 0,
                                                nullptr));
  if (crs) text = definition_of(c, crs.get());
  auto [it, _] = cache.emplace(std::move(key), std::move(text));
  if (!it->second) return std::nullopt;
  return std::string_view(*it->second);
}

std::optional<LinearUnit> linear_unit(std::string_view authority, uint32_t code) {
  Context& c = thread_context();
  std::string auth(authority), code_text = std::to_string(code);
  const char* name = nullptr;
  const char* category = nullptr;
  double factor = 0;
  if (!proj_uom_get_info_from_database(c.ctx, auth.c_str(), code_text.c_str(), &name, &factor, &category)) {
    return std::nullopt;
  }
  if (!category || std::string_view(category) != "linear" || !std::isfinite(factor) || factor <= 0) return std::nullopt;
  return LinearUnit{name ? name : code_text, factor};
}

std::optional<std::string> conversion_definition(std::string_view authority, uint32_t code) {
  Context& c = thread_context();
  std::string auth(authority), code_text = std::to_string(code);
  PjPtr op = own(c, proj_create_from_database(c.ctx, auth.c_str(), code_text.c_str(),
                                              PJ_CATEGORY_COORDINATE_OPERATION, 0, nullptr));
  if (!op || proj_get_type(op.get()) != PJ_TYPE_CONVERSION) return std::nullopt;
  const char* s = proj_as_proj_string(c.ctx, op.get(), PJ_PROJ_5, nullptr);
  // A chain of steps (axis swaps, unit changes) isn't one projection.
  if (!s || has_token(s, "proj", "pipeline")) return std::nullopt;
  // The projection's own parameters only: the file's keys give the datum and the unit.
  std::string out;
  for (auto token : geom::proj_tokens::split(s)) {
    auto key = geom::proj_tokens::split_param(token).key;
    if (key == "type" || key == "units" || key == "to_meter" || key == "ellps" || key == "datum" || key == "towgs84" ||
        key == "no_defs") {
      continue;
    }
    if (!out.empty()) out.push_back(' ');
    out.append(token);
  }
  if (!has_token(out, "proj")) return std::nullopt;
  return out;
}

std::optional<TextDefinition> text_definition(std::string_view text) {
  Context& c = thread_context();
  std::string owned(text);
  size_t first = owned.find_first_not_of(" \t\r\n");
  // Only the two document forms: a text from a file never reaches PROJ as a
  // PROJ string, a code or a file name.
  PjPtr crs = own(c, nullptr);
  if (first != std::string::npos && owned[first] == '{') {
    crs = own(c, proj_create(c.ctx, owned.c_str()));
  } else {
    const char* options[] = {"STRICT=NO", nullptr};
    crs = own(c, proj_create_from_wkt(c.ctx, owned.c_str(), options, nullptr, nullptr));
  }
  if (!crs || !proj_is_crs(crs.get())) return std::nullopt;
  if (proj_get_type(crs.get()) == PJ_TYPE_COMPOUND_CRS) {
    crs = own(c, proj_crs_get_sub_crs(c.ctx, crs.get(), 0));
    if (!crs) return std::nullopt;
  }
  auto proj = definition_of(c, crs.get());
  if (!proj) return std::nullopt;
  const char* name = proj_get_name(crs.get());
  return TextDefinition{std::move(*proj), name ? name : ""};
}

}  // namespace tolvane::data::crs::proj
