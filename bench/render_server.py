#!/usr/bin/env python3
"""The page server of the render benchmark, on 127.0.0.1.

    render_server.py ROOT READY-FILE LOG-FILE

Serves the files under ROOT; any other path that ends in a picture extension gets a small PNG.
Writes its port to READY-FILE and one line per request (the path) to LOG-FILE.
"""
import base64
import http.server
import os
import sys

root, ready, log = sys.argv[1:4]
PNG = base64.b64decode(
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==")
PICTURES = (".jpg", ".jpeg", ".png", ".gif", ".webp", ".avif")
log_file = open(log, "a", buffering=1)


class Handler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, directory=root, **kwargs)

    def log_message(self, *args):
        pass

    def do_GET(self):
        path = self.path.split("?")[0]
        log_file.write(path + "\n")
        if path.lower().endswith(PICTURES) and not os.path.exists(os.path.join(root, path.lstrip("/"))):
            self.send_response(200)
            self.send_header("Content-Type", "image/png")
            self.send_header("Content-Length", str(len(PNG)))
            self.end_headers()
            self.wfile.write(PNG)
            return
        super().do_GET()


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
with open(ready, "w") as f:
    f.write(str(server.server_address[1]))
server.serve_forever()
