#!/usr/bin/env bash
# Times `krallix-cli grab` against `wget -i` and `curl` on the same pictures from a private
# nginx on 127.0.0.1: 2,000 small pictures (20 KB) one at a time, and a few large ones
# (200 MB) for throughput and peak memory (whole processes, best of RUNS). Then an endless
# body (bench/endless_server.py): a picture without a length that goes on for ENDLESS_GB
# gigabytes, for the peak memory of streaming it to disk.
#
#   bash bench/transfer_bench.sh [BUILD-DIR]      (default: build)
#
# Environment: SMALL_COUNT (2000), SMALL_KB (20), LARGE_COUNT (3), LARGE_MB (200), RUNS (3),
# ENDLESS_GB (3; 0 leaves it out).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-${KRALLIX_BUILD_DIR:-build}}
cli=$(realpath "$build/apps/krallix-cli")
small_count=${SMALL_COUNT:-2000}
small_kb=${SMALL_KB:-20}
large_count=${LARGE_COUNT:-3}
large_mb=${LARGE_MB:-200}
runs=${RUNS:-3}
endless_gb=${ENDLESS_GB:-3}

for tool in nginx wget curl /usr/bin/time python3; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 2; }
done
[ -x "$cli" ] || { echo "build krallix-cli first: cmake --build $build --target krallix-cli" >&2; exit 2; }

tmp=$(mktemp -d /tmp/krallix-bench.XXXXXX)
chmod 755 "$tmp"
nginx_pid=""
cleanup() {
    if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
    rm -rf "$tmp"
}
trap cleanup EXIT

# --- content ---------------------------------------------------------------------------------
mkdir -p "$tmp/www/small" "$tmp/www/large" "$tmp/nginx/logs"
head -c $((small_count * small_kb * 1024)) /dev/urandom |
    split -b $((small_kb * 1024)) -d -a 5 --additional-suffix=.jpg - "$tmp/www/small/p"
head -c $((large_mb * 1024 * 1024)) /dev/urandom >"$tmp/www/large/big0.jpg"
for ((i = 1; i < large_count; i++)); do ln "$tmp/www/large/big0.jpg" "$tmp/www/large/big$i.jpg"; done
(cd "$tmp/www/small" && {
    echo "<html><body>"
    for f in p*.jpg; do echo "<img src=\"$f\">"; done
    echo "</body></html>"
} >index.html)
(cd "$tmp/www/large" && {
    echo "<html><body>"
    for f in big*.jpg; do echo "<a href=\"$f\">$f</a>"; done
    echo "</body></html>"
} >index.html)
chmod -R a+rX "$tmp/www"

# --- nginx on a free port of 127.0.0.1 ----------------------------------------------------------
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$tmp/nginx/nginx.conf" <<EOF
worker_processes 1;
daemon off;
master_process off;
error_log $tmp/nginx/logs/error.log warn;
pid $tmp/nginx/nginx.pid;
events { worker_connections 256; }
http {
    access_log off;
    sendfile on;
    tcp_nopush on;
    keepalive_requests 1000000;
    keepalive_timeout 60;
    types { image/jpeg jpg; text/html html; }
    client_body_temp_path $tmp/nginx/body;
    proxy_temp_path $tmp/nginx/proxy;
    fastcgi_temp_path $tmp/nginx/fastcgi;
    uwsgi_temp_path $tmp/nginx/uwsgi;
    scgi_temp_path $tmp/nginx/scgi;
    server {
        listen 127.0.0.1:$port;
        root $tmp/www;
    }
}
EOF
nginx -p "$tmp/nginx" -c "$tmp/nginx/nginx.conf" -e "$tmp/nginx/logs/error.log" &
nginx_pid=$!
base="http://127.0.0.1:$port"
for _ in $(seq 100); do
    wget -q -O /dev/null "$base/small/index.html" 2>/dev/null && break
    sleep 0.05
done
(cd "$tmp/www/small" && for f in p*.jpg; do echo "$base/small/$f"; done) >"$tmp/small-urls.txt"
(cd "$tmp/www/large" && for f in big*.jpg; do echo "$base/large/$f"; done) >"$tmp/large-urls.txt"
cat "$tmp/www/small"/* "$tmp/www/large/big0.jpg" >/dev/null  # into the page cache

# run NAME COMMAND... : elapsed seconds and peak memory (KB) of one run into $elapsed/$peak_kb
run() {
    local out="$tmp/out"
    rm -rf "$out" && mkdir -p "$out"
    local stats="$tmp/time.txt"
    (cd "$out" && /usr/bin/time -f "%e %M" -o "$stats" "$@" >/dev/null 2>"$tmp/stderr.txt") || {
        echo "failed: $*" >&2; cat "$tmp/stderr.txt" >&2; exit 1; }
    read -r elapsed peak_kb <"$stats"
}

# best of $runs
best() {
    local best_e="" best_m=""
    for ((r = 0; r < runs; r++)); do
        run "$@"
        if [ -z "$best_e" ] || python3 -c "import sys; sys.exit(0 if $elapsed < $best_e else 1)"; then
            best_e=$elapsed
        fi
        if [ -z "$best_m" ] || [ "$peak_kb" -gt "$best_m" ]; then best_m=$peak_kb; fi
    done
    elapsed=$best_e
    peak_kb=$best_m
}

echo "krallix-cli: $cli"
echo "nginx on $base; $small_count pictures of $small_kb KB, $large_count of $large_mb MB; best of $runs runs"
echo

best wget -q -i "$tmp/small-urls.txt"
wget_small=$elapsed
best "$cli" grab "$base/small/index.html" --into .
krallix_small=$elapsed
krallix_small_peak=$peak_kb
stored=$(ls "$tmp/out" | wc -l)
[ "$stored" -eq "$small_count" ] || { echo "krallix stored $stored of $small_count pictures" >&2; exit 1; }

best wget -q -i "$tmp/large-urls.txt"
wget_large=$elapsed
wget_large_peak=$peak_kb
mapfile -t large_urls <"$tmp/large-urls.txt"
best curl -s -S --fail --remote-name-all "${large_urls[@]}"
curl_large=$elapsed
curl_large_peak=$peak_kb
best "$cli" grab "$base/large/index.html" --into .
krallix_large=$elapsed
krallix_large_peak=$peak_kb
for ((i = 0; i < large_count; i++)); do
    cmp -s "$tmp/out/big$i.jpg" "$tmp/www/large/big0.jpg" || { echo "large picture $i differs" >&2; exit 1; }
done

python3 - "$small_count" "$wget_small" "$krallix_small" "$krallix_small_peak" \
    "$large_count" "$large_mb" "$wget_large" "$wget_large_peak" "$krallix_large" "$krallix_large_peak" \
    "$curl_large" "$curl_large_peak" <<'EOF'
import sys
n, ws, ks, ksp, lc, lmb, wl, wlp, kl, klp, cl, clp = sys.argv[1:]
cl, clp = float(cl), int(clp)
n, lc, lmb = int(n), int(lc), int(lmb)
ws, ks, wl, kl = map(float, (ws, ks, wl, kl))
ksp, wlp, klp = int(ksp), int(wlp), int(klp)
total_mb = lc * lmb * 1048576 / 1e6
print(f"small pictures   wget {ws * 1000 / n:7.3f} ms/picture   krallix {ks * 1000 / n:7.3f} ms/picture"
      f"   ratio krallix/wget {ks / ws:5.2f}  (goal <= 1.0)")
print(f"large pictures   wget {total_mb / wl:7.0f} MB/s         krallix {total_mb / kl:7.0f} MB/s"
      f"          (goal >= 500 MB/s)")
print(f"peak memory      small batch {ksp / 1024:6.1f} MB;  {lmb} MB picture: krallix {klp / 1024:6.1f} MB"
      f" = {klp * 1024 / (lmb * 1048576):4.2f} x picture, wget {wlp / 1024:5.1f} MB")
print(f"large pictures   curl {total_mb / cl:7.0f} MB/s         krallix/curl throughput {cl / kl:4.2f}"
      f" (goal >= 0.9); peak memory krallix {klp / 1024:5.1f} MB (goal <= 32), curl {clp / 1024:5.1f} MB")
EOF

# --- an endless body ----------------------------------------------------------------------------
if [ "$endless_gb" -gt 0 ]; then
    ready="$tmp/endless.port"
    python3 bench/endless_server.py "$ready" "$endless_gb" &
    endless_pid=$!
    for _ in $(seq 100); do [ -s "$ready" ] && break; sleep 0.05; done
    eport=$(cat "$ready")
    run "$cli" grab "http://127.0.0.1:$eport/index.html" --into .
    wait "$endless_pid" 2>/dev/null || true
    size=$(stat -c %s "$tmp/out/endless.jpg")
    rm -rf "$tmp/out"
    python3 -c "import sys; s, e, p = int(sys.argv[1]), float(sys.argv[2]), int(sys.argv[3]); \
print(f'endless body     {s / 2**30:.2f} GB streamed to disk in {e:.1f} s; peak memory {p / 1024:5.1f} MB (goal <= 64)')" \
        "$size" "$elapsed" "$peak_kb"
fi
