#!/usr/bin/env bash
# Start-up time from the process start to the first painted main window (Qt's offscreen
# platform), beside a plain window of 25 widgets, with an empty download list and with a list
# file of 100,000 entries. Runs the built programs only; build them first:
#   cmake --build build --target bench_startup bench_startup_trivial
#
#   bash bench/startup_bench.sh [BUILD-DIR]      (default: build)
#
# Environment: RUNS (15) runs per case, ENTRIES (100000) entries in the big list.
#
# Cases (the runs of all cases are interleaved, so that a change in the machine's load hits
# every case alike):
#   trivial          the plain window, in a program that links Qt Widgets alone
#   trivial-in-bench the plain window inside the benchmark program, which also loads the
#                    program's libraries (Qt Network, Qt Svg): the cost of loading them
#   krallix-empty    the program's start-up (as apps/krallix/main.cpp) without a list file
#   krallix-100k     the same with a list file of ENTRIES addresses
# Every run has its own temporary HOME and XDG folders, a stored download folder that exists
# and the program's data folder ("LINKS.CSV") in a temporary folder.
#
# Goals: krallix-empty at most 2 times trivial; krallix-100k under 100 ms more than
# krallix-empty (medians of the wall time; the CPU time is printed as well, as it is less
# disturbed by other work on the machine).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-${KRALLIX_BUILD_DIR:-build}}
bench=$(realpath "$build/bench/bench_startup")
trivial=$(realpath "$build/bench/bench_startup_trivial")
runs=${RUNS:-15}
entries=${ENTRIES:-100000}
for b in "$bench" "$trivial"; do
    [ -x "$b" ] || {
        echo "build it first: cmake --build $build --target bench_startup bench_startup_trivial" >&2
        exit 2
    }
done

tmp=$(mktemp -d /tmp/krallix-startup.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/home" "$tmp/runtime" "$tmp/downloads" "$tmp/data-empty" "$tmp/data-big" "$tmp/results"
chmod 700 "$tmp/runtime"
export HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/home/.config" XDG_DATA_HOME="$tmp/home/.local/share"
export XDG_CACHE_HOME="$tmp/home/.cache" XDG_RUNTIME_DIR="$tmp/runtime"
export QT_QPA_PLATFORM=offscreen QT_LOGGING_RULES='qt.qpa.*=false'
unset QT_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS

# A stored download folder that exists: the start-up shows no message.
"$bench" prepare "$tmp/downloads"

# The big list: addresses of the usual length, CR LF line ends as the program writes them.
awk -v n="$entries" 'BEGIN {
    for (i = 0; i < n; i++)
        printf "http://bilder%d.example.org/galerie/2024/album-%d/bild-%06d.jpg\r\n", i % 97, int(i / 1000), i
}' >"$tmp/data-big/LINKS.CSV"

# One run: prints the benchmark's line (the time base is taken just before the start).
run_case() {
    case "$1" in
        trivial) "$trivial" trivial --t0 "$EPOCHREALTIME" ;;
        trivial-in-bench) "$bench" trivial --t0 "$EPOCHREALTIME" ;;
        krallix-empty) "$bench" krallix --t0 "$EPOCHREALTIME" --data "$tmp/data-empty" ;;
        krallix-100k) "$bench" krallix --t0 "$EPOCHREALTIME" --data "$tmp/data-big" ;;
    esac
}

cases=(trivial trivial-in-bench krallix-empty krallix-100k)
# One untimed round first: file cache, font cache.
for c in "${cases[@]}"; do run_case "$c" >/dev/null 2>"$tmp/stderr" || { cat "$tmp/stderr" >&2; exit 1; }; done
for ((r = 0; r < runs; r++)); do
    for c in "${cases[@]}"; do
        if ! line=$(run_case "$c" 2>"$tmp/stderr"); then
            echo "run failed: $c" >&2
            cat "$tmp/stderr" >&2
            exit 1
        fi
        echo "$line" >>"$tmp/results/$c"
    done
done
[ -s "$tmp/data-empty/LINKS.CSV" ] && { echo "the empty case found a list file" >&2; exit 1; }

# field CASE KEY: the values of KEY, sorted.
field() { sed -n "s/.* $2=\([0-9.]*\).*/\1/p" "$tmp/results/$1" | sort -g; }
median() { awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
best() { head -n 1; }

declare -A med_wall med_cpu
echo "Start-up to the first painted window, $runs runs each (offscreen, $(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg))"
printf '%-18s %12s %10s %12s %10s %13s\n' "case" "wall median" "wall best" "cpu median" "cpu best" "peak RSS MB"
for c in "${cases[@]}"; do
    wm=$(field "$c" wall_ms | median)
    wb=$(field "$c" wall_ms | best)
    cm=$(field "$c" cpu_ms | median)
    cb=$(field "$c" cpu_ms | best)
    rss=$(field "$c" maxrss_kb | median)
    med_wall[$c]=$wm
    med_cpu[$c]=$cm
    printf '%-18s %9.1f ms %7.1f ms %9.1f ms %7.1f ms %13.1f\n' "$c" "$wm" "$wb" "$cm" "$cb" "$(awk -v k="$rss" 'BEGIN { print k / 1024 }')"
done

verdict() { awk -v v="$1" -v lim="$2" 'BEGIN { print (v <= lim) ? "met" : "NOT met" }'; }
ratio_wall=$(awk -v a="${med_wall[krallix-empty]}" -v b="${med_wall[trivial]}" 'BEGIN { printf "%.2f", a / b }')
ratio_cpu=$(awk -v a="${med_cpu[krallix-empty]}" -v b="${med_cpu[trivial]}" 'BEGIN { printf "%.2f", a / b }')
diff_wall=$(awk -v a="${med_wall[krallix-100k]}" -v b="${med_wall[krallix-empty]}" 'BEGIN { printf "%.1f", a - b }')
diff_cpu=$(awk -v a="${med_cpu[krallix-100k]}" -v b="${med_cpu[krallix-empty]}" 'BEGIN { printf "%.1f", a - b }')
echo
echo "krallix-empty / trivial:        wall ${ratio_wall}x, cpu ${ratio_cpu}x   (goal <= 2: $(verdict "$ratio_wall" 2))"
echo "krallix-100k - krallix-empty:   wall ${diff_wall} ms, cpu ${diff_cpu} ms   (goal < 100 ms: $(verdict "$diff_wall" 99.999))"
