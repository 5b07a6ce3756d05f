#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test, then says
# how long each step took (also when one fails).
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${TOLVANE_PRESET:-release}

timings=""
current=""
started=0
phase() {
  current=$1
  shift
  started=$SECONDS
  "$@"
  timings+="$(printf '  %-10s %6d s' "$current" $((SECONDS - started)))"$'\n'
  current=""
}
report() {
  local status=$?
  if [[ -n $current ]]; then
    timings+="$(printf '  %-10s %6d s (failed)' "$current" $((SECONDS - started)))"$'\n'
  fi
  printf 'test.sh: time of each step\n%s' "$timings"
  exit $status
}
trap report EXIT

phase setup scripts/setup.sh
phase configure cmake --preset "$preset"
phase build cmake --build --preset "$preset"
phase tests ctest --preset "$preset"
