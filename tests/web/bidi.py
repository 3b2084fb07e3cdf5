"""Firefox driven over WebDriver BiDi, which it speaks itself: the few
commands the page's tests use, over Debian's websocket client. Firefox has
no classic WebDriver of its own (that is geckodriver, not in Debian)."""
import base64
import json
import os
import re
import shutil
import subprocess
import tempfile
import threading

import websocket

FIREFOX = shutil.which("firefox-esr") or "/usr/bin/firefox-esr"


class BiDiError(Exception):
    pass


class Firefox:
    """One headless Firefox on a fresh profile with `prefs`, and its top-level browsing context."""

    def __init__(self, prefs, environment=None, timeout=60):
        self.profile = tempfile.mkdtemp(prefix="vorlax-firefox-")
        with open(os.path.join(self.profile, "user.js"), "w") as f:
            for name, value in prefs.items():
                f.write(f"user_pref({json.dumps(name)}, {json.dumps(value)});\n")
        self.process = subprocess.Popen(
            [FIREFOX, "--headless", "--no-remote", "--remote-debugging-port=0", "--profile", self.profile,
             "about:blank"],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, env=environment)
        address = self._address(timeout)
        # Firefox refuses a WebSocket that says it comes from a web page.
        self.socket = websocket.create_connection(address + "/session", suppress_origin=True, timeout=timeout)
        self.next_id = 0
        self.command("session.new", capabilities={"alwaysMatch": {"unhandledPromptBehavior": {"default": "ignore"}}})
        self.context = self.command("browsingContext.getTree")["contexts"][0]["context"]

    def _address(self, timeout):
        found = {}

        def read():
            for line in self.process.stderr:
                m = re.search(r"WebDriver BiDi listening on (ws://\S+)", line)
                if m and "address" not in found:
                    found["address"] = m.group(1)
                    ready.set()
            ready.set()

        ready = threading.Event()
        # Read on to the end, so that Firefox never blocks on a full pipe.
        threading.Thread(target=read, daemon=True).start()
        ready.wait(timeout)
        if "address" not in found:
            self.close()
            raise BiDiError("Firefox did not open WebDriver BiDi")
        return found["address"]

    def command(self, method, **params):
        self.next_id += 1
        self.socket.send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        while True:
            message = json.loads(self.socket.recv())
            if message.get("id") != self.next_id:
                continue  # an event: none is subscribed to, but say nothing of one
            if message.get("type") == "error":
                raise BiDiError(f"{method}: {message.get('error')}: {message.get('message')}")
            return message["result"]

    def navigate(self, url):
        self.command("browsingContext.navigate", context=self.context, url=url, wait="complete")

    def run(self, body, *arguments):
        """The function body's value, run in the page with `arguments`; JSON in, JSON out."""
        expression = (f"(() => {{ const v = (function () {{ {body} }}).apply(null, {json.dumps(list(arguments))});"
                      " return v === undefined ? 'null' : JSON.stringify(v); })()")
        result = self.command("script.evaluate", expression=expression, target={"context": self.context},
                              awaitPromise=False)
        if result.get("type") == "exception":
            raise BiDiError(result["exceptionDetails"].get("text", "a script failed"))
        return json.loads(result["result"]["value"])

    def perform(self, actions):
        self.command("input.performActions", context=self.context, actions=actions)
        self.command("input.releaseActions", context=self.context)

    def screenshot(self):
        return base64.b64decode(self.command("browsingContext.captureScreenshot", context=self.context)["data"])

    def viewport(self, width, height, ratio):
        self.command("browsingContext.setViewport", context=self.context,
                     viewport={"width": width, "height": height}, devicePixelRatio=ratio)

    def close(self):
        try:
            if getattr(self, "socket", None):
                self.command("session.end")
                self.socket.close()
        except (BiDiError, OSError, websocket.WebSocketException):
            pass
        self.process.terminate()
        try:
            self.process.wait(20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        shutil.rmtree(self.profile, ignore_errors=True)
