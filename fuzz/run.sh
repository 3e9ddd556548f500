#!/bin/sh
# Runs one fuzz target for a bounded time over its seeds, the committed
# regression inputs and a working corpus kept in the build folder.
#   fuzz/run.sh BUILD_DIR TARGET SECONDS [extra libFuzzer options...]
# A crash leaves the input in BUILD_DIR/artifacts/TARGET/ and fails the run.
# The largest texture (2^26 texels) takes about 5 s an input under the
# sanitizers, so the time that counts as a hang is well above that.
set -eu
build=$1 target=$2 seconds=$3
shift 3
here=$(cd "$(dirname "$0")" && pwd)
corpus="$build/corpus/$target"
artifacts="$build/artifacts/$target"
mkdir -p "$corpus" "$artifacts"
set -- "$corpus" "$build/seeds/$target" "$@"
if [ -d "$here/regressions/$target" ]; then set -- "$@" "$here/regressions/$target"; fi
exec "$build/fuzz-$target" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2560 \
    -dict="$here/softview.dict" -artifact_prefix="$artifacts/" -print_final_stats=1 "$@"
