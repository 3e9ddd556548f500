#!/usr/bin/env bash
# Frame cost of softview-open's picture renderer beside Mesa's llvmpipe drawing
# the same frames (1920x1080, 4x multisampled, lit, one model spinning at
# distance 3), measured in one time window on this machine. A developer tool:
# the machine is shared and noisy, so only the ratios of one run mean much.
#
# usage: bench/compare_picture_llvmpipe.sh [PEER_DIR]
#   PEER_DIR     holds gen_meshes.py (default: ../shared/peers beside the repository)
# environment:
#   BUILD_DIR    CMake build holding softview-bench (default: build)
#   REPS         runs of each measurement; medians are compared (default: 5)
#   THREADS      threads on each side (default: 1); softview-bench has rows
#                for 1 thread and for one per core
#
# Needs g++, python3 and the EGL/OpenGL development packages (make
# bench-deps). The peer (bench/picture_glpeer.cpp) and the meshes are built
# into a temporary directory that is removed afterwards. Until softview-bench
# has its picture/* rows, only llvmpipe's figures are printed.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
peers=$(cd "${1:-$repo/../shared/peers}" && pwd)
build=${BUILD_DIR:-$repo/build}
reps=${REPS:-5}
threads=${THREADS:-1}
bench=$build/softview-bench

[ -f "$peers/gen_meshes.py" ] || { echo "compare_picture_llvmpipe: no $peers/gen_meshes.py" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/compare-picture.XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "building picture_glpeer and the meshes in $work" >&2
g++ -std=c++20 -O2 -Wall -Wextra -o "$work/picture_glpeer" "$repo/bench/picture_glpeer.cpp" -lEGL -lOpenGL
python3 "$peers/gen_meshes.py" "$work/meshes" >/dev/null

# The textured row is the crate fixture. Its texture is a BMP, which the peer
# does not read, so it is turned into a PPM here (ImageMagick is a test
# dependency, not a bench one).
cp "$repo/tests/fixtures/open/crate/crate.obj" "$work/meshes/textured.obj"
python3 - "$repo/tests/fixtures/open/crate/crate.bmp" "$work/meshes/textured.ppm" <<'EOF'
import struct, sys

data = open(sys.argv[1], "rb").read()
offset, = struct.unpack_from("<I", data, 10)
width, height, _, bits, compression = struct.unpack_from("<iiHHI", data, 18)
if data[:2] != b"BM" or bits != 24 or compression != 0:
    raise SystemExit(f"{sys.argv[1]}: only uncompressed 24-bit BMP files are converted")
stride = (width * 3 + 3) & ~3
rows = [data[offset + r * stride: offset + r * stride + width * 3] for r in range(abs(height))]
if height > 0:  # a positive height means the rows are stored bottom-up
    rows.reverse()
rgb = b"".join(bytes(row[x + 2 - 2 * (x % 3)] for x in range(width * 3)) for row in rows)  # BGR to RGB
with open(sys.argv[2], "wb") as out:
    out.write(b"P6\n%d %d\n255\n" % (width, abs(height)) + rgb)
EOF

# softview-bench draws the three generated shapes with the checker texture
# and a highlight (Ks 0.5, Ns 32), as the peer's shader does, and the crate
# with its own texture.
rows="cube sphere torus textured"
declare -A textures=([cube]="$work/meshes/texture.ppm" [sphere]="$work/meshes/texture.ppm"
                     [torus]="$work/meshes/texture.ppm" [textured]="$work/meshes/textured.ppm")
# Frames per peer run: one to three seconds of drawing at 1920x1080 on one
# thread, besides the ten warm-up frames.
declare -A frames=([cube]=30 [sphere]=20 [torus]=10 [textured]=30)

# Which rows softview-bench has; none when it is missing or predates them.
available=""
if [ -x "$bench" ]; then
  available=$("$bench" --benchmark_list_tests --benchmark_filter='^picture/' 2>/dev/null | sed -n 's|^picture/||p' || true)
  # Its shapes are built in memory; make sure they are the peer's.
  if "$bench" --write-meshes "$work/ours" >/dev/null 2>&1; then
    for file in cube.obj sphere.obj torus.obj; do
      cmp -s "$work/meshes/$file" "$work/ours/$file" ||
        echo "compare_picture_llvmpipe: warning: softview-bench's $file differs from the peer's" >&2
    done
  fi
else
  echo "compare_picture_llvmpipe: no $bench (make build)" >&2
fi
[ -n "$available" ] || echo "no picture rows in softview-bench: llvmpipe's figures alone" >&2

# On one thread llvmpipe draws on the calling thread (LP_NUM_THREADS=0), and
# softview's rows are the plain names; otherwise both use $threads threads.
if [ "$threads" = 1 ]; then lp_threads=0; suffix=""; else lp_threads=$threads; suffix="/threads:$threads"; fi

has_row() { grep -qx "$1$suffix" <<<"$available"; }

peer() { # ROW [--no-readback] -> median microseconds per frame
  LP_NUM_THREADS=$lp_threads "$work/picture_glpeer" "$work/meshes/$1.obj" "${textures[$1]}" "${frames[$1]}" ${2:+"$2"} \
    2>>"$work/peer.log" | tee -a "$work/peer.out" | awk '/^median_us_per_frame/ { print $2 }'
}

# Per row, the peer's runs and ours take turns, one of each a round, so a
# change in the machine's load touches both sides alike.
for row in $rows; do
  echo "measuring $row" >&2
  for ((r = 0; r < reps; r++)); do
    echo "$row readback $(peer "$row")" >>"$work/peer.txt"
    echo "$row no-readback $(peer "$row" --no-readback)" >>"$work/peer.txt"
    if has_row "$row"; then
      "$bench" --benchmark_filter="^picture/$row$suffix\$" --benchmark_format=json >"$work/$row.$r.json" \
        2>>"$work/softview.log" || echo "compare_picture_llvmpipe: softview-bench failed on picture/$row" >&2
    fi
  done
done

renderer=$(awk -F': ' '/^GL_RENDERER/ { print $2; exit }' "$work/peer.log")
case $renderer in
  llvmpipe*) ;;
  *) echo "compare_picture_llvmpipe: warning: GL_RENDERER is '$renderer', not llvmpipe" >&2 ;;
esac
cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)

python3 - "$work" "$renderer" "$reps" "$cpu" "$rows" "$threads" "$lp_threads" <<'EOF'
import json, os, statistics, sys

work, renderer, reps, cpu, rows = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5].split()
threads, lp_threads = sys.argv[6], sys.argv[7]
peer = {}
for line in open(f"{work}/peer.txt"):
    row, mode, value = line.split()
    peer.setdefault((row, mode), []).append(float(value))

def softview(row):
    """Median microseconds per frame over every repetition of every round, or None."""
    times = []
    for r in range(reps):
        path = f"{work}/{row}.{r}.json"
        if not os.path.exists(path) or os.path.getsize(path) == 0:
            continue
        try:
            runs = json.load(open(path))["benchmarks"]
        except (ValueError, KeyError):
            continue
        scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}
        times += [run["real_time"] * scale[run["time_unit"]] for run in runs
                  if run.get("run_type", "iteration") == "iteration" and not run.get("error_occurred")]
    return statistics.median(times) if times else None

print(f"processor: {cpu}")
print(f"softview picture renderer on {threads} thread(s) vs {renderer} (LP_NUM_THREADS={lp_threads}),")
print(f"medians of {reps} rounds that take turns,")
print("microseconds per frame at 1920x1080 with 4x multisampling")
print("llvmpipe: clear + draw + resolve blit + glFinish, with and without glReadPixels of the RGB frame")
print("ratio: llvmpipe time / softview time, above 1 when softview is faster\n")
header = f"{'row':<10}{'softview':>10}{'llvmpipe':>10}{'ratio':>8}{'no readback':>13}{'ratio':>8}"
print(header)
print("-" * len(header))
missing = []
for row in rows:
    with_readback = statistics.median(peer[(row, "readback")])
    without = statistics.median(peer[(row, "no-readback")])
    ours = softview(row)
    if ours is None:
        missing.append(row)
        print(f"{row:<10}{'-':>10}{with_readback:>10.1f}{'-':>8}{without:>13.1f}{'-':>8}")
    else:
        print(f"{row:<10}{ours:>10.1f}{with_readback:>10.1f}{with_readback / ours:>7.2f}x"
              f"{without:>13.1f}{without / ours:>7.2f}x")
if missing:
    print(f"\nno picture rows in softview-bench for: {' '.join(missing)}")
EOF
