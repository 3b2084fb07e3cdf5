#!/usr/bin/python3
"""host/web/serve.py: the page's five files and nothing else of the build,
each with its type, gzipped for a browser that takes it, and only for its
own host names.

usage: web_server_test.py BUILD_WEB_DIR
"""
import gzip
import http.client
import os
import subprocess
import sys
import tempfile
import threading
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

    def get(self, path, host=None, gzipped=False):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        try:
            connection.putrequest("GET", path, skip_host=True, skip_accept_encoding=True)
            if host is not None:
                connection.putheader("Host", host)
            if gzipped:
                connection.putheader("Accept-Encoding", "gzip, deflate")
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

    def test_a_name_given_for_a_test(self):
        named = serve.serve(BUILD, 0, names=["Vorlax.Test"])
        threading.Thread(target=named.serve_forever, daemon=True).start()
        port, self.port = self.port, named.server_address[1]
        try:
            for host, status in ((f"vorlax.test:{self.port}", 200), (f"VORLAX.TEST:{self.port}", 200),
                                 (f"127.0.0.1:{self.port}", 200), ("vorlax.test", 421),
                                 (f"other.test:{self.port}", 421), (f"vorlax.test.evil.example:{self.port}", 421)):
                with self.subTest(host=host):
                    self.assertEqual(self.get("/", host)[0], status)
        finally:
            self.port = port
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
