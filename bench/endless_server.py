#!/usr/bin/env python3
"""A hostile picture server on 127.0.0.1 for the transfer benchmark.

    endless_server.py READY-FILE GIGABYTES

Listens on a free port and writes it to READY-FILE. /index.html is a page with one picture,
endless.jpg; that picture has no length and goes on (GIGABYTES of it) until the server closes
the connection. Other connections (probes) are closed at once. Ends after the picture.
"""
import socket
import sys

ready, gigabytes = sys.argv[1], int(sys.argv[2])
srv = socket.socket()
srv.bind(("127.0.0.1", 0))
srv.listen(8)
with open(ready, "w") as f:
    f.write(str(srv.getsockname()[1]))

piece = bytes(range(256)) * 4096  # 1 MiB
while True:
    conn, _ = srv.accept()
    request = b""
    while b"\r\n\r\n" not in request:
        data = conn.recv(65536)
        if not data:
            break
        request += data
    if b" /index.html " in request:
        body = b'<html><img src="endless.jpg"></html>'
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n"
                     % len(body) + body)
        conn.close()
    elif b" /endless.jpg " in request:
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nConnection: close\r\n\r\n")
        try:
            for _ in range(gigabytes * 1024):
                conn.sendall(piece)
        except OSError:
            pass
        conn.close()
        break
    else:
        conn.close()
