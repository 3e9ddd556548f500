#!/bin/sh
# Thumbnails a folder of models with softview-thumbnail at 256 and reports,
# per file, its triangles, the wall time, the processor time (user and
# system, of the program and its children: on a busy machine the better
# guide) and the peak memory (the largest resident size of the program and
# its child), each the best of RUNS runs. The time budget is lifted, so
# that a busy machine slows a row but never cuts it.
#
#   bench/thumbnail_bench.sh [MODELS_DIR]
#
# MODELS_DIR (default build/thumbnail-bench) is filled on first use with the
# generated cube, sphere and torus, the 2,000,000-triangle torus, and the
# fixture folders of tests/fixtures/ (real models and one of each format).
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
thumbnailer=${THUMBNAILER:-$here/build/softview-thumbnail}
models=${1:-$here/build/thumbnail-bench}
runs=${RUNS:-3}
generator=${GEN_MESHES:-/work/shared/peers/gen_meshes.py}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

if [ ! -d "$models" ]; then
    mkdir -p "$models"
    python3 "$generator" "$models" >/dev/null
    python3 "$generator" --big "$models/torus-2M.obj" >/dev/null
    mkdir -p "$models/fixtures"
    # Whole folders, linked, so that material files and textures are found
    # beside their models.
    for d in open/house open/crate picture gltf formats; do
        ln -sfn "$here/tests/fixtures/$d" "$models/fixtures/$(basename "$d")"
    done
fi

# Each run is timed from its spawn to its exit, in Python, so that no
# helper program's own start is counted; the processor time comes from
# wait4, which covers the program and its child. The peak memory is taken
# from one more run under /usr/bin/time: a process started from Python
# inherits Python's peak.
find -L "$models" -type f \( -name '*.obj' -o -name '*.gltf' -o -name '*.glb' -o -name '*.stl' -o -name '*.ply' \
    -o -name '*.dae' -o -name '*.fbx' -o -name '*.3ds' -o -name '*.off' \) | sort |
    python3 -c '
import os, subprocess, sys, time
thumbnailer, models, out, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
print("%-40s %10s %10s %10s %10s" % ("file", "triangles", "wall ms", "cpu ms", "peak MiB"))
for model in sys.stdin.read().split("\n"):
    if not model:
        continue
    # Triangles as the fan split makes them: a face of n corners gives n - 2. Counted for OBJ only.
    triangles = "-"
    if model.endswith(".obj"):
        with open(model, "rb") as f:
            triangles = str(sum(len(line.split()) - 3 for line in f if line.startswith(b"f ")))
    best = None
    for _ in range(runs):
        start = time.perf_counter()
        pid = os.posix_spawn(thumbnailer, [thumbnailer, "--timeout", "600", model, out + "/t.png"], os.environ)
        _, status, usage = os.wait4(pid, 0)
        wall = time.perf_counter() - start
        if os.waitstatus_to_exitcode(status) != 0:
            print(model + ": failed", file=sys.stderr)
            break
        row = (wall * 1000, (usage.ru_utime + usage.ru_stime) * 1000)
        best = row if best is None else tuple(min(a, b) for a, b in zip(best, row))
    if best:
        timed = subprocess.run(["/usr/bin/time", "-f", "%M", thumbnailer, "--timeout", "600", model, out + "/t.png"],
                               stderr=subprocess.PIPE, text=True)
        peak = int(timed.stderr.split()[-1]) / 1024
        print("%-40s %10s %10.0f %10.0f %10.1f" % (model[len(models) + 1:], triangles, *best, peak))
' "$thumbnailer" "$models" "$out" "$runs"
