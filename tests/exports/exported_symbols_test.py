#!/usr/bin/env python3
"""The library's dynamic symbols are exactly the names of its export list."""
import re
import subprocess
import sys


def listed_names(map_path):
    text = re.sub(r"/\*.*?\*/", "", open(map_path).read(), flags=re.S)
    block = text.split("global:", 1)[1].split("local:", 1)[0]
    return {name.strip() for name in block.split(";") if name.strip()}


def version_node(map_path):
    return open(map_path).read().split("{", 1)[0].strip()


def exported_names(library, node):
    out = subprocess.run(["nm", "-D", "--defined-only", library], check=True,
                         capture_output=True, text=True).stdout
    names = set()
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3:
            names.add(parts[2].split("@")[0])
    # The version node itself appears as an absolute symbol.
    names.discard(node)
    return names


def main():
    library, map_path = sys.argv[1], sys.argv[2]
    want, have = listed_names(map_path), exported_names(library, version_node(map_path))
    missing, extra = sorted(want - have), sorted(have - want)
    if missing:
        print("listed but not exported:", " ".join(missing))
    if extra:
        print("exported but not listed:", " ".join(extra))
    print(f"{len(want & have)} names match")
    return 1 if missing or extra else 0


if __name__ == "__main__":
    sys.exit(main())
