#!/usr/bin/env bash
# The merge through the application's windows offscreen and on an X display, back to back:
# runs merge_window_bench's BM_MergeThroughWindows/<option> (default 2: feature alignment and
# noise reduction) alternately with QT_QPA_PLATFORM=offscreen and under Xvfb (xvfb-run, a
# developer aid, not a dependency of the project), ROUNDS times each (default 3), and prints
# every run's median with the load average, then the median of each display and their ratio.
# Usage: bench/merge_window_xvfb.sh [path/to/merge_window_bench] [option] [rounds]
set -euo pipefail
bench=${1:-build/bin/merge_window_bench}
option=${2:-2}
rounds=${3:-3}
command -v xvfb-run >/dev/null || { echo "xvfb-run is not installed" >&2; exit 1; }
runtime=$(mktemp -d)
chmod 700 "$runtime"
trap 'rm -rf "$runtime"' EXIT
export XDG_RUNTIME_DIR=$runtime

one() {  # one run of the benchmark (3 repetitions); prints its median in milliseconds
  local platform=$1
  shift
  QT_QPA_PLATFORM=$platform "$@" "$bench" --benchmark_filter="BM_MergeThroughWindows/$option/" \
    --benchmark_report_aggregates_only=true 2>/dev/null |
    awk '/_median/ && !seen { print $2; seen = 1 }' || true
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

off=()
x=()
for ((r = 1; r <= rounds; ++r)); do
  t=$(one offscreen)
  off+=("$t")
  echo "offscreen $t ms   load $(cut -d' ' -f1-3 /proc/loadavg)"
  t=$(one xcb xvfb-run -a -s "-screen 0 1920x1200x24")
  x+=("$t")
  echo "xvfb      $t ms   load $(cut -d' ' -f1-3 /proc/loadavg)"
done
mo=$(printf '%s\n' "${off[@]}" | median)
mx=$(printf '%s\n' "${x[@]}" | median)
echo "median offscreen $mo ms, xvfb $mx ms, ratio $(awk -v a="$mx" -v b="$mo" 'BEGIN { printf "%.2f", a / b }')"
