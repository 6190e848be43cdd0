#!/usr/bin/env bash
# Times the merge tool on three 6000 x 4000 16-bit TIFF exposures written to Radiance:
# once with alignment and noise reduction off, once with shift alignment and noise
# reduction on. Prints each run's wall time and the median of each setting.
# Usage: bench/tessaline_bench.sh [REPETITIONS]   (TESSALINE=path overrides the program)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
REPS=${1:-3}
EXE=${TESSALINE:-$ROOT/build/bin/tessaline}
[ -x "$EXE" ] || { echo "build the tessaline target first ($EXE)" >&2; exit 2; }
WORK=$(mktemp -d "${TMPDIR:-/tmp}/tessaline-bench.XXXXXXXX")
trap 'rm -rf "$WORK"' EXIT

# Three exposures (factors 1/4, 1, 4) of a textured gradient, as a camera with gamma 2.2
# records them, written as uncompressed little-endian RGB TIFFs.
python3 - "$WORK" <<'PY'
import array, math, struct, sys
W, H = 6000, 4000
out = sys.argv[1]
line = [0.02 + 0.98 * (i / (W + H)) * (0.75 + 0.25 * math.sin(i * 0.37) * math.sin(i * 0.011))
        for i in range(W + H + 2)]
for name, f in (("a", 0.25), ("b", 1.0), ("c", 4.0)):
    vals = [min(65535, int(65536 * min(1.0, v * f) ** (1 / 2.2))) for v in line]
    rgb = array.array("H")
    for v in vals:
        rgb.extend((v, (v * 7) // 8, (v * 3) // 4))
    data_off = 8
    nbytes = W * H * 6
    ifd_off = data_off + nbytes
    entries = [(256, 4, 1, W), (257, 4, 1, H), (258, 3, 3, 0), (259, 3, 1, 1), (262, 3, 1, 2),
               (273, 4, 1, data_off), (277, 3, 1, 3), (278, 4, 1, H), (279, 4, 1, nbytes), (284, 3, 1, 1)]
    bps_off = ifd_off + 2 + 12 * len(entries) + 4
    with open(f"{out}/{name}.tif", "wb") as fh:
        fh.write(b"II" + struct.pack("<HI", 42, ifd_off))
        for y in range(H):
            fh.write(rgb[3 * y: 3 * (y + W)].tobytes())
        fh.write(struct.pack("<H", len(entries)))
        for tag, typ, cnt, val in entries:
            if tag == 258:
                val = bps_off
            if typ == 3 and cnt == 1:
                fh.write(struct.pack("<HHIHH", tag, typ, cnt, val, 0))
            else:
                fh.write(struct.pack("<HHII", tag, typ, cnt, val))
        fh.write(struct.pack("<I", 0))
        fh.write(struct.pack("<HHH", 16, 16, 16))
PY

run_case() {
  local label=$1; shift
  local times=()
  for ((r = 1; r <= REPS; r++)); do
    rm -f "$WORK/out.hdr"
    local t0 t1
    t0=$(date +%s.%N)
    "$EXE" "$@" -bi 8 -o "$WORK/out.hdr" -i3 "$WORK/a.tif" "$WORK/b.tif" "$WORK/c.tif" 2>/dev/null
    t1=$(date +%s.%N)
    times+=("$(echo "$t1 - $t0" | bc -l)")
    printf '%-28s run %d: %.2f s\n' "$label" "$r" "${times[-1]}"
  done
  printf '%-28s median: %.2f s\n' "$label" "$(printf '%s\n' "${times[@]}" | sort -g | sed -n "$(((REPS + 1) / 2))p")"
}

run_case "align off, noise off"
run_case "align -a1, noise -no" -a1 -no
