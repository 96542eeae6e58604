#!/usr/bin/env python3
"""The profile's scramble constants travel in the shipped library.

Usage: profile_in_library_test.py PROFILE_HEADER LIBRARY

The item-key table, the payload mask and offsets and the SafeExtend
receiver's key text are stored in the library's read-only data byte for
byte as the profile header spells them (the small integers, such as the
body-key divisors, the compiler may fold into the code that uses them,
where they are as plain to read). Whoever holds the
library holds the profile: with the package's certificate that is all the
image's records and secrets take to read (the packing tool's inspect does
exactly that), so a product profile raises the cost of extraction and
keeps one product's images apart from another's, no more.
"""
import re
import struct
import sys


def array(header, name):
    body = re.search(r"\b%s\[\d*\]\s*=\s*\{([^}]*)\}" % name, header)
    if body is None:
        sys.exit("%s is not in the profile" % name)
    return [int(v, 0) for v in re.findall(r"0x[0-9A-Fa-f]+|\d+", body.group(1))]


def text(header, name):
    body = re.search(r"\b%s\[\]\s*=\s*((?:\s*\"[^\"]*\")+);" % name, header)
    if body is None:
        sys.exit("%s is not in the profile" % name)
    return "".join(re.findall(r"\"([^\"]*)\"", body.group(1))).replace("\\n", "\n").encode()


def main():
    header = open(sys.argv[1], encoding="utf-8").read()
    library = open(sys.argv[2], "rb").read()
    constants = {
        "kItemKeyTable": bytes(array(header, "kItemKeyTable")),
        "kMaskBytes": bytes(array(header, "kMaskBytes")),
        "kOffsetTable": struct.pack("<16I", *array(header, "kOffsetTable")),
        "kSafeExtendReceiverKey": text(header, "kSafeExtendReceiverKey"),
    }
    missing = [name for name, value in constants.items() if value not in library]
    for name in missing:
        print("FAIL: %s is not stored in %s as the profile spells it" % (name, sys.argv[2]))
    print("profile in library: %s" % ("%d missing" % len(missing) if missing else "all found"))
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
