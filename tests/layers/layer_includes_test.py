#!/usr/bin/env python3
"""A layer's sources reach only the headers of the layers it links.

Usage: layer_includes_test.py BUILD_DIR ROOT_DIR SOURCE_DIR LAYER[:DEP,DEP...] ...

ROOT_DIR holds one include root per layer (cmake/Layers.cmake). For every
layer, the compile command of one of its own sources (compile_commands.json)
is taken as it is, and:
  - no include directory of it holds a header of a layer it does not link,
    nor jni.h unless the layer is jni;
  - a probe that includes a header of such a layer fails to compile for a
    missing file, and so does one that includes <jni.h> (outside jni);
  - a probe that includes a header of each layer it links compiles, so the
    failures above are the include rule and not a broken command.
Every quoted include under src/ names its layer's directory, so none is
found beside the including file instead.
"""
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile


def headers_of(root):
    found = []
    for base, _, files in os.walk(root):
        for name in files:
            if name.endswith(".h"):
                found.append(os.path.relpath(os.path.join(base, name), root))
    return sorted(found)


def include_dirs(args):
    dirs = []
    for i, arg in enumerate(args):
        for flag in ("-I", "-isystem", "-iquote"):
            if arg == flag and i + 1 < len(args):
                dirs.append(args[i + 1])
            elif arg.startswith(flag) and len(arg) > len(flag):
                dirs.append(arg[len(flag):])
    return dirs


def arguments(entry):
    return shlex.split(entry["command"]) if "command" in entry else list(entry["arguments"])


def output_of(entry):
    args = arguments(entry)
    return args[args.index("-o") + 1] if "-o" in args[:-1] else entry.get("output", "")


def probe(entry, text, workdir):
    """Compiles text with the entry's command; (ok, output)."""
    args = arguments(entry)
    source = os.path.join(workdir, "probe.cc")
    with open(source, "w") as f:
        f.write(text)
    out, drop = [], False
    for arg in args:
        if drop:
            drop = False
            continue
        if arg in ("-o", "-MF", "-MT", "-MQ"):
            drop = True
            continue
        if arg in ("-c", "-MD", "-MMD") or arg == entry["file"]:
            continue
        out.append(arg)
    out += ["-fsyntax-only", source]
    run = subprocess.run(out, cwd=entry["directory"], capture_output=True, text=True)
    return run.returncode == 0, run.stdout + run.stderr


def missing_file(output):
    """Whether a compiler's output says an include was not found (gcc, clang)."""
    return "No such file" in output or "file not found" in output


def main():
    build_dir, root_dir, source_dir = sys.argv[1:4]
    layers = {}
    for spec in sys.argv[4:]:
        name, _, deps = spec.partition(":")
        layers[name] = [d for d in deps.split(",") if d]

    def closure(name):
        seen, todo = set(), list(layers[name])
        while todo:
            dep = todo.pop()
            if dep not in seen:
                seen.add(dep)
                todo += layers[dep]
        return seen

    with open(os.path.join(build_dir, "compile_commands.json")) as f:
        commands = json.load(f)
    headers = {name: headers_of(os.path.join(root_dir, name)) for name in layers}
    failures = []
    checked = 0
    with tempfile.TemporaryDirectory() as workdir:
        for name in layers:
            marker = f"CMakeFiles/vraxeg_{name}.dir/"
            entry = next((e for e in commands if marker in output_of(e)), None)
            if entry is None:
                failures.append(f"{name}: no compile command")
                continue
            dirs = [os.path.join(entry["directory"], d) for d in include_dirs(arguments(entry))]
            below = closure(name)
            above = [other for other in layers if other != name and other not in below]
            for other in above:
                for header in headers[other]:
                    checked += 1
                    for d in dirs:
                        if os.path.exists(os.path.join(d, header)):
                            failures.append(f"{name} sees {header} of {other} in {d}")
                if headers[other]:
                    ok, output = probe(entry, f'#include "{headers[other][0]}"\n', workdir)
                    if ok or not missing_file(output):
                        failures.append(f"{name} compiles #include \"{headers[other][0]}\"")
            if name != "jni":
                for d in dirs:
                    if os.path.exists(os.path.join(d, "jni.h")):
                        failures.append(f"{name} sees jni.h in {d}")
                ok, output = probe(entry, "#include <jni.h>\n", workdir)
                if ok or not missing_file(output):
                    failures.append(f"{name} compiles #include <jni.h>")
            for other in sorted(below | {name}):
                if headers[other]:
                    ok, output = probe(entry, f'#include "{headers[other][0]}"\n', workdir)
                    if not ok:
                        failures.append(f"{name} cannot include {headers[other][0]} of {other}:\n"
                                        f"{output}")

    bare = re.compile(r'^\s*#\s*include\s+"([^"/]+)"', re.M)
    for base, _, files in os.walk(os.path.join(source_dir, "src")):
        for file in files:
            path = os.path.join(base, file)
            with open(path, errors="replace") as f:
                for match in bare.finditer(f.read()):
                    failures.append(f"{os.path.relpath(path, source_dir)} includes "
                                    f"\"{match.group(1)}\" without its layer")

    for failure in failures:
        print(failure)
    print(f"{len(layers)} layers, {checked} headers out of reach checked, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
