#!/usr/bin/env bash
# Runs one fuzz target, or every one in turn, for a number of seconds each
# (default 60): scripts/fuzz.sh [target] [seconds]. Builds the fuzz preset
# first. New inputs go to a scratch corpus under build-fuzz/, so the seeds in
# fuzz/corpus/ stay as they are; crashes, leaks and timeouts are written to
# fuzz/findings/<target>/ (ignored by git). Each run is limited to 2 GB of
# memory and FUZZ_TIMEOUT seconds per input (default 10; raise it on a loaded
# machine, where slow scheduling looks like a hang); FUZZ_JOBS (default 1, at
# most 2 on a shared machine) runs that many fuzzing processes; FUZZ_RUNS
# stops a target after that many executions even when time is left.
set -euo pipefail
cd "$(dirname "$0")/.."

target=${1:-all}
seconds=${2:-60}
jobs=${FUZZ_JOBS:-1}

# Stack traces with file and line.
if [ -z "${ASAN_SYMBOLIZER_PATH:-}" ] && command -v llvm-symbolizer >/dev/null; then
  export ASAN_SYMBOLIZER_PATH=$(command -v llvm-symbolizer)
fi
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

if [ "$target" = all ]; then
  targets=()
  for f in build-fuzz/fuzz/fuzz_*; do
    [ -x "$f" ] && targets+=("${f#build-fuzz/fuzz/fuzz_}")
  done
else
  targets=("$target")
fi

status=0
for t in "${targets[@]}"; do
  bin=build-fuzz/fuzz/fuzz_$t
  if [ ! -x "$bin" ]; then
    echo "fuzz: no target '$t' (built: $(ls build-fuzz/fuzz | sed -n 's/^fuzz_//p' | tr '\n' ' '))" >&2
    exit 2
  fi
  scratch=build-fuzz/corpus/$t
  findings=fuzz/findings/$t
  mkdir -p "$scratch" "$findings"
  args=(-rss_limit_mb=2048 -timeout="${FUZZ_TIMEOUT:-10}" -max_total_time="$seconds" -print_final_stats=1
        -artifact_prefix="$findings/")
  if [ -f "fuzz/dict/$t.dict" ]; then args+=(-dict="fuzz/dict/$t.dict"); fi
  if [ -n "${FUZZ_RUNS:-}" ]; then args+=(-runs="$FUZZ_RUNS"); fi
  if [ "$jobs" -gt 1 ]; then args+=(-jobs="$jobs" -workers="$jobs"); fi
  echo "fuzz: $t for ${seconds}s"
  if ! "$bin" "${args[@]}" "$scratch" "fuzz/corpus/$t"; then
    echo "fuzz: $t found a problem; see $findings/" >&2
    status=1
  fi
done
exit $status
