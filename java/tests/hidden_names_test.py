#!/usr/bin/env python3
"""The library's loaded bytes hold no class or method name of the kit as text.

Only the JNI signature texts may name classes; bare class paths and method
names are composed on the stack when they are needed. Debug information is
not loaded and is not searched."""
import struct
import sys

NAMES = [
    b"com/velmor/securityjni/impl/",
    b"com/velmor/securityjni/GlobalInit",
    b"com/velmor/securityjni/test/pubkey/",
    b"com/velmor/securityjni/pellowen/",
    b"getZubSignByte\0", b"getCheckSignatureNative\0", b"putByteArrayNative\0",
    b"getPublicKeyParse\0", b"InitData\0", b"PellowenUpload\0", b"GetImeiPR\0",
    b"rightData\0", b"functionName\0", b"GetString\0", b"SetString\0",
]


def loaded_bytes(path):
    """The contents of the ELF64 sections that are mapped at run time."""
    raw = open(path, "rb").read()
    shoff, = struct.unpack_from("<Q", raw, 0x28)
    shentsize, shnum = struct.unpack_from("<HH", raw, 0x3A)
    out = []
    for i in range(shnum):
        _, sh_type, flags, _, offset, size = struct.unpack_from("<IIQQQQ", raw, shoff + i * shentsize)
        if flags & 0x2 and sh_type != 8:  # SHF_ALLOC, not SHT_NOBITS
            out.append(raw[offset:offset + size])
    return b"\n".join(out)


def main():
    data = loaded_bytes(sys.argv[1])
    found = [n.decode(errors="replace").rstrip("\0") for n in NAMES if n in data]
    if found:
        print("stored as text:", ", ".join(found))
        return 1
    print(f"{len(NAMES)} names absent")
    return 0


if __name__ == "__main__":
    sys.exit(main())
