#!/usr/bin/env bash
# Finds the files that can't share a unity batch with others. Every library
# (and, with --tests, every test program) is compiled as one single batch,
# syntax only, so that any two files that would collide in some batch do
# collide here: a helper defined twice, a macro or using-directive reaching
# the next file. A file the compiler names in an error goes into
# tolvane_unity_alone() of its library's CMakeLists.txt (test files rename
# their helpers' namespace instead). Prints the compiler's errors and exits
# non-zero when there are any.
#   scripts/check-unity.sh [--tests] [build folder, default build-unity-check]
set -euo pipefail
cd "$(dirname "$0")/.."
tests=OFF
if [[ ${1:-} == --tests ]]; then
  tests=ON
  shift
fi
dir=${1:-build-unity-check}
mkdir -p "$dir"
# A compiler launcher that checks syntax only, notes a failure and leaves an
# empty object either way, so that the build carries on to every file.
cat > "$dir/syntax-only" <<SH
#!/bin/sh
out=
prev=
for a in "\$@"; do
  [ "\$prev" = -o ] && out=\$a
  prev=\$a
done
"\$@" -fsyntax-only || echo "\$out" >> "$PWD/$dir/unity-check.failed"
[ -n "\$out" ] && : > "\$out"
exit 0
SH
chmod +x "$dir/syntax-only"
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVANE_BUILD_TESTS=$tests -DTOLVANE_PCH=OFF \
  -DTOLVANE_UNITY_BATCH=1000000 -DTOLVANE_TEST_UNITY_BATCH=1000000 \
  -DCMAKE_CXX_COMPILER_LAUNCHER="$PWD/$dir/syntax-only" >/dev/null
mapfile -t objects < <(ninja -C "$dir" -t targets all | grep -o '^[^:]*Unity/[^:]*\.o' | grep -v '^fuzz/' | sort)
ninja -C "$dir" -t clean "${objects[@]}" >/dev/null
log=$dir/unity-check.log
rm -f "$dir/unity-check.failed"
ninja -C "$dir" -k 0 -j "${TOLVANE_CHECK_JOBS:-3}" "${objects[@]}" >"$log" 2>&1 || true
grep -E 'error:|note: previous' "$log" || true
if [[ -e $dir/unity-check.failed ]]; then
  echo "check-unity: files collide in these batches (the whole output is in $log):"
  cat "$dir/unity-check.failed"
  exit 1
fi
echo "check-unity: no collisions"
