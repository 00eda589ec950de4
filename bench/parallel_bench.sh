#!/usr/bin/env bash
# Times `krallix-cli grab` one at a time and with several transfers at once against `wget -i`
# and `aria2c -j 8 -i` on the same pictures: COUNT pictures of SIZE_KB KB from a local server
# on 127.0.0.1 that answers every request after DELAY_MS milliseconds (bench/delay_server.py),
# as a far-away picture host would. Prints seconds (best of RUNS) and the ratio to wget.
#
#   bash bench/parallel_bench.sh [BUILD-DIR]      (default: build)
#
# Environment: COUNT (300), SIZE_KB (20), DELAY_MS (40), RUNS (3).
# Goals: --parallel 8 at least 6 times as fast as --parallel 1, and no slower than aria2c -j 8.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-${KRALLIX_BUILD_DIR:-build}}
cli=$(realpath "$build/apps/krallix-cli")
count=${COUNT:-300}
size_kb=${SIZE_KB:-20}
delay_ms=${DELAY_MS:-40}
runs=${RUNS:-3}

for tool in wget aria2c python3; do
    command -v "$tool" >/dev/null || { echo "missing: $tool (scripts/deps.sh)" >&2; exit 2; }
done
[ -x "$cli" ] || { echo "build krallix-cli first: cmake --build $build --target krallix-cli" >&2; exit 2; }

source bench/common.sh
bench_tmp parallel

start_delay_server "$count" "$size_kb" "$delay_ms"
wget -q -O "$tmp/list.txt" "$base/list.txt"
# Krallix reads its own settings: a private, empty configuration folder.
export XDG_CONFIG_HOME="$tmp/config"

# one NAME COMMAND... : the seconds of one run in a fresh folder, into $elapsed; checks the count
one() {
    local out="$tmp/out"
    rm -rf "$out" && mkdir -p "$out"
    local start end
    start=$(date +%s.%N)
    (cd "$out" && "$@" >/dev/null 2>"$tmp/stderr.txt") || {
        echo "failed: $*" >&2; cat "$tmp/stderr.txt" >&2; exit 1; }
    end=$(date +%s.%N)
    local stored
    stored=$(find "$out" -type f -name 'p*.jpg' | wc -l)
    [ "$stored" -eq "$count" ] || { echo "$1 stored $stored of $count pictures" >&2; exit 1; }
    elapsed=$(python3 -c "print($end - $start)")
}

# best NAME COMMAND... : the best of $runs runs into $elapsed
best() {
    local best_e=""
    for ((r = 0; r < runs; r++)); do
        one "$@"
        if [ -z "$best_e" ] || python3 -c "import sys; sys.exit(0 if $elapsed < $best_e else 1)"; then
            best_e=$elapsed
        fi
    done
    elapsed=$best_e
}

echo "krallix-cli: $cli"
echo "$count pictures of $size_kb KB from $base, every answer after $delay_ms ms; best of $runs runs"
echo

best wget -q -i "$tmp/list.txt"
t_wget=$elapsed
best aria2c -q -j 8 -x 1 --max-connection-per-server=8 --allow-overwrite=false --auto-file-renaming=false \
    -i "$tmp/list.txt" -d .
t_aria=$elapsed
best "$cli" grab "$base/index.html" --into . --parallel 1
t_k1=$elapsed
best "$cli" grab "$base/index.html" --into . --parallel 4
t_k4=$elapsed
best "$cli" grab "$base/index.html" --into . --parallel 8
t_k8=$elapsed

python3 - "$t_wget" "$t_aria" "$t_k1" "$t_k4" "$t_k8" <<'PY'
import sys
w, a, k1, k4, k8 = map(float, sys.argv[1:])
rows = [("wget -i", w), ("aria2c -j 8 -i", a), ("krallix-cli grab --parallel 1", k1),
        ("krallix-cli grab --parallel 4", k4), ("krallix-cli grab --parallel 8", k8)]
for name, t in rows:
    print(f"{name:32s} {t:7.2f} s   ratio to wget {t / w:5.2f}")
print()
print(f"--parallel 8 is {k1 / k8:4.1f} x as fast as --parallel 1  (goal >= 6)")
print(f"--parallel 8 takes {k8 / a:4.2f} x the time of aria2c -j 8  (goal <= 1.0)")
PY
