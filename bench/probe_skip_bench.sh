#!/usr/bin/env bash
# What `krallix-cli probe` costs for pictures whose facts lie behind megabytes of metadata: a
# PNG with 4 MB of text before its data, a moving PNG with 4 MB of text before its animation
# chunk, a JPEG with an EXIF thumbnail, XMP and an ICC profile (about 300 KB) before its frame
# header, and a plain PNG and JPEG to compare. Each is served alone by bench/delay_server.py
# (--ranges, no delay) on 127.0.0.1; prints the picture bytes the server sent, the requests and
# what the probe read. Run it with the build of another version to compare.
#
#   bash bench/probe_skip_bench.sh [BUILD-DIR | KRALLIX-CLI]      (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-${KRALLIX_BUILD_DIR:-build}}
cli=$(realpath "$build/apps/krallix-cli" 2>/dev/null || true)
[ -f "$build" ] && cli=$(realpath "$build")

command -v python3 >/dev/null || { echo "missing: python3" >&2; exit 2; }
[ -x "$cli" ] || { echo "build krallix-cli first: cmake --build $build --target krallix-cli" >&2; exit 2; }
source bench/common.sh
bench_tmp probeskip
export XDG_CONFIG_HOME="$tmp/config"  # Krallix's own settings: private and empty

python3 - "$tmp/pictures" <<'PY'
import os, struct, sys

root = sys.argv[1]
noise = bytes((i * 131 + i // 7) & 0xFF for i in range(4 << 20))

def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + b"\0\0\0\0"

def png(w, h, before=b""):
    header = chunk(b"IHDR", struct.pack(">II", w, h) + b"\x08\x02\0\0\0")
    return b"\x89PNG\r\n\x1a\n" + header + before + chunk(b"IDAT", noise[:100000]) + chunk(b"IEND", b"")

def segment(n, data):
    return bytes([0xFF, 0xE0 + n]) + struct.pack(">H", len(data) + 2) + data

def jpeg(w, h, before=b""):
    frame = b"\xff\xc0\0\x11\x08" + struct.pack(">HH", h, w) + b"\x03\x01\x22\0\x02\x11\x01\x03\x11\x01"
    scan = b"\xff\xda\0\x0c\x03\x01\0\x02\x11\x03\x11\0\x3f\0" + noise[:1 << 20].replace(b"\xff", b"\0")
    return b"\xff\xd8" + before + frame + scan + b"\xff\xd9"

text = chunk(b"tEXt", b"Comment\0" + noise)
exif = segment(1, b"Exif\0\0MM\0*\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x06" + b"\0" * 6 + noise[:60000])
xmp = segment(1, b"http://ns.adobe.com/xap/1.0/\0" + noise[:60000])
icc = b"".join(segment(2, b"ICC_PROFILE\0" + bytes([i, 3]) + noise[:60000]) for i in (1, 2, 3))
pictures = {
    "png-text-4mb": png(1000, 800, text),
    "apng-text-4mb": png(1000, 800, text + chunk(b"acTL", struct.pack(">II", 3, 0))),
    "jpeg-metadata-300kb": jpeg(1200, 900, exif + xmp + icc),
    "png-plain": png(640, 480),
    "jpeg-plain": jpeg(640, 480),
}
for name, data in pictures.items():
    os.makedirs(os.path.join(root, name))
    with open(os.path.join(root, name, "p.jpg"), "wb") as f:
        f.write(data)
PY

stats() {
    python3 -c "import urllib.request as u, sys
print(*u.urlopen(sys.argv[1]).read().decode().split()[1::2][:2])" "$base/stats.txt"
}

echo "krallix-cli: $cli"
printf '%-22s %12s %9s   %s\n' picture "bytes sent" requests "probe says"
for dir in "$tmp"/pictures/*; do
    name=$(basename "$dir")
    start_delay_server 1 0 0 "$dir" --ranges
    "$cli" probe "$base/index.html" >"$tmp/out.txt" 2>"$tmp/err.txt" || {
        echo "probe failed for $name" >&2; cat "$tmp/err.txt" >&2; exit 1; }
    read -r bytes requests < <(stats)
    printf '%-22s %12s %9s   %s\n' "$name" "$bytes" "$requests" "$(cut -f2- "$tmp/out.txt")"
    kill "$server_pid"
    wait "$server_pid" 2>/dev/null || true
    server_pid=""
    rm -f "$tmp/port"
done
