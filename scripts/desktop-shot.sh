#!/usr/bin/env bash
# Draws the main window as a desktop shows it, title bar included, in the middle of a download
# ("Krallix – 14 von 40"): the program on a virtual X display with a window manager, fed by a
# slow picture server on 127.0.0.1. Writes docs/desktop/title-progress.png (or the file given).
# Needs a build (build/apps/krallix) and the packages xvfb openbox xdotool x11-apps netpbm.
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-docs/desktop/title-progress.png}")
for tool in Xvfb openbox xdotool xwd xwdtopnm pamcut pnmtopng python3; do
    command -v "$tool" >/dev/null || { echo "$tool missing" >&2; exit 2; }
done
tmp=$(mktemp -d /tmp/krallix-shot.XXXXXX)
pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true; rm -rf "$tmp"' EXIT
mkdir -p "$tmp/home/Bilder" "$tmp/prog" "$tmp/run" "$tmp/home/.config/Tervano Software"
chmod 700 "$tmp/run"
cp build/apps/krallix "$tmp/prog/"
touch "$tmp/prog/portable"
printf '[Krallix]\nDownloadFolder=%s/\n' "$tmp/home/Bilder" \
    >"$tmp/home/.config/Tervano Software/Krallix.conf"
port=18555
for i in $(seq 1 40); do printf '127.0.0.1:%d/galerie/bild%d.png\r\n' "$port" "$i"; done \
    >"$tmp/prog/LINKS.CSV"
# Each picture takes 0.6 seconds.
python3 - "$port" <<'PY' &
import http.server, struct, sys, time, zlib
def png(w, h, c):
    raw = b"".join(b"\0" + bytes(c) * w for _ in range(h))
    chunk = lambda t, d: struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))
class Slow(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        time.sleep(0.6)
        body = png(64, 48, (30, 140, 160))
        self.send_response(200)
        self.send_header("Content-Type", "image/png")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args): pass
http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Slow).serve_forever()
PY
pids+=($!)
Xvfb :77 -screen 0 900x600x24 >/dev/null 2>&1 &
pids+=($!)
sleep 1
export DISPLAY=:77 HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/home/.config" \
    XDG_DATA_HOME="$tmp/home/.local/share" XDG_CACHE_HOME="$tmp/home/.cache" \
    XDG_RUNTIME_DIR="$tmp/run"
openbox >/dev/null 2>&1 &
pids+=($!)
sleep 1
"$tmp/prog/krallix" >/dev/null 2>&1 &
pids+=($!)
sleep 2
window=$(xdotool search --onlyvisible --name '^Krallix$' | head -n 1)
eval "$(xdotool getwindowgeometry --shell "$window")"
# "Download": 6720,5040 twips in the window, 15 twips a pixel, plus half the button.
xdotool mousemove --window "$window" $((6720 / 15 + 46)) $((5040 / 15 + 14)) click 1
sleep 8.5
mkdir -p "$(dirname "$out")"
xwd -root -silent | xwdtopnm 2>/dev/null |
    pamcut -left $((X - 4)) -top $((Y - 54)) -width $((WIDTH + 8)) -height $((HEIGHT + 34)) |
    pnmtopng >"$out"
echo "$out"
