#!/usr/bin/python3
"""host/web/serve.py: the page's five files and nothing else of the build,
each with its type, gzipped for a browser that takes it, and only for its
own host names.

usage: web_server_test.py BUILD_WEB_DIR
"""
import gzip
import http.client
import os
import re
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
sys.path.insert(0, os.path.join(SOURCE, "host", "web"))
import serve  # noqa: E402

BUILD = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else "build-web"


class TheServer(unittest.TestCase):
    """serve.py: the page's files only, and only for its own host name."""

    @classmethod
    def setUpClass(cls):
        cls.server = serve.serve(BUILD, 0)
        cls.port = cls.server.server_address[1]
        threading.Thread(target=cls.server.serve_forever, daemon=True).start()

    @classmethod
    def tearDownClass(cls):
        cls.server.shutdown()
        cls.server.server_close()

    def get(self, path, host=None, gzipped=False, port=None):
        connection = http.client.HTTPConnection("127.0.0.1", port or self.port, timeout=10)
        try:
            connection.putrequest("GET", path, skip_host=True, skip_accept_encoding=True)
            if host is not None:
                connection.putheader("Host", host)
            if gzipped:
                connection.putheader("Accept-Encoding", "gzip, deflate" if gzipped is True else gzipped)
            connection.endheaders()
            response = connection.getresponse()
            return response.status, dict(response.getheaders()), response.read()
        finally:
            connection.close()

    def test_the_pages_files_with_their_types(self):
        own = f"127.0.0.1:{self.port}"
        for path, kind in (("/", "text/html"), ("/index.html?press=300", "text/html"), ("/page.js", "text/javascript"),
                           ("/sound.js", "text/javascript"), ("/vorlax.js", "text/javascript"),
                           ("/vorlax.wasm", "application/wasm")):
            with self.subTest(path):
                name = "index.html" if path.startswith(("/?", "/index")) or path == "/" else path[1:]
                with open(os.path.join(BUILD, name), "rb") as f:
                    data = f.read()
                status, headers, body = self.get(path, own)
                self.assertEqual((status, headers["Content-Type"].split(";")[0], body), (200, kind, data))
                status, headers, body = self.get(path, f"localhost:{self.port}", gzipped=True)
                self.assertEqual((status, headers.get("Content-Encoding")), (200, "gzip"))
                self.assertEqual(gzip.decompress(body), data)
        wasm = self.get("/vorlax.wasm", own, gzipped=True)[2]
        self.assertLess(len(wasm), os.path.getsize(os.path.join(BUILD, "vorlax.wasm")) * 0.6)

    def test_nothing_else_of_the_build(self):
        own = f"127.0.0.1:{self.port}"
        for path in ("/CMakeCache.txt", "/adplug-src/", "/host/", "/../README.md", "/%2e%2e/CMakeCache.txt",
                     "/index.html/../CMakeCache.txt", "//etc/passwd", "/.", "/vorlax.wasm/", "/Makefile",
                     "http://127.0.0.1/CMakeCache.txt"):
            with self.subTest(path):
                status, headers, body = self.get(path, own)
                self.assertEqual(status, 404)
                self.assertNotIn(b"CMAKE", body)

    def test_no_other_host_name(self):
        for host in ("evil.example", f"evil.example:{self.port}", f"127.0.0.1:{self.port + 1}", "127.0.0.1",
                     "localhost", f"localhost.evil.example:{self.port}", None):
            with self.subTest(host=host):
                status, headers, body = self.get("/", host)
                self.assertEqual(status, 421)
                self.assertNotIn(b"<html", body)

    def test_gzip_by_the_weights_the_browser_gives(self):
        for accepted, takes in (("gzip", True), ("gzip;q=0", False), ("gzip;q=0.000", False),
                                ("gzip;q=0.0000", False), ("gzip; q=0.001", True), ("*;q=0, gzip", True),
                                ("gzip;q=0, *", False), ("*", True), ("*;q=0", False), ("identity, deflate", False),
                                ("br;q=1, *;q=0.1", True), ("GZIP;Q=1", True), ("x-gzip", True),
                                ("gzip;q=many", False), ("", False)):
            with self.subTest(accepted):
                self.assertEqual(serve.takes_gzip(accepted), takes)
        status, headers, body = self.get("/page.js", f"127.0.0.1:{self.port}", gzipped="*;q=0, gzip")
        self.assertEqual((status, headers.get("Content-Encoding")), (200, "gzip"))

    def test_idle_connections_hold_no_thread_and_keep_no_request_waiting(self):
        own = f"127.0.0.1:{self.port}"
        idle = []
        try:
            for n in range(300):
                idle.append(socket.create_connection(("127.0.0.1", self.port), timeout=10))
                if n % 10 == 0:
                    idle[-1].sendall(b"GET / HTT")  # a slow one
            for _ in range(5):
                start = time.monotonic()
                status, _, _ = self.get("/", own)
                self.assertEqual(status, 200)
                self.assertLess(time.monotonic() - start, 1.0, "a request waited behind idle connections")
            answering = [t for t in threading.enumerate() if t.name.startswith("serve")]
            self.assertLessEqual(len(answering), serve.ANSWERING, "a thread for each connection")
        finally:
            for connection in idle:
                connection.close()

    def test_a_silent_or_slow_connection_is_closed_in_seconds(self):
        saved = serve.IDLE_SECONDS, serve.SLOW_SECONDS
        serve.IDLE_SECONDS = serve.SLOW_SECONDS = 1
        server = serve.serve(BUILD, 0)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        try:
            for sent in (b"", b"GET / HT"):
                with self.subTest(sent=sent), socket.create_connection(("127.0.0.1", server.server_address[1])) as c:
                    c.settimeout(10)
                    c.sendall(sent)
                    start = time.monotonic()
                    self.assertEqual(c.recv(100), b"", "closed without an answer")
                    self.assertLess(time.monotonic() - start, 4)
        finally:
            serve.IDLE_SECONDS, serve.SLOW_SECONDS = saved
            server.shutdown()
            server.server_close()

    def test_an_aborted_download_is_told_in_no_line(self):
        script = os.path.join(SOURCE, "host", "web", "serve.py")
        run = subprocess.Popen([sys.executable, script, BUILD, "0"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               text=True)
        try:
            port = int(re.search(r":(\d+)/", run.stdout.readline()).group(1))
            # Reset, not closed, before the server has read the request and while it sends the answer.
            for reading in (False, True, False, True):
                with socket.create_connection(("127.0.0.1", port), timeout=10) as c:
                    c.sendall(f"GET /vorlax.wasm HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode())
                    if reading:
                        c.recv(1000)
                    c.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.assertEqual(self.get("/", f"127.0.0.1:{port}", port=port)[0], 200)
        finally:
            run.send_signal(signal.SIGINT)
            _, err = run.communicate(timeout=20)
        self.assertEqual(err, "")

    def test_a_name_given_for_a_test(self):
        named = serve.serve(BUILD, 0, names=["Vorlax.Test"])
        threading.Thread(target=named.serve_forever, daemon=True).start()
        port = named.server_address[1]
        try:
            for host, status in ((f"vorlax.test:{port}", 200), (f"VORLAX.TEST:{port}", 200), (f"127.0.0.1:{port}", 200),
                                 ("vorlax.test", 421), (f"other.test:{port}", 421),
                                 (f"vorlax.test.evil.example:{port}", 421)):
                with self.subTest(host=host):
                    self.assertEqual(self.get("/", host, port=port)[0], status)
        finally:
            named.shutdown()
            named.server_close()

    def test_its_command_line(self):
        script = os.path.join(SOURCE, "host", "web", "serve.py")
        taken = serve.serve(BUILD, 0)
        try:
            cases = (
                (["x"], 64, "the port is a number from 0 to 65535, not 'x'"),
                (["70000"], 64, "the port is a number from 0 to 65535, not '70000'"),
                (["-1"], 64, "the port is a number from 0 to 65535, not '-1'"),
                ([str(taken.server_address[1])], 1, f"cannot listen on 127.0.0.1:{taken.server_address[1]}"),
            )
            for arguments, code, message in cases:
                with self.subTest(arguments):
                    run = subprocess.run([sys.executable, script, BUILD, *arguments], capture_output=True, text=True,
                                         timeout=20)
                    self.assertEqual(run.returncode, code)
                    self.assertIn(message, run.stderr)
                    self.assertEqual(len(run.stderr.splitlines()), 1, run.stderr)
            with tempfile.TemporaryDirectory(prefix="vorlax-serve-") as empty:
                run = subprocess.run([sys.executable, script, empty], capture_output=True, text=True, timeout=20)
                self.assertEqual((run.returncode, run.stderr.strip()),
                                 (64, f"serve.py: no page in {empty} (./build.sh web builds it)"))
        finally:
            taken.server_close()


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
