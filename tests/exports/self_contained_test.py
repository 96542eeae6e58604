#!/usr/bin/env python3
"""self_contained_test.py READELF LIBRARY ALLOWED...: the library needs no
shared library but those ALLOWED (patterns, '*' for any run), defines no
dynamic symbol of the archives linked into it (zlib, libzip, libgcrypt,
libgpg-error, the C++ runtime) and has no text relocations."""
import fnmatch
import re
import subprocess
import sys

# Names each linked-in archive defines, as the dynamic table would show them.
ARCHIVE_NAMES = {
    "zlib": re.compile(r"^(deflate|inflate|compress|uncompress|crc32|adler32|zlib|gz|z_|_tr_|get_crc_table)"),
    "libzip": re.compile(r"^_?zip_"),
    "libgcrypt": re.compile(r"^_?_?gcry_"),
    "libgpg-error": re.compile(r"^_?(gpg_|gpgrt)"),
    "the C++ runtime": re.compile(r"^(_ZNS|_ZSt|_ZNKS|_ZTV(N10__cxxabiv|S)|__cxa_|__gxx_|_Unwind_)"),
}


def readelf(tool, *args):
    return subprocess.run([tool, "-W", *args], check=True, capture_output=True, text=True).stdout


def main():
    tool, library, allowed = sys.argv[1], sys.argv[2], sys.argv[3:]
    failures = []

    dynamic = readelf(tool, "-d", library)
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic)
    for name in needed:
        if not any(fnmatch.fnmatchcase(name, pattern) for pattern in allowed):
            failures.append(f"needs {name}, which is not one of {' '.join(allowed)}")
    if re.search(r"\(TEXTREL\)", dynamic) or re.search(r"\(FLAGS\).*\bTEXTREL\b", dynamic):
        failures.append("has text relocations")

    defined = []
    for line in readelf(tool, "--dyn-syms", library).splitlines():
        fields = line.split()
        # Num: Value Size Type Bind Vis Ndx Name
        if len(fields) >= 8 and fields[0].endswith(":") and fields[6] != "UND":
            defined.append(fields[7].split("@")[0])
    for name in defined:
        for archive, pattern in ARCHIVE_NAMES.items():
            if pattern.match(name):
                failures.append(f"exports {name} of {archive}")

    print(f"NEEDED: {' '.join(needed)}; {len(defined)} defined dynamic symbols")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
