#!/usr/bin/env bash
# The archive of stored pictures ("Bereits geladene Bilder überspringen") against no archive:
# `krallix-cli grab` of COUNT small pictures from the delaying server on 127.0.0.1
# (bench/delay_server.py), once with a fresh `--archive FILE` and once without, in turns, best
# of RUNS each; prints both times and their ratio. Then bench_archive: a look-up among 100,000
# archived pictures.
#
#   bash bench/archive_bench.sh [BUILD-DIR]      (default: build)
#
# Environment: COUNT (1000), SIZE_KB (8; sizes from SIZE_KB to twice that), DELAY_MS (2),
# PARALLEL (1), RUNS (5).
# Goals: with the archive at most 5 % slower (ratio under 1.05); a look-up under 1 ms.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-${KRALLIX_BUILD_DIR:-build}}
cli=$(realpath "$build/apps/krallix-cli")
lookup=$(realpath "$build/bench/bench_archive")
count=${COUNT:-1000}
size_kb=${SIZE_KB:-8}
delay_ms=${DELAY_MS:-2}
parallel=${PARALLEL:-1}
runs=${RUNS:-5}

[ -x "$cli" ] && [ -x "$lookup" ] || {
    echo "build them first: cmake --build $build --target krallix-cli bench_archive" >&2; exit 2; }

source bench/common.sh
bench_tmp archive

# --varied: every picture its own bytes (the archive skips equal ones).
start_delay_server "$count" "$size_kb" "$delay_ms" --varied "$((size_kb * 2))"
# Krallix reads its own settings: a private, empty configuration folder.
export XDG_CONFIG_HOME="$tmp/config"

# one [ARGS...]: the seconds of one grab into a fresh folder (and a fresh archive), into $elapsed
one() {
    rm -rf "$tmp/out" "$tmp"/archive.sqlite* && mkdir -p "$tmp/out"
    local start end
    start=$(date +%s.%N)
    "$cli" grab "$base/index.html" --into "$tmp/out" --parallel "$parallel" "$@" \
        >/dev/null 2>"$tmp/stderr.txt" || { echo "failed: $*" >&2; cat "$tmp/stderr.txt" >&2; exit 1; }
    end=$(date +%s.%N)
    local stored
    stored=$(find "$tmp/out" -type f -name 'p*.jpg' | wc -l)
    [ "$stored" -eq "$count" ] || { echo "stored $stored of $count pictures" >&2; exit 1; }
    elapsed=$(python3 -c "print($end - $start)")
}

echo "krallix-cli: $cli"
echo "$count pictures of $size_kb KB from $base, every answer after $delay_ms ms," \
     "--parallel $parallel; best of $runs runs each, in turns"
off=""
on=""
for ((r = 0; r < runs; r++)); do
    one
    off="$off $elapsed"
    one --archive "$tmp/archive.sqlite"
    on="$on $elapsed"
done
rows=$(python3 -c "
import sqlite3, sys
print(sqlite3.connect(sys.argv[1]).execute('select count(*) from pictures').fetchone()[0])
" "$tmp/archive.sqlite" 2>/dev/null || echo "?")

python3 - "$off" "$on" "$rows" <<'PY'
import sys
off = min(map(float, sys.argv[1].split()))
on = min(map(float, sys.argv[2].split()))
print(f"without archive  {off:7.2f} s")
print(f"with archive     {on:7.2f} s   ({sys.argv[3]} rows recorded)")
print(f"ratio {on / off:5.3f}   (goal: under 1.05)")
PY
echo
"$lookup"
