#!/usr/bin/env python3
"""Every layer archive links only downward.

Usage: layer_links_test.py NM LAYER=ARCHIVE[:DEP,DEP...] ...

A symbol that a layer's objects need must be defined by the layer itself,
by a layer it links (directly or not), or by no layer at all (the C and C++
runtime, libgcrypt, zlib, libzip). The one reference allowed up the graph
is GlobalName: the table that defines it names routines of every layer.
"""
import subprocess
import sys

ALLOWED_UPWARD = {"GlobalName"}


def symbols(nm, archive):
    """(defined, undefined) global symbols of the archive's objects."""
    out = subprocess.run([nm, "--format=posix", archive], check=True, capture_output=True,
                         text=True).stdout
    defined, undefined = set(), set()
    for line in out.splitlines():
        parts = line.split()
        if len(parts) < 2 or parts[0].endswith(":"):
            continue
        name, kind = parts[0], parts[1]
        if kind == "U":
            undefined.add(name)
        elif kind.isupper() or kind in "uvw":
            defined.add(name)
    return defined, undefined - defined


def main():
    nm = sys.argv[1]
    layers = {}
    for spec in sys.argv[2:]:
        name, rest = spec.split("=", 1)
        archive, _, deps = rest.partition(":")
        layers[name] = (archive, [d for d in deps.split(",") if d])

    def closure(name, seen=None):
        seen = set() if seen is None else seen
        for dep in layers[name][1]:
            if dep not in seen:
                seen.add(dep)
                closure(dep, seen)
        return seen

    tables = {name: symbols(nm, archive) for name, (archive, _) in layers.items()}
    owner = {}
    for name, (defined, _) in tables.items():
        for symbol in defined:
            owner.setdefault(symbol, set()).add(name)

    failures = []
    for name in layers:
        reachable = closure(name) | {name}
        _, undefined = tables[name]
        for symbol in sorted(undefined):
            owners = owner.get(symbol)
            if not owners or owners & reachable or symbol in ALLOWED_UPWARD:
                continue
            failures.append(f"{name} needs {symbol}, defined only by {', '.join(sorted(owners))}")
    if not all(tables[name][0] for name in layers):
        failures.append("an archive defines no symbols: wrong paths?")
    for failure in failures:
        print(failure)
    print(f"{len(layers)} layers, {len(failures)} references up the graph")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
