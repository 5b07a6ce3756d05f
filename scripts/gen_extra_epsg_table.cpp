// Writes src/data/crs/extra_epsg_table.inc: the PROJ.4 texts of the EPSG
// codes the program carries beyond the general table, taken from PROJ's own
// database, with a +towgs84 shift: the one PROJ binds, else the first Helmert
// transformation of PROJ's ranking (as src/data/crs/proj_adapter.cpp does).
// Rows whose text is fixed by the program (kFixed) are written as given;
// codes PROJ does not know are listed on stderr and left out.
//
// Build and run:  g++ -std=c++20 -O1 scripts/gen_extra_epsg_table.cpp -lproj -o /tmp/gen \
//                 && /tmp/gen > src/data/crs/extra_epsg_table.inc
#include <proj.h>
#include <proj_experimental.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

static const char* kRanges =
    "9039-9040, 9053-9057, 9059-9069, 9072, 9075, 9140-9141, 9148-9150, 9153-9159, 9191, 9205-9218, "
    "9221-9222, 9248-9254, 9265, 9271-9273, 9284-9285, 9294-9297, 9299-9300, 9309, 9311, 9333, 9354, "
    "9356-9360, 9364, 9367, 9372-9373, 9377, 9380, 9384, 9387, 9391, 9403-9407, 9453, 9456, 9470, "
    "9473-9482, 9487-9494, 9498, 9547, 9549, 9674, 9678, 9680, 9696-9699, 9702, 9709, 9712-9713, 9716, "
    "9739, 9741, 9748-9749, 9755, 9758, 9761, 9763, 9766, 9777, 9779, 9782, 9784, 9793-9794, 9821-9866, "
    "9869, 9871, 9874-9875, 9880, 9895, 9939, 9943, 9945, 9947, 9964, 9967, 9969, 9972, 9974, 9977, 9990, "
    "10158, 10160, 10175, 10178, 10183, 10185, 10188, 10191, 10194, 10196, 10199, 10204, 10207, 10209, "
    "10212, 10214, 10217, 10219, 10222, 10224, 10227, 10229, 10235, 10237, 10240, 10249-10250, 10252, "
    "10254, 10256, 10258, 10260, 10262, 10265-10266, 10268, 10270, 10272, 10275, 10277, 10280, "
    "10284-10291, 10299, 10305-10307, 10310, 10312, 10314-10317, 10328-10329, 10345-10346, 10414, "
    "10448-10465, 10468, 10471, 10475, 10477, 10481, 10516, 10571, 10592, 10594, 10596, 10598, 10601, "
    "10603, 10606, 10623, 10626, 10628, 10632, 10636, 10639, 10641, 10665, 10671, 10673-10674, 10690, "
    "10699, 10702, 10725-10729, 10731-10733, 10736, 10739, 10744-10745, 10758-10759, 10762, 10773, 10781, "
    "10785, 10791-10795, 10800-10802, 10807, 10820, 10831, 10833, 10836-10837, 10849, 10851, 10857, 10860, "
    "10863, 10875, 10892, 10898-10899, 10910-10917, 10921-10926, 10941-10949, 10952, 10956, 10959, 10968, "
    "10979-10987, 11012-11027, 11043, 11114-11118, 20002, 27701-27707";

static const std::map<int, std::string> kFixed = {
    {9039, "+proj=laea +lat_0=52 +lon_0=10 +x_0=4321000 +y_0=3210000 +ellps=GRS80 +units=m +no_defs"},
    {9053, "+proj=longlat +ellps=WGS84 +no_defs"},
    {9821, "+proj=tmerc +lat_0=0 +lon_0=30.5 +k=1 +x_0=300000 +y_0=0 +ellps=krass +towgs84=24,-121,-76,0,0,0,0 "
           "+units=m +no_defs"},
    {10188, "+proj=tmerc +lat_0=52.6 +lon_0=-3.35 +k=1 +x_0=56023.5377 +y_0=24567.6764 +ellps=GRS80 +units=m "
            "+no_defs"},
    {27701, "+proj=aeqd +lat_0=8.5 +lon_0=21.5 +x_0=5621452.02 +y_0=5990638.423 +datum=WGS84 +units=m +no_defs"},
};

static bool has(const std::string& text, const char* token) { return text.find(token) != std::string::npos; }

static bool is_helmert(PJ_CONTEXT* ctx, PJ* op) {
  double v[7];
  return proj_get_type(op) == PJ_TYPE_TRANSFORMATION && proj_coordoperation_get_towgs84_values(ctx, op, v, 7, 0);
}

// The single Helmert transformation of an operation (alone or between
// conversions), or null.
static PJ* helmert_of(PJ_CONTEXT* ctx, PJ* op) {
  if (proj_get_type(op) != PJ_TYPE_CONCATENATED_OPERATION) return is_helmert(ctx, op) ? proj_clone(ctx, op) : nullptr;
  PJ* found = nullptr;
  int transformations = 0;
  for (int i = 0, n = proj_concatoperation_get_step_count(ctx, op); i < n; ++i) {
    PJ* step = proj_concatoperation_get_step(ctx, op, i);
    if (step && proj_get_type(step) != PJ_TYPE_CONVERSION) {
      ++transformations;
      if (is_helmert(ctx, step)) {
        if (found) proj_destroy(found);
        found = step;
        continue;
      }
    }
    if (step) proj_destroy(step);
  }
  if (transformations != 1 && found) {
    proj_destroy(found);
    found = nullptr;
  }
  return found;
}

static std::string first_helmert_text(PJ_CONTEXT* ctx, PJ* crs, PJ* wgs84) {
  PJ_OPERATION_FACTORY_CONTEXT* f = proj_create_operation_factory_context(ctx, nullptr);
  proj_operation_factory_context_set_spatial_criterion(ctx, f, PROJ_SPATIAL_CRITERION_PARTIAL_INTERSECTION);
  proj_operation_factory_context_set_grid_availability_use(ctx, f,
                                                           PROJ_GRID_AVAILABILITY_DISCARD_OPERATION_IF_MISSING_GRID);
  PJ_OBJ_LIST* list = proj_create_operations(ctx, crs, wgs84, f);
  proj_operation_factory_context_destroy(f);
  PJ* helmert = nullptr;
  for (int i = 0, n = list ? proj_list_get_count(list) : 0; i < n && !helmert; ++i) {
    PJ* op = proj_list_get(ctx, list, i);
    if (op) {
      helmert = helmert_of(ctx, op);
      proj_destroy(op);
    }
  }
  if (list) proj_list_destroy(list);
  std::string text;
  if (helmert) {
    PJ* bound = proj_crs_create_bound_crs(ctx, crs, wgs84, helmert);
    const char* s = bound ? proj_as_proj_string(ctx, bound, PJ_PROJ_4, nullptr) : nullptr;
    if (s) text = s;
    if (bound) proj_destroy(bound);
    proj_destroy(helmert);
  }
  return text;
}

int main() {
  std::vector<int> codes;
  std::stringstream in(kRanges);
  std::string item;
  while (std::getline(in, item, ',')) {
    int a = 0, b = 0;
    if (std::sscanf(item.c_str(), " %d-%d", &a, &b) == 2) {
      for (int c = a; c <= b; ++c) codes.push_back(c);
    } else if (std::sscanf(item.c_str(), " %d", &a) == 1) {
      codes.push_back(a);
    }
  }
  std::fprintf(stderr, "%zu codes\n", codes.size());
  PJ_CONTEXT* ctx = proj_context_create();
  proj_context_set_enable_network(ctx, 0);
  proj_log_level(ctx, PJ_LOG_NONE);
  PJ* wgs84 = proj_create_from_database(ctx, "EPSG", "4326", PJ_CATEGORY_CRS, 0, nullptr);
  std::printf("// Generated by scripts/gen_extra_epsg_table.cpp from PROJ's database; do not edit.\n");
  int written = 0;
  for (int code : codes) {
    std::string text;
    if (auto f = kFixed.find(code); f != kFixed.end()) {
      text = f->second;
    } else {
      PJ* crs = proj_create_from_database(ctx, "EPSG", std::to_string(code).c_str(), PJ_CATEGORY_CRS, 0, nullptr);
      if (!crs) {
        std::fprintf(stderr, "not in PROJ's database: %d\n", code);
        continue;
      }
      PJ* bound = proj_crs_create_bound_crs_to_WGS84(ctx, crs, nullptr);
      const char* s = bound ? proj_as_proj_string(ctx, bound, PJ_PROJ_4, nullptr) : nullptr;
      if (!s) s = proj_as_proj_string(ctx, crs, PJ_PROJ_4, nullptr);
      if (!s) {
        std::fprintf(stderr, "no PROJ.4 form: %d\n", code);
        if (bound) proj_destroy(bound);
        proj_destroy(crs);
        continue;
      }
      text = s;
      // NAD27's grids are not installed with PROJ's data, so it gets a Helmert shift too.
      if (!has(text, "+towgs84=") && !has(text, "+nadgrids=") && !has(text, "+datum=WGS84") &&
          !has(text, "+datum=NAD83")) {
        std::string shifted = first_helmert_text(ctx, crs, wgs84);
        if (has(shifted, "+proj=")) text = shifted;
      }
      if (auto p = text.find(" +type=crs"); p != std::string::npos) text.erase(p, 10);
      if (bound) proj_destroy(bound);
      proj_destroy(crs);
    }
    std::printf("{%d, \"%s\"},\n", code, text.c_str());
    ++written;
  }
  std::fprintf(stderr, "%d rows written\n", written);
  proj_destroy(wgs84);
  proj_context_destroy(ctx);
}
