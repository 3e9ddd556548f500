#!/usr/bin/env bash
# Frame cost of softview beside Mesa's llvmpipe on the same meshes (cube,
# sphere, torus and the three catalogue models), and loadObj beside a widely
# used C OBJ parser on the same 138 MB torus, measured in one time window on
# this machine. A developer tool: the machine is shared and noisy, so only
# the ratios of one run mean much.
#
# usage: bench/compare_llvmpipe.sh [PEER_DIR]
#   PEER_DIR     holds glpeer.cpp, objpeer.c (with its third_party folder) and
#                gen_meshes.py (default: ../shared/peers beside the repository)
# environment:
#   BUILD_DIR    CMake build holding softview-bench (default: build)
#   REPS         runs of each measurement; medians are compared (default: 5)
#
# Needs g++, cc, python3 and the EGL/OpenGL development packages (make
# bench-deps). The peers are built into a temporary directory that is
# removed afterwards; nothing of theirs enters the repository.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
peers=$(cd "${1:-$repo/../shared/peers}" && pwd)
build=${BUILD_DIR:-$repo/build}
reps=${REPS:-5}
bench=$build/softview-bench

for file in "$peers/glpeer.cpp" "$peers/objpeer.c" "$peers/gen_meshes.py"; do
  [ -f "$file" ] || { echo "compare_llvmpipe: no $file" >&2; exit 1; }
done
[ -x "$bench" ] || { echo "compare_llvmpipe: no $bench; build it first (make build)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/compare-llvmpipe.XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "building glpeer, objpeer and the meshes in $work" >&2
g++ -std=c++17 -O2 -Wall -Wextra -o "$work/glpeer" "$peers/glpeer.cpp" -lEGL -lOpenGL
cc -O2 -o "$work/objpeer" "$peers/objpeer.c" -lm
python3 "$peers/gen_meshes.py" "$work/meshes" >/dev/null
# The catalogue models as the viewer ships them.
cp "$repo/assets/tavikprisme.obj" "$work/meshes/tavikprisme.obj"
cp "$repo/assets/pyramid.obj" "$work/meshes/pyramid.obj"
cp "$repo/assets/Grass_Block.obj" "$work/meshes/grass_block.obj"

# softview-bench builds its meshes in memory; make sure they are these.
"$bench" --write-meshes "$work/ours"
for file in cube.obj sphere.obj torus.obj texture.ppm; do
  cmp -s "$work/meshes/$file" "$work/ours/$file" ||
    echo "compare_llvmpipe: warning: softview-bench's $file differs from the peer's" >&2
done

# Frames per glpeer run: enough for about half a second of drawing.
meshes="cube sphere torus tavikprisme pyramid grass_block"
declare -A frames=([cube]=3000 [sphere]=2000 [torus]=25 [tavikprisme]=3000 [pyramid]=3000 [grass_block]=3000)
declare -A textures=([tavikprisme]="$repo/assets/texture.ppm" [pyramid]="$repo/assets/texture.ppm"
                     [grass_block]="$repo/assets/texturegrass.ppm")

peer() { # MESH FRAMES [--no-readback] -> mean microseconds per frame
  LP_NUM_THREADS=0 "$work/glpeer" "$work/meshes/$1.obj" "${textures[$1]:-$work/meshes/texture.ppm}" "$2" ${3:+"$3"} \
    2>>"$work/glpeer.log" | tee -a "$work/glpeer.out" | awk '/^mean_us_per_frame/ { print $2 }'
}

# Per mesh, the peer's runs and ours take turns, one of each a round, so a
# change in the machine's load touches both sides alike.
for mesh in $meshes; do
  echo "measuring $mesh" >&2
  for ((r = 0; r < reps; r++)); do
    echo "$mesh readback $(peer "$mesh" "${frames[$mesh]}")" >>"$work/peer.txt"
    echo "$mesh no-readback $(peer "$mesh" "${frames[$mesh]}" --no-readback)" >>"$work/peer.txt"
    "$bench" --benchmark_filter="^frame/$mesh/spin_d5/" --benchmark_out="$work/$mesh.$r.json" \
      --benchmark_out_format=json >>"$work/softview.log" 2>&1
  done
done

# The OBJ readers on one file, runs interleaved: objpeer's parser, then
# softview's loadObj, REPS times (at least 5). The file is read once first so
# that both find it in the page cache.
echo "measuring OBJ reading" >&2
"$bench" --write-big-obj "$work/torus-2M.obj"
cat "$work/torus-2M.obj" >/dev/null
objReps=$((reps < 5 ? 5 : reps))
if "$bench" --read-obj "$work/torus-2M.obj" >/dev/null 2>&1; then # a warm-up, and a check that it can
  for ((r = 0; r < objReps; r++)); do
    "$work/objpeer" "$work/torus-2M.obj" 1 | awk '/^median_MB_per_s/ { print "objpeer", $2 }' >>"$work/obj.txt"
    "$bench" --read-obj "$work/torus-2M.obj" | awk '/^loadObj_MB_per_s/ { print "loadObj", $2 }' >>"$work/obj.txt"
  done
else
  echo "compare_llvmpipe: $bench cannot time loadObj alone (--read-obj); OBJ reading left out" >&2
fi

renderer=$(awk -F': ' '/^GL_RENDERER/ { print $2; exit }' "$work/glpeer.out")
case $renderer in
  llvmpipe*) ;;
  *) echo "compare_llvmpipe: warning: GL_RENDERER is '$renderer', not llvmpipe" >&2 ;;
esac

python3 - "$work" "$renderer" "$reps" <<'EOF'
import json, os, statistics, sys

work, renderer, reps = sys.argv[1], sys.argv[2], sys.argv[3]
peer = {}
for line in open(f"{work}/peer.txt"):
    mesh, mode, value = line.split()
    peer.setdefault((mesh, mode), []).append(float(value))

print(f"softview vs {renderer} (LP_NUM_THREADS=0), medians of {reps} rounds that take turns, microseconds per frame")
print("softview: clear + draw, frame left in memory; spin camera (yaw +0.01 a frame), distance 5")
print("llvmpipe: clear + draw + glFinish, with and without glReadPixels of the frame")
print("ratio: llvmpipe time / softview time, above 1 when softview is faster\n")
header = f"{'mesh':<12}{'tris':>8}  {'path':<9}{'softview':>10}{'llvmpipe':>10}{'ratio':>8}{'no readback':>13}{'ratio':>8}"
print(header)
print("-" * len(header))
for mesh in ("cube", "sphere", "torus", "tavikprisme", "pyramid", "grass_block"):
    with_readback = statistics.median(peer[(mesh, "readback")])
    without = statistics.median(peer[(mesh, "no-readback")])
    times, tris = {}, {}
    for r in range(int(reps)):
        for row in json.load(open(f"{work}/{mesh}.{r}.json"))["benchmarks"]:
            if row.get("error_occurred"):
                continue
            scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}[row["time_unit"]]
            path = row["run_name"].rsplit("/", 1)[1]
            times.setdefault(path, []).append(row["real_time"] * scale)
            tris[path] = int(row.get("tris", 0))
    for path, values in times.items():
        ours = statistics.median(values)
        print(f"{mesh:<12}{tris[path]:>8}  {path:<9}{ours:>10.1f}{with_readback:>10.1f}{with_readback / ours:>7.2f}x"
              f"{without:>13.1f}{without / ours:>7.2f}x")

if not os.path.exists(f"{work}/obj.txt"):
    sys.exit(0)
reads = {}
for line in open(f"{work}/obj.txt"):
    reader, value = line.split()
    reads.setdefault(reader, []).append(float(value))
peer_rate, ours_rate = statistics.median(reads["objpeer"]), statistics.median(reads["loadObj"])
print(f"\nOBJ reading, 2,000,000-triangle torus (138 MB), medians of {len(reads['loadObj'])} interleaved runs")
print(f"objpeer (fast C parser) {peer_rate:8.1f} MB/s")
print(f"softview loadObj        {ours_rate:8.1f} MB/s   ratio loadObj / objpeer {ours_rate / peer_rate:.2f}x")
EOF
