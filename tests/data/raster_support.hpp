// Helpers of the raster tests: a scratch folder, raw band files that the GDAL
// programs turn into GeoTIFFs, and the programs' own reports as references.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tolvane::data::testing {

struct ScratchDir {
  std::filesystem::path path;
  explicit ScratchDir(const std::string& prefix)
      : path(std::filesystem::temp_directory_path() / (prefix + std::to_string(::getpid()))) {
    std::filesystem::create_directories(path);
  }
  ~ScratchDir() { std::filesystem::remove_all(path); }
  std::string at(const std::string& name) const { return (path / name).string(); }
};

// Runs a command line built by the test itself; its standard output.
inline std::string run(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* p = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = ::pclose(p);
  if (status) *status = rc;
  return out;
}

// ENVI data type codes for the sample types the tests write.
template <typename T>
int envi_type();
template <> inline int envi_type<uint8_t>() { return 1; }
template <> inline int envi_type<int16_t>() { return 2; }
template <> inline int envi_type<int32_t>() { return 3; }
template <> inline int envi_type<float>() { return 4; }
template <> inline int envi_type<double>() { return 5; }
template <> inline int envi_type<uint16_t>() { return 12; }
template <> inline int envi_type<uint32_t>() { return 13; }

// Band-sequential samples as a raw ENVI file that gdal_translate reads.
template <typename T>
std::string write_envi(const ScratchDir& dir, const std::string& stem, int width, int height, int bands,
                       const std::vector<T>& samples) {
  std::string bin = dir.at(stem + ".bin");
  std::ofstream(bin, std::ios::binary).write(reinterpret_cast<const char*>(samples.data()),
                                             static_cast<std::streamsize>(samples.size() * sizeof(T)));
  std::ofstream(dir.at(stem + ".hdr")) << "ENVI\nsamples = " << width << "\nlines = " << height
                                       << "\nbands = " << bands << "\nheader offset = 0\nfile type = ENVI Standard\n"
                                       << "data type = " << envi_type<T>() << "\ninterleave = bsq\nbyte order = 0\n";
  return bin;
}

inline nlohmann::json gdalinfo_json(const std::string& path) {
  auto text = run("gdalinfo -json '" + path + "'");
  return nlohmann::json::parse(text, nullptr, false);
}

inline bool have_gdal() { return std::system("gdalinfo --version >/dev/null 2>&1") == 0; }

}  // namespace tolvane::data::testing
