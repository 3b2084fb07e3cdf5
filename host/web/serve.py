#!/usr/bin/env python3
"""Serves the built page for a look, on 127.0.0.1 only: the page's five files
and nothing else of DIR, each with its type and gzipped for a browser that
takes it; a request for any host but 127.0.0.1 or localhost at this port is
refused, so that no other site reaches the page through a name of its own.

usage: serve.py DIR [PORT]     (PORT absent: 8000; 0: any free port; the URL is printed)
"""
import gzip
import http
import http.server
import os
import sys

# The page's files: what the browser asks for, with the type it is sent as.
PAGE_FILES = {
    "index.html": "text/html; charset=utf-8",
    "page.js": "text/javascript; charset=utf-8",
    "sound.js": "text/javascript; charset=utf-8",
    "vorlax.js": "text/javascript; charset=utf-8",
    "vorlax.wasm": "application/wasm",
}
USAGE = 64  # sysexits' EX_USAGE, as the show's own command line


class PageHandler(http.server.BaseHTTPRequestHandler):
    directory = "."
    compressed = {}  # name -> (its bytes, gzipped)
    names = ()  # host names answered for besides 127.0.0.1 and localhost

    def do_GET(self):
        self.answer(body=True)

    def do_HEAD(self):
        self.answer(body=False)

    def answer(self, body):
        port = self.server.server_address[1]
        # A browser leaves out the port when it is HTTP's own.
        names = ("127.0.0.1", "localhost") + self.names
        hosts = [f"{name}:{port}" for name in names]
        if port == 80:
            hosts += names
        if (self.headers.get("Host") or "").lower() not in hosts:
            return self.refuse(http.HTTPStatus.MISDIRECTED_REQUEST, "this server answers for 127.0.0.1 only", body)
        name = self.path.split("?", 1)[0].split("#", 1)[0]
        name = "index.html" if name == "/" else name[1:]
        if name not in PAGE_FILES:
            return self.refuse(http.HTTPStatus.NOT_FOUND, "not a file of the page", body)
        try:
            data = read(self.directory, name)
        except OSError:
            return self.refuse(http.HTTPStatus.NOT_FOUND, f"{name} is not built", body)
        encoding = None
        if takes_gzip(self.headers.get("Accept-Encoding", "")):
            data, encoding = gzipped(self.compressed, name, data), "gzip"
        self.send_response(http.HTTPStatus.OK)
        self.send_header("Content-Type", PAGE_FILES[name])
        self.send_header("Content-Length", str(len(data)))
        if encoding:
            self.send_header("Content-Encoding", encoding)
        self.send_header("Vary", "Accept-Encoding")
        # A page rebuilt is a page reloaded.
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        if body:
            self.wfile.write(data)

    def refuse(self, status, why, body):
        message = f"{status.value} {status.phrase}: {why}\n".encode()
        self.send_response(status)
        self.send_header("Content-Type", "text/plain; charset=utf-8")
        self.send_header("Content-Length", str(len(message)))
        self.end_headers()
        if body:
            self.wfile.write(message)

    def log_message(self, format, *args):
        pass


def read(directory, name):
    with open(os.path.join(directory, name), "rb") as f:
        return f.read()


def gzipped(cache, name, data):
    """The file gzipped once a build, not once a request."""
    cached = cache.get(name)
    if cached is None or cached[0] != data:
        cached = cache[name] = (data, gzip.compress(data, 9, mtime=0))
    return cached[1]


def takes_gzip(accepted):
    """Whether an Accept-Encoding header takes gzip: named, and not with q=0."""
    for item in accepted.split(","):
        token, _, parameters = item.strip().partition(";")
        if token.strip().lower() in ("gzip", "*"):
            q = parameters.strip().lower()
            return not (q.startswith("q=") and q[2:].strip() in ("0", "0.0", "0.00", "0.000"))
    return False


def serve(directory, port, names=()):
    """A server of the page in `directory` on 127.0.0.1:`port` (0: any free port), not yet serving;
    `names` are host names that a test maps to 127.0.0.1, answered for too."""
    handler = type("Handler", (PageHandler,), {"directory": os.path.abspath(directory), "compressed": {},
                                               "names": tuple(n.lower() for n in names)})
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
    # Compressed before the first visit, which would otherwise wait for it.
    for name in PAGE_FILES:
        try:
            gzipped(handler.compressed, name, read(handler.directory, name))
        except OSError:
            pass
    return server


def main(arguments):
    if len(arguments) not in (1, 2):
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return USAGE
    directory = arguments[0]
    text = arguments[1] if len(arguments) == 2 else "8000"
    if not text.isdigit() or int(text) > 65535:
        print(f"serve.py: the port is a number from 0 to 65535, not '{text}'", file=sys.stderr)
        return USAGE
    if not os.path.isfile(os.path.join(directory, "index.html")):
        print(f"serve.py: no page in {directory} (./build.sh web builds it)", file=sys.stderr)
        return USAGE
    try:
        server = serve(directory, int(text))
    except OSError as error:
        print(f"serve.py: cannot listen on 127.0.0.1:{text}: {error.strerror}", file=sys.stderr)
        return 1
    print(f"vorlax: the page is at http://127.0.0.1:{server.server_address[1]}/ (Ctrl+C ends)", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
