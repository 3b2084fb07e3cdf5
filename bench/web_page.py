#!/usr/bin/python3
"""Figures of the page in each browser engine its test drives, and of an
earlier build beside it where one is given (each figure taken from both in
turn, a fresh browser each time, the medians of the rounds):
  the size of each of the page's files and of all together (and gzipped, as
  host/web/serve.py sends them),
  page load to the start prompt, and the starting key to the first frame,
  CPU time per second of show, all of the engine's processes together (in
  Chromium the page, the audio, the compositor; in WebKitGTK the web process
  and MiniBrowser), ten seconds of the scroller with sound, on 127.0.0.1
  (sound by an audio worklet) and on http://vorlax.test, a site that is not
  a secure context (sound by a script processor on the page's thread); the
  sound server's (Firefox's PulseAudio) and the X server's (WebKitGTK's
  Xvfb) apart. Target: at most 8% of a core in Chromium, and in Firefox and
  WebKitGTK no more than the earlier build's.
  CPU time while the page waits: at its start prompt, and on the last screen
  held after a show (no target: where it was, or less);
  the machine's own speed in the page, unpaced: seconds of show per second.
With --beside DIR, another page (a static directory with an index.html, a
peer's emulator running the original, say) is measured the same way, from
its load, without a key: nothing here installs one.

usage: bench/web_page.py [--engines chromium,firefox,webkit] [--rounds N] [--beside DIR]
                         [BUILD_WEB_DIR [EARLIER_BUILD_WEB_DIR]]   (default build-web; 3 rounds)
"""
import argparse
import contextlib
import functools
import gzip
import http.server
import os
import re
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(HERE, "..", "tests", "web"), os.path.join(HERE, "..", "host", "web")]
import serve  # noqa: E402
from browsers import ENGINES, NAMED_HOST, page_kind, wait_until  # noqa: E402
import drivers  # noqa: E402

CHROMIUM_TARGET = 8.0  # % of a core, all of Chromium's processes
SHOW_SECONDS = 10
IDLE_SECONDS = 5


def descendants(root):
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            except OSError:
                continue
            children.setdefault(ppid, []).append(int(entry))
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo.extend(children.get(pid, []))
    return found


def cpu_ns(pid):
    """CPU nanoseconds of a process so far, all its threads; 0 once it has gone."""
    total = 0
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return 0
    for task in tasks:
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                total += int(f.read().split()[0])
        except OSError:
            pass
    return total


def kind_of(pid):
    """A process's part: Chromium's --type (its browser process 'browser'), else its name."""
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            arguments = f.read().replace(b"\0", b" ").split()
        with open(f"/proc/{pid}/comm") as f:
            name = f.read().strip()
    except OSError:
        return None
    if name == "chromium" or (arguments and arguments[0].endswith(b"/chromium")):
        return next((a[7:].decode() for a in arguments if a.startswith(b"--type=")), "browser")
    return name


def engine_processes(page):
    """The engine's own processes, its driver left out; and the servers it plays and draws to."""
    if page.engine == "firefox":
        pids = descendants(page.browser.process.pid)
    else:
        driver = page.driver.service.process.pid
        pids = [p for p in descendants(driver) if p != driver]
    servers = {}
    for close in page.closers:
        owner = getattr(close, "__self__", None)
        process = getattr(owner, "process", None)
        if process is not None and owner is not getattr(page, "browser", None):
            servers["sound server" if type(owner).__name__ == "SoundServer" else "X server"] = process.pid
    return pids, servers


def measure(page, seconds):
    """% of a core by part over `seconds` of the running page, the servers apart."""
    pids, servers = engine_processes(page)
    kinds = {pid: kind_of(pid) for pid in pids}
    before = {pid: cpu_ns(pid) for pid in pids + list(servers.values())}
    t0 = time.monotonic()
    time.sleep(seconds)
    after = {pid: cpu_ns(pid) for pid in before}
    wall = time.monotonic() - t0
    share = lambda pid: 100 * (after[pid] - before[pid]) / 1e9 / wall
    parts = {}
    for pid in pids:
        if kinds[pid]:
            parts[kinds[pid]] = parts.get(kinds[pid], 0) + share(pid)
    return sum(parts.values()), parts, {name: share(pid) for name, pid in servers.items()}


def median(values):
    values = sorted(values)
    return values[(len(values) - 1) // 2] if values else float("nan")


class Figures:
    """Every run's figures of one build (or page) in one engine, by name."""

    def __init__(self):
        self.runs = {}

    def add(self, name, value):
        self.runs.setdefault(name, []).append(value)

    def get(self, name):
        return median(self.runs.get(name, []))

    def parts(self, prefix):
        return {name[len(prefix):]: self.get(name) for name in self.runs if name.startswith(prefix)}


@contextlib.contextmanager
def fresh_page(build, engine, beside=None, composited=True):
    """A fresh browser on a server of its own: the build's page, or with `beside` a static directory's."""
    server = static_server(beside) if beside else serve.serve(build, 0, names=[NAMED_HOST])
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        page = page_kind(engine)(server, composited=composited)
        try:
            yield page
        finally:
            page.close()
    finally:
        server.shutdown()
        server.server_close()


def show_run(build, engine, figures, named, beside=None):
    """One fresh browser: the page started, ten seconds of the scroller with sound measured."""
    site = "named" if named else "local"
    with fresh_page(build, engine, beside) as page:
        if beside:
            page.navigate(page.url())
            time.sleep(5)
        else:
            page.open(named=named)
            page.start()
            if not named:
                figures.add("load", page.state("readyMs"))
                figures.add("first", page.state("firstFrameMs") - page.state("startedMs"))
            time.sleep(2)
            s0 = page.state("sound")
        total, parts, servers = measure(page, SHOW_SECONDS)
        figures.add(f"{site} cpu", total)
        for name, value in parts.items():
            figures.add(f"{site} part {name}", value)
        for name, value in servers.items():
            figures.add(f"{site} server {name}", value)
        if not beside:
            s1 = page.state("sound")
            figures.add(f"{site} path", s1.get("path") or "none")
            figures.add(f"{site} played", s1["taken"] - s0["taken"])
            figures.add(f"{site} underruns", s1["underruns"] - s0["underruns"])
            if not named:
                figures.add("latency", (s1.get("baseLatencyMs", 0), s1.get("outputLatencyMs", 0)))
                figures.add("picture", tuple(page.box("picture")[2:]))


def idle_run(build, engine, figures):
    """One fresh browser: the start prompt, then the last screen held after a show ended by a key at frame 70."""
    with fresh_page(build, engine) as page:
        page.open("?press=70")
        time.sleep(2)
        figures.add("prompt cpu", measure(page, IDLE_SECONDS)[0])
        page.start()
        if wait_until(lambda: page.state("exitCode") is not None, 60, 0.2):
            time.sleep(2)
            figures.add("last cpu", measure(page, IDLE_SECONDS)[0])


def unpaced_run(build, engine, figures):
    # Uncomposited where that is a choice: WebKitGTK's web process crashes under the show unpaced.
    with fresh_page(build, engine, composited=False) as page:
        page.open("?pace=none&press=2100")
        page.start()
        wait_until(lambda: page.state("exitCode") is not None, 120, 0.2)
        show, wall = page.state("unpaced") or (0, 0)
        if wall:
            figures.add("unpaced", show / wall)


def static_server(directory):
    class Quiet(http.server.SimpleHTTPRequestHandler):
        def log_message(self, format, *args):
            pass

    return http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Quiet, directory=directory))


def label(build):
    return os.path.basename(os.path.normpath(build))


def print_sizes(build):
    total = total_gzipped = 0
    line = []
    for name in serve.PAGE_FILES:
        data = open(os.path.join(build, name), "rb").read()
        gzipped = len(gzip.compress(data, 9, mtime=0))
        total, total_gzipped = total + len(data), total_gzipped + gzipped
        line.append(f"{name} {len(data)} ({gzipped})")
    print(f"  {label(build)}: {total} bytes, {total_gzipped} gzipped: " + ", ".join(line))


def cpu_line(name, figures, site):
    parts = ", ".join(f"{k} {v:.1f}%" for k, v in sorted(figures.parts(f"{site} part ").items(), key=lambda kv: -kv[1])
                      if v >= 0.05)
    servers = "".join(f"; the {k} {v:.1f}%" for k, v in sorted(figures.parts(f"{site} server ").items()))
    runs = " ".join(f"{v:.1f}" for v in figures.runs.get(f"{site} cpu", []))
    return f"    {name}: {figures.get(f'{site} cpu'):.1f}% ({parts}; runs: {runs}){servers}"


def main():
    parser = argparse.ArgumentParser(usage=__doc__.rsplit("usage: ", 1)[1])
    parser.add_argument("builds", nargs="*", default=["build-web"])
    parser.add_argument("--engines", default=",".join(ENGINES))
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--beside")
    options = parser.parse_args()
    if len(options.builds) > 2:
        parser.error("at most two builds")
    builds = [os.path.abspath(b) for b in options.builds]
    engines = [e for e in options.engines.split(",") if e]
    for engine in engines:
        if engine not in ENGINES:
            parser.error(f"no engine '{engine}': {', '.join(ENGINES)}")

    print("the page's files, bytes (gzipped)")
    for build in builds:
        print_sizes(build)
    for engine in engines:
        lacking = drivers.missing(engine)
        if lacking:
            print(f"{engine}: not measured: needs {lacking}")
            continue
        results = {build: Figures() for build in builds}
        beside = Figures() if options.beside else None
        for _ in range(options.rounds):
            for named in (False, True):
                for build in builds:
                    show_run(build, engine, results[build], named)
            for build in builds:
                idle_run(build, engine, results[build])
            if beside:
                show_run(None, engine, beside, False, options.beside)
        for build in builds:
            unpaced_run(build, engine, results[build])
        print(f"{engine}, medians of {options.rounds} rounds")
        print("  load to prompt, ms; key to first frame, ms (no target: where it was, or less)")
        for build in builds:
            f = results[build]
            print(f"    {label(build)}: {f.get('load'):.0f}; {f.get('first'):.0f}")
        target = f"target at most {CHROMIUM_TARGET:.0f}%" if engine == "chromium" else \
            "target: no more than the earlier build's"
        for site, where in (("local", "127.0.0.1"), ("named", f"http://{NAMED_HOST}")):
            f0 = results[builds[0]]
            path = median(f0.runs.get(f"{site} path", ["?"]))
            print(f"  CPU per second of show on {where} (sound by {path}), % of a core, all its processes ({target})")
            for build in builds:
                print(cpu_line(label(build), results[build], site))
            if beside and site == "local":
                print(cpu_line(f"beside ({options.beside})", beside, site))
            for build in builds:
                f = results[build]
                print(f"    {label(build)}: sound {f.get(f'{site} played'):.0f} samples played in {SHOW_SECONDS} s, "
                      f"{f.get(f'{site} underruns'):.0f} underruns")
        print("  CPU while the page waits, % of a core, all its processes: at the start prompt; on the last screen,"
              " held after the show (no target: where it was, or less)")
        for build in builds:
            f = results[build]
            runs = lambda name: " ".join(f"{v:.1f}" for v in f.runs.get(name, []))
            print(f"    {label(build)}: {f.get('prompt cpu'):.1f}% (runs: {runs('prompt cpu')}); "
                  f"{f.get('last cpu'):.1f}% (runs: {runs('last cpu')})")
        for build in builds:
            base, output = median(results[build].runs.get("latency", [(0, 0)]))
            width, height = median(results[build].runs.get("picture", [(0, 0)]))
            print(f"  {label(build)}: a {width}x{height} picture; sound's latency beyond the queue: {base:.1f} ms "
                  f"in Web Audio's graph, {output:.1f} ms in the output")
        print("  unpaced, seconds of show per second (no target)")
        for build in builds:
            print(f"    {label(build)}: {results[build].get('unpaced'):.0f}x")


if __name__ == "__main__":
    main()
