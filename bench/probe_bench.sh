#!/usr/bin/env bash
# `krallix-cli probe` against `krallix-cli grab` on the same pictures: COUNT photos of SIZE_KB
# to MAX_KB KB (JPEG headers with their own sizes before random bytes) from a local server on
# 127.0.0.1 that answers every request after DELAY_MS milliseconds and honours Range
# (bench/delay_server.py --varied --ranges). Prints the picture bytes the server sent and the
# seconds (best of RUNS) for each, and their ratios.
#
#   bash bench/probe_bench.sh [BUILD-DIR]      (default: build)
#
# Environment: COUNT (200), SIZE_KB (20), MAX_KB (500), DELAY_MS (40), PARALLEL (8), RUNS (3),
# MBIT (0: the loopback's own speed; else all answers share a line of that many megabits a
# second, delay_server.py --mbit).
# Goals: probe sends at most 1/3 of the bytes of grab and takes at most half its time.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-${KRALLIX_BUILD_DIR:-build}}
cli=$(realpath "$build/apps/krallix-cli")
count=${COUNT:-200}
size_kb=${SIZE_KB:-20}
max_kb=${MAX_KB:-500}
delay_ms=${DELAY_MS:-40}
parallel=${PARALLEL:-8}
runs=${RUNS:-3}

command -v python3 >/dev/null || { echo "missing: python3" >&2; exit 2; }
[ -x "$cli" ] || {
    echo "build krallix-cli first: cmake --build $build --target krallix-cli" >&2
    exit 2
}

source bench/common.sh
bench_tmp probe

start_delay_server "$count" "$size_kb" "$delay_ms" \
    --varied "$max_kb" --ranges --mbit "${MBIT:-0}"
export XDG_CONFIG_HOME="$tmp/config"  # Krallix's own settings: private and empty

# The picture bytes the server has sent so far.
sent() {
    python3 -c "import urllib.request as u, sys
print(u.urlopen(sys.argv[1]).read().split()[1].decode())" "$base/stats.txt"
}

# measure NAME COMMAND... : best seconds of $runs runs into $elapsed, picture bytes of one run
# into $bytes; checks what each run produced.
measure() {
    local name=$1; shift
    local best_e="" before after
    for ((r = 0; r < runs; r++)); do
        rm -rf "$tmp/out" && mkdir -p "$tmp/out"
        before=$(sent)
        local start end
        start=$(date +%s.%N)
        (cd "$tmp/out" && "$@" >"$tmp/stdout.txt" 2>"$tmp/stderr.txt") || {
            echo "failed: $*" >&2; cat "$tmp/stderr.txt" >&2; exit 1; }
        end=$(date +%s.%N)
        after=$(sent)
        bytes=$((after - before))
        if [ "$name" = grab ]; then
            local stored
            stored=$(find "$tmp/out" -type f -name 'p*.jpg' | wc -l)
            [ "$stored" -eq "$count" ] || { echo "grab stored $stored of $count" >&2; exit 1; }
        else
            local known
            known=$(grep -c -P '\tjpeg\t\d+x\d+\t\d+$' "$tmp/stdout.txt" || true)
            [ "$known" -eq "$count" ] || { echo "probe knew $known of $count" >&2; exit 1; }
        fi
        local e
        e=$(python3 -c "print($end - $start)")
        if [ -z "$best_e" ] || python3 -c "import sys; sys.exit(0 if $e < $best_e else 1)"; then
            best_e=$e
        fi
    done
    elapsed=$best_e
}

echo "krallix-cli: $cli"
line="the loopback's speed"
[ "${MBIT:-0}" != 0 ] && line="one line of $MBIT Mbit/s"
echo "$count pictures of $size_kb to $max_kb KB from $base, every answer after $delay_ms ms," \
     "$line, --parallel $parallel; best of $runs runs"
echo

measure grab "$cli" grab "$base/index.html" --into . --parallel "$parallel"
t_grab=$elapsed; b_grab=$bytes
measure probe "$cli" probe "$base/index.html" --parallel "$parallel"
t_probe=$elapsed; b_probe=$bytes

python3 - "$t_grab" "$b_grab" "$t_probe" "$b_probe" <<'PY'
import sys
tg, bg, tp, bp = float(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4])
print(f"{'krallix-cli grab':20s} {tg:7.2f} s  {bg / 1e6:9.2f} MB of pictures sent")
print(f"{'krallix-cli probe':20s} {tp:7.2f} s  {bp / 1e6:9.2f} MB of pictures sent")
print()
print(f"probe: {bp / bg:6.3f} of the bytes of grab  (goal <= 0.333)")
print(f"probe: {tp / tg:6.3f} of the time of grab   (goal <= 0.5)")
PY
