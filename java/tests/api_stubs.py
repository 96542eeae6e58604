#!/usr/bin/env python3
"""Writes the Java SE API of one release as a jar of class stubs.

usage: api_stubs.py RELEASE CT_SYM OUT_JAR

The source is the JDK's lib/ct.sym, the API stubs javac reads for
--release. Debian's ProGuard reads class files up to Java 13 only, and the
stubs carry the version of the JDK that wrote them, so each is copied with
the release's own class-file version: stubs hold no code, only the names,
members and hierarchy ProGuard needs of its library classes.
"""
import sys
import zipfile

# ct.sym names each directory by the releases it serves, one character a
# release: 7, 8, 9, then A for 10, B for 11 and on.
RELEASE_CHARS = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"


def main(argv):
    if len(argv) != 4:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    release = int(argv[1])
    tag = RELEASE_CHARS[release]
    major = 44 + release
    written = set()
    with zipfile.ZipFile(argv[2]) as ct, zipfile.ZipFile(argv[3], "w", zipfile.ZIP_DEFLATED) as out:
        for name in sorted(ct.namelist()):
            releases, _, rest = name.partition("/")
            _module, _, path = rest.partition("/")
            if tag not in releases or not path.endswith(".sig") or path.endswith("module-info.sig"):
                continue
            entry = path[: -len(".sig")] + ".class"
            if entry in written:
                print(f"{argv[2]}: {entry} twice for release {release}", file=sys.stderr)
                return 1
            data = bytearray(ct.read(name))
            if data[:4] != b"\xca\xfe\xba\xbe":
                print(f"{argv[2]}: {name} is no class file", file=sys.stderr)
                return 1
            data[4:8] = major.to_bytes(4, "big")  # minor 0, then major
            info = zipfile.ZipInfo(entry, date_time=(1980, 1, 1, 0, 0, 0))
            out.writestr(info, bytes(data), zipfile.ZIP_DEFLATED)
            written.add(entry)
    if not written:
        print(f"{argv[2]}: no stubs for release {release}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
