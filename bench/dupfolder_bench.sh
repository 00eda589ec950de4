#!/usr/bin/env bash
# How much "Doppelte Bilder überspringen" delays the first download into a full folder:
# `krallix-cli grab --skip-duplicates` against plain `grab` of the same COUNT pictures of
# SIZE_KB KB from a local server on 127.0.0.1 (bench/delay_server.py, no delay), into a
# download folder that already holds FILES pictures of 1 to 16 KB, SAME of them exactly as
# large as the new pictures (so those must be hashed). Prints the best seconds of RUNS runs
# each and the difference.
#
#   bash bench/dupfolder_bench.sh [BUILD-DIR]      (default: build)
#
# Environment: FILES (10000), SAME (100), COUNT (1), SIZE_KB (64), RUNS (3).
# Goal: the difference stays under one second.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-${KRALLIX_BUILD_DIR:-build}}
cli=$(realpath "$build/apps/krallix-cli")
files=${FILES:-10000}
same=${SAME:-100}
count=${COUNT:-1}
size_kb=${SIZE_KB:-64}
runs=${RUNS:-3}
[ -x "$cli" ] || { echo "build krallix-cli first" >&2; exit 2; }

source bench/common.sh
bench_tmp dup

start_delay_server "$count" "$size_kb" 0
export XDG_CONFIG_HOME="$tmp/config"

# The folder as it is before each run: FILES pictures, SAME of them as large as the new ones.
python3 - "$tmp/full" "$files" "$same" "$((size_kb * 1024))" <<'PY'
import os, random, sys
folder, files, same, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
os.makedirs(folder)
rng = random.Random(5)
for i in range(files):
    n = size if i < same else rng.randint(1024, 16 * 1024)
    with open(os.path.join(folder, f"alt{i:05d}.jpg"), "wb") as f:
        f.write(os.urandom(n))
PY

best() {  # best() COMMAND... : best seconds of $runs runs into $elapsed
    elapsed=""
    for ((r = 0; r < runs; r++)); do
        rm -rf "$tmp/out" && cp -r "$tmp/full" "$tmp/out"
        sync
        local start end e
        start=$(date +%s.%N)
        "$@" >/dev/null 2>"$tmp/stderr.txt" || { cat "$tmp/stderr.txt" >&2; exit 1; }
        end=$(date +%s.%N)
        e=$(python3 -c "print($end - $start)")
        if [ -z "$elapsed" ] || python3 -c "import sys; sys.exit(0 if $e < $elapsed else 1)"; then
            elapsed=$e
        fi
    done
}

best "$cli" grab "$base/index.html" --into "$tmp/out" --parallel 1
plain=$elapsed
best "$cli" grab "$base/index.html" --into "$tmp/out" --parallel 1 --skip-duplicates
skip=$elapsed
python3 - "$plain" "$skip" "$files" "$same" <<'PY'
import sys
plain, skip, files, same = float(sys.argv[1]), float(sys.argv[2]), sys.argv[3], sys.argv[4]
print(f"folder of {files} pictures ({same} of the new pictures' size)")
print(f"grab                   {plain:6.3f} s")
print(f"grab --skip-duplicates {skip:6.3f} s")
print(f"delay: {skip - plain:6.3f} s  (goal < 1 s)")
PY
