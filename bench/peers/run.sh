#!/usr/bin/env bash
# Draws the same generated files with `tolvane-cli render` and with mapnik
# (bench/peers/setup.sh installs it) and prints the wall time, peak memory and
# the ratio ours/theirs per input, each the median of three runs.
#   bench/peers/run.sh [path/to/tolvane-cli] [data folder]
# Both programs draw the whole extent into a 1600 x 900 PNG. Run it on an
# otherwise idle machine; the figures mean nothing under load.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cli=${1:-$here/../../build-bench/apps/tolvane-cli/tolvane-cli}
data=${2:-${TMPDIR:-/tmp}/tolvane-peers-data}
[ -x "$cli" ] || { echo "no tolvane-cli at $cli (cmake --preset bench && cmake --build --preset bench)"; exit 2; }
/usr/bin/python3 -c "import mapnik" 2>/dev/null || { echo "mapnik missing: run bench/peers/setup.sh"; exit 2; }
[ -f "$data/polygons.geojson" ] || python3 "$here/make_data.py" "$data"
out=$(mktemp -d); trap 'rm -rf "$out"' EXIT

# median wall seconds, the peak RSS (MiB) and the CPU seconds (user + system)
# of the median run of a command. On a busy machine only the CPU figures mean
# something: a program that uses every core gets no more than its share.
measure() {
  local runs=()
  for i in 1 2 3; do
    /usr/bin/time -f "%e %M %U %S" -o "$out/t" "$@" >/dev/null 2>"$out/err" || { cat "$out/err"; return 1; }
    runs+=("$(cat "$out/t")")
  done
  printf '%s\n' "${runs[@]}" | sort -n | sed -n 2p | awk '{printf "%s %d %.2f", $1, $2/1024, $3 + $4}'
}

echo "cores: $(nproc)   load: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-18s %10s %10s %10s %10s %10s %10s %8s\n' input "ours s" "ours cpu" "ours MiB" "mapnik s" "mapnik cpu" "mapnik MiB" ratio
for f in lines.geojson polygons.geojson lines.csv; do
  ours=$(measure "$cli" render "$data/$f" "$out/ours.png" --width 1600 --height 900)
  theirs=$(measure /usr/bin/python3 "$here/mapnik_render.py" "$data/$f" "$out/theirs.png" 1600 900)
  read -r ot om oc <<<"$ours"; read -r tt tm tc <<<"$theirs"
  printf '%-18s %10s %10s %10s %10s %10s %10s %8.2f\n' "$f" "$ot" "$oc" "$om" "$tt" "$tc" "$tm" "$(echo "$ot / $tt" | bc -l)"
done
