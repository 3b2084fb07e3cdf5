#!/usr/bin/python3
"""Figures of the page in headless Chromium:
  the size of each of the page's files and of all together (and gzipped, as
  host/web/serve.py sends them),
  page load to the start prompt, and the starting key to the first frame,
  CPU time per second of show, all of Chromium's processes together (the
  page, the audio thread, the compositor), ten seconds of the scroller with sound,
  on 127.0.0.1 (sound by an audio worklet) and on http://vorlax.test, a site that
  is not a secure context (sound by a script processor on the page's thread),
  the machine's own speed in the page, unpaced: seconds of show per second.

usage: bench/web_page.py [BUILD_WEB_DIR [WIDTH,HEIGHT]]   (default build-web, a 1024,800 window)
"""
import gzip
import os
import re
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(HERE, "..", "tests", "web"), os.path.join(HERE, "..", "host", "web")]
import serve  # noqa: E402
from browsers import NAMED_HOST, wait_until  # noqa: E402
from drivers import ChromiumPage  # noqa: E402

BUILD = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else "build-web"
WINDOW = sys.argv[2] if len(sys.argv) > 2 else "1024,800"

TICKS = os.sysconf("SC_CLK_TCK")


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


def cpu_seconds(pids):
    """CPU seconds by Chromium's process type (browser, renderer, gpu-process, utility)."""
    by_type = {}
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                arguments = f.read().replace(b"\0", b" ").split()
        except OSError:
            continue
        kind = next((a[7:].decode() for a in arguments if a.startswith(b"--type=")), "browser")
        if b"chromedriver" in arguments[0]:
            continue
        by_type[kind] = by_type.get(kind, 0) + (int(fields[11]) + int(fields[12])) / TICKS
    return by_type


def show_cpu(page, named):
    """Ten seconds of the scroller with sound: CPU by process type, and what was played."""
    page.open(named=named)
    page.start()
    time.sleep(2)
    pids = descendants(page.driver.service.process.pid)
    c0, t0, s0 = cpu_seconds(pids), time.monotonic(), page.state("sound")
    time.sleep(10)
    c1, t1, s1 = cpu_seconds(pids), time.monotonic(), page.state("sound")
    share = {kind: 100 * (c1.get(kind, 0) - c0.get(kind, 0)) / (t1 - t0) for kind in c1}
    picture = page.box("picture")
    where = f"http://{NAMED_HOST}" if named else "127.0.0.1"
    print(f"CPU per second of show on {where}, {picture[2]}x{picture[3]} picture, sound by {s1.get('path')}: "
          f"{sum(share.values()):.1f}% of a core in all ("
          + ", ".join(f"{kind} {v:.1f}%" for kind, v in sorted(share.items())) + "); "
          f"sound: {s1['taken'] - s0['taken']} samples played, {s1['underruns'] - s0['underruns']} underruns")
    return s1


def main():
    total = total_gzipped = 0
    for name in serve.PAGE_FILES:
        data = open(os.path.join(BUILD, name), "rb").read()
        gzipped = len(gzip.compress(data, 9, mtime=0))
        total, total_gzipped = total + len(data), total_gzipped + gzipped
        print(f"{name}: {len(data)} bytes, {gzipped} gzipped")
    print(f"the page: {total} bytes, {total_gzipped} gzipped")
    server = serve.serve(BUILD, 0, names=[NAMED_HOST])
    threading.Thread(target=server.serve_forever, daemon=True).start()
    page = ChromiumPage(server, window=WINDOW)
    try:
        page.open()
        page.start()
        print(f"load to prompt: {page.state('readyMs'):.0f} ms; key to first frame: "
              f"{page.state('firstFrameMs') - page.state('startedMs'):.0f} ms")
        sound = show_cpu(page, named=False)
        print(f"sound's latency beyond the queue: {sound.get('baseLatencyMs', 0):.1f} ms in Web Audio's graph, "
              f"{sound.get('outputLatencyMs', 0):.1f} ms in the output")
        show_cpu(page, named=True)

        page.open("?pace=none&press=2100")
        page.start()
        wait_until(lambda: page.state("exitCode") is not None, 120, 0.2)
        for entry in page.driver.get_log("browser"):
            m = re.search(r"show-seconds ([\d.]+) wall-seconds ([\d.]+)", entry["message"])
            if m:
                show, wall = float(m.group(1)), float(m.group(2))
                print(f"unpaced: {show:.1f} s of show in {wall:.2f} s, {show / wall:.0f}x")
    finally:
        page.close()
        server.shutdown()
        server.server_close()


if __name__ == "__main__":
    main()
