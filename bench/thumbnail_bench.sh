#!/bin/sh
# Thumbnails a folder of models with softview-thumbnail at 256 and reports,
# per file, its triangles, the wall time, the processor time (user and
# system, of the program and its children: on a busy machine the better
# guide) and the peak memory (the largest resident size of the program and
# its child, from /usr/bin/time -v), each the best of RUNS runs. The time
# budget is lifted, so that a busy machine slows a row but never cuts it.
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

printf '%-40s %10s %10s %10s %10s\n' file triangles "wall ms" "cpu ms" "peak MiB"
find -L "$models" -type f \( -name '*.obj' -o -name '*.gltf' -o -name '*.glb' -o -name '*.stl' -o -name '*.ply' \
    -o -name '*.dae' -o -name '*.fbx' -o -name '*.3ds' -o -name '*.off' \) |
    sort | while read -r model; do
    # Triangles as the fan split makes them: a face of n corners gives n - 2.
    # Counted for OBJ only.
    case $model in
    *.obj) triangles=$(awk '$1 == "f" { t += NF - 3 } END { print t + 0 }' "$model") ;;
    *) triangles=- ;;
    esac
    best_ms=; best_cpu=; best_kib=
    i=0
    while [ $i -lt "$runs" ]; do
        start=$(date +%s%N)
        /usr/bin/time -v "$thumbnailer" --timeout 600 "$model" "$out/t.png" 2>"$out/time" >/dev/null ||
            { echo "$model: $(head -n 1 "$out/time")" >&2; break; }
        ms=$(( ($(date +%s%N) - start) / 1000000 )) # time -v counts in hundredths
        kib=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$out/time")
        cpu=$(awk -F': ' '/User time|System time/ { s += $2 } END { printf "%d", s * 1000 + 0.5 }' "$out/time")
        [ -z "$best_cpu" ] || [ "$cpu" -lt "$best_cpu" ] && best_cpu=$cpu
        [ -z "$best_ms" ] || [ "$ms" -lt "$best_ms" ] && best_ms=$ms
        [ -z "$best_kib" ] || [ "$kib" -lt "$best_kib" ] && best_kib=$kib
        i=$((i + 1))
    done
    printf '%-40s %10s %10s %10s %10s\n' "${model#"$models"/}" "$triangles" "$best_ms" "$best_cpu" "$(awk "BEGIN { printf \"%.1f\", ${best_kib:-0} / 1024 }")"
done
