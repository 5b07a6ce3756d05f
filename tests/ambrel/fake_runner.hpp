// A stand-in for the Ambrel runner, written by the tests as a small shell and
// Python program: it answers "version" and "manifests" and runs a few tools the way
// the real runner is started (tool id, then "--name=value" arguments, outputs
// written to the paths given). Each run's arguments go to $FAKE_AMBREL_LOG.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "ambrel/runner.hpp"

namespace tolvane::ambrel::fake {

struct Scratch {
  std::filesystem::path path;
  explicit Scratch(const std::string& prefix)
      : path(std::filesystem::temp_directory_path() / (prefix + std::to_string(::getpid()))) {
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
  }
  ~Scratch() { std::filesystem::remove_all(path); }
  std::string file(const std::string& name, const std::string& bytes) const {
    std::filesystem::create_directories((path / name).parent_path());
    std::ofstream(path / name, std::ios::binary) << bytes;
    return (path / name).string();
  }
};

// The tools the fake runner knows, as its "manifests" answer lists them.
inline const char* kFakeManifests = R"JSON([
 {"id": "shift", "display_name": "Shift Features", "category": "Vector", "summary": "Moves features east",
  "taxonomy": {"category": " Vector ", "subcategory": "Geometry"},
  "defaults": {"distance": 5},
  "params": [
   {"name": "input", "io_role": "input", "data_kind": "vector", "required": true, "description": "Features"},
   {"name": "output", "io_role": "output", "data_kind": "vector"},
   {"name": "distance", "data_kind": "number", "description": "Metres east"}]},
 {"id": "report", "display_name": "Report", "category": "Other",
  "params": [{"name": "input", "io_role": "input", "data_kind": "table"},
             {"name": "report_html", "io_role": "output", "data_kind": "file"}]},
 {"id": "slope", "display_name": "Slope", "category": "Terrain",
  "params": [{"name": "dem", "io_role": "input", "data_kind": "raster", "required": true},
             {"name": "out", "io_role": "output", "data_kind": "file"}]},
 {"id": "fail", "display_name": "Fail", "category": "Other", "params": []},
 {"id": "garbage", "display_name": "Garbage", "category": "Other",
  "params": [{"name": "output", "io_role": "output", "data_kind": "vector"}]},
 {"id": "quiet", "display_name": "Quiet", "category": "Other", "params": []}
])JSON";

// "version" and "manifests" are answered by the shell, without starting
// Python, so that their time limits hold however busy the machine is; tool
// runs, which have no limit, go to the Python part. `version_line` is written
// as printf's format reads it (\r, \n).
inline std::string fake_runner_script(const std::string& version_line = "  ambrel-cli 1.4.0\\r\\n",
                                      const std::string& manifests = kFakeManifests) {
  return R"SH(#!/bin/sh
if [ $# -eq 1 ] && [ "$1" = version ]; then
  printf ')SH" + version_line + R"SH('
  exit 0
fi
if [ $# -eq 1 ] && [ "$1" = manifests ]; then
  cat <<'END_OF_MANIFESTS'
)SH" + manifests + R"SH(
END_OF_MANIFESTS
  exit 0
fi
exec python3 - "$@" <<'END_OF_PYTHON'
import json, os, shutil, sys

def moved(c, d):
    if isinstance(c[0], (int, float)):
        return [c[0] + d, c[1]]
    return [moved(x, d) for x in c]

def first(c):
    return c if isinstance(c[0], (int, float)) else first(c[0])

def main():
    a = sys.argv[1:]
    tool, opts = a[0], {}
    for x in a[1:]:
        if not x.startswith("--") or "=" not in x:
            sys.stderr.write("bad argument " + x + "\n")
            return 2
        k, v = x[2:].split("=", 1)
        opts[k] = v
    log = os.environ.get("FAKE_AMBREL_LOG")
    if log:
        with open(log, "a", encoding="utf-8") as f:
            f.write(json.dumps({"tool": tool, "cwd": os.getcwd(), "opts": opts}, ensure_ascii=False) + "\n")
    if tool == "shift":
        with open(opts["input"], encoding="utf-8") as f:
            src = json.load(f)
        d = float(opts.get("distance", "5"))
        crs = src.get("crs", {}).get("properties", {}).get("name")
        feats = []
        for f in src["features"]:
            p = dict(f["properties"])
            g = f["geometry"]
            p["crs_in"] = crs
            p["easting"], p["northing"] = first(g["coordinates"])
            feats.append({"type": "Feature", "properties": p,
                          "geometry": {"type": g["type"], "coordinates": moved(g["coordinates"], d)}})
        with open(opts["output"], "w", encoding="utf-8") as f:
            json.dump({"type": "FeatureCollection", "features": feats}, f, ensure_ascii=False)
        for i in range(45):
            print("step", i + 1, "of 45")
        print(json.dumps({"mean": 3.5, "output": opts["output"]}))
        return 0
    if tool == "report":
        with open(opts["report_html"], "w", encoding="utf-8") as f:
            f.write("<html><body><p>Total <b>12</b></p>\n\n<p>Zürich &gt; Genève</p></body></html>")
        return 0
    if tool == "slope":
        out = opts["out"]
        shutil.copyfile(opts["dem"], out[:-4] + ".tiff")
        return 0
    if tool == "fail":
        for i in range(50):
            sys.stderr.write("problem %d\n" % (i + 1))
        return 3
    if tool == "garbage":
        with open(opts["output"], "w") as f:
            f.write("{\"type\": \"FeatureCollection\", \"features\": [")
        print("[1, 2, 3]")
        return 0
    if tool == "quiet":
        return 0
    sys.stderr.write("unknown tool " + tool + "\n")
    return 2

sys.exit(main())
END_OF_PYTHON
)SH";
}

inline std::string write_program(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
  ::chmod(path.c_str(), 0755);
  return path.string();
}

// Forgets any runner chosen or found by an earlier test of this process.
inline void reset_runner() {
  ::unsetenv(kRunnerVariable);
  (void)check_runner(std::nullopt);
}

}  // namespace tolvane::ambrel::fake
