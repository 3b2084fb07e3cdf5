#!/usr/bin/python3
"""The page's archive, vorlax-web-VERSION.tar.gz: one folder of its name
holding the page's files as serve.py serves them, byte for byte the built
ones, plain files a web server may read, and nothing else.

usage: web_archive_test.py ARCHIVE BUILD_WEB_DIR
"""
import os
import sys
import tarfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "host", "web"))
import serve  # noqa: E402

archive, build = sys.argv[1], sys.argv[2]
folder = os.path.basename(archive)[: -len(".tar.gz")]
problems = []
with tarfile.open(archive, "r:gz") as tar:
    members = tar.getmembers()
    names = sorted(m.name for m in members)
    expected = sorted(f"{folder}/{name}" for name in serve.PAGE_FILES)
    if names != expected:
        problems.append(f"holds {names}, not {expected}")
    for m in members:
        if not m.isfile() or m.mode != 0o644 or m.uid != 0 or m.gid != 0:
            problems.append(f"{m.name}: not a plain file of mode 644 owned by 0:0")
            continue
        with open(os.path.join(build, os.path.basename(m.name)), "rb") as built:
            if tar.extractfile(m).read() != built.read():
                problems.append(f"{m.name} is not the built file")
for problem in problems:
    print(f"{archive}: {problem}", file=sys.stderr)
sys.exit(1 if problems else 0)
