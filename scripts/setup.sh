#!/usr/bin/env bash
# Installs what Tolvane needs to build and test on Debian 12. Safe to run again:
# only packages that are missing are installed.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build ccache mold pkg-config git python3
  # core libraries
  nlohmann-json3-dev libfmt-dev
  libproj-dev proj-data libgeographiclib-dev geographiclib-tools
  libgeos-dev libboost-dev libsqlite3-dev
  zlib1g-dev libzstd-dev libbrotli-dev liblz4-dev libsnappy-dev
  libcurl4-openssl-dev libidn2-dev libssl-dev libpugixml-dev libexpat1-dev libre2-dev libtbb-dev
  libagg-dev libfreetype-dev libharfbuzz-dev libicu-dev fonts-dejavu-core
  libpng-dev libjpeg-dev libgif-dev libwebp-dev libtiff-dev liblerc-dev
  libarchive-dev libflatbuffers-dev flatbuffers-compiler libfreexl-dev
  libpq-dev libmariadb-dev freetds-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  poppler-utils qpdf librsvg2-bin
  # hb-shape, the shaping reference, and the faces the complex-script text tests pin
  libharfbuzz-bin fonts-noto-core
  # independent readers used by tests (GDAL programs are also optional converters at run time;
  # cs2cs is the reference for coordinate conversions)
  gdal-bin sqlite3 proj-bin
  # shapely (with GDAL's Python bindings for projections) is the reference for buffer areas
  python3-shapely python3-gdal
  # a throwaway PostgreSQL server with PostGIS that the database tests start and stop
  postgresql-15 postgresql-15-postgis-3
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
# laz-perf: an independent LAZ decoder (WebAssembly, run under node) that the
# data tests check our compressed point clouds against. Kept outside the repo.
laz_perf=/opt/tolvane-test
if [ ! -f "$laz_perf/node_modules/laz-perf/package.json" ]; then
  if ! command -v npm >/dev/null; then
    sudo=""
    if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update -qq
    $sudo apt-get install -y -qq --no-install-recommends nodejs npm
  fi
  mkdir -p "$laz_perf"
  npm install --silent --no-audit --no-fund --prefix "$laz_perf" laz-perf@0.0.7
fi
# s3rver: a storage-bucket server the data and engine tests start on loopback
# to read private buckets through signed requests.
if [ ! -f "$laz_perf/node_modules/s3rver/package.json" ]; then
  npm install --silent --no-audit --no-fund --prefix "$laz_perf" s3rver@3.7.1
fi
echo "setup: all ${#packages[@]} packages present"
