#!/usr/bin/env python3
"""Serves the built page on 127.0.0.1 only, the .wasm as application/wasm.

usage: serve.py DIR [PORT]     (PORT 0 or absent: 8000; the URL is printed)
"""
import functools
import http.server
import sys


class PageHandler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map,
                      ".wasm": "application/wasm", ".js": "text/javascript"}

    def end_headers(self):
        # A page rebuilt is a page reloaded.
        self.send_header("Cache-Control", "no-store")
        super().end_headers()

    def log_message(self, format, *args):
        pass


def serve(directory, port):
    handler = functools.partial(PageHandler, directory=directory)
    return http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)


if __name__ == "__main__":
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__.strip())
    server = serve(sys.argv[1], int(sys.argv[2]) if len(sys.argv) == 3 else 8000)
    print(f"vorlax: the page is at http://127.0.0.1:{server.server_address[1]}/ (Ctrl+C ends)", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
