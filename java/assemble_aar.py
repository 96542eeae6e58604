#!/usr/bin/env python3
"""Assembles the kit as an Android library archive (AAR).

usage: assemble_aar.py --out AAR --classes JAR --manifest XML --rules PRO
                       --keep XML --lib ABI=PATH ... (one per ABI)

The archive holds classes.jar, AndroidManifest.xml, proguard.txt (the
consumer rules), res/raw/keep.xml and jni/<abi>/libVRAXeg-1.1.1.so. Every
ABI needs its library, built for it: one missing, or one whose ELF header
names another machine, refuses the whole archive, so a host library never
slips into a slot. Exits 1 with the reason on a refusal, 2 on a usage error.
"""
import argparse
import os
import struct
import sys
import zipfile

LIBRARY = "libVRAXeg-1.1.1.so"

# ABI -> (ELF class, e_machine) of a library built for it.
ABIS = {
    "arm64-v8a": (2, 183),   # ELFCLASS64, EM_AARCH64
    "armeabi-v7a": (1, 40),  # ELFCLASS32, EM_ARM
    "x86": (1, 3),           # ELFCLASS32, EM_386
    "x86_64": (2, 62),       # ELFCLASS64, EM_X86_64
}
MACHINES = {183: "AArch64", 40: "ARM", 3: "x86", 62: "x86-64"}


class Refusal(Exception):
    pass


def cache_variable(abi):
    return "VRAXEG_AAR_LIB_" + abi.upper().replace("-", "_")


def check_library(abi, path):
    """Refuses a missing file or one that is not a little-endian ELF object for abi."""
    hint = f"set {cache_variable(abi)} to {LIBRARY} built for {abi}"
    if not path:
        raise Refusal(f"no library for {abi}: {hint}")
    try:
        with open(path, "rb") as f:
            header = f.read(20)
    except OSError as e:
        raise Refusal(f"{abi}: {path}: {e.strerror}; {hint}")
    if len(header) < 20 or header[:4] != b"\x7fELF":
        raise Refusal(f"{abi}: {path} is not an ELF shared object; {hint}")
    elf_class, data = header[4], header[5]
    (machine,) = struct.unpack_from("<H", header, 18)
    want_class, want_machine = ABIS[abi]
    if data != 1 or elf_class != want_class or machine != want_machine:
        found = MACHINES.get(machine, f"machine {machine}") if data == 1 else "big-endian"
        bits = {1: "32", 2: "64"}.get(elf_class, "?")
        raise Refusal(f"{abi}: {path} is built for {found} ({bits}-bit), not {abi}; {hint}")


def parse(argv):
    parser = argparse.ArgumentParser(prog="assemble_aar.py", description="Assembles the kit's AAR.")
    parser.add_argument("--out", required=True)
    parser.add_argument("--classes", required=True)
    parser.add_argument("--manifest", required=True)
    parser.add_argument("--rules", required=True)
    parser.add_argument("--keep", required=True)
    parser.add_argument("--lib", action="append", default=[], metavar="ABI=PATH")
    args = parser.parse_args(argv)
    libs = {}
    for item in args.lib:
        abi, sep, path = item.partition("=")
        if not sep or abi not in ABIS:
            parser.error(f"--lib {item}: expected ABI=PATH with ABI one of {', '.join(ABIS)}")
        libs[abi] = path
    return args, libs


def assemble(args, libs):
    refusals = []
    for abi in ABIS:
        try:
            check_library(abi, libs.get(abi, ""))
        except Refusal as e:
            refusals.append(str(e))
    if refusals:
        raise Refusal("\n  ".join(refusals))
    entries = [
        ("AndroidManifest.xml", args.manifest),
        ("classes.jar", args.classes),
        ("proguard.txt", args.rules),
        ("res/raw/keep.xml", args.keep),
    ] + [(f"jni/{abi}/{LIBRARY}", libs[abi]) for abi in ABIS]
    for _, path in entries[:4]:
        if not os.path.isfile(path):
            raise Refusal(f"{path}: no such file")
    # Written beside and renamed: a refused or broken run leaves no archive.
    partial = args.out + ".partial"
    with zipfile.ZipFile(partial, "w", zipfile.ZIP_DEFLATED) as aar:
        for name, path in entries:
            info = zipfile.ZipInfo(name, date_time=(1980, 1, 1, 0, 0, 0))
            info.external_attr = 0o644 << 16
            with open(path, "rb") as f:
                aar.writestr(info, f.read(), zipfile.ZIP_DEFLATED)
    os.replace(partial, args.out)


def main(argv):
    args, libs = parse(argv)
    try:
        assemble(args, libs)
    except Refusal as e:
        if os.path.exists(args.out):
            os.remove(args.out)
        print(f"assemble_aar.py: refusing to assemble {os.path.basename(args.out)}:\n  {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
