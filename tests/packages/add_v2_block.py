#!/usr/bin/env python3
"""Adds a v2 signature of another key to a package that keeps its v1 block.

    add_v2_block.py --key KEY.pem --cert CERT.der [--openssl PATH] IN OUT

IN is a signed zip without a signing block (jarsigner's output); KEY.pem
the signer's RSA private key (PKCS #8 PEM) and CERT.der its certificate.
OUT gets IN's entries, an APK Signing Block holding one v2 signer (content
digests of the three zip sections, RSASSA-PKCS1-v1_5 with SHA-256 made by
openssl) and the central directory and end record, the end record's
directory offset moved past the block. The v1 block is left as it was:
this is the re-signed package a device installs (it verifies only the v2
signature) while the stale v1 block still names the original signer.
"""
import argparse
import hashlib
import os
import struct
import subprocess
import sys
import tempfile

V2_BLOCK_ID = 0x7109871a
RSA_PKCS1_SHA256 = 0x0103
MAGIC = b"APK Sig Block 42"
CHUNK = 1 << 20
EOCD_SIGNATURE = b"PK\x05\x06"
EOCD_SIZE = 22


def u32(n):
    return struct.pack("<I", n)


def u64(n):
    return struct.pack("<Q", n)


def prefixed(data):
    return u32(len(data)) + data


def sequence(items):
    return prefixed(b"".join(prefixed(item) for item in items))


def find_end_record(data):
    """Offset of the end of central directory record whose comment runs to the end."""
    lowest = max(0, len(data) - EOCD_SIZE - 0xFFFF)
    at = len(data) - EOCD_SIZE
    while at >= lowest:
        if data[at:at + 4] == EOCD_SIGNATURE:
            (comment_length,) = struct.unpack_from("<H", data, at + 20)
            if at + EOCD_SIZE + comment_length == len(data):
                return at
        at -= 1
    raise SystemExit("no end of central directory record")


def content_digest(sections):
    """The v2 chunked SHA-256 over the sections: 1 MiB chunks, each section on its own."""
    chunk_digests = []
    for section in sections:
        for start in range(0, len(section), CHUNK):
            chunk = section[start:start + CHUNK]
            chunk_digests.append(hashlib.sha256(b"\xa5" + u32(len(chunk)) + chunk).digest())
    return hashlib.sha256(b"\x5a" + u32(len(chunk_digests)) + b"".join(chunk_digests)).digest()


def run(command, data=None):
    result = subprocess.run(command, input=data, capture_output=True, check=False)
    if result.returncode != 0:
        raise SystemExit(" ".join(command) + " failed: " + result.stderr.decode(errors="replace"))
    return result.stdout


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--key", required=True, help="RSA private key, PKCS #8 PEM")
    parser.add_argument("--cert", required=True, help="its certificate, DER")
    parser.add_argument("--openssl", default="openssl")
    parser.add_argument("input")
    parser.add_argument("output")
    args = parser.parse_args()

    with open(args.input, "rb") as f:
        data = f.read()
    with open(args.cert, "rb") as f:
        certificate = f.read()

    eocd_at = find_end_record(data)
    cd_size, cd_offset = struct.unpack_from("<II", data, eocd_at + 12)
    if cd_offset == 0xFFFFFFFF or cd_offset + cd_size != eocd_at:
        raise SystemExit("the central directory does not end at the end record (zip64 or gaps)")
    if data[cd_offset - 16:cd_offset] == MAGIC:
        raise SystemExit("the package already has a signing block")
    entries = data[:cd_offset]
    directory = data[cd_offset:eocd_at]
    # The digested end record names the block's offset as the directory's,
    # which is where the directory stands now.
    end_record = data[eocd_at:]

    digest = content_digest([entries, directory, end_record])
    signed_data = (sequence([u32(RSA_PKCS1_SHA256) + prefixed(digest)])
                   + sequence([certificate])
                   + sequence([]))
    with tempfile.TemporaryDirectory() as tmp:
        signed_path = os.path.join(tmp, "signed-data")
        with open(signed_path, "wb") as f:
            f.write(signed_data)
        signature = run([args.openssl, "dgst", "-sha256", "-sign", args.key, signed_path])
    public_key_pem = run([args.openssl, "x509", "-inform", "DER", "-in", args.cert, "-noout", "-pubkey"])
    public_key = run([args.openssl, "pkey", "-pubin", "-outform", "DER"], public_key_pem)

    signer = (prefixed(signed_data)
              + sequence([u32(RSA_PKCS1_SHA256) + prefixed(signature)])
              + prefixed(public_key))
    v2_value = sequence([signer])
    pairs = u64(4 + len(v2_value)) + u32(V2_BLOCK_ID) + v2_value
    size = len(pairs) + 8 + len(MAGIC)
    block = u64(size) + pairs + u64(size) + MAGIC

    moved_end = bytearray(end_record)
    struct.pack_into("<I", moved_end, 16, cd_offset + len(block))
    with open(args.output, "wb") as f:
        f.write(entries + block + directory + bytes(moved_end))
    return 0


if __name__ == "__main__":
    sys.exit(main())
