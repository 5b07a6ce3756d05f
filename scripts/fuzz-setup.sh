#!/usr/bin/env bash
# Installs what the fuzz preset needs on Debian 12: clang 19 with its
# sanitiser runtimes and libFuzzer. Debian's default clang 14 cannot compile
# this code base (libstdc++ 12's <expected> needs C++20 concepts that clang 14
# lacks). Safe to run again: only packages that are missing are installed.
# scripts/setup.sh never calls this; run it before `cmake --preset fuzz`.
set -euo pipefail

packages=(clang-19 libclang-rt-19-dev libfuzzer-19-dev)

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
echo "fuzz-setup: all ${#packages[@]} packages present"
