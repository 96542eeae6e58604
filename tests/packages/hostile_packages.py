#!/usr/bin/env python3
"""Hostile packages for the bounds tests: small on disk, huge in what they claim.

    hostile_packages.py entry IN OUT NAME --inflate N [--claim M]
        OUT holds IN's entries (IN may be "-": none) with entry NAME (added
        when IN has none) replaced by a deflate stream of N bytes, "PNG"
        then zeros: an image whose payload never ends. --claim writes M as
        the entry's uncompressed size in both of its headers instead of N.
    hostile_packages.py signing-block IN OUT --size N
        OUT is IN with an APK signing block before its central directory
        whose two size fields read N.

The deflate stream of a large N is one fully flushed block repeated, so
making a 1 GiB entry takes about a second and a megabyte. Every OUT is
world-readable, as an installed package is.
"""
import argparse
import os
import struct
import sys
import zipfile
import zlib

BLOCK = 1 << 20
MAGIC = b"APK Sig Block 42"
EOCD_SIGNATURE = b"PK\x05\x06"
EOCD_SIZE = 22


def deflate_stream(size):
    """(raw deflate stream, CRC-32) of b"PNG" followed by zeros, size bytes in all."""
    head = (b"PNG" + bytes(BLOCK - 3))[:size]
    compressor = zlib.compressobj(9, zlib.DEFLATED, -15)
    parts = [compressor.compress(head), compressor.flush(zlib.Z_FULL_FLUSH)]
    crc = zlib.crc32(head)
    rest = size - len(head)
    zeros = bytes(BLOCK)
    if rest >= BLOCK:
        # After a full flush the compressor starts afresh, so every block
        # of zeros compresses to the same bytes.
        block = compressor.compress(zeros) + compressor.flush(zlib.Z_FULL_FLUSH)
        again = compressor.compress(zeros) + compressor.flush(zlib.Z_FULL_FLUSH)
        if block != again:
            raise SystemExit("zlib does not repeat a flushed block")
        count = rest // BLOCK
        parts.append(block * count)
        for _ in range(count):
            crc = zlib.crc32(zeros, crc)
        rest -= count * BLOCK
    parts.append(compressor.compress(bytes(rest)))
    parts.append(compressor.flush(zlib.Z_FINISH))
    crc = zlib.crc32(bytes(rest), crc)
    return b"".join(parts), crc


def raw_entries(path):
    """[(name, method, crc, compressed bytes, uncompressed size)] of path, in order."""
    if path == "-":
        return []
    entries = []
    with open(path, "rb") as f, zipfile.ZipFile(path) as z:
        for info in z.infolist():
            f.seek(info.header_offset)
            local = f.read(30)
            name_length, extra_length = struct.unpack_from("<HH", local, 26)
            f.seek(info.header_offset + 30 + name_length + extra_length)
            entries.append((info.filename, info.compress_type, info.CRC,
                            f.read(info.compress_size), info.file_size))
    return entries


def write_zip(path, entries):
    """A plain zip of raw entries: no data descriptors, no extra fields, fixed times."""
    time, date = 0, (2024 - 1980) << 9 | 1 << 5 | 1
    out, directory = bytearray(), bytearray()
    for name, method, crc, data, size in entries:
        encoded = name.encode()
        fields = struct.pack("<HHHHHIIIHH", 20, 0, method, time, date, crc, len(data), size,
                             len(encoded), 0)
        directory += (b"PK\x01\x02" + struct.pack("<H", 20) + fields
                      + struct.pack("<HHHII", 0, 0, 0, 0o644 << 16, len(out)) + encoded)
        out += b"PK\x03\x04" + fields + encoded + data
    offset = len(out)
    out += directory
    out += EOCD_SIGNATURE + struct.pack("<HHHHIIH", 0, 0, len(entries), len(entries),
                                        len(directory), offset, 0)
    with open(path, "wb") as f:
        f.write(out)
    os.chmod(path, 0o644)


def entry(args):
    stream, crc = deflate_stream(args.inflate)
    claim = args.inflate if args.claim is None else args.claim
    replaced = (args.name, zipfile.ZIP_DEFLATED, crc, stream, claim)
    entries = raw_entries(args.input)
    at = [i for i, e in enumerate(entries) if e[0] == args.name]
    if at:
        entries[at[0]] = replaced
    else:
        entries.append(replaced)
    write_zip(args.output, entries)


def signing_block(args):
    with open(args.input, "rb") as f:
        data = f.read()
    eocd = data.rfind(EOCD_SIGNATURE)
    if eocd < 0 or len(data) - eocd != EOCD_SIZE:
        raise SystemExit(args.input + ": no end record without a comment")
    size, offset = struct.unpack_from("<II", data, eocd + 12)
    # A block without pairs: its size field, then the footer.
    block = struct.pack("<Q", args.size) + struct.pack("<Q", args.size) + MAGIC
    end = bytearray(data[eocd:])
    struct.pack_into("<I", end, 16, offset + len(block))
    out = args.output
    with open(out, "wb") as f:
        f.write(data[:offset] + block + data[offset:eocd] + bytes(end))
    os.chmod(out, 0o644)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    commands = parser.add_subparsers(dest="command", required=True)
    e = commands.add_parser("entry")
    e.add_argument("input")
    e.add_argument("output")
    e.add_argument("name")
    e.add_argument("--inflate", type=int, required=True)
    e.add_argument("--claim", type=int)
    s = commands.add_parser("signing-block")
    s.add_argument("input")
    s.add_argument("output")
    s.add_argument("--size", type=int, required=True)
    args = parser.parse_args()
    {"entry": entry, "signing-block": signing_block}[args.command](args)
    return 0


if __name__ == "__main__":
    sys.exit(main())
