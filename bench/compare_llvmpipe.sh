#!/usr/bin/env bash
# Frame cost of softview beside Mesa's llvmpipe on the same three meshes
# (cube, sphere, torus), measured in one time window on this machine.
# A developer tool: the machine is shared and noisy, so only the ratios of
# one run mean much.
#
# usage: bench/compare_llvmpipe.sh [PEER_DIR]
#   PEER_DIR     holds glpeer.cpp and gen_meshes.py (default: ../shared/peers
#                beside the repository)
# environment:
#   BUILD_DIR    CMake build holding softview-bench (default: build)
#   REPS         runs of each measurement; medians are compared (default: 5)
#
# Needs g++, python3 and the EGL/OpenGL development packages (make bench-deps).
# glpeer is built into a temporary directory that is removed afterwards.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
peers=$(cd "${1:-$repo/../shared/peers}" && pwd)
build=${BUILD_DIR:-$repo/build}
reps=${REPS:-5}
bench=$build/softview-bench

for file in "$peers/glpeer.cpp" "$peers/gen_meshes.py"; do
  [ -f "$file" ] || { echo "compare_llvmpipe: no $file" >&2; exit 1; }
done
[ -x "$bench" ] || { echo "compare_llvmpipe: no $bench; build it first (make build)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/compare-llvmpipe.XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "building glpeer and the meshes in $work" >&2
g++ -std=c++17 -O2 -Wall -Wextra -o "$work/glpeer" "$peers/glpeer.cpp" -lEGL -lOpenGL
python3 "$peers/gen_meshes.py" "$work/meshes" >/dev/null

# softview-bench builds its meshes in memory; make sure they are these.
"$bench" --write-meshes "$work/ours"
for file in cube.obj sphere.obj torus.obj texture.ppm; do
  cmp -s "$work/meshes/$file" "$work/ours/$file" ||
    echo "compare_llvmpipe: warning: softview-bench's $file differs from the peer's" >&2
done

# Frames per glpeer run: enough for about half a second of drawing.
declare -A frames=([cube]=3000 [sphere]=2000 [torus]=25)

peer() { # MESH FRAMES [--no-readback] -> mean microseconds per frame
  LP_NUM_THREADS=0 "$work/glpeer" "$work/meshes/$1.obj" "$work/meshes/texture.ppm" "$2" ${3:+"$3"} \
    2>>"$work/glpeer.log" | tee -a "$work/glpeer.out" | awk '/^mean_us_per_frame/ { print $2 }'
}

# Per mesh, the peer's runs and ours follow each other, so a change in the
# machine's load touches both sides alike.
for mesh in cube sphere torus; do
  echo "measuring $mesh" >&2
  for ((r = 0; r < reps; r++)); do
    echo "$mesh readback $(peer "$mesh" "${frames[$mesh]}")" >>"$work/peer.txt"
    echo "$mesh no-readback $(peer "$mesh" "${frames[$mesh]}" --no-readback)" >>"$work/peer.txt"
  done
  "$bench" --benchmark_filter="^frame/$mesh/spin_d5/" --benchmark_repetitions="$reps" \
    --benchmark_report_aggregates_only=true --benchmark_out="$work/$mesh.json" \
    --benchmark_out_format=json >>"$work/softview.log" 2>&1
done

renderer=$(awk -F': ' '/^GL_RENDERER/ { print $2; exit }' "$work/glpeer.out")
case $renderer in
  llvmpipe*) ;;
  *) echo "compare_llvmpipe: warning: GL_RENDERER is '$renderer', not llvmpipe" >&2 ;;
esac

python3 - "$work" "$renderer" "$reps" <<'EOF'
import json, statistics, sys

work, renderer, reps = sys.argv[1], sys.argv[2], sys.argv[3]
peer = {}
for line in open(f"{work}/peer.txt"):
    mesh, mode, value = line.split()
    peer.setdefault((mesh, mode), []).append(float(value))

print(f"softview vs {renderer} (LP_NUM_THREADS=0), medians of {reps} runs, microseconds per frame")
print("softview: clear + draw, frame left in memory; spin camera (yaw +0.01 a frame), distance 5")
print("llvmpipe: clear + draw + glFinish, with and without glReadPixels of the frame")
print("ratio: llvmpipe time / softview time, above 1 when softview is faster\n")
header = f"{'mesh':<8}{'tris':>8}  {'path':<6}{'softview':>10}{'llvmpipe':>10}{'ratio':>8}{'no readback':>13}{'ratio':>8}"
print(header)
print("-" * len(header))
for mesh in ("cube", "sphere", "torus"):
    with_readback = statistics.median(peer[(mesh, "readback")])
    without = statistics.median(peer[(mesh, "no-readback")])
    rows = json.load(open(f"{work}/{mesh}.json"))["benchmarks"]
    for row in rows:
        if row.get("aggregate_name") != "median" or row.get("error_occurred"):
            continue
        scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}[row["time_unit"]]
        ours = row["real_time"] * scale
        path = row["run_name"].rsplit("/", 1)[1]
        tris = int(row.get("tris", 0))
        print(f"{mesh:<8}{tris:>8}  {path:<6}{ours:>10.1f}{with_readback:>10.1f}{with_readback / ours:>7.2f}x"
              f"{without:>13.1f}{without / ours:>7.2f}x")
EOF
