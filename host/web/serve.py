#!/usr/bin/env python3
"""Serves the built page for a look, on 127.0.0.1 only: the page's five files
and nothing else of DIR, each with its type and gzipped for a browser that
takes it; a request for any host but 127.0.0.1 or localhost at this port is
refused, so that no other site reaches the page through a name of its own.
Connections wait for their request in one thread and are answered by a few;
one that stays silent, or is too slow, is closed after some seconds.

usage: serve.py DIR [PORT]     (PORT absent: 8000; 0: any free port; the URL is printed)
"""
import concurrent.futures
import errno
import gzip
import http
import http.server
import io
import os
import re
import resource
import selectors
import socket
import sys
import threading
import time

# The page's files: what the browser asks for, with the type it is sent as.
PAGE_FILES = {
    "index.html": "text/html; charset=utf-8",
    "page.js": "text/javascript; charset=utf-8",
    "sound.js": "text/javascript; charset=utf-8",
    "vorlax.js": "text/javascript; charset=utf-8",
    "vorlax.wasm": "application/wasm",
}
USAGE = 64  # sysexits' EX_USAGE, as the show's own command line
IDLE_SECONDS = 10  # a connection that sends no request in this long is closed
SLOW_SECONDS = 5  # once it has, each wait for it to send or take more
ANSWERING = 8  # threads that answer requests; waiting for one takes none


class PageHandler(http.server.BaseHTTPRequestHandler):
    directory = "."
    compressed = {}  # name -> (its bytes, gzipped)
    names = ()  # host names answered for besides 127.0.0.1 and localhost
    timeout = SLOW_SECONDS  # each wait of a connection's socket

    def setup(self):
        # The request's head has come whole in the waiting room: it is read
        # from there; the answer goes to the connection.
        self.connection, head = self.request
        self.connection.settimeout(self.timeout)
        self.rfile = io.BytesIO(head)
        self.wfile = self.connection.makefile("wb")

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


def quality(text):
    """An Accept-Encoding weight, 0 to 1 (RFC 9110's qvalue); one that is no number weighs nothing."""
    return float(text) if re.fullmatch(r"[01](\.[0-9]*)?", text) else 0.0


def takes_gzip(accepted):
    """Whether an Accept-Encoding header takes gzip: by gzip's own weight where it is named, else by *'s."""
    weights = {}
    for item in accepted.split(","):
        token, *parameters = (part.strip() for part in item.split(";"))
        weight = 1.0
        for parameter in parameters:
            name, _, value = parameter.partition("=")
            if name.strip().lower() == "q":
                weight = quality(value.strip())
        token = "gzip" if token.lower() == "x-gzip" else token.lower()
        weights[token] = max(weights.get(token, 0.0), weight)
    return weights.get("gzip", weights.get("*", 0.0)) > 0


class PageServer:
    """The server of the page: connections wait in one thread (a selector)
    until the head of their request has come, closed if it has not within
    IDLE_SECONDS, and are then answered by a pool of ANSWERING threads, each
    wait of which ends after SLOW_SECONDS; so a few hundred silent or slow
    connections hold no thread, and a request among them is answered at once.
    When the process has no descriptor left for a new connection, the one
    that has waited longest is closed."""

    HEAD_LIMIT = 1 << 16  # http.server's own limit on a line: more is refused there

    def __init__(self, handler, port):
        self.handler = handler
        self.socket = socket.create_server(("127.0.0.1", port), backlog=1024)
        self.socket.setblocking(False)
        self.server_address = self.socket.getsockname()
        self.pool = concurrent.futures.ThreadPoolExecutor(ANSWERING, thread_name_prefix="serve")
        self.selector = selectors.DefaultSelector()
        self.selector.register(self.socket, selectors.EVENT_READ)
        self.wake, self.waker = socket.socketpair()
        self.selector.register(self.wake, selectors.EVENT_READ)
        self.waiting = {}  # connection -> [address, when it is closed, what it has sent]
        self.stopping = False
        self.stopped = threading.Event()

    def serve_forever(self):
        self.stopped.clear()
        try:
            while not self.stopping:
                now = time.monotonic()
                first = min((w[1] for w in self.waiting.values()), default=now + IDLE_SECONDS)
                for key, _ in self.selector.select(max(0.0, first - now)):
                    if key.fileobj is self.socket:
                        self.accept()
                    elif key.fileobj is self.wake:
                        self.wake.recv(64)
                    else:
                        self.read(key.fileobj)
                now = time.monotonic()
                for connection, (_, until, _) in list(self.waiting.items()):
                    if until <= now:
                        self.drop(connection)
        finally:
            for connection in list(self.waiting):
                self.drop(connection)
            self.stopped.set()

    def accept(self):
        while True:
            try:
                connection, address = self.socket.accept()
            except BlockingIOError:
                return
            except OSError as error:
                if error.errno not in (errno.EMFILE, errno.ENFILE) or not self.waiting:
                    return
                self.drop(min(self.waiting, key=lambda c: self.waiting[c][1]))
                continue
            connection.setblocking(False)
            self.waiting[connection] = [address, time.monotonic() + IDLE_SECONDS, b""]
            self.selector.register(connection, selectors.EVENT_READ)

    def read(self, connection):
        waiting = self.waiting[connection]
        try:
            data = connection.recv(self.HEAD_LIMIT)
        except BlockingIOError:
            return
        except OSError:
            data = b""
        if not data:
            return self.drop(connection)
        head = waiting[2] = waiting[2] + data
        line, ended, _ = head.partition(b"\n")
        # The head is whole at its empty line; a request line without a
        # version (HTTP/0.9's) has none to come.
        if b"\r\n\r\n" in head or b"\n\n" in head or (ended and len(line.split()) < 3) or len(head) > self.HEAD_LIMIT:
            self.selector.unregister(connection)
            del self.waiting[connection]
            self.pool.submit(self.answer, connection, waiting[0], head)

    def drop(self, connection):
        self.waiting.pop(connection, None)
        self.selector.unregister(connection)
        connection.close()

    def answer(self, connection, address, head):
        try:
            connection.setblocking(True)
            self.handler((connection, head), address, self)
            connection.shutdown(socket.SHUT_WR)
        except OSError:
            pass  # gone (an aborted download) or too slow: nothing to tell
        finally:
            connection.close()

    def shutdown(self):
        self.stopping = True
        self.waker.send(b"x")
        self.stopped.wait()

    def server_close(self):
        self.pool.shutdown(wait=False)
        self.selector.close()
        for s in (self.socket, self.wake, self.waker):
            s.close()


def serve(directory, port, names=()):
    """A server of the page in `directory` on 127.0.0.1:`port` (0: any free port), not yet serving;
    `names` are host names that a test maps to 127.0.0.1, answered for too."""
    handler = type("Handler", (PageHandler,),
                   {"directory": os.path.abspath(directory), "compressed": {}, "timeout": SLOW_SECONDS,
                    "names": tuple(n.lower() for n in names)})
    server = PageServer(handler, port)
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
    # Room for many connections: the soft limit on descriptors up to the hard one.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    try:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 1 << 16), hard))
    except (ValueError, OSError):
        pass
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
