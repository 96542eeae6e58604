#!/usr/bin/env python3
"""path_without_jdk.py DIR: fills DIR with links to every program on the
PATH except those of a JDK (whatever resolves into a jvm directory) and
apksigner, which runs on one, and prints DIR: a PATH for proving that a
build needs no JDK."""
import os
import sys

target = sys.argv[1]
os.makedirs(target, exist_ok=True)
for name in os.listdir(target):
    os.unlink(os.path.join(target, name))
seen = set()
for directory in os.environ.get("PATH", "").split(os.pathsep):
    if not os.path.isdir(directory):
        continue
    for name in sorted(os.listdir(directory)):
        path = os.path.join(directory, name)
        if name in seen or os.path.isdir(path) or not os.access(path, os.X_OK):
            continue
        seen.add(name)  # the first on the PATH wins, as for the shell
        real = os.path.realpath(path)
        if "/jvm/" in real or name == "apksigner":
            continue
        os.symlink(path, os.path.join(target, name))
print(os.path.abspath(target))
