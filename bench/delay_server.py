#!/usr/bin/env python3
"""A small HTTP/1.1 server on 127.0.0.1 that answers every request after a fixed delay, as a
picture host far away would: COUNT pictures of SIZE_KB kilobytes (/p00000.jpg ...), a page
that shows them all (/index.html) and the list of their addresses (/list.txt). Keeps
connections alive. Writes its port to READY-FILE once it listens.

    python3 bench/delay_server.py READY-FILE COUNT SIZE_KB DELAY_MS [PICTURE-FOLDER]
                                  [--varied MAX_KB] [--ranges] [--mbit RATE]

With PICTURE-FOLDER, the pictures are that folder's files (sorted by name, taken in turn
when COUNT is larger) instead of SIZE_KB random bytes each.
--varied MAX_KB: the pictures' sizes spread evenly from SIZE_KB to MAX_KB, each a JPEG header
  (with its own width and height) before random bytes, as real photos have.
--ranges: honours "Range: bytes=first-last" with 206 Partial Content, as file servers do.
--mbit RATE: all answers share one link of RATE megabits a second, as over a real line.
/stats.txt answers "bytes N" and "requests M": the body bytes of pictures sent so far and the
requests for pictures (not delayed).
"""
import asyncio
import os
import random
import re
import struct
import sys


def main():
    ready, count, size_kb, delay_ms = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    options = sys.argv[5:]
    folder = options.pop(0) if options and not options[0].startswith("--") else None
    ranges = "--ranges" in options
    max_kb = int(options[options.index("--varied") + 1]) if "--varied" in options else 0
    rate = float(options[options.index("--mbit") + 1]) * 1e6 / 8 if "--mbit" in options else 0
    link_free = [0.0]  # when the shared link has sent what was given to it
    delay = delay_ms / 1000.0
    names = [f"p{i:05d}.jpg" for i in range(count)]
    if folder:
        files = []
        for name in sorted(os.listdir(folder)):
            with open(os.path.join(folder, name), "rb") as f:
                files.append(f.read())
        pictures = {"/" + n: files[i % len(files)] for i, n in enumerate(names)}
    elif max_kb:
        rng = random.Random(17)
        noise = os.urandom(max_kb * 1024)

        def photo(i):
            size = (size_kb + (max_kb - size_kb) * i // max(1, count - 1)) * 1024
            w, h = rng.randint(200, 4000), rng.randint(200, 3000)
            head = (b"\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00"
                    b"\xff\xc0\x00\x11\x08" + struct.pack(">HH", h, w) +
                    b"\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01")
            return head + noise[:size - len(head)]
        pictures = {"/" + n: photo(i) for i, n in enumerate(names)}
    else:
        picture = os.urandom(size_kb * 1024)
        pictures = {"/" + n: picture for n in names}
    sent = [0]
    asked = [0]
    range_header = re.compile(rb"\r\nrange:\s*bytes=(\d+)-(\d*)", re.IGNORECASE)
    page = ("<html><body>\n" + "".join(f'<img src="{n}">\n' for n in names) + "</body></html>\n").encode()

    async def serve(reader, writer):
        try:
            while True:
                head = await reader.readuntil(b"\r\n\r\n")
                target = head.split(b" ", 2)[1].decode("latin-1")
                await asyncio.sleep(delay)
                extra = b""
                if target == "/stats.txt":
                    body = f"bytes {sent[0]}\nrequests {asked[0]}\n".encode()
                    kind, status = b"text/plain", b"200 OK"
                elif target == "/index.html":
                    body, kind, status = page, b"text/html", b"200 OK"
                elif target == "/list.txt":
                    port = writer.get_extra_info("sockname")[1]
                    body = "".join(f"http://127.0.0.1:{port}/{n}\n" for n in names).encode()
                    kind, status = b"text/plain", b"200 OK"
                elif target in pictures:
                    body, kind, status = pictures[target], b"image/jpeg", b"200 OK"
                    wanted = range_header.search(head) if ranges else None
                    if wanted:
                        total = len(body)
                        first = int(wanted.group(1))
                        last = total - 1
                        if wanted.group(2):
                            last = min(int(wanted.group(2)), last)
                        if first < total:
                            body, status = body[first:last + 1], b"206 Partial Content"
                            extra = f"Content-Range: bytes {first}-{last}/{total}\r\n".encode()
                    sent[0] += len(body)
                    asked[0] += 1
                else:
                    body, kind, status = b"not found", b"text/plain", b"404 Not Found"
                answer = (b"HTTP/1.1 " + status + b"\r\nContent-Type: " + kind + b"\r\n" +
                          extra + b"Content-Length: " + str(len(body)).encode() +
                          b"\r\n\r\n" + body)
                step = 16384 if rate else len(answer)
                for at in range(0, len(answer), step):
                    piece = answer[at:at + step]
                    if rate:
                        now = asyncio.get_running_loop().time()
                        link_free[0] = max(now, link_free[0]) + len(piece) / rate
                        await asyncio.sleep(link_free[0] - now)
                    writer.write(piece)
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
