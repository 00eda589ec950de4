#!/usr/bin/env python3
"""A small HTTP/1.1 server on 127.0.0.1 that answers every request after a fixed delay, as a
picture host far away would: COUNT pictures of SIZE_KB kilobytes (/p00000.jpg ...), a page
that shows them all (/index.html) and the list of their addresses (/list.txt). Keeps
connections alive. Writes its port to READY-FILE once it listens.

    python3 bench/delay_server.py READY-FILE COUNT SIZE_KB DELAY_MS [PICTURE-FOLDER]

With PICTURE-FOLDER, the pictures are that folder's files (sorted by name, taken in turn
when COUNT is larger) instead of SIZE_KB random bytes each.
"""
import asyncio
import os
import sys


def main():
    ready, count, size_kb, delay_ms = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    delay = delay_ms / 1000.0
    names = [f"p{i:05d}.jpg" for i in range(count)]
    if len(sys.argv) > 5:
        folder = sys.argv[5]
        files = []
        for name in sorted(os.listdir(folder)):
            with open(os.path.join(folder, name), "rb") as f:
                files.append(f.read())
        pictures = {"/" + n: files[i % len(files)] for i, n in enumerate(names)}
    else:
        picture = os.urandom(size_kb * 1024)
        pictures = {"/" + n: picture for n in names}
    page = ("<html><body>\n" + "".join(f'<img src="{n}">\n' for n in names) + "</body></html>\n").encode()

    async def serve(reader, writer):
        try:
            while True:
                head = await reader.readuntil(b"\r\n\r\n")
                target = head.split(b" ", 2)[1].decode("latin-1")
                await asyncio.sleep(delay)
                if target == "/index.html":
                    body, kind, status = page, b"text/html", b"200 OK"
                elif target == "/list.txt":
                    port = writer.get_extra_info("sockname")[1]
                    body = "".join(f"http://127.0.0.1:{port}/{n}\n" for n in names).encode()
                    kind, status = b"text/plain", b"200 OK"
                elif target in pictures:
                    body, kind, status = pictures[target], b"image/jpeg", b"200 OK"
                else:
                    body, kind, status = b"not found", b"text/plain", b"404 Not Found"
                writer.write(b"HTTP/1.1 " + status + b"\r\nContent-Type: " + kind +
                             b"\r\nContent-Length: " + str(len(body)).encode() + b"\r\n\r\n" + body)
                await writer.drain()
        except (asyncio.IncompleteReadError, ConnectionError, IndexError):
            pass
        finally:
            writer.close()

    async def run():
        server = await asyncio.start_server(serve, "127.0.0.1", 0, backlog=256)
        port = server.sockets[0].getsockname()[1]
        with open(ready + ".tmp", "w") as f:
            f.write(str(port))
        os.rename(ready + ".tmp", ready)
        async with server:
            await server.serve_forever()

    asyncio.run(run())


if __name__ == "__main__":
    main()
