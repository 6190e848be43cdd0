#!/usr/bin/env bash
# Times the merge tool on three 6000 x 4000 exposures written to Radiance, for two kinds of
# photos: 16-bit uncompressed TIFFs and 8-bit LZW-compressed TIFFs (horizontal predictor).
# Each kind runs once with alignment and noise reduction off and once with shift alignment
# and noise reduction on. Prints each run's wall time, processor time (user + system) and peak
# resident memory (/usr/bin/time -f %M), the medians of each case and the load average seen.
# Usage: bench/tessaline_bench.sh [REPETITIONS]   (TESSALINE=path overrides the program)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
REPS=${1:-3}
EXE=${TESSALINE:-$ROOT/build/bin/tessaline}
[ -x "$EXE" ] || { echo "build the tessaline target first ($EXE)" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is needed for the peak memory" >&2; exit 2; }
WORK=$(mktemp -d "${TMPDIR:-/tmp}/tessaline-bench.XXXXXXXX")
trap 'rm -rf "$WORK"' EXIT

# Three exposures (factors 1/4, 1, 4) of a textured gradient, as a camera with gamma 2.2
# records them, written through libtiff by a small generator built here.
cat >"$WORK/gen.cpp" <<'CPP'
#include <tiffio.h>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const int bits = std::atoi(argv[2]);
  const int W = 6000, H = 4000;
  std::vector<double> line(W + H + 2);
  for (int i = 0; i < W + H + 2; ++i)
    line[i] = 0.02 + 0.98 * (double(i) / (W + H)) * (0.75 + 0.25 * std::sin(i * 0.37) * std::sin(i * 0.011));
  const char* names[3] = {"a", "b", "c"};
  const double factors[3] = {0.25, 1.0, 4.0};
  for (int k = 0; k < 3; ++k) {
    const double top = bits == 16 ? 65536.0 : 256.0, maxv = top - 1;
    std::vector<std::uint32_t> vals(line.size());
    for (std::size_t i = 0; i < line.size(); ++i)
      vals[i] = std::uint32_t(std::fmin(maxv, std::floor(top * std::pow(std::fmin(1.0, line[i] * factors[k]), 1 / 2.2))));
    const std::string path = std::string(argv[1]) + "/" + names[k] + ".tif";
    TIFF* t = TIFFOpen(path.c_str(), "w");
    if (!t) return 1;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, W);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, H);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    if (bits == 16) {
      TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
      TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, H);
    } else {
      TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
      TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
      TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
    }
    std::vector<std::uint8_t> row(std::size_t(W) * 3 * (bits / 8));
    for (int y = 0; y < H; ++y) {
      for (int x = 0; x < W; ++x) {
        const std::uint32_t v = vals[x + y], s[3] = {v, v * 7 / 8, v * 3 / 4};
        for (int c = 0; c < 3; ++c) {
          if (bits == 16) reinterpret_cast<std::uint16_t*>(row.data())[3 * x + c] = std::uint16_t(s[c]);
          else row[3 * x + c] = std::uint8_t(s[c]);
        }
      }
      if (TIFFWriteScanline(t, row.data(), y, 0) < 0) return 1;
    }
    TIFFClose(t);
  }
  return 0;
}
CPP
g++ -O2 -o "$WORK/gen" "$WORK/gen.cpp" $(pkg-config --cflags --libs libtiff-4)
mkdir -p "$WORK/16" "$WORK/8"
"$WORK/gen" "$WORK/16" 16
"$WORK/gen" "$WORK/8" 8

median() { sort -g | sed -n "$(((REPS + 1) / 2))p"; }

run_case() {
  local label=$1 dir=$2; shift 2
  local times=() peaks=() cpus=()
  for ((r = 1; r <= REPS; r++)); do
    rm -f "$WORK/out.hdr"
    local t0 t1
    t0=$(date +%s.%N)
    /usr/bin/time -f "%M %U %S" -o "$WORK/peak" "$EXE" "$@" -bi 8 -o "$WORK/out.hdr" -i3 "$dir/a.tif" "$dir/b.tif" \
      "$dir/c.tif" 2>/dev/null
    t1=$(date +%s.%N)
    times+=("$(echo "$t1 - $t0" | bc -l)")
    read -r peak user sys <"$WORK/peak"
    peaks+=("$peak")
    cpus+=("$(echo "$user + $sys" | bc -l)")
    printf '%-36s run %d: %.2f s, cpu %.2f s, %d MB\n' "$label" "$r" "${times[-1]}" "${cpus[-1]}" "$((peak / 1024))"
  done
  printf '%-36s median: %.2f s, cpu %.2f s, %d MB (load %s)\n' "$label" "$(printf '%s\n' "${times[@]}" | median)" \
    "$(printf '%s\n' "${cpus[@]}" | median)" "$(($(printf '%s\n' "${peaks[@]}" | median) / 1024))" \
    "$(cut -d' ' -f1 /proc/loadavg)"
}

run_case "16-bit, align off, noise off" "$WORK/16"
run_case "16-bit, align -a1, noise -no" "$WORK/16" -a1 -no
run_case "8-bit LZW, align off, noise off" "$WORK/8"
run_case "8-bit LZW, align -a1, noise -no" "$WORK/8" -a1 -no
