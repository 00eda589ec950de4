#!/usr/bin/env python3
"""Full-size pictures behind thumbnails and gallery pages, measured with krallix-cli.

Builds sites of the kinds people grab pictures from (a linked grid, WordPress galleries with
attachment pages, a Jetpack-style tiled gallery, a shop, PhotoSwipe, lightbox and fancybox
links, a zoom plugin, a wiki gallery with file pages, a forum's attachment pages, an image
host with a "continue" gate, logo, ads and related thumbnails, a booru-style index, a news
front page) and decoys (avatars linking to profile pages whose og:image is the site's
picture, share buttons, links to a 404, a link without extension that answers with a login
page), serves them on 127.0.0.1 and runs `krallix-cli links --full-size` on each page. The
truth of every thumbnail is known, so it prints:

  - the share of thumbnails replaced by their true full size,
  - wrong pictures in the lists (a full size that is not the thumbnail's; a logo or avatar),
  - thumbnails left beside their full size,
  - requests per thumbnail for the kinds whose markup names the full size (goal 0 extra) and
    for those that need the linked page (goal at most 1.05),
  - the same lists with the option off (the page's own pictures, one request per page),
  - for three galleries of three pages with traps, pages read past the last one.

    python3 bench/fullsize_bench.py [BUILD-DIR]     (default: build)
Environment: THUMBS (thumbnails per page, 12), SITES (pages of each kind, 3).
"""
import http.server
import os
import subprocess
import sys
import tempfile
import threading
from collections import defaultdict

THUMBS = int(os.environ.get("THUMBS", "12"))
SITES = int(os.environ.get("SITES", "3"))

JPEG = (b"\xff\xd8\xff\xc0\x00\x11\x08\x04\xb0\x06\x40\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01"
        b"\xff\xda\x00\x0c\x03\x01\x00\x02\x11\x03\x11\x00\x3f\x00" + b"\x00" * 400 + b"\xff\xd9")

routes = {}        # (method, path): (status, type, body)
requests = defaultdict(int)  # site prefix: requests
lock = threading.Lock()


def page(path, html, method="GET"):
    routes[(method, path)] = (200, "text/html; charset=utf-8", html.encode())


def picture(path):
    routes[("GET", path)] = (200, "image/jpeg", JPEG)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def answer(self, method):
        length = int(self.headers.get("Content-Length") or 0)
        if length:
            self.rfile.read(length)
        with lock:
            requests[self.path.split("/")[1]] += 1
        status, ctype, body = routes.get((method, self.path), (404, "text/html", b"<h1>404</h1>"))
        rng = self.headers.get("Range")
        if rng and status == 200 and ctype.startswith("image/"):
            first, last = rng.split("=")[1].split("-")
            last = min(int(last), len(body) - 1)
            part = body[int(first):last + 1]
            self.send_response(206)
            self.send_header("Content-Range", f"bytes {first}-{last}/{len(body)}")
            body = part
        else:
            self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        self.answer("GET")

    def do_POST(self):
        self.answer("POST")

    def log_message(self, *args):
        pass


# Each kind builds one page under its prefix and returns (page path, truth, needs page) where
# truth maps each thumbnail to its full size (None: it has none and must stay).
def grid(p, typeless=False):
    html, truth = "", {}
    for i in range(THUMBS):
        t, f = f"/{p}/t/{i}.jpg", (f"/{p}/image?id={i}" if typeless else f"/{p}/f/{i}.jpg")
        html += f'<a href="{f}"><img src="{t}" width="150" height="100"></a>\n'
        picture(f)
        truth[t] = f
    page(f"/{p}/", html)
    return f"/{p}/", truth


def wordpress(p, names=True):
    html = f'<meta property="og:image" content="/{p}/logo.png"><a href="/{p}/"><img src="/{p}/logo.png"></a>'
    truth = {f"/{p}/logo.png": None}
    for i in range(THUMBS):
        t = f"/{p}/uploads/bild{i}-150x150.jpg"
        html += f'<figure><a href="/{p}/galerie/bild{i}/"><img width="150" height="150" src="{t}"></a></figure>\n'
        if names:
            picture(f"/{p}/uploads/bild{i}.jpg")
            truth[t] = f"/{p}/uploads/bild{i}.jpg"
        else:  # the original has another name: the attachment page names it
            f = f"/{p}/uploads/bild{i}-scaled.jpg"
            page(f"/{p}/galerie/bild{i}/", f'<meta property="og:image" content="{f}"><img src="/{p}/logo.png">'
                 f'<a href="{f}"><img src="/{p}/uploads/bild{i}-300x200.jpg" width="300" height="200"></a>')
            picture(f)
            truth[t] = f
    page(f"/{p}/", html)
    return f"/{p}/", truth


def attributes(p):
    html, truth = "", {}
    for i in range(THUMBS):
        t, f = f"/{p}/s/{i}.jpg", f"/{p}/l/{i}.jpg"
        html += [
            f'<a href="/{p}/att/{i}/"><img data-orig-file="{f}" data-large-file="/{p}/l/{i}-1024.jpg" src="{t}"></a>',
            f'<a href="{f}"><img src="{t}" data-large_image="{f}"></a>',
            f'<a href="/{p}/v/{i}" data-pswp-src="{f}"><img src="{t}"></a>',
            f'<a href="{f}" data-lightbox="g"><img src="{t}"></a>',
            f'<img src="{t}" data-zoom-image="{f}">',
            f'<a data-fancybox="g" href="{f}"><img src="{t}"></a>',
        ][i % 6] + "\n"
        truth[t] = f
    page(f"/{p}/", html)
    return f"/{p}/", truth


def wiki(p, names=True):
    html, truth = "", {}
    for i in range(THUMBS):
        h = f"{i % 10}/{i % 10}{i % 7}"
        t = f"/{p}/images/thumb/{h}/Bild{i}.jpg/120px-Bild{i}.jpg"
        html += f'<a href="/{p}/wiki/Datei:Bild{i}.jpg" class="image"><img src="{t}" width="120" height="90"></a>\n'
        if names:
            picture(f"/{p}/images/{h}/Bild{i}.jpg")
            truth[t] = f"/{p}/images/{h}/Bild{i}.jpg"
        else:
            f = f"/{p}/images/{h}/Bild{i}_neu.jpg"
            page(f"/{p}/wiki/Datei:Bild{i}.jpg", f'<meta property="og:image" content="{f}"><a href="{f}">Originaldatei</a>')
            picture(f)
            truth[t] = f
    page(f"/{p}/wiki/Galerie", html)
    return f"/{p}/wiki/Galerie", truth


def linked_pages(p, gate=False):
    """Forum attachments, image host with a gate, booru posts, news teasers."""
    html = (f'<meta property="og:image" content="/{p}/logo.png"><a href="/{p}/"><img src="/{p}/logo.png"></a>'
            f'<img class="avatar" src="/{p}/avatar.jpg" width="48" height="48">')
    truth = {f"/{p}/logo.png": None, f"/{p}/avatar.jpg": None}
    for i in range(THUMBS):
        t, f = f"/{p}/th/{i}.jpg", f"/{p}/full/{i}.jpg"
        link = f"/{p}/item/{i}"
        html += f'<a href="{link}"><img src="{t}" width="180" height="135"></a>\n'
        kind = 1 if gate else (0, 2, 3)[i % 3]
        common = (f'<a href="/{p}/"><img src="/{p}/logo.png" width="180" height="40"></a>'
                  f'<img class="avatar" src="/{p}/avatar.jpg" width="48" height="48">'
                  f'<a href="https://ads.example.net/c"><img src="https://ads.example.net/b.gif" width="728" height="90"></a>'
                  f'<div class="related"><a href="/{p}/item/{i + 1}"><img src="/{p}/th/{i + 1}.jpg" width="180" height="135"></a></div>')
        if kind == 0:  # forum attachment: by size
            page(link, common + f'<img src="{f}" width="1920" height="1440">')
        elif kind == 1:  # image host with a gate
            page(link, common + f'<form method="post" action="{link}"><input type="hidden" name="imgContinue" value="1">'
                               f'<input type="submit" value="Continue to image"></form>')
            page(link, common + f'<img id="image-viewer" src="{f}" width="1600" height="1200">', "POST")
        elif kind == 2:  # booru
            page(link, f'<meta property="og:image" content="/{p}/sample/{i}.jpg">' + common +
                 f'<img id="image" src="/{p}/sample/{i}.jpg" width="850" height="1200"><a id="highres" href="{f}">Original</a>')
        else:  # news article
            page(link, f'<meta property="og:image" content="{f}">' + common + f'<img src="{f}" width="1200" height="675">')
        picture(f)
        truth[t] = f
    page(f"/{p}/", html)
    return f"/{p}/", truth


def decoys(p):
    html = f'<meta property="og:image" content="/{p}/logo.png"><a href="/{p}/"><img src="/{p}/logo.png"></a>'
    page(f"/{p}/", html + "<p>Start</p>")
    truth = {f"/{p}/logo.png": None}
    for i in range(THUMBS):
        t = f"/{p}/t/{i}.jpg"
        kind = i % 4
        if kind == 0:  # an avatar linking to a profile whose og:image is the site's picture
            html += f'<a href="/{p}/user/{i}"><img src="{t}" width="40" height="40"></a>'
            page(f"/{p}/user/{i}", f'<meta property="og:image" content="/{p}/social.png"><img src="{t}" width="200" height="200">')
        elif kind == 1:  # a share button
            html += f'<a href="https://share.example.org/?u={i}"><img src="{t}"></a>'
        elif kind == 2:  # a link to a page that is gone
            html += f'<a href="/{p}/gone/{i}/"><img src="{t}"></a>'
        else:  # a login page
            html += f'<a href="/{p}/members/photo?id={i}"><img src="{t}"></a>'
            page(f"/{p}/members/photo?id={i}", f'<meta property="og:image" content="/{p}/logo.png"><form method="post" action="/login">'
                 f'<input name="u"><input type="submit" value="Anmelden"></form>')
        truth[t] = None
    page(f"/{p}/index.html", html)
    return f"/{p}/index.html", truth


KINDS = {
    "grid": (grid, "(a) link to a picture file"),
    "typeless": (lambda p: grid(p, True), "(a) link without extension, by its type"),
    "attributes": (attributes, "(b) zoom and lightbox attributes"),
    "wpnames": (wordpress, "(c) original's name (WordPress)"),
    "wikinames": (wiki, "(c) original's name (wiki)"),
    "wppages": (lambda p: wordpress(p, False), "(d) linked page after 2 failed names (WordPress)"),
    "wikipages": (lambda p: wiki(p, False), "(d) linked page after 2 failed names (wiki)"),
    "linked": (linked_pages, "(d) linked page (forum, booru, news)"),
    "gated": (lambda p: linked_pages(p, True), "(d) linked page behind a gate"),
    "decoys": (decoys, "decoys"),
}


def galleries():
    """Three galleries of three pages with traps; returns (start, last page) per gallery."""
    out = []
    page("/ga/", '<link rel="next" href="/ga/?page=2"><img src="/ga/1.jpg"><a rel="next" href="/blog/x/">Nächster Artikel</a>')
    page("/ga/?page=2", '<link rel="next" href="/ga/?page=3"><img src="/ga/2.jpg">')
    page("/ga/?page=3", '<img src="/ga/3.jpg"><a href="/ga/">Anfang</a>')
    out.append(("/ga/", "ga"))
    page("/gb/1.html", '<img src="/gb/1.jpg"><a href="/gb/2.html">weiter &raquo;</a>')
    page("/gb/2.html", '<img src="/gb/2.jpg"><a href="/gb/3.html">weiter &raquo;</a>')
    page("/gb/3.html", '<img src="/gb/3.jpg"><a href="/gb/1.html">weiter &raquo;</a>')
    out.append(("/gb/1.html", "gb"))
    page("/gc/", '<img src="/gc/1.jpg"><a href="/gc/page/2/">2</a>')
    page("/gc/page/2/", '<img src="/gc/2.jpg"><a href="/gc/page/3/">3</a>')
    page("/gc/page/3/", '<img src="/gc/3.jpg"><a href="/gc/page/4/">4</a>')
    page("/gc/page/4/", '<img src="/gc/3.jpg"><a href="/gc/page/5/">5</a>')
    out.append(("/gc/", "gc"))
    return out


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.environ.get("KRALLIX_BUILD_DIR", "build")
    cli = os.path.realpath(os.path.join(build, "apps", "krallix-cli"))
    if not os.access(cli, os.X_OK):
        sys.exit(f"build krallix-cli first: cmake --build {build} --target krallix-cli")
    sites = []
    for name, (make, group) in KINDS.items():
        for n in range(SITES):
            start, truth = make(f"{name}{n}")
            sites.append((name, group, f"{name}{n}", start, truth))
    gallery_sites = galleries()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    host = f"127.0.0.1:{server.server_address[1]}"
    env = dict(os.environ, XDG_CONFIG_HOME=tempfile.mkdtemp(prefix="krallix-fullsize-bench."))

    def links(url, *flags):
        r = subprocess.run([cli, "links", url, "--allow-local", *flags], capture_output=True, text=True, env=env)
        return [line.replace(host, "") for line in r.stdout.split("\n") if line]

    totals = defaultdict(int)
    per_group = defaultdict(lambda: [0, 0])  # requests beyond the page, thumbnails
    for name, group, prefix, start, truth in sites:
        with lock:
            requests.clear()
        off = links(f"http://{host}{start}")
        off_requests = requests[prefix]
        with lock:
            requests.clear()
        on = links(f"http://{host}{start}", "--full-size")
        on_requests = requests[prefix]
        totals["off pages"] += 1
        totals["off extra requests"] += off_requests - 1
        fulls = {f for f in truth.values() if f}
        for thumb, full in truth.items():
            if full is None:
                totals["decoys"] += 1
                totals["decoys kept"] += thumb in on
                continue
            totals["thumbnails"] += 1
            if full in on and thumb not in on:
                totals["replaced"] += 1
            elif thumb in on and full in on:
                totals["left beside"] += 1
            elif thumb in on:
                totals["left"] += 1
        allowed = set(truth) | fulls | set(off)
        wrong = [e for e in on if e not in allowed]
        totals["wrong"] += len(wrong)
        totals["entries"] += len(on)
        for w in wrong:
            print("  wrong:", name, w)
        per_group[group][0] += on_requests - 1
        with_full = sum(1 for f in truth.values() if f)
        per_group[group][1] += with_full if with_full else len(truth)
    gallery_past = 0
    for start, prefix in gallery_sites:
        with lock:
            requests.clear()
        got = links(f"http://{host}{start}", "--next-pages", "20")
        read = requests[prefix]
        past = read - 3
        gallery_past = max(gallery_past, past)
        if len([g for g in got if g.startswith(f"/{prefix}/")]) != 3:
            print("  gallery", prefix, "list:", got)
        if requests.get("blog"):
            print("  gallery", prefix, "left its path")
    server.shutdown()

    n = totals["thumbnails"]
    print(f"{len(sites)} pages, {n} thumbnails with a full size, {totals['decoys']} decoys "
          f"(logos, avatars, share buttons, dead links, login pages)")
    print(f"replaced by the true full size: {totals['replaced']} of {n} = {100.0 * totals['replaced'] / n:.1f} %")
    print(f"wrong pictures: {totals['wrong']} of {totals['entries']} entries; decoys kept as they were: "
          f"{totals['decoys kept']} of {totals['decoys']}")
    print(f"thumbnails left beside their full size: {totals['left beside']}; left without: {totals['left']}")
    for group, (extra, thumbs) in per_group.items():
        what = "decoy" if group == "decoys" else "thumbnail"
        print(f"requests per {what} beyond the page, {group}: {extra} / {thumbs} = {extra / thumbs:.3f}")
    print(f"option off: extra requests beyond the page {totals['off extra requests']} on {totals['off pages']} pages")
    print(f"galleries (3 of 3 pages, traps): most pages read past the last: {gallery_past}")


if __name__ == "__main__":
    main()
