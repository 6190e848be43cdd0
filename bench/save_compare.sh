#!/usr/bin/env bash
# Puts the application's saves of a 24-megapixel image (bench/save_bench.cpp) beside
# ImageMagick's `convert` writing the same pictures in the same formats, on this machine.
# ImageMagick reads each picture from its memory-mapped pixel cache (.mpc), and the time of
# `convert X.mpc null:` (start-up and reading) is shown and taken off its writes. Each case
# runs REPETITIONS times, alternating with save_bench, and the fastest run counts (the
# machine may be shared). ImageMagick is a tool for this comparison only (apt-get install
# imagemagick); nothing of the system uses it.
# Usage: bench/save_compare.sh [REPETITIONS]   (SAVE_BENCH=path overrides the benchmark)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
REPS=${1:-3}
EXE=${SAVE_BENCH:-$ROOT/build/bin/save_bench}
[ -x "$EXE" ] || { echo "build the save_bench target first ($EXE)" >&2; exit 2; }
convert -version 2>/dev/null | grep -q ImageMagick || { echo "ImageMagick's convert is needed" >&2; exit 2; }
WORK=$(mktemp -d "${TMPDIR:-/tmp}/save-compare.XXXXXXXX")
trap 'rm -rf "$WORK"' EXIT
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

# The benchmark's pictures, then ImageMagick's pixel caches of them.
VT_SAVE_BENCH_DUMP=$WORK "$EXE" --benchmark_list_tests >/dev/null
convert "$WORK/photo16.tif" "$WORK/photo.mpc"
convert "$WORK/scene.hdr" "$WORK/scene.mpc"

# The fastest of REPS runs of a command, in milliseconds.
fastest() {
  local best= t0 t1 ms
  for _ in $(seq "$REPS"); do
    t0=$(date +%s%N)
    "$@" >/dev/null 2>&1
    t1=$(date +%s%N)
    ms=$(( (t1 - t0) / 1000000 ))
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
  done
  echo "$best"
}

declare -A OURS
for _ in $(seq "$REPS"); do
  while read -r name ms; do
    if [ -z "${OURS[$name]:-}" ] || [ "${ms%.*}" -lt "${OURS[$name]}" ]; then OURS[$name]=${ms%.*}; fi
  done < <("$EXE" --benchmark_filter='BM_Save_' --benchmark_min_time=2 --benchmark_format=csv 2>/dev/null |
           awk -F, '/^"BM_Save_/ { gsub(/"|\/real_time/, "", $1); print $1, $3 }')
done

base_photo=$(fastest convert "$WORK/photo.mpc" null:)
base_scene=$(fastest convert "$WORK/scene.mpc" null:)
im() {  # name base convert-arguments...
  local name=$1 base=$2
  shift 2
  local t
  t=$(fastest convert "$@")
  printf '%-22s ours %6s ms   ImageMagick %6s ms (%s ms less its reading)\n' "$name" "${OURS[BM_Save_$name]:-?}" \
    "$t" "$((t - base))"
}
echo "24 MP (6000 x 4000), fastest of $REPS; ImageMagick reading alone: photo ${base_photo} ms, HDR ${base_scene} ms"
im Radiance "$base_scene" "$WORK/scene.mpc" "$WORK/im.hdr"
im OpenExr "$base_scene" "$WORK/scene.mpc" -compress zip "$WORK/im.exr"
printf '%-22s ours %6s ms\n' OpenExrHelper "${OURS[BM_Save_OpenExrHelper]:-?}"
im FloatTiff "$base_scene" "$WORK/scene.mpc" -define quantum:format=floating-point -depth 32 -compress none "$WORK/imf.tif"
im Tiff16 "$base_photo" "$WORK/photo.mpc" -depth 16 -compress none "$WORK/im16.tif"
im Tiff8From16 "$base_photo" "$WORK/photo.mpc" -depth 8 -compress none "$WORK/im8.tif"
im JpegFrom16 "$base_photo" "$WORK/photo.mpc" -quality 100 "$WORK/im.jpg"
printf '%-22s ours %6s ms (the prescribed EXIF/GPS copy into the 16-bit TIFF; ImageMagick has none)\n' \
  ExifToolCopy "${OURS[BM_Save_ExifToolCopy]:-?}"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
