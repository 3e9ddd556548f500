#!/usr/bin/env bash
# loadObj on one thread (the single pass) and on two, beside a widely used
# single-threaded C OBJ parser, on the same 138 MB torus, runs taking turns
# in one time window. A developer tool: the machine is shared and noisy, so
# only the ratios of one run mean much.
#
# usage: bench/compare_obj_readers.sh [PEER_DIR]
#   PEER_DIR     holds objpeer.c (with its third_party folder) and
#                gen_meshes.py (default: ../shared/peers beside the repository)
# environment:
#   BUILD_DIR    CMake build holding softview-bench (default: build)
#   REPS         rounds; medians are compared (default: 7)
#
# Needs cc and python3. The peer and the mesh go into a temporary directory
# that is removed afterwards; nothing of theirs enters the repository.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
peers=$(cd "${1:-$repo/../shared/peers}" && pwd)
build=${BUILD_DIR:-$repo/build}
reps=${REPS:-7}
bench=$build/softview-bench

for file in "$peers/objpeer.c" "$peers/gen_meshes.py"; do
  [ -f "$file" ] || { echo "compare_obj_readers: no $file" >&2; exit 1; }
done
[ -x "$bench" ] || { echo "compare_obj_readers: no $bench; build it first (make build)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/compare-obj.XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "building objpeer and the torus in $work" >&2
cc -O2 -o "$work/objpeer" "$peers/objpeer.c" -lm
python3 "$peers/gen_meshes.py" --big "$work/torus-2M.obj" >&2
cat "$work/torus-2M.obj" >/dev/null # into the page cache, for every reader alike
"$bench" --read-obj "$work/torus-2M.obj" 1 >/dev/null # a warm-up

# One run of each a round, in turn, so a change in the machine's load
# touches all three alike.
for ((r = 0; r < reps; r++)); do
  "$bench" --read-obj "$work/torus-2M.obj" 1 | awk '/^loadObj_MB_per_s/ { print "single", $2 }' >>"$work/runs.txt"
  "$bench" --read-obj "$work/torus-2M.obj" 2 | awk '/^loadObj_MB_per_s/ { print "two", $2 }' >>"$work/runs.txt"
  "$work/objpeer" "$work/torus-2M.obj" 1 | awk '/^median_MB_per_s/ { print "objpeer", $2 }' >>"$work/runs.txt"
done

echo "processor: $(lscpu | awk -F': *' '/^Model name/ { print $2; exit }'), $(nproc) cores"
python3 - "$work/runs.txt" "$reps" <<'EOF'
import statistics, sys

runs = {}
for line in open(sys.argv[1]):
    reader, value = line.split()
    runs.setdefault(reader, []).append(float(value))
single, two, peer = (statistics.median(runs[k]) for k in ("single", "two", "objpeer"))
print(f"OBJ reading, 2,000,000-triangle torus (138 MB), medians of {sys.argv[2]} rounds taking turns, MB/s")
print(f"{'reader':<28}{'MB/s':>8}{'vs single':>11}{'vs objpeer':>12}")
for name, rate in (("loadObj, 1 thread", single), ("loadObj, 2 threads", two), ("objpeer (fast C parser)", peer)):
    print(f"{name:<28}{rate:>8.1f}{rate / single:>10.2f}x{rate / peer:>11.2f}x")
print("each round:", ", ".join(f"{k} " + " ".join(f"{v:.0f}" for v in runs[k]) for k in ("single", "two", "objpeer")))
EOF
