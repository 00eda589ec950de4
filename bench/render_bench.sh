#!/usr/bin/env bash
# Pages built by scripts: krallix-render beside Debian's chromium --headless --dump-dom on the
# same pages (bench/render_pages/, served by bench/render_server.py on 127.0.0.1), in the same
# run, the runs of both interleaved. For each page: the median wall time of each, its ratio
# (goal: krallix-render at most 1.5 times chromium), the peak memory of each process tree, and
# the coverage: how many of the pictures chromium requested the renderer reported (goal: all).
# krallix-render scrolls the page and waits for it to settle; chromium --dump-dom does
# neither, so it also shows what a plain headless browser misses (lazy, endless, timer).
#
#   bash bench/render_bench.sh [BUILD-DIR]      (default: build; RUNS=3)
#
# chromium is installed for the benchmark only (apt-get install chromium) when missing. As
# root both engines run without their sandbox (Chromium refuses it as root).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-${KRALLIX_BUILD_DIR:-build}}
render=$(realpath "$build/apps/krallix-render")
runs=${RUNS:-3}
[ -x "$render" ] || { echo "build it first: cmake --build $build --target krallix-render" >&2; exit 2; }
if ! command -v chromium >/dev/null; then
    sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends chromium
fi

tmp=$(mktemp -d /tmp/krallix-render-bench.XXXXXX)
server_pid=
cleanup() { [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; rm -rf "$tmp"; }
trap cleanup EXIT
python3 bench/render_server.py bench/render_pages "$tmp/port" "$tmp/requests.log" 2>/dev/null &
server_pid=$!
for _ in $(seq 50); do [ -s "$tmp/port" ] && break; sleep 0.1; done
port=$(cat "$tmp/port")
base="http://127.0.0.1:$port"

sandbox=()
flags=""
if [ "$(id -u)" -eq 0 ]; then
    sandbox=(--no-sandbox)
    flags="--no-sandbox"
fi
export QT_LOGGING_RULES='qt.*=false'

# Picture paths requested since the given line of the request log.
pictures_since() { tail -n +"$(($1 + 1))" "$tmp/requests.log" | { grep -Ei '\.(jpe?g|png|gif|webp|avif)$' || true; } | sort -u; }
log_lines() { wc -l <"$tmp/requests.log"; }

run_chromium() {
    local out=$1 page=$2
    rm -rf "$tmp/profile"
    python3 bench/treepeak.py "$out" chromium --headless "${sandbox[@]}" --disable-gpu \
        --disable-background-networking --disable-component-update --no-first-run \
        --user-data-dir="$tmp/profile" --dump-dom "$base/$page" </dev/null
}
run_render() {
    local out=$1 page=$2
    # Its settings on standard input, each line "key<TAB>value".
    printf 'url\t%s\ndom\t%s\ntime-limit\t20\n' "$base/$page" "$tmp/dom.html" |
        QTWEBENGINE_CHROMIUM_FLAGS="$flags" python3 bench/treepeak.py "$out" "$render"
}
value() { sed -n "s/.*$1=\([0-9]*\).*/\1/p"; }
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

pages=(plain.html gallery.html srcset.html styles.html shadow.html timer.html lazy.html endless.html)
# One untimed round: file cache, font cache.
run_chromium /dev/null plain.html >/dev/null
run_render /dev/null plain.html >/dev/null

echo "krallix-render vs chromium --headless --dump-dom, $runs runs each, $(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-14s %10s %10s %7s %12s %12s %10s %10s\n' page "render ms" "chrom. ms" ratio "render MB" "chrom. MB" "chr. pics" coverage
all_ok=1
ratios=()
for page in "${pages[@]}"; do
    : >"$tmp/r.times"; : >"$tmp/c.times"; : >"$tmp/r.mem"; : >"$tmp/c.mem"
    : >"$tmp/chromium.pics"; : >"$tmp/render.pics"
    for ((r = 0; r < runs; r++)); do
        n=$(log_lines)
        line=$(run_chromium "$tmp/c.out" "$page")
        echo "$line" | value wall_ms >>"$tmp/c.times"
        echo "$line" | value peak_mb >>"$tmp/c.mem"
        pictures_since "$n" >>"$tmp/chromium.pics"
        line=$(run_render "$tmp/r.out" "$page")
        echo "$line" | value wall_ms >>"$tmp/r.times"
        echo "$line" | value peak_mb >>"$tmp/r.mem"
        # What the renderer reported: its pictures, style sheet pictures and requests, and the
        # smaller srcset candidates it requested, which the list replaces by their largest.
        grep -E '^(picture|css|request|smaller)'$'\t' "$tmp/r.out" | cut -f2 | sed "s|^$base||" >>"$tmp/render.pics" || true
    done
    sort -u -o "$tmp/chromium.pics" "$tmp/chromium.pics"
    sort -u -o "$tmp/render.pics" "$tmp/render.pics"
    total=$(wc -l <"$tmp/chromium.pics")
    covered=$(comm -12 "$tmp/chromium.pics" "$tmp/render.pics" | wc -l)
    missing=$(comm -23 "$tmp/chromium.pics" "$tmp/render.pics" | tr '\n' ' ')
    rt=$(median <"$tmp/r.times"); ct=$(median <"$tmp/c.times")
    ratio=$(awk -v a="$rt" -v b="$ct" 'BEGIN { printf "%.2f", a / b }')
    ratios+=("$ratio")
    printf '%-14s %10.0f %10.0f %6sx %12.0f %12.0f %10d %7d/%d%s\n' "$page" "$rt" "$ct" "$ratio" \
        "$(median <"$tmp/r.mem")" "$(median <"$tmp/c.mem")" "$total" "$covered" "$total" \
        "${missing:+  missing: $missing}"
    [ "$covered" -eq "$total" ] || all_ok=0
done
echo
printf 'ratio median over the pages: %s (goal <= 1.5)\n' "$(printf '%s\n' "${ratios[@]}" | median)"
echo "coverage of chromium's pictures on every page: $([ $all_ok -eq 1 ] && echo met || echo 'NOT met')"
